#pragma once
// JPEG files of the two command-line tools, which must know whether a copy was written: the image
// is rendered and encoded into a hidden temporary file beside the target (opened by the bytes of
// the path), then renamed over the target, so a tool that is killed never leaves a partial file
// under the final name.
#include "platform/image/Image.h"

#include <QImage>

#include <string>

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
};

} // namespace vistrel
