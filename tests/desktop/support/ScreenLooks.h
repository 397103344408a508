#pragma once
// Looks at what an X server shows, for the tests and benchmarks that follow the screen through a
// change: the root window read in bands (the server held meanwhile), every `step`-th pixel of
// every `step`-th row, and two looks compared pixel by pixel (a pixel differs when a channel is
// more than 24 apart) within a part of the root, leaving out rectangles (other programs'
// windows). Header only.
//
// Threads: a look uses its own connection; one connection per thread.
#include <QRect>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace screenlooks {

inline constexpr int kTolerance = 24;

struct Look {
    int columns = 0; // samples per row
    int step = 1;
    std::vector<std::uint32_t> pixels; // xRGB, row by row; 0xff000000 where the server gave none
    long long ms = 0;                  // when it was taken, as its taker counts
};

// The part of the root two looks are compared in: the columns [left, right) of the root's pixels,
// without `leftOut`.
struct Region {
    int left = 0;
    int right = 1 << 30;
    std::vector<QRect> leftOut;
};

inline Look look(xcb_connection_t *c, xcb_window_t root, int width, int height, int step)
{
    Look l;
    l.step = step;
    l.columns = (width + step - 1) / step;
    l.pixels.reserve(std::size_t(l.columns) * std::size_t((height + step - 1) / step));
    // In bands, so that one request stays within the server's request size, with the server held
    // meanwhile, so that no band shows a later frame than the one above it.
    const int band = std::max(1, (4 << 20) / (4 * width) / step * step);
    xcb_grab_server(c);
    for (int y0 = 0; y0 < height; y0 += band) {
        const int h = std::min(band, height - y0);
        xcb_get_image_reply_t *r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, int16_t(y0), uint16_t(width), uint16_t(h), ~0u),
            nullptr);
        const bool whole = r && xcb_get_image_data_length(r) >= width * h * 4;
        const auto *data = whole ? reinterpret_cast<const std::uint32_t *>(xcb_get_image_data(r)) : nullptr;
        for (int y = (step - y0 % step) % step; y < h; y += step)
            for (int x = 0; x < width; x += step)
                l.pixels.push_back(data ? data[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 0xffffffu
                                        : 0xff000000u);
        std::free(r);
    }
    xcb_ungrab_server(c);
    xcb_flush(c);
    return l;
}

inline bool differs(std::uint32_t a, std::uint32_t b)
{
    if ((a | b) & 0xff000000u)
        return a != b;
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > kTolerance)
            return true;
    return false;
}

// The samples of `region` in which the two looks differ.
inline std::size_t difference(const Look &a, const Look &b, const Region &region = {})
{
    std::size_t n = 0;
    const std::size_t count = std::min(a.pixels.size(), b.pixels.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int x = int(i % std::size_t(a.columns)) * a.step, y = int(i / std::size_t(a.columns)) * a.step;
        if (x < region.left || x >= region.right)
            continue;
        if (std::any_of(region.leftOut.begin(), region.leftOut.end(), [&](const QRect &r) { return r.contains(x, y); }))
            continue;
        n += differs(a.pixels[i], b.pixels[i]);
    }
    return n;
}

} // namespace screenlooks
