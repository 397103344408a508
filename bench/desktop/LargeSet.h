#pragma once
// A set of thousands of photos as a large backup holds them, for the desktop program's benchmarks:
// camera-like pictures (RealisticDesktop's, imported; the other photos' files are hard links to
// theirs, under names of their own), at random places and tilts over the whole desktop, their
// captions shown. Call under a temporary HOME; needs the desktop tests' folder on the include path.
//
// Threads: the main thread.
#include "library/PhotoSet.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "RealisticDesktop.h"

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace largeset {

// A new current set of `count` photos for a desktop of `desktop` pixels, named `name`. Its
// pictures are imported (up to realistic::kDistinctPictures), or with `pictures` given linked to
// those photos' files, which are imported once for several sets; `pictures` is given the ones
// imported when it was empty. The set's id; empty when the store could not be written.
inline std::string make(int count, vistrel::KySize desktop, const std::string &name,
                        std::vector<realistic::Photo> *pictures = nullptr)
{
    using namespace vistrel;
    const auto set = desktopstore::newCurrentSet();
    if (!set)
        return {};
    const std::string folder = Paths::supportFolder() + "/PhotoSet-" + set->photoSetId();
    FileUtils::makeDirectories(folder);
    std::vector<realistic::Photo> imported = pictures ? *pictures : std::vector<realistic::Photo>();
    if (imported.empty())
        imported = realistic::importPhotos(set->photoSetId(), std::min(count, realistic::kDistinctPictures), desktop, 2);
    if (imported.empty())
        return {};
    if (pictures && pictures->empty())
        *pictures = imported;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    set->setName(name);
    {
        std::lock_guard lock(set->mutex());
        for (int i = 0; i < count; ++i) {
            const Value &from = imported[std::size_t(i) % imported.size()].record;
            Value record = from;
            const std::string source = from["photosource"].stringValue();
            const std::string base = folder + "/Image-" + std::to_string(i);
            // Each photo has files of its own in the set's folder.
            if (source.rfind(folder + "/", 0) != 0 || std::size_t(i) >= imported.size()) {
                for (const char *suffix : {"-600.jpg", "-200.jpg"})
                    if (::link((source + suffix).c_str(), (base + suffix).c_str()) != 0)
                        return {};
                record.set("photosource", Value(base));
            }
            if (std::size_t(i) >= imported.size()) {
                record.set("id", Value(900000 + i));
                record.set("x", Value(unit(random)));
                record.set("y", Value(unit(random)));
            }
            set->photos().push_back(record);
        }
    }
    return desktopstore::store(set);
}

} // namespace largeset
