// Pictures in the colours their files say: a picture with an embedded profile comes out as the colour
// engine turns its pixels into sRGB (after the reduction), a picture without one or with sRGB's
// comes out as it always has, and a profile that cannot be used is ignored with its reason.
#include "CoreFiles.h"
#include "IccProfiles.h"
#include "RgbJpeg.h"
#include "RowPng.h"
#include "platform/imagecore/ColourProfile.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/LanczosFilter.h"
#include "platform/imagecore/PictureReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>

using namespace vistrel;

namespace {

using namespace iccprofiles;

constexpr int kWidth = 96, kHeight = 64;

// Saturated colours: hues round the circle across, full brightness in the upper half, two thirds
// below, a grey ramp in the last rows.
void saturatedRow(JSAMPLE *row, int y)
{
    for (int x = 0; x < kWidth; ++x) {
        const double h = 6.0 * x / kWidth;
        const double f = h - std::floor(h);
        const int sector = int(h) % 6;
        const double r[6] = {1, 1 - f, 0, 0, f, 1}, g[6] = {f, 1, 1, 1 - f, 0, 0}, b[6] = {0, 0, f, 1, 1, 1 - f};
        const double level = y >= kHeight - 8 ? -1 : y < kHeight / 2 ? 255 : 170;
        JSAMPLE *p = row + 3 * x;
        if (level < 0) {
            p[0] = p[1] = p[2] = JSAMPLE(x * 255 / (kWidth - 1));
            continue;
        }
        p[0] = JSAMPLE(std::lround(r[sector] * level));
        p[1] = JSAMPLE(std::lround(g[sector] * level));
        p[2] = JSAMPLE(std::lround(b[sector] * level));
    }
}

// Inks of a press picture: cyan across, magenta down, yellow and black in bands, as Adobe stores
// them (inverted).
void inkRow(JSAMPLE *row, int y)
{
    for (int x = 0; x < kWidth; ++x) {
        JSAMPLE *p = row + 4 * x;
        p[0] = JSAMPLE(255 - x * 255 / (kWidth - 1));
        p[1] = JSAMPLE(255 - y * 255 / (kHeight - 1));
        p[2] = JSAMPLE(255 - (x / 24) * 80);
        p[3] = JSAMPLE(255 - (y / 16) * 60);
    }
}

struct Read {
    PictureRead read;
    std::string ignored;
};

Read readFile(const std::string &path, PixelSize size)
{
    Read r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return r;
    std::unique_ptr<PictureReader> reader = pictureReaderFor(fd);
    if (reader) {
        r.read = readPicture(*reader, [size](const PictureReader &, DecodeFailure &) { return size; });
        r.ignored = reader->colourIgnored();
    }
    ::close(fd);
    return r;
}

int maxDifference(const Picture32 &a, const Picture32 &b)
{
    if (a.isNull() || b.isNull() || a.width != b.width || a.height != b.height)
        return 256;
    int most = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < 4 * a.width; ++x)
            most = std::max(most, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    }
    return most;
}

class ColourProfileTest : public ::testing::Test {
protected:
    std::string path(const char *name) const { return dir.filePath(name); }
    std::string jpeg(const char *name, const rgbjpeg::Layout &layout) const
    {
        const std::string file = path(name);
        EXPECT_TRUE(rgbjpeg::write(file, kWidth, kHeight, layout,
                                   layout.cmyk ? inkRow : saturatedRow));
        return file;
    }
    std::string png(const char *name, Bytes profile, int colorType = PNG_COLOR_TYPE_RGB) const
    {
        rowpng::Layout layout;
        layout.colorType = colorType;
        layout.iccProfile = std::move(profile);
        const std::string file = path(name);
        EXPECT_TRUE(rowpng::write(file, kWidth, kHeight, layout, [&](std::uint16_t *samples, int y) {
            JSAMPLE row[kWidth * 3];
            saturatedRow(row, y);
            const int n = rowpng::channels(colorType);
            for (int x = 0; x < kWidth; ++x) {
                for (int c = 0; c < n; ++c)
                    samples[x * n + c] = c < 3 ? row[3 * x + (n < 3 ? 1 : c)] : std::uint16_t(40 + x * 2);
            }
        }));
        return file;
    }

    // An uncompressed TIFF of the saturated rows, or of the inks (not inverted, as TIFF stores
    // them), with `profile` in its ICC tag when there is one.
    std::string tiff(const char *name, const Bytes &profile, bool inks = false) const
    {
        const std::string file = path(name);
        TIFF *out = TIFFOpen(file.c_str(), "w");
        EXPECT_TRUE(out);
        if (!out)
            return file;
        const int samples = inks ? 4 : 3;
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, inks ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 16);
        if (!profile.empty())
            TIFFSetField(out, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.data());
        JSAMPLE row[kWidth * 4];
        for (int y = 0; y < kHeight; ++y) {
            if (inks) {
                inkRow(row, y);
                for (JSAMPLE &sample : row)
                    sample = JSAMPLE(255 - sample);
            } else {
                saturatedRow(row, y);
            }
            EXPECT_EQ(TIFFWriteScanline(out, row, std::uint32_t(y), 0), 1);
        }
        TIFFClose(out);
        return file;
    }

    corefiles::TempFolder dir;
};

} // namespace

// A saturated picture tagged Display P3 comes out as the colour engine turns the same pixels
// untagged, reduced or not, whether the profile comes in one JPEG marker, in pieces out of order, in
// a PNG's chunk or in a TIFF's tag; the same pixels taken as sRGB would be far from it.
TEST_F(ColourProfileTest, DisplayP3PicturesComeOutAsTheEngineTurnsThem)
{
    const Bytes p3 = displayP3();
    rgbjpeg::Layout plain, tagged, pieces;
    plain.quality = tagged.quality = pieces.quality = 95;
    tagged.iccProfile = pieces.iccProfile = p3;
    pieces.iccChunkBytes = 97;
    pieces.iccReversed = true;
    struct Case {
        const char *name;
        std::string file, untagged;
    } cases[] = {
        {"JPEG", jpeg("p3.jpg", tagged), jpeg("plain.jpg", plain)},
        {"JPEG in pieces", jpeg("p3-pieces.jpg", pieces), jpeg("plain.jpg", plain)},
        {"PNG", png("p3.png", p3), png("plain.png", {})},
        {"TIFF", tiff("p3.tif", p3), tiff("plain.tif", {})},
    };
    for (const Case &c : cases) {
        for (const PixelSize size : {PixelSize{kWidth, kHeight}, PixelSize{40, 27}}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width));
            const Read read = readFile(c.file, size), untagged = readFile(c.untagged, size);
            ASSERT_EQ(read.read.outcome, ReadOutcome::Decoded) << read.read.failure.reason;
            EXPECT_EQ(read.ignored, "");
            const Picture32 expected = referenceTurned(untagged.read.picture, p3, TYPE_BGRA_8);
            EXPECT_EQ(maxDifference(read.read.picture, expected), 0);
            EXPECT_GT(maxDifference(untagged.read.picture, expected), 40);
        }
    }
}

// A grey picture with a grey profile is turned as grey, its three colours alike.
TEST_F(ColourProfileTest, GreyProfileTurnsGreyPictures)
{
    const Bytes grey = linearGrey();
    const Read read = readFile(png("grey.png", grey, PNG_COLOR_TYPE_GRAY), {kWidth, kHeight});
    const Read untagged = readFile(png("plain-grey.png", {}, PNG_COLOR_TYPE_GRAY), {kWidth, kHeight});
    ASSERT_EQ(read.read.outcome, ReadOutcome::Decoded) << read.read.failure.reason;
    constexpr cmsUInt32Number kGreyOfFour = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);
    const Picture32 expected = referenceTurned(untagged.read.picture, grey, kGreyOfFour);
    EXPECT_EQ(maxDifference(read.read.picture, expected), 0);
    EXPECT_GT(maxDifference(untagged.read.picture, expected), 40);
    const std::uint8_t *p = read.read.picture.row(kHeight / 2) + 4 * 10;
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
}

// A CMYK JPEG with its profile goes through the profile, its inks reduced before they are turned;
// without a profile it is left to the general reader as before.
TEST_F(ColourProfileTest, CmykJpegGoesThroughItsProfile)
{
    const Bytes press = pressCmyk();
    rgbjpeg::Layout layout;
    layout.cmyk = true;
    layout.quality = 95;
    const std::string plain = jpeg("cmyk-plain.jpg", layout);
    layout.iccProfile = press;
    const std::string tagged = jpeg("cmyk.jpg", layout);

    // The inks as the JPEG library decodes them.
    FILE *in = std::fopen(tagged.c_str(), "rb");
    ASSERT_TRUE(in);
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    Picture32 inks = Picture32::allocate(kWidth, kHeight);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = inks.row(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(in);

    for (const PixelSize size : {PixelSize{kWidth, kHeight}, PixelSize{40, 27}}) {
        SCOPED_TRACE(size.width);
        const Read read = readFile(tagged, size);
        ASSERT_EQ(read.read.outcome, ReadOutcome::Decoded) << read.read.failure.reason;
        // Reduced, the JPEG library decodes the inks at a smaller scale first: a step or two apart.
        const Picture32 reduced = lanczosScaled(inks, size.width, size.height);
        EXPECT_LE(maxDifference(read.read.picture, referenceTurned(reduced, press, TYPE_CMYK_8_REV)),
                  size.width == kWidth ? 0 : 2);
    }
    EXPECT_EQ(readFile(plain, {kWidth, kHeight}).read.outcome, ReadOutcome::NotHandled);

    // A TIFF's inks, stored as they are, go through its profile too: the same inks as the JPEG's.
    const Read tiffRead = readFile(tiff("cmyk.tif", press, true), {kWidth, kHeight});
    ASSERT_EQ(tiffRead.read.outcome, ReadOutcome::Decoded) << tiffRead.read.failure.reason;
    EXPECT_EQ(tiffRead.ignored, "");
    Picture32 stored = Picture32::allocate(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        inkRow(stored.row(y), y);
        for (int x = 0; x < 4 * kWidth; ++x)
            stored.row(y)[x] = std::uint8_t(255 - stored.row(y)[x]);
    }
    EXPECT_EQ(maxDifference(tiffRead.read.picture, referenceTurned(stored, press, TYPE_CMYK_8)), 0);
}

// sRGB's profile, as the colour engine makes it or as cameras embed it, leaves the pixels exactly as
// a picture without a profile gives them.
TEST_F(ColourProfileTest, SrgbTaggedPicturesAreTakenAsTheyAre)
{
    rgbjpeg::Layout plain;
    const Read untagged = readFile(jpeg("plain.jpg", plain), {40, 27});
    ASSERT_EQ(untagged.read.outcome, ReadOutcome::Decoded);
    for (const Bytes &profile : {engineSrgb(), tabulatedSrgb()}) {
        rgbjpeg::Layout tagged;
        tagged.iccProfile = profile;
        const Read read = readFile(jpeg("srgb.jpg", tagged), {40, 27});
        ASSERT_EQ(read.read.outcome, ReadOutcome::Decoded);
        EXPECT_EQ(read.ignored, "");
        EXPECT_EQ(maxDifference(read.read.picture, untagged.read.picture), 0);
    }
}

// A profile that cannot be used leaves the picture as it would be without one, and says why.
TEST_F(ColourProfileTest, UnusableProfilesAreIgnoredWithTheirReason)
{
    const Bytes p3 = displayP3();
    Bytes cut(p3.begin(), p3.begin() + 200);
    Bytes scrambled = p3;
    for (std::size_t i = 128; i < scrambled.size(); ++i)
        scrambled[i] = std::uint8_t(scrambled[i] * 7 + 3);
    rgbjpeg::Layout plain;
    const Read untagged = readFile(jpeg("plain.jpg", plain), {kWidth, kHeight});
    struct Case {
        const char *name;
        Bytes profile;
        std::size_t chunk;
        const char *reason;
    } cases[] = {
        {"cut", cut, 65519, "damaged"},
        {"scrambled", scrambled, 65519, "damaged"},
        {"of CMYK for RGB pixels", pressCmyk(), 65519, "not of the picture's colours"},
        {"a piece missing", p3, 100, "pieces"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rgbjpeg::Layout layout;
        layout.iccProfile = c.profile;
        layout.iccChunkBytes = c.chunk;
        std::string file = jpeg("bad.jpg", layout);
        if (std::string(c.name) == "a piece missing") {
            // The second of the markers taken out.
            std::string bytes = corefiles::load(file);
            const std::size_t second = bytes.find(std::string("ICC_PROFILE\0\2", 13));
            ASSERT_NE(second, std::string::npos);
            ASSERT_GT(second, 4u);
            const std::size_t marker = second - 4;
            const int length = (std::uint8_t(bytes[marker + 2]) << 8) | std::uint8_t(bytes[marker + 3]);
            bytes.erase(marker, std::size_t(length) + 2);
            ASSERT_TRUE(corefiles::save(file, bytes));
        }
        const Read read = readFile(file, {kWidth, kHeight});
        ASSERT_EQ(read.read.outcome, ReadOutcome::Decoded) << read.read.failure.reason;
        EXPECT_NE(read.ignored.find(c.reason), std::string::npos) << read.ignored;
        EXPECT_EQ(maxDifference(read.read.picture, untagged.read.picture), 0);
    }
}

// The policy's bounds on a profile: its bytes (up to and including the bound, the reason's
// megabytes rounded up) and what the colour engine allocates for it.
TEST_F(ColourProfileTest, ProfilesBeyondThePolicyAreIgnored)
{
    const Bytes p3 = displayP3();
    rgbjpeg::Layout layout;
    layout.iccProfile = p3;
    const std::string file = jpeg("p3.jpg", layout);
    struct Case {
        std::size_t bytes, memory;
        const char *reason; // empty: used
    } cases[] = {
        {p3.size(), std::size_t(64) << 20, ""},
        {p3.size() - 1, std::size_t(64) << 20, "a colour profile of 1 MB exceeds the 0 MB a profile may take"},
        {p3.size(), 4096, "the colour profile would take more than 0 MB to use"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        DecodePolicy policy = decodePolicy();
        policy.maxProfileBytes = c.bytes;
        policy.maxProfileMemoryBytes = c.memory;
        const ScopedDecodePolicy narrowed(policy);
        const Read read = readFile(file, {kWidth, kHeight});
        ASSERT_EQ(read.read.outcome, ReadOutcome::Decoded);
        EXPECT_EQ(read.ignored, c.reason);
    }
}

// Premultiplied pixels are turned as their colours out of alpha, and keep their alpha.
TEST_F(ColourProfileTest, TransparentPixelsKeepTheirAlpha)
{
    const Bytes p3 = displayP3();
    const Read read = readFile(png("p3-alpha.png", p3, PNG_COLOR_TYPE_RGB_ALPHA), {kWidth, kHeight});
    const Read untagged = readFile(png("plain-alpha.png", {}, PNG_COLOR_TYPE_RGB_ALPHA), {kWidth, kHeight});
    ASSERT_EQ(read.read.outcome, ReadOutcome::Decoded);
    ASSERT_TRUE(read.read.alpha);
    Picture32 expected = copyOf(untagged.read.picture);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t *p = expected.row(y) + 4 * x;
            const unsigned a = p[3];
            for (int c = 0; c < 3 && a; ++c)
                p[c] = std::uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    }
    expected = referenceTurned(expected, p3, TYPE_BGRA_8);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t *p = expected.row(y) + 4 * x;
            const unsigned a = untagged.read.picture.row(y)[4 * x + 3];
            for (int c = 0; c < 3; ++c)
                p[c] = std::uint8_t((p[c] * a + 127) / 255);
            p[3] = std::uint8_t(a);
        }
    }
    EXPECT_EQ(maxDifference(read.read.picture, expected), 0);
}
