#pragma once
// Files that belong together, a photo's copies above all, written all or none without the GUI
// toolkit: the import tool, its module, Reridev and the programs place their copies through this.
#include "platform/imagecore/Picture32.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {

// Writes one file's content into its open temporary file; false on failure (errno telling why
// where it can).
using FileContent = std::function<bool(std::FILE *)>;

struct FilesTogetherResult {
    bool written = false;
    // False when the failure was that a temporary file could not be made.
    bool temporaryMade = true;
    // The file that failed, and errno of the failure (0 when unknown).
    std::size_t failed = 0;
    int error = 0;
};

// Several files that belong together (path, content), all or none. Each content goes into a
// temporary file in its target's folder first, flushed to disk: an unnamed one where the file system
// and /proc allow (O_TMPFILE), else a hidden one beside the target (".vistrel-<10 letters or
// digits>.tmp"). Only when every one was written are they placed under their names, with the signals
// that end a process and can be caught (SIGTERM, SIGINT, SIGHUP, SIGQUIT) held back in the calling
// thread from the first placement to the last: such a signal ends the process before or after the
// whole set, never between two files, where it reaches the calling thread (a process with other
// threads routes those signals there, as the import tool does). A target that exists is replaced by
// exchanging the two names, or, where the file system cannot, by keeping the old file under a hidden
// name (a second link, else a rename) while the new one is renamed into place. A replaced target
// keeps its permissions, a new one gets 0666 less the umask. On failure every target is as it was
// before (a new one is removed again, a file that was replaced is put back) and no temporary file is
// left. A target that is not a file (a folder, a link) is never replaced. Nothing is logged here.
//
// SIGKILL cannot be held back: a process killed by it between two placements leaves part of the set
// placed, the rest as it was, and the old file of a replaced target under a hidden name. Every file
// under a final name is whole, though. Such hidden leftovers are removed by the next write into
// their folder (removeLeftoverTemporaries).
FilesTogetherResult writeFilesTogether(const std::vector<std::pair<std::string, FileContent>> &files);

// A hidden temporary whose last change is this old is no live writer's: a writer keeps its own for
// the time it takes to encode and flush a few files.
constexpr std::chrono::seconds kLeftoverTemporaryAge{15 * 60};

// Removes from `folder` ("" for the working folder) the hidden temporaries of killed writers: files
// of this user named exactly as writeFilesTogether names them, last changed (content or name) at
// least `age` ago. Links, folders and every other name are left alone. The number removed.
std::size_t removeLeftoverTemporaries(const std::string &folder,
                                      std::chrono::seconds age = kLeftoverTemporaryAge);
// The same, with the ages counted to `now` (seconds since the epoch) rather than to the clock's time.
std::size_t removeLeftoverTemporariesAsOf(const std::string &folder, std::time_t now,
                                          std::chrono::seconds age = kLeftoverTemporaryAge);

// Removes the hidden temporaries that writeFilesTogether, in this process, has made and not yet
// begun to place: for the handler of a signal that ends the process, which calls it before the
// process ends. Async-signal-safe.
void removeUnplacedTemporaries() noexcept;

// Several JPEG files that belong together, at `quality` (0..1), by writeFilesTogether. False after
// logging "problems creating image destination" (a temporary file cannot be made) or "problems
// writing JPEG file" (nothing to write, encoding or placing failed), errno telling why.
bool writeJpegFiles(const std::vector<std::pair<Picture32, std::string>> &files, double quality);
// writeJpegFiles's type: a module that links its own copy of this file is handed the loading
// program's, so that the program's signal handler knows the temporaries (removeUnplacedTemporaries).
using JpegFilesWriter = bool (*)(const std::vector<std::pair<Picture32, std::string>> &files, double quality);

} // namespace vistrel
