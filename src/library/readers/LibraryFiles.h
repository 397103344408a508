#pragma once
// Where the readers find the files inside a photo library folder.
#include <string>
#include <string_view>

namespace vistrel::libraryfiles {

// The file at `relative` ("Database/apdb/Faces.db") inside `library`. The libraries come from a file
// system that ignores letter case, and their own folder names differ in case ("database" beside
// "Database"): when the path does not exist as written, each missing component is matched without
// regard to ASCII case (the first match in name order). The path as written when nothing matches.
std::string resolve(const std::string &library, std::string_view relative);

// True when `path` names an existing file (not a folder), following links.
bool isFile(const std::string &path);

// The file URL of a path, for log lines.
std::string fileUrl(const std::string &path);

} // namespace vistrel::libraryfiles
