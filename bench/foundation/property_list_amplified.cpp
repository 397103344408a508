// Reads one list of a few hundred bytes whose arrays share their members, once, and prints its
// size, whether it was read and how long the read took. Run it under /usr/bin/time -v for the
// peak memory of the read:
//   bench_property_list_amplified backup   the amplified backup archive (about 450 bytes)
//   bench_property_list_amplified small    the amplified list of under 250 bytes
//   bench_property_list_amplified within   the same with 11 levels instead of 17: about the most
//                                          such a list may build (7 MB once read), read
#include "HostilePropertyLists.h"

#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace vistrel;

int main(int argc, char **argv)
{
    const std::string which = argc > 1 ? argv[1] : "";
    if (which != "backup" && which != "small" && which != "within") {
        std::fprintf(stderr, "usage: %s backup|small|within\n", argv[0]);
        return 2;
    }
    const std::string bytes = which == "backup"  ? amplifiedBackupArchive()
                              : which == "small" ? amplifiedSmallList()
                                                 : amplifiedSmallList(11);
    const auto start = std::chrono::steady_clock::now();
    const std::optional<Value> v = PropertyList::parse(bytes, which);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %zu bytes, %s in %.3f ms\n", which.c_str(), bytes.size(), v ? "read" : "refused", ms);
    return 0;
}
