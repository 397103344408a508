#pragma once
// LibraryLocations: where the photo applications keep their libraries. Their preference domains
// ("com.apple.iPhoto", "com.apple.Aperture", "com.apple.PhotoBooth") are foreign domains of the user
// defaults, read as a suite of the program's own defaults; without a setting the libraries are
// looked for by their usual names in the pictures folder, so a library copied from a Mac is found
// with no setting at all.
//
// Thread safety: every operation may be called from any thread.
#include "platform/foundation/Value.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vistrel {

class LibraryLocations {
public:
    LibraryLocations() = delete;

    static constexpr const char *kIPhotoSuite = "com.apple.iPhoto";
    static constexpr const char *kApertureSuite = "com.apple.Aperture";
    static constexpr const char *kPhotoBoothSuite = "com.apple.PhotoBooth";

    // The text of `key` in the foreign domain `suite`, read afresh, tilde expanded; none when absent
    // or not text.
    static std::optional<std::string> suitePreference(const std::string &suite, const std::string &key);

    // The iPhoto library: "RootDirectory" of iPhoto's preferences; else, in the pictures folder,
    // the first that holds "AlbumData.xml" of "iPhoto Library", "iPhoto Library.photolibrary" and
    // the "*.photolibrary" folders by name; else "iPhoto Library" there. A library copied from a
    // Mac keeps the name it had, and iPhoto 9 names its library "iPhoto Library.photolibrary".
    static std::string iPhotoLibraryFolder();
    // The Aperture library: "LibraryPath" of Aperture's preferences; else, in the pictures folder,
    // the first that holds "ApertureData.xml" of "Aperture Trial Library.aplibrary" and the
    // "*.aplibrary" folders by name; else "Aperture Trial Library.aplibrary" there.
    static std::string apertureLibraryFolder();
    // The first entry of the pictures folder (by name) whose extension is "photoslibrary".
    static std::optional<std::string> photosLibraryFolder();

    // Most "*.photolibrary" or "*.aplibrary" entries of the pictures folder looked into for their
    // album data; later ones are not, with a log line.
    static constexpr std::size_t kMaxLibraryCandidates = 64;

    // The album data `file` ("AlbumData.xml", "ApertureData.xml") of the library in `folder`, read
    // as a dictionary; none when it cannot be. The photo application writes the full paths of the
    // library's files into it, below the folder it records as "Archive Path"; a library copied from
    // another disk or moved since keeps those files below `folder`, so such paths are moved there.
    static std::optional<Value> readAlbumData(const std::string &folder, const std::string &file);
};

} // namespace vistrel
