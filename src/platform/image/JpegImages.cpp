/*
 * Turns toolkit pictures into JPEG bytes or files. Each QImage is brought to RGB32, viewed in
 * place as a Picture32 and passed to the image core's encoder, or to a writer that writes several
 * files all or none; renderForJpeg() first renders an Image's whole extent for callers that start
 * from one.
 */
#include "platform/image/JpegImages.h"

#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/imagecore/JpegEncoder.h"
#include "platform/imagecore/FilesTogether.h"
#include "platform/image/LargeImage.h"

namespace vistrel {

namespace {

// The pixels in the layout the encoder reads (blue, green, red, unused), converted when needed.
QImage encoderPixels(const QImage &pixels)
{
    // A null image or one already RGB32 passes through unchanged; any other format, premultiplied
    // ARGB included, is converted, and its alpha is not kept.
    return pixels.format() == QImage::Format_RGB32 || pixels.isNull() ? pixels
                                                                       : pixels.convertToFormat(QImage::Format_RGB32);
}

} // namespace

QImage renderForJpeg(const Image &image, Context &context)
{
    const Rect e = image.extent();
    if (image.isNull() || e.isEmpty() || e.isInfinite()) {
        Log::write("problems writing JPEG file");
        return {};
    }
    const QImage pixels = context.createQImage(image, e, QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull())
        Log::write("problems creating image destination");
    return pixels;
}

std::string jpegBytes(const QImage &pixels, double quality)
{
    const QImage rgb = encoderPixels(pixels);
    return encodeJpegBytes(pictureOf(rgb), jpegQualityPercent(quality));
}

bool writeJpegImages(const std::vector<std::pair<QImage, std::string>> &files, double quality, JpegFilesWriter write)
{
    // rgb keeps every converted image alive while the Picture32 views in pictures point into its
    // pixels, until write returns.
    std::vector<QImage> rgb;
    std::vector<std::pair<Picture32, std::string>> pictures;
    rgb.reserve(files.size());
    for (const auto &[pixels, path] : files) {
        rgb.push_back(encoderPixels(pixels));
        pictures.emplace_back(pictureOf(rgb.back()), path);
    }
    return write(pictures, quality);
}

} // namespace vistrel
