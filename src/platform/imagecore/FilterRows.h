#pragma once
// Decoded rows of a picture as the Lanczos filter takes them: four bytes a pixel, blue, green, red
// and alpha, the colours premultiplied by alpha (alpha 255 without it). One converter for every
// reader of the image core: grey, RGB or CMYK samples of 8, 16 or 32 bits (integers or floats),
// with or without alpha, or values of 1 to 8 bits looked up in a table (palettes, grey of fewer
// than 8 bits).
#include <cstddef>
#include <cstdint>

namespace vistrel {

struct RowFormat {
    enum class Colour {
        Grey,  // one sample
        Rgb,   // three
        Cmyk,  // four inks: cyan, magenta, yellow, black, 0 no ink
        Table, // one value of `bits` bits looked up in `table`, the most significant bits first
    };
    Colour colour = Colour::Rgb;
    int bits = 8;                // a sample: 8, 16 (in the machine's byte order) or 32; Table: 1 to 8
    bool floating = false;       // 32-bit samples are floats, 0 black (or no ink) to 1, clamped
    int samples = 3;             // a pixel, as stored: the colours, then alpha if any, then others
    bool inverted = false;       // Grey: 0 is white
    bool alpha = false;          // the sample after the colours is alpha
    bool premultiplied = false;  // the colours are multiplied by alpha already (each held within it)
    bool keepInks = false;       // Cmyk without alpha: the four inks as they are, for a profile to turn
    std::uint32_t table[256] = {}; // Table: the filter's pixel of each value

    int colours() const { return colour == Colour::Rgb ? 3 : colour == Colour::Cmyk ? 4 : 1; }
};

// The filter's pixel of red, green, blue and alpha (not premultiplied), as four bytes in a word.
std::uint32_t filterPixel(unsigned red, unsigned green, unsigned blue, unsigned alpha = 255);

// Fills `format.table` with the greys of `bits`-bit values (0 black, or white when inverted) and
// makes it a Table format of `bits` bits a pixel.
void useGreyTable(RowFormat &format, int bits, bool inverted);

// `width` pixels of `in`, stored as `format` says, as the filter's pixels in `out` (4 * width bytes).
void toFilterRow(const RowFormat &format, const std::uint8_t *in, std::uint8_t *out, int width);

} // namespace vistrel
