#pragma once
// PNG files written straight through libpng, for fixtures whose layout matters: grey, palette,
// RGB, with or without alpha, 1 to 16 bits a sample, interlaced or not, which Qt's writer does not
// let a caller choose. Rows are asked for one at a time, top to bottom (once per pass for an
// interlaced file), so a picture of any size is never held whole.
#include "TestPath.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <png.h>

namespace rowpng {

struct Layout {
    int colorType = PNG_COLOR_TYPE_RGB; // PNG_COLOR_TYPE_*
    int depth = 8;                      // bits a sample
    bool interlaced = false;
    int compression = 6;                // zlib level
    std::vector<std::uint32_t> palette; // 0xAARRGGBB, for PNG_COLOR_TYPE_PALETTE (alpha below 255 is written as tRNS)
    std::vector<std::uint8_t> iccProfile; // written as an iCCP chunk when not empty
};

// The samples a pixel of the layout has.
inline int channels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1; // palette index
    }
}

// Writes a `width` x `height` PNG whose rows `fillRow(samples, y)` fills: channels() samples a
// pixel, each within the depth (a palette index for a palette). False on failure.
inline bool write(const testpath::Path &path, int width, int height, const Layout &layout,
                  const std::function<void(std::uint16_t *samples, int y)> &fillRow)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_compression_level(png, layout.compression);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), layout.depth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> colours;
        std::vector<png_byte> alphas;
        for (std::uint32_t c : layout.palette) {
            colours.push_back({png_byte(c >> 16), png_byte(c >> 8), png_byte(c)});
            alphas.push_back(png_byte(c >> 24));
        }
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
        while (!alphas.empty() && alphas.back() == 255)
            alphas.pop_back();
        if (!alphas.empty())
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    }
    if (!layout.iccProfile.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, layout.iccProfile.data(),
                     png_uint_32(layout.iccProfile.size()));
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    const int n = channels(layout.colorType);
    const std::size_t samplesPerRow = std::size_t(width) * std::size_t(n);
    std::vector<std::uint16_t> samples(samplesPerRow);
    std::vector<png_byte> row((samplesPerRow * std::size_t(layout.depth) + 7) / 8 + 1);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            fillRow(samples.data(), y);
            std::fill(row.begin(), row.end(), png_byte(0));
            for (std::size_t i = 0; i < samplesPerRow; ++i) {
                const unsigned v = samples[i];
                if (layout.depth == 16) {
                    row[2 * i] = png_byte(v >> 8);
                    row[2 * i + 1] = png_byte(v);
                } else if (layout.depth == 8) {
                    row[i] = png_byte(v);
                } else {
                    const std::size_t bit = i * std::size_t(layout.depth);
                    row[bit / 8] |= png_byte(v << (8 - layout.depth - int(bit % 8)));
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

constexpr int kPatternWidth = 203, kPatternHeight = 131;

// The samples of row y of a kPatternWidth x kPatternHeight test picture in `layout`: colour ramps across and down with a bright square,
// alpha falling from opaque on the left to transparent on the right.
inline void fillPattern(std::uint16_t *s, int y, const Layout &layout)
{
    const int max = (1 << layout.depth) - 1;
    for (int x = 0; x < kPatternWidth; ++x) {
        const bool square = x > 60 && x < 120 && y > 30 && y < 90;
        const int r = square ? max : x * max / kPatternWidth, g = y * max / kPatternHeight, b = (x + y) % 97 * max / 96;
        const int a = max - x * max / kPatternWidth;
        switch (layout.colorType) {
        case PNG_COLOR_TYPE_GRAY: *s++ = std::uint16_t(square ? max : (x + 2 * y) * max / (kPatternWidth + 2 * kPatternHeight)); break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: *s++ = std::uint16_t(g); *s++ = std::uint16_t(a); break;
        case PNG_COLOR_TYPE_RGB: *s++ = std::uint16_t(r); *s++ = std::uint16_t(g); *s++ = std::uint16_t(b); break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            *s++ = std::uint16_t(r); *s++ = std::uint16_t(g); *s++ = std::uint16_t(b); *s++ = std::uint16_t(a);
            break;
        default: *s++ = std::uint16_t((x / 13 + y / 11) % (max + 1)); break; // palette index
        }
    }
}

} // namespace rowpng
