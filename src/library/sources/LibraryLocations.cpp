#include "library/sources/LibraryLocations.h"

#include "library/readers/LibraryFiles.h"
#include "library/sources/SourceFileSystem.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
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

namespace {

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::optional<Value> LibraryLocations::readAlbumData(const std::string &folder, const std::string &file)
{
    const std::string path = folder + "/" + file;
    const std::optional<ByteArray> bytes = libraryfiles::readRegularFile(path, libraryfiles::kMaxAlbumDataBytes);
    if (!bytes)
        return std::nullopt;
    // Album data lists every photo of the library: it may be as large as the suite's own files.
    std::optional<Value> data = PropertyList::parse(*bytes, path, PropertyList::Limits{});
    if (data && !data->isDictionary())
        data.reset();
    if (!data || !(*data)["Archive Path"].isString())
        return data;
    const std::string recorded = withoutTrailingSlashes((*data)["Archive Path"].string());
    const std::string current = withoutTrailingSlashes(folder);
    if (recorded.empty() || recorded == current || !data->asDict().count("Master Image List"))
        return data;
    Value &images = data->asDict().find("Master Image List")->second;
    if (!images.isDictionary())
        return data;
    const std::string below = recorded + "/";
    for (auto &[key, entry] : images.asDict()) {
        if (!entry.isDictionary())
            continue;
        for (const char *pathKey : {"ImagePath", "OriginalPath", "ThumbPath", "ThumbPath2", "ThumbPath3"}) {
            const auto path = entry.asDict().find(pathKey);
            if (path != entry.asDict().end() && path->second.isString() && path->second.string().rfind(below, 0) == 0)
                path->second = Value(current + path->second.string().substr(recorded.size()));
        }
    }
    return data;
}

} // namespace vistrel
