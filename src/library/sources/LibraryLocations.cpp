#include "library/sources/LibraryLocations.h"

#include "library/sources/SourceFileSystem.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

namespace vistrel {

std::optional<std::string> LibraryLocations::suitePreference(const std::string &suite, const std::string &key)
{
    // Only the suite is read: the program's own domain holds none of these keys, and its file (with
    // the path cache) is large enough that reading it again on every discovery would show.
    const UserDefaults defaults(suite);
    const std::optional<std::string> value = defaults.stringForKey(key);
    if (!value)
        return std::nullopt;
    return Paths::expandTilde(*value);
}

std::string LibraryLocations::iPhotoLibraryFolder()
{
    if (auto folder = suitePreference(kIPhotoSuite, "RootDirectory"))
        return *folder;
    return Paths::picturesFolder() + "/iPhoto Library";
}

std::string LibraryLocations::apertureLibraryFolder()
{
    if (auto folder = suitePreference(kApertureSuite, "LibraryPath"))
        return *folder;
    return Paths::picturesFolder() + "/Aperture Trial Library.aplibrary";
}

std::optional<std::string> LibraryLocations::photosLibraryFolder()
{
    const std::string pictures = Paths::picturesFolder();
    for (const SourceFileSystem::Entry &entry : SourceFileSystem::entriesByName(pictures)) {
        if (SourceFileSystem::pathExtension(entry.name) == "photoslibrary")
            return pictures + "/" + entry.name;
    }
    return std::nullopt;
}

} // namespace vistrel
