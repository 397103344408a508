#include "platform/image/LargeImage.h"

#include <cstdint>

#include <sys/mman.h>

namespace vistrel {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

struct Mapping {
    void *start;
    std::size_t length;
};

void unmap(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->start, mapping->length);
    delete mapping;
}

} // namespace

QImage newLargeImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = (qsizetype(width) * depth + 31) / 32 * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    if (bytes < kHugePage || depth <= 0)
        return QImage(width, height, format);
    // A mapping of its own, aligned to a huge page: the memory goes back to the system as soon as
    // the picture goes (the heap would keep it), and the kernel may back it with 2 MB pages.
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return QImage();
    auto *base = static_cast<std::uint8_t *>(mapped);
    const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    if (head > 0)
        ::munmap(base, head);
    ::munmap(base + head + length, kHugePage - head); // head < kHugePage: a tail always remains
    std::uint8_t *pixels = base + head;
    ::madvise(pixels, length, MADV_HUGEPAGE); // a hint: without it the pages are small
    return QImage(pixels, width, height, bytesPerLine, format, unmap, new Mapping{pixels, length});
}

} // namespace vistrel
