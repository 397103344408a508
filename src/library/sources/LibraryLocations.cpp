#include "library/sources/LibraryLocations.h"

#include "library/readers/LibraryFiles.h"
#include "library/sources/SourceFileSystem.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <vector>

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

namespace {

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether the library folder `folder` holds its album data `file`. Links are followed: a library
// may be linked in from another disk; a link that leads in a circle does not resolve, and one that
// leads back to the pictures folder or above it, or into the kernel's file systems, is no library.
bool holdsAlbumData(const std::string &folder, const char *file, const std::string &resolvedPictures)
{
    if (!SourceFileSystem::isRegularFile(folder + "/" + file))
        return false;
    const std::string resolved = SourceFileSystem::resolvedPath(folder);
    if (resolved.empty() || SourceFileSystem::isSystemPath(resolved))
        return false;
    if (resolvedPictures == resolved || resolvedPictures.rfind(resolved == "/" ? resolved : resolved + "/", 0) == 0) {
        Log::logf("Skipping %s as a library: it leads back to the folder it lies in", folder.c_str());
        return false;
    }
    return true;
}

// The entries of the pictures folder whose extension is `extension`, by name.
std::vector<std::string> entriesWithExtension(const std::string &pictures, const char *extension)
{
    std::vector<std::string> names;
    for (const SourceFileSystem::Entry &entry : SourceFileSystem::entriesByName(pictures)) {
        if (SourceFileSystem::pathExtension(entry.name) == extension)
            names.push_back(entry.name);
    }
    return names;
}

// The library folder in the pictures folder: the first of `names`, then of the folders whose
// extension is `extension` (by name), that holds `file`; the first of `names` when none does.
std::string libraryInPictures(const std::vector<std::string> &names, const char *extension, const char *file)
{
    const std::string pictures = Paths::picturesFolder();
    const std::string resolvedPictures = SourceFileSystem::resolvedPath(pictures);
    for (const std::string &name : names) {
        if (holdsAlbumData(pictures + "/" + name, file, resolvedPictures))
            return pictures + "/" + name;
    }
    std::size_t looked = 0;
    for (const std::string &name : entriesWithExtension(pictures, extension)) {
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        if (looked++ == LibraryLocations::kMaxLibraryCandidates) {
            Log::logf("Looked for a library in only the first %zu of the \"*.%s\" folders of %s",
                      LibraryLocations::kMaxLibraryCandidates, extension, pictures.c_str());
            break;
        }
        if (holdsAlbumData(pictures + "/" + name, file, resolvedPictures))
            return pictures + "/" + name;
    }
    return pictures + "/" + names.front();
}

} // namespace

std::string LibraryLocations::iPhotoLibraryFolder()
{
    if (auto folder = suitePreference(kIPhotoSuite, "RootDirectory"))
        return *folder;
    return libraryInPictures({"iPhoto Library", "iPhoto Library.photolibrary"}, "photolibrary", "AlbumData.xml");
}

std::string LibraryLocations::apertureLibraryFolder()
{
    if (auto folder = suitePreference(kApertureSuite, "LibraryPath"))
        return *folder;
    return libraryInPictures({"Aperture Trial Library.aplibrary"}, "aplibrary", "ApertureData.xml");
}

std::optional<std::string> LibraryLocations::photosLibraryFolder()
{
    const std::vector<std::string> names = entriesWithExtension(Paths::picturesFolder(), "photoslibrary");
    if (names.empty())
        return std::nullopt;
    return Paths::picturesFolder() + "/" + names.front();
}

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
