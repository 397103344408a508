#pragma once
// The pixels of the image core's pictures for tests, without the toolkit: 0xAARRGGBB values (alpha
// premultiplied where the picture has it), one pixel or all of them row by row. Header only.
#include "platform/imagecore/Picture32.h"

#include <cstdint>
#include <vector>

namespace picturepixels {

inline std::uint32_t argb(int r, int g, int b, int a = 255)
{
    return std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}

inline std::uint32_t pixelAt(const vistrel::Picture32 &picture, int x, int y)
{
    return reinterpret_cast<const std::uint32_t *>(picture.row(y))[x];
}

inline std::vector<std::uint32_t> pixelsOf(const vistrel::Picture32 &picture)
{
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < picture.height; ++y) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(picture.row(y));
        pixels.insert(pixels.end(), row, row + picture.width);
    }
    return pixels;
}

} // namespace picturepixels
