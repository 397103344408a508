#pragma once
// The JPEG files of the two command-line tools, which must know whether a copy was written, without
// the GUI toolkit: each picture is encoded into a hidden temporary file beside its target (opened
// by the bytes of the path), then renamed over the target, so a tool that is killed never leaves a
// partial file under the final name.
#include "platform/image/Picture32.h"

#include <string>
#include <utility>
#include <vector>

namespace vistrel {

// Several files that belong together, all or none, JPEG at `quality` (0..1): each is encoded into
// its temporary file first, and only when every one succeeded are they renamed into place. False
// after logging "problems creating image destination" (a temporary file cannot be made) or
// "problems writing JPEG file" (nothing to write, encoding or a rename failed): every target is
// then as it was before (a new one is removed again, a file that was replaced is put back) and no
// temporary file is left. A target that is not a file (a folder, a link) is never replaced.
bool writeJpegFiles(const std::vector<std::pair<Picture32, std::string>> &files, double quality);

} // namespace vistrel
