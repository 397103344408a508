#pragma once
// JPEG files of the two command-line tools, which must know whether a copy was written: the image
// is rendered and encoded into a hidden temporary file beside the target (opened by the bytes of
// the path), then renamed over the target, so a tool that is killed never leaves a partial file
// under the final name.
#include "platform/image/Image.h"

#include <QImage>

#include <string>
#include <utility>
#include <vector>

namespace vistrel {

class ToolJpegWriter {
public:
    ToolJpegWriter() = delete;

    // JPEG at `quality` (0..1). False after logging "problems creating image destination" (the
    // temporary file or the pixels cannot be made) or "problems writing JPEG file" (nothing to
    // write, encoding or the rename failed); the target is then untouched and no temporary file is
    // left.
    static bool writeJpeg(const Image &image, const std::string &path, double quality);
    // The same for pixels already rendered.
    static bool writeJpeg(const QImage &pixels, const std::string &path, double quality);
    // Several files that belong together, all or none: each is encoded into its temporary file
    // first, and only when every one succeeded are they renamed into place. False, logged as above,
    // when any failed: every target is then as it was before (a new one is removed again, a file
    // that was replaced is put back) and no temporary file is left. A target that is not a file (a
    // folder, a link) is never replaced.
    static bool writeJpegs(const std::vector<std::pair<QImage, std::string>> &files, double quality);
    // The pixels of an image's whole extent; null after logging as writeJpeg does.
    static QImage render(const Image &image);
};

} // namespace vistrel
