#pragma once
// Files that belong together, a photo's copies above all, written all or none without the GUI
// toolkit: the import tool, its module, Reridev and the programs place their copies through this.
#include "platform/imagecore/Picture32.h"

#include <cstddef>
#include <cstdio>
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
// allows (O_TMPFILE), so that even a killed process leaves none behind, else a hidden one beside the
// target. Only when every one was written are they placed under their names, with the signals that
// end a process and can be caught (SIGTERM, SIGINT, SIGHUP, SIGQUIT) held back in the calling
// thread from the first placement to the last: such a signal ends the process before or after the
// whole set, never between two files, where it reaches the calling thread (a process with other
// threads routes those signals there, as the import tool does). A target that exists is replaced (its permissions kept), a
// new one gets 0666 less the umask. On failure every target is as it was before (a new one is
// removed again, a file that was replaced is put back) and no temporary file is left. A target that
// is not a file (a folder, a link) is never replaced. Nothing is logged here.
FilesTogetherResult writeFilesTogether(const std::vector<std::pair<std::string, FileContent>> &files);

// Several JPEG files that belong together, at `quality` (0..1), by writeFilesTogether. False after
// logging "problems creating image destination" (a temporary file cannot be made) or "problems
// writing JPEG file" (nothing to write, encoding or placing failed), errno telling why.
bool writeJpegFiles(const std::vector<std::pair<Picture32, std::string>> &files, double quality);

} // namespace vistrel
