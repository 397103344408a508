// TIFF files reduced as their rows are decoded: strips the reader decodes itself (uncompressed, LZW,
// Deflate, with horizontal differencing, either byte order) give their samples; other layouts give
// theirs; damaged files give nothing and a reason. (Against the toolkit's reader:
// tests/platform/image/TiffRowReaderToolkit_test.cpp.)
#include "CoreFiles.h"
#include "CoreReading.h"
#include "CraftedPictures.h"
#include "PicturePixels.h"
#include "platform/imagecore/TiffRowReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vistrel;
using picturepixels::argb;
using picturepixels::pixelAt;

namespace {

using corereading::Reading;

Reading readTiff(const std::string &path, int targetWidth, int targetHeight)
{
    return corereading::read(path, targetWidth, targetHeight, 1, [](int fd) {
        EXPECT_TRUE(TiffRowReader::isTiff(fd));
        return TiffRowReader(fd);
    });
}

} // namespace

namespace {

// A stored sample of 16 bits at (x, y, channel): light across the picture with grain (so that LZW
// strings stay short and its table fills and is cleared), flat in the middle rows (long strings).
std::uint16_t sample16(int x, int y, int channel)
{
    if (y >= 18 && y < 22)
        return std::uint16_t(9000 * (channel + 1));
    std::uint32_t h = std::uint32_t(x) * 0x9e3779b1u ^ std::uint32_t(y * 4 + channel) * 0x85ebca77u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 13;
    return std::uint16_t(x * 5 + y * 300 + channel * 7000 + (h & 1023));
}

struct StripLayout {
    const char *name;
    int bits, samples;
    std::uint16_t compression, predictor;
    std::uint32_t rowsPerStrip;
    const char *byteOrder; // libtiff's mode letter: "l" little-endian, "b" big-endian
};

// A picture of `width` x 40 in `layout`, written by libtiff a row at a time; with four samples the
// fourth is premultiplied alpha.
bool writeStrips(const std::string &path, const StripLayout &layout, int width)
{
    const int height = 40;
    TIFF *tiff = TIFFOpen(path.c_str(), (std::string("w") + layout.byteOrder).c_str());
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.compression != COMPRESSION_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    if (layout.samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<std::uint8_t> row(std::size_t(width) * layout.samples * 2);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < layout.samples; ++c) {
                const std::size_t at = std::size_t(x) * layout.samples + c;
                // Alpha above every colour, so that the colours are validly premultiplied.
                const std::uint16_t v = c == 3 ? std::uint16_t(65535) - sample16(x, y, c) / 8 : sample16(x, y, c) / 2;
                if (layout.bits == 16)
                    std::memcpy(row.data() + 2 * at, &v, 2);
                else
                    row[at] = std::uint8_t(v >> 8);
            }
        ok = TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// 9-bit LZW codes, most significant bit first.
std::vector<std::uint8_t> lzwCodes(std::initializer_list<unsigned> codes)
{
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int have = 0;
    for (unsigned code : codes) {
        bits = bits << 9 | code;
        for (have += 9; have >= 8; have -= 8)
            out.push_back(std::uint8_t(bits >> (have - 8)));
    }
    if (have > 0)
        out.push_back(std::uint8_t(bits << (8 - have)));
    return out;
}

} // namespace

TEST(TiffRowReader, StripsDecodedByTheReaderGiveTheirSamples)
{
    // 7000 pixels of 16-bit RGB are 42,000 bytes a row: the reader's chunks of rows end within a
    // strip of 40 rows, and LZW strings are cut at their ends.
    const StripLayout layouts[] = {
        {"RGB 16-bit LZW, one strip", 16, 3, COMPRESSION_LZW, PREDICTOR_NONE, 40, "l"},
        {"RGB 16-bit Deflate, differences, one strip, big-endian", 16, 3, COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_HORIZONTAL, 40, "b"},
        {"RGB 16-bit LZW, differences, strips of 7 rows, big-endian", 16, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 7,
         "b"},
        {"RGBA 8-bit old Deflate, differences, strips of 7 rows", 8, 4, COMPRESSION_DEFLATE, PREDICTOR_HORIZONTAL, 7,
         "l"},
        {"RGBA 16-bit uncompressed, strips of 3 rows, big-endian", 16, 4, COMPRESSION_NONE, PREDICTOR_NONE, 3, "b"},
        {"grey 8-bit LZW, differences, one strip", 8, 1, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 40, "l"},
        {"grey 16-bit Deflate, strips of 16 rows, big-endian", 16, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 16,
         "b"},
    };
    const int width = 7000, height = 40;
    corefiles::TempFolder dir;
    for (const StripLayout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string path = dir.filePath("strips.tif");
        ASSERT_TRUE(writeStrips(path, layout, width));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        TiffRowReader tiff(fd);
        ASSERT_TRUE(tiff.canStream());
        const Picture32 picture = tiff.read(width, height);
        ::close(fd);
        ASSERT_FALSE(picture.isNull()) << tiff.failure().reason;
        EXPECT_EQ(tiff.hasAlpha(), layout.samples == 4);
        int wrong = 0;
        for (int y = 0; y < height && wrong < 5; ++y)
            for (int x = 0; x < width && wrong < 5; ++x) {
                // The written sample taken back to 8 bits (as writeStrips stored it).
                auto stored = [&](int c) {
                    const unsigned v = c == 3 ? 65535 - sample16(x, y, c) / 8 : sample16(x, y, c) / 2;
                    return layout.bits == 16 ? (v + 128) / 257 : v >> 8;
                };
                const unsigned r = stored(0), g = layout.samples >= 3 ? stored(1) : r,
                               b = layout.samples >= 3 ? stored(2) : r, a = layout.samples == 4 ? stored(3) : 255;
                const std::uint8_t *p = picture.row(y) + 4 * x;
                if (p[0] != b || p[1] != g || p[2] != r || p[3] != a) {
                    ADD_FAILURE() << "at " << x << ", " << y << ": " << int(p[2]) << " " << int(p[1]) << " "
                                  << int(p[0]) << " " << int(p[3]) << ", written " << r << " " << g << " " << b << " "
                                  << a;
                    ++wrong;
                }
            }
    }
}

TEST(TiffRowReader, RefusesStripsWhoseDataIsDamagedOrEndsEarly)
{
    // 64 x 64 grey, 8 bits, in strips of `rows` rows, each of `bytes`.
    auto grey = [](const std::string &path, std::uint16_t compression, const std::vector<std::uint8_t> &bytes,
                   std::uint32_t rows) {
        return crafted::writeTiff(
            path, 64, 64, rows,
            [compression](TIFF *tiff) {
                TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
            },
            [&](std::uint32_t) { return bytes; });
    };
    struct Case {
        const char *name;
        std::uint16_t compression;
        std::vector<std::uint8_t> bytes;
        std::string reason;
        std::uint32_t rowsPerStrip = 64;
    };
    const std::string cut = "the file is truncated (Not enough data at scanline ";
    const Case cases[] = {
        {"LZW ending after two bytes", COMPRESSION_LZW, lzwCodes({256, 65, 66, 257}), cut + "0)"},
        {"LZW cut off after two bytes", COMPRESSION_LZW, lzwCodes({256, 65, 66}), cut + "0)"},
        {"LZW code beyond the table", COMPRESSION_LZW, lzwCodes({256, 65, 300}),
         "the TIFF data is damaged (Decoding error at scanline 0)"},
        {"Deflate ending after 1000 bytes", COMPRESSION_ADOBE_DEFLATE, crafted::zlibZeros(1000), cut + "15)"},
        // (libtiff takes a lone uncompressed strip too short for its rows to run to the file's end.)
        {"uncompressed, strips of 32 rows holding 30", COMPRESSION_NONE, std::vector<std::uint8_t>(64 * 30, 7),
         cut + "30)", 32},
    };
    corefiles::TempFolder dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath("damaged.tif");
        ASSERT_TRUE(grey(path, c.compression, c.bytes, c.rowsPerStrip));
        const Reading r = readTiff(path, 64, 64);
        EXPECT_TRUE(r.takes);
        EXPECT_TRUE(r.picture.isNull());
        EXPECT_EQ(r.error, c.reason);
        EXPECT_EQ(int(r.kind), int(r.error.starts_with("the file") ? DecodeFailure::Kind::Truncated
                                                                  : DecodeFailure::Kind::Unreadable));
    }
}


namespace {

// A picture of other layouts, written by libtiff a row at a time (a plane at a time when the
// samples are stored apart): CMYK, separate planes, samples of 32 bits or floats.
struct OtherLayout {
    const char *name;
    std::uint16_t photometric; // MINISBLACK, RGB or SEPARATED (CMYK)
    int bits, samples;         // samples include an alpha after the colours, when there is one
    bool planes, floating;
    std::uint16_t compression, predictor, alphaKind;
    std::uint32_t rowsPerStrip;
};

// The stored value of (x, y, channel) as 16 bits: grain over ramps; alpha above every colour.
std::uint16_t value16(int x, int y, int c, int colours)
{
    if (c == colours)
        return std::uint16_t(65535 - sample16(x, y, c) / 8);
    return std::uint16_t(sample16(x, y, c) / 2 + 9000);
}

bool writeOther(const std::string &path, const OtherLayout &l, int width, int height)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    const int colours = l.photometric == PHOTOMETRIC_SEPARATED ? 4 : l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, l.floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, l.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
    if (l.compression == COMPRESSION_LZW || l.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, l.predictor);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    if (l.samples > colours)
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &l.alphaKind);
    const int perRow = l.planes ? 1 : l.samples;
    std::vector<std::uint8_t> row(std::size_t(width) * std::size_t(perRow) * std::size_t(l.bits / 8));
    auto put = [&](std::size_t at, std::uint16_t v) {
        if (l.bits == 8) {
            row[at] = std::uint8_t(v >> 8);
        } else if (l.bits == 16) {
            std::memcpy(row.data() + 2 * at, &v, 2);
        } else if (l.floating) {
            const float f = float(v) / 65535.0f;
            std::memcpy(row.data() + 4 * at, &f, 4);
        } else {
            const std::uint32_t w = std::uint32_t(v) * 65537u;
            std::memcpy(row.data() + 4 * at, &w, 4);
        }
    };
    bool ok = true;
    for (int plane = 0; plane < (l.planes ? l.samples : 1) && ok; ++plane)
        for (int y = 0; y < height && ok; ++y) {
            for (int x = 0; x < width; ++x)
                for (int s = 0; s < perRow; ++s)
                    put(std::size_t(x) * std::size_t(perRow) + std::size_t(s), value16(x, y, l.planes ? plane : s, colours));
            ok = TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane)) == 1;
        }
    TIFFClose(tiff);
    return ok;
}

} // namespace

// CMYK, samples stored in planes of their own, 32-bit integers and floats: read a row at a time
// (planes of the codec's compressions each decoded by a codec of its own), or whole by libtiff
// (planes of other compressions), giving the samples written.
TEST(TiffRowReader, OtherLayoutsGiveTheirSamples)
{
    const OtherLayout layouts[] = {
        {"CMYK 8-bit LZW, one strip", PHOTOMETRIC_SEPARATED, 8, 4, false, false, COMPRESSION_LZW, PREDICTOR_NONE, 0, 40},
        {"CMYK 16-bit Deflate, differences, strips of 7", PHOTOMETRIC_SEPARATED, 16, 4, false, false,
         COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 0, 7},
        {"RGB 8-bit in planes, LZW, one strip a plane", PHOTOMETRIC_RGB, 8, 3, true, false, COMPRESSION_LZW,
         PREDICTOR_HORIZONTAL, 0, 40},
        {"RGBA 16-bit in planes, unassociated alpha, Deflate, strips of 7", PHOTOMETRIC_RGB, 16, 4, true, false,
         COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, EXTRASAMPLE_UNASSALPHA, 7},
        {"RGB 8-bit in planes, PackBits (libtiff, whole)", PHOTOMETRIC_RGB, 8, 3, true, false, COMPRESSION_PACKBITS,
         PREDICTOR_NONE, 0, 40},
        {"grey 32-bit LZW, differences, one strip", PHOTOMETRIC_MINISBLACK, 32, 1, false, false, COMPRESSION_LZW,
         PREDICTOR_HORIZONTAL, 0, 40},
        {"grey float, uncompressed", PHOTOMETRIC_MINISBLACK, 32, 1, false, true, COMPRESSION_NONE, PREDICTOR_NONE, 0, 9},
        {"grey float, Deflate, one strip", PHOTOMETRIC_MINISBLACK, 32, 1, false, true, COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_NONE, 0, 40},
    };
    const int width = 501, height = 40;
    corefiles::TempFolder dir;
    for (const OtherLayout &l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = dir.filePath("other.tif");
        ASSERT_TRUE(writeOther(path, l, width, height));
        const int colours = l.photometric == PHOTOMETRIC_SEPARATED ? 4 : l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
        const bool alpha = l.samples > colours;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        TiffRowReader tiff(fd);
        ASSERT_TRUE(tiff.canStream());
        const Picture32 picture = tiff.read(width, height, 2);
        ::close(fd);
        ASSERT_FALSE(picture.isNull()) << tiff.failure().reason;
        EXPECT_EQ(tiff.hasAlpha(), alpha);
        int wrong = 0;
        for (int y = 0; y < height && wrong < 5; ++y)
            for (int x = 0; x < width && wrong < 5; ++x) {
                // Each sample as 8 bits, rounded (8-bit samples were written as the top byte).
                auto eight = [&](int c) {
                    const unsigned v = value16(x, y, c, colours);
                    return l.bits == 8 ? v >> 8 : (v + 128) / 257;
                };
                auto times = [](unsigned c, unsigned a) { return (c * a + 127) / 255; };
                unsigned r, g, b;
                if (colours == 4) {
                    r = times(255 - eight(0), 255 - eight(3));
                    g = times(255 - eight(1), 255 - eight(3));
                    b = times(255 - eight(2), 255 - eight(3));
                } else {
                    r = eight(0);
                    g = colours == 3 ? eight(1) : r;
                    b = colours == 3 ? eight(2) : r;
                }
                const unsigned a = alpha ? eight(colours) : 255;
                if (alpha) {
                    r = times(r, a);
                    g = times(g, a);
                    b = times(b, a);
                }
                const std::uint8_t *p = picture.row(y) + 4 * x;
                // libtiff's whole decode premultiplies and rounds as it does: a unit apart at most.
                const int slack = l.compression == COMPRESSION_PACKBITS ? 1 : 0;
                if (std::abs(p[0] - int(b)) > slack || std::abs(p[1] - int(g)) > slack ||
                    std::abs(p[2] - int(r)) > slack || p[3] != a) {
                    ADD_FAILURE() << "at " << x << ", " << y << ": " << int(p[2]) << " " << int(p[1]) << " "
                                  << int(p[0]) << " " << int(p[3]) << ", written " << r << " " << g << " " << b << " "
                                  << a;
                    ++wrong;
                }
            }
    }
}

// Colours of premultiplied pixels above their alpha (no valid premultiplied colour) are held
// within it, as the filter's pixels must be.
TEST(TiffRowReader, PremultipliedColoursAreHeldWithinTheirAlpha)
{
    corefiles::TempFolder dir;
    const std::string path = dir.filePath("over.tif");
    auto tags = [](TIFF *tiff) {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    };
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16; ++i)
        pixels.insert(pixels.end(), {200, 100, 40, 120}); // red above alpha
    ASSERT_TRUE(crafted::writeTiff(path, 4, 4, 4, tags, [&](std::uint32_t) { return pixels; }));
    const Reading r = readTiff(path, 4, 4);
    ASSERT_FALSE(r.picture.isNull()) << r.error;
    EXPECT_EQ(pixelAt(r.picture, 1, 1), argb(120, 100, 40, 120));

    // Opaque black beside half-transparent grey: reduced, the filter's lobes lift the grey's colour
    // as they lower its alpha; the copy's colours stay within their alpha all the same.
    const std::string edge = dir.filePath("edge.tif");
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t c = x < 32 ? 0 : 128, a = x < 32 ? 255 : 128;
            rows.insert(rows.end(), {c, c, c, a});
        }
    ASSERT_TRUE(crafted::writeTiff(edge, 64, 8, 8, tags, [&](std::uint32_t) { return rows; }));
    const Reading reduced = readTiff(edge, 23, 3);
    ASSERT_FALSE(reduced.picture.isNull()) << reduced.error;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 23; ++x) {
            const std::uint32_t p = pixelAt(reduced.picture, x, y);
            EXPECT_LE(std::max({(p >> 16) & 255, (p >> 8) & 255, p & 255}), p >> 24) << x << ", " << y;
        }
}
