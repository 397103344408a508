/*
 * Allocates 32-bit pictures and bridges them between QImage and the image core's Picture32.
 * Buffers of kLargeBufferBytes or more are held by a LargeBuffer that the QImage deletes through
 * its cleanup callback; smaller ones use QImage's own allocation. pictureOf() only views a
 * QImage's bits, while toQImage() either copies the pixels or shares the picture's memory.
 */
#include "platform/image/LargeImage.h"

#include <cstdint>

namespace vistrel {

QImage newLargeImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rows are padded to 32 bits: width 3 at 24 bits per pixel gives (72 + 31) / 32 * 4 = 12
    // bytes.
    const qsizetype bytesPerLine = (qsizetype(width) * depth + 31) / 32 * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    if (bytes < kLargeBufferBytes || depth <= 0)
        return QImage(width, height, format);
    auto *buffer = new LargeBuffer(bytes);
    if (!buffer->data()) {
        delete buffer;
        return QImage();
    }
    return QImage(static_cast<uchar *>(buffer->data()), width, height, bytesPerLine, format,
                  [](void *info) { delete static_cast<LargeBuffer *>(info); }, buffer);
}

QImage newClearedLargeImage(int width, int height, QImage::Format format)
{
    QImage image = newLargeImage(width, height, format);
    // Only images under kLargeBufferBytes are zero-filled here; a large buffer is left as
    // LargeBuffer gives it.
    if (!image.isNull() && std::size_t(image.sizeInBytes()) < kLargeBufferBytes)
        image.fill(0);
    return image;
}

Picture32 pictureOf(const QImage &image)
{
    if (image.isNull() || image.depth() != 32)
        return {};
    Picture32 picture;
    picture.width = image.width();
    picture.height = image.height();
    picture.bytesPerLine = std::size_t(image.bytesPerLine());
    picture.data = const_cast<std::uint8_t *>(image.constBits());
    return picture;
}

QImage toQImage(const Picture32 &picture, QImage::Format format)
{
    if (picture.isNull())
        return {};
    // With no shared memory to hold, the pixels are copied so the QImage does not depend on the
    // picture's data.
    if (!picture.memory)
        return QImage(picture.data, picture.width, picture.height, qsizetype(picture.bytesPerLine), format).copy();
    return QImage(picture.data, picture.width, picture.height, qsizetype(picture.bytesPerLine), format,
                  [](void *info) { delete static_cast<std::shared_ptr<void> *>(info); },
                  new std::shared_ptr<void>(picture.memory));
}

} // namespace vistrel
