#include "platform/image/LargeImage.h"

#include <cstdlib>

#include <sys/mman.h>

namespace vistrel {

QImage newLargeImage(int width, int height, QImage::Format format)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (width <= 0 || height <= 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = (qsizetype(width) * depth + 31) / 32 * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    if (bytes < kHugePage || depth <= 0)
        return QImage(width, height, format);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *pixels = std::aligned_alloc(kHugePage, rounded);
    if (!pixels)
        return QImage();
    ::madvise(pixels, rounded, MADV_HUGEPAGE); // a hint: without it the pages are small
    return QImage(static_cast<uchar *>(pixels), width, height, bytesPerLine, format, std::free, pixels);
}

} // namespace vistrel
