/*
 * Allocates 32-bit pictures of four bytes a pixel with tightly packed rows, and turns a stored
 * picture upright by copying each pixel into a new allocation. Large pictures take a LargeBuffer
 * and smaller ones a plain array; both are held by the shared `memory`, which keeps `data` alive.
 */
#include "platform/image/Picture32.h"

#include "platform/image/LargeBuffer.h"

#include <cstring>
#include <new>

namespace vistrel {

Picture32 Picture32::allocate(int width, int height)
{
    // A zero or negative side gives the null picture before anything is allocated.
    if (width <= 0 || height <= 0)
        return {};
    Picture32 picture;
    picture.width = width;
    picture.height = height;
    picture.bytesPerLine = std::size_t(width) * 4;
    const std::size_t bytes = picture.bytesPerLine * std::size_t(height);
    if (bytes >= kLargeBufferBytes) {
        auto buffer = std::make_shared<LargeBuffer>(bytes);
        picture.data = static_cast<std::uint8_t *>(buffer->data());
        picture.memory = std::move(buffer);
    } else {
        std::shared_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes]);
        picture.data = buffer.get();
        picture.memory = std::move(buffer);
    }
    // Null data from either allocation gives the null picture.
    return picture.data ? picture : Picture32();
}

Picture32 uprightPicture(const Picture32 &stored, int orientation)
{
    // A null picture, orientation 1 and any value outside 2..8 return `stored` itself, sharing its
    // memory.
    if (stored.isNull() || orientation < 2 || orientation > 8)
        return stored;
    const int w = stored.width, h = stored.height;
    // Orientations 5 to 8 swap the output's width and height.
    const bool swapsAxes = orientation >= 5;
    Picture32 out = Picture32::allocate(swapsAxes ? h : w, swapsAxes ? w : h);
    if (out.isNull())
        return out;
    for (int y = 0; y < out.height; ++y) {
        auto *dst = reinterpret_cast<std::uint32_t *>(out.row(y));
        for (int x = 0; x < out.width; ++x) {
            // The stored pixel that lands at (x, y).
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            // Example, orientation 6 with w = 4 and h = 3: out is 3 x 4, out (0, 0) takes stored
            // (0, 2) and out (2, 0) takes stored (0, 0).
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(&dst[x], stored.row(sy) + std::size_t(sx) * 4, 4);
        }
    }
    return out;
}

} // namespace vistrel
