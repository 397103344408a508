#pragma once
// SourceFileSystem: the file-system questions the photo sources ask, answered the same way on every
// disk. Folder listings come sorted by name (case-insensitive, ties by bytes), since the order of a
// listing decides folder ids, source order and first matches, and Linux file systems list in hash
// order. Display names are the file manager's: the last path component.
//
// Thread safety: every operation may be called from any thread.
#include <cstddef>
#include <string>
#include <vector>

namespace vistrel {

class SourceFileSystem {
public:
    SourceFileSystem() = delete;

    struct Entry {
        std::string name;
        // The entry itself is a folder (a symbolic link is not followed).
        bool isDirectory = false;
        // The entry is a symbolic link.
        bool isLink = false;
        // The entry itself is a regular file.
        bool isRegular = false;
    };
    // Most entries read from one folder; a larger folder is listed in part, with a log line.
    static constexpr std::size_t kMaxEntries = 250'000;
    // The entries of `folder` other than "." and "..", sorted by name; none for a folder that cannot
    // be read.
    static std::vector<Entry> entriesByName(const std::string &folder);

    // Modification time of `path` (following links) as seconds since 1970, with the nanoseconds;
    // 0 when it cannot be read.
    static double modificationDate(const std::string &path);
    static bool isRegularFile(const std::string &path);
    // The absolute path of `path` with every link resolved; "" when it does not resolve (missing, or
    // links that lead in a circle).
    static std::string resolvedPath(const std::string &path);
    // Whether `path` (links followed) lies in /proc, /sys or /dev or on another of the kernel's own
    // file systems, whose files are no photos and may block or never end when read. False for a
    // path that does not resolve.
    static bool isSystemPath(const std::string &path);
    // A folder the file manager shows as one document: a folder whose extension names a bundle or
    // a photo library ("app", "photoslibrary", "aplibrary"...).
    static bool isFilePackageAtPath(const std::string &path);
    // The last path component ("/" for the root).
    static std::string displayNameAtPath(const std::string &path);
    // The display names of the path's components from the root on: "/a/b" -> {"/", "a", "b"}.
    static std::vector<std::string> componentsToDisplayForPath(const std::string &path);
    // The last path component and its extension (text after the last "." of it, "" when none).
    static std::string lastPathComponent(const std::string &path);
    static std::string pathExtension(const std::string &path);
};

} // namespace vistrel
