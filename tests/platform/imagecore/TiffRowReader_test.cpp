// TIFF files reduced as their rows are decoded: the layouts Qt writes give what Qt's reader and a
// Lanczos reduction of its whole picture give; strips the reader decodes itself (uncompressed, LZW,
// Deflate, with horizontal differencing, either byte order) give their samples; a turned picture
// is left to Qt's reader; damaged files give nothing and a reason.
#include "CraftedPictures.h"
#include "ImageDifference.h"
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/TiffRowReader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace vistrel;

namespace {

// Ramps across and down with a bright square, alpha falling from left to right.
QImage picture(QImage::Format format)
{
    QImage image(203, 131, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool square = x > 60 && x < 120 && y > 30 && y < 90;
            image.setPixel(x, y, qRgba(square ? 255 : x * 255 / 203, y * 255 / 131, (x + y) % 97 * 255 / 96,
                                       255 - x * 255 / 203));
        }
    return image.convertToFormat(format);
}

using testimages::maxDifference;

struct Reading {
    bool canStream = false;
    QSize size;
    QImage image;
    QString error;
};

Reading readTiff(const QString &path, QSize target)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    Reading r;
    EXPECT_TRUE(TiffRowReader::isTiff(fd));
    TiffRowReader tiff(fd);
    r.canStream = tiff.canStream();
    if (tiff.hasSize())
        r.size = QSize(tiff.width(), tiff.height());
    if (r.canStream) {
        const Picture32 read = tiff.read(target.width(), target.height());
        r.image = toQImage(read, tiff.hasAlpha() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }
    r.error = QString::fromStdString(tiff.errorString());
    ::close(fd);
    return r;
}

} // namespace

TEST(TiffRowReader, EveryLayoutGivesQtsPixelsReducedWithTheLanczosFilter)
{
    struct Case {
        const char *name;
        QImage::Format format;
        int compression; // Qt's writer: 0 none, 1 LZW
    };
    const Case cases[] = {
        {"RGB 8-bit", QImage::Format_RGB32, 0},
        {"RGBA 8-bit, LZW", QImage::Format_ARGB32, 1},
        {"RGB 16-bit, LZW", QImage::Format_RGBX64, 1},
        {"RGBA 16-bit", QImage::Format_RGBA64, 0},
        {"grey 8-bit", QImage::Format_Grayscale8, 1},
        {"grey 16-bit", QImage::Format_Grayscale16, 0},
        {"one bit", QImage::Format_Mono, 0},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString(c.name).replace(' ', '-').remove(',') + ".tif");
        QImageWriter writer(path, "tiff");
        writer.setCompression(c.compression);
        ASSERT_TRUE(writer.write(picture(c.format))) << qPrintable(writer.errorString());
        const QImage whole = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(whole.isNull());
        for (QSize target : {QSize(203, 131), QSize(61, 40)}) {
            const Reading r = readTiff(path, target);
            EXPECT_TRUE(r.canStream);
            EXPECT_EQ(r.size, QSize(203, 131));
            ASSERT_FALSE(r.image.isNull()) << qPrintable(r.error);
            // libtiff premultiplies after it takes 16-bit samples to 8 bits, Qt before: a unit
            // apart at most, two after the filter's sharpening.
            EXPECT_LE(maxDifference(r.image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                    target == whole.size() ? whole : lanczosScaled(whole, target)),
                      2)
                << target.width();
        }
    }
}

TEST(TiffRowReader, LeavesATurnedPictureToQtAndRefusesDamage)
{
    QTemporaryDir dir;
    const QString turned = dir.filePath("turned.tif");
    QImageWriter writer(turned, "tiff");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(picture(QImage::Format_RGB32)));
    const Reading left = readTiff(turned, QSize(40, 60));
    EXPECT_FALSE(left.canStream);
    EXPECT_EQ(left.size, QSize(203, 131));

    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&bytes, "tiff").write(picture(QImage::Format_RGB32)));
    struct Case {
        const char *name;
        QByteArray bytes;
        bool headerReads;
    };
    // Qt's writer puts the directory after the pixels.
    const Case cases[] = {
        {"the header alone", bytes.data().left(8), false},
        {"the directory pointing past the end", bytes.data().left(bytes.data().size() / 2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("damaged.tif");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        const Reading r = readTiff(path, QSize(40, 30));
        EXPECT_EQ(r.size.isValid(), c.headerReads);
        EXPECT_TRUE(r.image.isNull());
        EXPECT_TRUE(r.error.startsWith("the TIFF data is damaged (")) << qPrintable(r.error);
    }
}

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
bool writeStrips(const QString &path, const StripLayout &layout, int width)
{
    const int height = 40;
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), (std::string("w") + layout.byteOrder).c_str());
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
    QTemporaryDir dir;
    for (const StripLayout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const QString path = dir.filePath("strips.tif");
        ASSERT_TRUE(writeStrips(path, layout, width));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        TiffRowReader tiff(fd);
        ASSERT_TRUE(tiff.canStream());
        const Picture32 picture = tiff.read(width, height);
        ::close(fd);
        ASSERT_FALSE(picture.isNull()) << tiff.errorString();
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
    auto grey = [](const QString &path, std::uint16_t compression, const std::vector<std::uint8_t> &bytes,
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
        const char *reason;
        std::uint32_t rowsPerStrip = 64;
    };
    const Case cases[] = {
        {"LZW ending after two bytes", COMPRESSION_LZW, lzwCodes({256, 65, 66, 257}), "Not enough data at scanline 0"},
        {"LZW cut off after two bytes", COMPRESSION_LZW, lzwCodes({256, 65, 66}), "Not enough data at scanline 0"},
        {"LZW code beyond the table", COMPRESSION_LZW, lzwCodes({256, 65, 300}), "Decoding error at scanline 0"},
        {"Deflate ending after 1000 bytes", COMPRESSION_ADOBE_DEFLATE, crafted::zlibZeros(1000),
         "Not enough data at scanline 15"},
        // (libtiff takes a lone uncompressed strip too short for its rows to run to the file's end.)
        {"uncompressed, strips of 32 rows holding 30", COMPRESSION_NONE, std::vector<std::uint8_t>(64 * 30, 7),
         "Not enough data at scanline 30", 32},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("damaged.tif");
        ASSERT_TRUE(grey(path, c.compression, c.bytes, c.rowsPerStrip));
        const Reading r = readTiff(path, QSize(64, 64));
        EXPECT_TRUE(r.canStream);
        EXPECT_TRUE(r.image.isNull());
        EXPECT_EQ(r.error.toStdString(), std::string("the TIFF data is damaged (") + c.reason + ")");
    }
}

