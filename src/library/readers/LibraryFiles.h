#pragma once
// Where the readers find the files inside a photo library folder, and how they read them: a
// library is outside input, so only regular files are read, each kind within its own size.
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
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

// Largest files read whole, by kind. An album-data list of the largest real libraries stays well
// below its cap; a recents list names a few dozen pictures.
constexpr std::uint64_t kMaxAlbumDataBytes = 128ULL << 20;
constexpr std::uint64_t kMaxRecentsBytes = 4ULL << 20;

// The whole content of the regular file at `path` (links followed) when it is at most `maxBytes`
// long. None for a missing file; none and a log line for anything else that is there: a FIFO, a
// device, a socket, a folder, a larger file, a read error. Opening never blocks.
std::optional<ByteArray> readRegularFile(const std::string &path, std::uint64_t maxBytes);

// The file URL of a path, for log lines.
std::string fileUrl(const std::string &path);

} // namespace vistrel::libraryfiles
