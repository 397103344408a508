/*
 * Turns one row of image samples into 4-byte pixels laid out blue, green, red, alpha, with colour
 * premultiplied by alpha. toFilterRow picks the path for each row: a table lookup for table rows,
 * fast loops for plain 8-bit grey, RGB and RGBA, or else the general convert, templated on a
 * sample reader that scales 8, 16 or 32-bit integers or floats to 0..255. useGreyTable turns a
 * RowFormat into a table row and fills the table that the lookup path reads.
 */
#include "platform/imagecore/FilterRows.h"

#include <algorithm>
#include <cstring>

namespace vistrel {

namespace {

// Multiplies a 0..255 value by a 0..255 alpha with rounding: times(200, 128) = (25600 + 127) / 255
// = 100.
unsigned times(unsigned c, unsigned a) { return (c * a + 127) / 255; }

// Samples of each width as 8-bit values: 16 bits rounded, 32-bit integers rounded, floats of 0..1
// clamped and rounded.
struct Eight {
    const std::uint8_t *in;
    unsigned operator()(std::size_t i) const { return in[i]; }
};
struct Sixteen {
    const std::uint8_t *in;
    unsigned operator()(std::size_t i) const
    {
        std::uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        // Divides by 257 with rounding, since 65535 / 257 = 255. For example, 32896 gives (32896 +
        // 128) / 257 = 128.
        return (unsigned(v) + 128) / 257;
    }
};
struct ThirtyTwo {
    const std::uint8_t *in;
    unsigned operator()(std::size_t i) const
    {
        std::uint32_t v;
        std::memcpy(&v, in + 4 * i, 4);
        // Scales 0..0xffffffff to 0..255 with rounding, and the 64-bit product keeps v * 255 from
        // overflowing.
        return unsigned((std::uint64_t(v) * 255 + 0x7fffffffu) / 0xffffffffu);
    }
};
struct Float {
    const std::uint8_t *in;
    unsigned operator()(std::size_t i) const
    {
        float v;
        std::memcpy(&v, in + 4 * i, 4);
        // NaN compares false both ways: black.
        return v > 0 ? (v < 1 ? unsigned(v * 255.0f + 0.5f) : 255u) : 0u;
    }
};

template <typename Sample>
void convert(const RowFormat &format, Sample sample, std::uint8_t *out, int width)
{
    const std::size_t samples = std::size_t(format.samples);
    const std::size_t alphaAt = std::size_t(format.colours());
    const bool alpha = format.alpha, premultiplied = format.premultiplied;
    // keepInks copies the first four samples of each pixel as they are, with no colour conversion
    // or alpha handling.
    if (format.keepInks) {
        for (int x = 0; x < width; ++x, out += 4) {
            const std::size_t at = std::size_t(x) * samples;
            for (std::size_t i = 0; i < 4; ++i)
                out[i] = std::uint8_t(sample(at + i));
        }
        return;
    }
    for (int x = 0; x < width; ++x, out += 4) {
        const std::size_t at = std::size_t(x) * samples;
        unsigned r, g, b;
        switch (format.colour) {
        case RowFormat::Colour::Grey:
            r = g = b = format.inverted ? 255 - sample(at) : sample(at);
            break;
        case RowFormat::Colour::Cmyk: {
            // Each colour is what its ink leaves of white, times what the black ink leaves. K =
            // 255 gives white = 0 and so a black pixel.
            const unsigned white = 255 - sample(at + 3);
            r = times(255 - sample(at), white);
            g = times(255 - sample(at + 1), white);
            b = times(255 - sample(at + 2), white);
            break;
        }
        default:
            r = sample(at);
            g = sample(at + 1);
            b = sample(at + 2);
            break;
        }
        unsigned a = 255;
        if (alpha) {
            a = sample(at + alphaAt);
            if (premultiplied) {
                // A colour above its alpha is no premultiplied colour: held within it.
                r = std::min(r, a);
                g = std::min(g, a);
                b = std::min(b, a);
            } else {
                // Straight alpha is multiplied in here, so the output is premultiplied in both
                // cases.
                r = times(r, a);
                g = times(g, a);
                b = times(b, a);
            }
        }
        out[0] = std::uint8_t(b);
        out[1] = std::uint8_t(g);
        out[2] = std::uint8_t(r);
        out[3] = std::uint8_t(a);
    }
}

// The commonest rows (8-bit grey, RGB and RGBA) without the general loop's choices per pixel.
bool convertEightBits(const RowFormat &format, const std::uint8_t *in, std::uint8_t *out, int width)
{
    // A false return sends the row to the general convert. This covers CMYK, 16-bit and wider
    // samples, grey with alpha, and premultiplied or inverted data.
    if (format.bits != 8 || format.colour == RowFormat::Colour::Cmyk || format.premultiplied || format.inverted)
        return false;
    const int samples = format.samples;
    if (format.colour == RowFormat::Colour::Grey && samples == 1) {
        for (int x = 0; x < width; ++x, out += 4) {
            out[0] = out[1] = out[2] = in[x];
            out[3] = 255;
        }
        return true;
    }
    if (format.colour != RowFormat::Colour::Rgb)
        return false;
    if (samples == 3 && !format.alpha) {
        for (int x = 0; x < width; ++x, out += 4, in += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
        return true;
    }
    if (samples == 4 && format.alpha) {
        for (int x = 0; x < width; ++x, out += 4, in += 4) {
            const unsigned a = in[3];
            out[0] = std::uint8_t(times(in[2], a));
            out[1] = std::uint8_t(times(in[1], a));
            out[2] = std::uint8_t(times(in[0], a));
            out[3] = std::uint8_t(a);
        }
        return true;
    }
    return false;
}

} // namespace

std::uint32_t filterPixel(unsigned red, unsigned green, unsigned blue, unsigned alpha)
{
    // The bytes are built in memory order B, G, R, A and then copied into the integer, so its
    // numeric value depends on the machine's byte order.
    const std::uint8_t bytes[4] = {std::uint8_t(times(blue, alpha)), std::uint8_t(times(green, alpha)),
                                   std::uint8_t(times(red, alpha)), std::uint8_t(alpha)};
    std::uint32_t pixel;
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

void useGreyTable(RowFormat &format, int bits, bool inverted)
{
    format.colour = RowFormat::Colour::Table;
    format.bits = bits;
    format.samples = 1;
    format.alpha = false;
    // most is the largest value a sample of this many bits can hold. For example, bits = 2 gives
    // 3, which maps 0..3 to 0, 85, 170 and 255. Entries above most stay grey 0, even when
    // inverted.
    const unsigned most = (1u << bits) - 1;
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned grey = v <= most ? v * 255 / most : 0;
        format.table[v] = inverted && v <= most ? filterPixel(255 - grey, 255 - grey, 255 - grey)
                                                : filterPixel(grey, grey, grey);
    }
}

void toFilterRow(const RowFormat &format, const std::uint8_t *in, std::uint8_t *out, int width)
{
    if (format.colour == RowFormat::Colour::Table) {
        const int bits = format.bits;
        const unsigned mask = (1u << bits) - 1;
        for (int x = 0; x < width; ++x, out += 4) {
            const std::size_t bit = std::size_t(x) * std::size_t(bits);
            // Packed samples are read from the most significant bit first. With bits = 2, x = 5
            // starts at bit 10, which is in byte 1, shifted right by 8 - 2 - 2 = 4.
            const unsigned value = bits == 8 ? in[x] : (in[bit / 8] >> (8 - bits - int(bit % 8))) & mask;
            std::memcpy(out, &format.table[value], 4);
        }
        return;
    }
    if (convertEightBits(format, in, out, width))
        return;
    switch (format.bits) {
    case 8:
        return convert(format, Eight{in}, out, width);
    case 16:
        return convert(format, Sixteen{in}, out, width);
    default:
        // Any width other than 8 or 16 is read as 4-byte samples, as a float or an unsigned
        // integer.
        if (format.floating)
            return convert(format, Float{in}, out, width);
        return convert(format, ThirtyTwo{in}, out, width);
    }
}

} // namespace vistrel
