#pragma once
// The toolkit's pictures written by the image core's JPEG encoder and pair writer (JpegEncoder.h,
// FilesTogether.h): the bridge that the programs' import, Reridev and the import tool's module share
// with the tool, so that a photo's copies are the same bytes whichever of them made them.
#include "platform/image/Image.h"
#include "platform/imagecore/FilesTogether.h"

#include <QImage>

#include <string>
#include <utility>
#include <vector>

namespace vistrel {

class Context;

// The pixels of an image's whole extent rendered by `context`; null after logging "problems writing
// JPEG file" (nothing to render) or "problems creating image destination" (no pixels).
QImage renderForJpeg(const Image &image, Context &context);
// The JPEG file of `pixels` at `quality` (0..1) in memory; empty on failure. Alpha is dropped.
std::string jpegBytes(const QImage &pixels, double quality);
// Several pictures as JPEG files that belong together, all or none, by `write` (writeJpegFiles,
// which logs, unless a loading program hands over its own).
bool writeJpegImages(const std::vector<std::pair<QImage, std::string>> &files, double quality,
                     JpegFilesWriter write = writeJpegFiles);

} // namespace vistrel
