#include "platform/image/LargeImage.h"

#include <cstdint>
#include <utility>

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

// A new zero-filled mapping of at least `bytes`, aligned to a huge page, which the kernel is asked
// to back with huge pages; its length goes to `length`. Null when none can be made.
std::uint8_t *mapAligned(std::size_t bytes, std::size_t &length)
{
    // A mapping of its own, aligned to a huge page: the memory goes back to the system as soon as
    // it is unmapped (the heap would keep it), and the kernel may back it with 2 MB pages.
    length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto *base = static_cast<std::uint8_t *>(mapped);
    const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    if (head > 0)
        ::munmap(base, head);
    ::munmap(base + head + length, kHugePage - head); // head < kHugePage: a tail always remains
    std::uint8_t *start = base + head;
    ::madvise(start, length, MADV_HUGEPAGE); // a hint: without it the pages are small
    return start;
}

} // namespace

LargeBuffer::LargeBuffer(std::size_t bytes)
{
    if (bytes > 0)
        m_start = mapAligned(bytes, m_length);
}

LargeBuffer::~LargeBuffer()
{
    if (m_start)
        ::munmap(m_start, m_length);
}

LargeBuffer::LargeBuffer(LargeBuffer &&other) noexcept
    : m_start(std::exchange(other.m_start, nullptr)), m_length(std::exchange(other.m_length, 0))
{
}

LargeBuffer &LargeBuffer::operator=(LargeBuffer &&other) noexcept
{
    if (this != &other) {
        if (m_start)
            ::munmap(m_start, m_length);
        m_start = std::exchange(other.m_start, nullptr);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

QImage newLargeImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = (qsizetype(width) * depth + 31) / 32 * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(height);
    if (bytes < kHugePage || depth <= 0)
        return QImage(width, height, format);
    std::size_t length = 0;
    std::uint8_t *pixels = mapAligned(bytes, length);
    if (!pixels)
        return QImage();
    return QImage(pixels, width, height, bytesPerLine, format, unmap, new Mapping{pixels, length});
}

QImage newClearedLargeImage(int width, int height, QImage::Format format)
{
    QImage image = newLargeImage(width, height, format);
    if (!image.isNull() && std::size_t(image.sizeInBytes()) < kHugePage)
        image.fill(0);
    return image;
}

} // namespace vistrel
