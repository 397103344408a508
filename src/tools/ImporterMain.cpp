// Vistrel Importer: turns one image file into a photo's image pair.
//
//   Vistrel Importer <source image> <target base>
//
// writes "<target base>-200.jpg" fitted into 8192 x 150 and "<target base>-600.jpg" fitted into
// 8192 x 600 (enlarged when smaller), JPEG at the export's default quality. Both arguments are
// taken as the bytes passed. Exit status: 0 when both copies were written; 1 when the source could
// not be read (the programs' decoding rule: a JPEG cut short or a header claiming more pixels than
// the decode limit is refused) or a copy could not be written, and then no new copy is left (an
// old pair under the same base stays as it was), so that the caller never keeps a photo without
// pictures; -1 for missing arguments or an exception.
#include "library/ImportDecoder.h"
#include "platform/foundation/Log.h"
#include "platform/image/ImageIO.h"
#include "tools/ToolJpegWriter.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include <sched.h>

using namespace vistrel;

namespace {

const QSizeF kSmallBox(8192, 150);
const QSizeF kLargeBox(8192, 600);
// A camera's photo is decoded on several threads, as many as the processors the tool may run on
// (a caller may pin it to a few), at most 8: the tool imports one photo while the caller waits.
// On two processors one thread decodes while the other filters (ImportDecoder).
int decodeThreads()
{
    cpu_set_t allowed;
    const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? CPU_COUNT(&allowed)
                               : int(std::thread::hardware_concurrency());
    return std::clamp(processors, 1, 8);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        Log::write("Expecting 2 parameters");
        return -1;
    }
    try {
        const std::string source = argv[1];
        const std::string targetBase = argv[2];
        // The programs' own decoding rule: a file they would refuse gives no pictures here either.
        const ImportDecoder file(source, {kSmallBox, kLargeBox}, decodeThreads());
        if (!file.loaded())
            return 1;
        const QImage small = file.pixelsForBox(kSmallBox);
        const QImage large = file.pixelsForBox(kLargeBox);
        if (small.isNull() || large.isNull())
            return 1;
        // The pair is placed together or not at all.
        return ToolJpegWriter::writeJpegs({{small, targetBase + "-200.jpg"}, {large, targetBase + "-600.jpg"}},
                                          ImageIO::kDefaultJpegQuality)
                   ? 0
                   : 1;
    } catch (const std::exception &e) {
        Log::logf("Caught Exception %s", e.what());
        return -1;
    } catch (...) {
        Log::write("Caught Exception (unknown)");
        return -1;
    }
}
