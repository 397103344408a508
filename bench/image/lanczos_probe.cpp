// A whole-process probe of the Lanczos filter's costs for a picture's shape: `bench_lanczos_probe
// W H w h` feeds a W x H gradient (brighter to the right and down, alpha from the sum) a row at a
// time to LanczosRows, as a decoder does, and reduces it to w x h; `... whole` hands lanczosScaled
// the whole picture instead. Prints the corners of the copy. Run it under /usr/bin/time -v for
// the peak memory and the time.
#include "platform/imagecore/LanczosFilter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vistrel;

namespace {

// Pixel `x` of row `y` of the W x H gradient.
void gradientPixel(std::uint8_t *p, long long x, long long y, long long W, long long H)
{
    p[0] = std::uint8_t(x * 255 / std::max(1LL, W - 1));
    p[1] = std::uint8_t(y * 255 / std::max(1LL, H - 1));
    p[2] = std::uint8_t((x + y) * 255 / std::max(1LL, W + H - 2));
    p[3] = 255;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s W H w h [whole]\n", argv[0]);
        return 2;
    }
    const int W = std::atoi(argv[1]), H = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const bool whole = argc > 5 && std::strcmp(argv[5], "whole") == 0;
    Picture32 out;
    if (whole) {
        const Picture32 source = Picture32::allocate(W, H);
        if (source.isNull())
            return 1;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                gradientPixel(source.row(y) + std::size_t(x) * 4, x, y, W, H);
        out = lanczosScaled(source, w, h);
    } else {
        LanczosRows rows(W, H, w, h);
        if (!rows.isValid())
            return 1;
        std::vector<std::uint8_t> row(std::size_t(W) * 4);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x)
                gradientPixel(&row[std::size_t(x) * 4], x, y, W, H);
            rows.addRow(row.data());
        }
        out = rows.result();
    }
    if (out.isNull())
        return 1;
    for (const auto &[x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
        const std::uint8_t *p = out.row(y) + std::size_t(x) * 4;
        std::printf("(%d,%d) %d %d %d %d\n", x, y, p[0], p[1], p[2], p[3]);
    }
    return 0;
}
