/*
 * Allocates 32-bit pictures and builds upright copies for EXIF orientations. A copy is made by
 * walking the stored pixels from a start offset, with a byte step per output column and per output
 * row chosen by orientation. Both functions return a null picture when memory cannot be had.
 */
#include "platform/imagecore/Picture32.h"

#include "platform/imagecore/LargeBuffer.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace vistrel {

Picture32 Picture32::allocate(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    Picture32 picture;
    picture.width = width;
    picture.height = height;
    picture.bytesPerLine = std::size_t(width) * 4;
    const std::size_t bytes = picture.bytesPerLine * std::size_t(height);
    // Sizes at or above kLargeBufferBytes go to a LargeBuffer, and smaller ones to a plain array.
    if (bytes >= kLargeBufferBytes) {
        auto buffer = std::make_shared<LargeBuffer>(bytes);
        picture.data = static_cast<std::uint8_t *>(buffer->data());
        picture.memory = std::move(buffer);
    } else {
        std::shared_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes]);
        picture.data = buffer.get();
        picture.memory = std::move(buffer);
    }
    // A failed nothrow allocation leaves data null, so the caller gets an empty picture, not one
    // with a size but no pixels.
    return picture.data ? picture : Picture32();
}

Picture32 uprightPicture(const Picture32 &stored, int orientation)
{
    if (stored.isNull() || orientation < 2 || orientation > 8)
        return stored;
    const int w = stored.width, h = stored.height;
    // Orientations 5 to 8 swap the axes: a 4 x 3 picture comes out 3 x 4.
    const bool swapsAxes = orientation >= 5;
    Picture32 out = Picture32::allocate(swapsAxes ? h : w, swapsAxes ? w : h);
    if (out.isNull())
        return out;
    // The stored pixel that lands at (x, y) lies at origin + x * across + y * down (in bytes).
    const std::ptrdiff_t line = std::ptrdiff_t(stored.bytesPerLine), pixel = 4;
    // These are the byte offsets of the last column and the last row.
    const std::ptrdiff_t right = std::ptrdiff_t(w - 1) * pixel, bottom = std::ptrdiff_t(h - 1) * line;
    struct Walk {
        std::ptrdiff_t origin, across, down;
    };
    // Entry 0 is unused, so the orientation indexes the table directly. For 6, output (x, y) reads
    // stored row h-1-x, column y.
    const Walk walks[9] = {{},
                           {0, pixel, line},
                           {right, -pixel, line},
                           {right + bottom, -pixel, -line},
                           {bottom, pixel, -line},
                           {0, line, pixel},
                           {bottom, -line, pixel},
                           {right + bottom, -line, -pixel},
                           {right, line, -pixel}};
    const Walk &walk = walks[orientation];
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t *from = stored.data + walk.origin + std::ptrdiff_t(y) * walk.down;
        std::uint8_t *to = out.row(y);
        for (int x = 0; x < out.width; ++x, from += walk.across, to += 4)
            std::memcpy(to, from, 4);
    }
    return out;
}

} // namespace vistrel
