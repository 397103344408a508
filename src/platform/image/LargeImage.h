#pragma once
// New pictures of a large size (layer caches, frames, decoded photos, desktop pictures) in memory
// that the kernel may map in 2 MB pages: a new picture of several megabytes is otherwise mapped
// one 4 KB page at a time as it is first written, and on machines where a page fault is dear
// (virtual machines) that costs more than drawing the picture. Smaller pictures are plain QImages.
// The pixels are not cleared.
#include <QImage>

#include <cstddef>

namespace vistrel {

QImage newLargeImage(int width, int height, QImage::Format format);
// The same with every byte zero (transparent, in the premultiplied formats). A large picture's new
// mapping is zero already, so its pages are touched only as they are drawn.
QImage newClearedLargeImage(int width, int height, QImage::Format format);

// Working memory of several megabytes in a mapping of its own, for the same reason: zero-filled,
// touched pages only cost memory, and given back when the buffer goes. data() is null when the
// memory could not be mapped (or for no bytes).
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer &&other) noexcept;
    LargeBuffer &operator=(LargeBuffer &&other) noexcept;
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;

    void *data() const { return m_start; }

private:
    void *m_start = nullptr;
    std::size_t m_length = 0;
};

} // namespace vistrel
