#pragma once
// Files found damaged (a property list cut short by a crash or a full disk, or overwritten by
// something else) are never written over: they are moved aside to a copy beside them, which the
// clean-ups of the programs' folders keep for the user, and the log names both.
//
// Thread safety: any thread.
#include <string>
#include <string_view>

namespace vistrel {

class DamagedFiles {
public:
    DamagedFiles() = delete;

    // Renames the file to "<name>.damaged" beside it ("<name>.2.damaged", ... when that is taken; a
    // name near the file-name limit is shortened to fit) and logs both paths. The new path, empty
    // (logged) when it could not be moved.
    static std::string setAside(const std::string &path);
    // True for the names setAside gives.
    static bool isDamagedCopyName(std::string_view fileName);
    // The file a path names in the end: the path itself, or, for a symbolic link (a chain of them),
    // the file it points to, which need not exist. Writing there keeps the link a link.
    static std::string linkTarget(const std::string &path);
};

} // namespace vistrel
