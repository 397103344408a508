/*
 * Renders an Image's whole extent to pixels, converts each picture to 32-bit RGB and passes the
 * list to writeJpegFiles, which writes it all or none. A single image goes through render, then
 * writeJpeg for pixels, then writeJpegs with a list of one.
 */
#include "tools/ToolJpegWriter.h"

#include "platform/foundation/Log.h"
#include "platform/image/Context.h"
#include "platform/image/LargeImage.h"
#include "tools/ToolJpegFiles.h"

namespace vistrel {

QImage ToolJpegWriter::render(const Image &image)
{
    const Rect e = image.extent();
    // An empty or infinite extent cannot be turned into pixels, so it is logged as a write
    // failure.
    if (image.isNull() || e.isEmpty() || e.isInfinite()) {
        Log::write("problems writing JPEG file");
        return {};
    }
    const QImage pixels = Context::shared().createQImage(image, e, QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull())
        Log::write("problems creating image destination");
    return pixels;
}

bool ToolJpegWriter::writeJpeg(const Image &image, const std::string &path, double quality)
{
    const QImage pixels = render(image);
    return !pixels.isNull() && writeJpeg(pixels, path, quality);
}

bool ToolJpegWriter::writeJpeg(const QImage &pixels, const std::string &path, double quality)
{
    return writeJpegs({{pixels, path}}, quality);
}

bool ToolJpegWriter::writeJpegs(const std::vector<std::pair<QImage, std::string>> &files, double quality)
{
    std::vector<QImage> rgb;
    std::vector<std::pair<Picture32, std::string>> pictures;
    // Reserving up front means push_back never moves earlier elements during the loop.
    rgb.reserve(files.size());
    for (const auto &[pixels, path] : files) {
        // Images already in RGB32, and null ones, are passed on unconverted.
        rgb.push_back(pixels.format() == QImage::Format_RGB32 || pixels.isNull()
                          ? pixels
                          : pixels.convertToFormat(QImage::Format_RGB32));
        pictures.emplace_back(pictureOf(rgb.back()), path);
    }
    return writeJpegFiles(pictures, quality);
}

} // namespace vistrel
