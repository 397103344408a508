// Image files: orientation, decoding at reduced size, the decode limit, bad and truncated files,
// and the accumulator's precision.
#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "platform/image/ImageAccumulator.h"
#include "platform/image/ImageIO.h"
#include "support/PixelFixtures.h"

#include "JpegEndings.h"
#include "PhotoLikeJpeg.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

using namespace vistrel;
using namespace vistrel::testing;

namespace {

QByteArray jpegBytes(const QImage &img, int quality = 95)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "jpeg", quality);
    return buf.data();
}

// An EXIF block holding only an orientation tag, as cameras write it.
QByteArray exifOrientation(quint16 orientation)
{
    QByteArray tiff("II\x2a\x00\x08\x00\x00\x00", 8);
    tiff += QByteArray("\x01\x00", 2);                             // one entry
    tiff += QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8);     // 0x0112 SHORT x1
    tiff += char(orientation & 0xff);
    tiff += QByteArray("\x00\x00\x00", 3);
    tiff += QByteArray("\x00\x00\x00\x00", 4);                     // no next IFD
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    QByteArray seg("\xff\xe1", 2);
    const quint16 len = quint16(payload.size() + 2);
    seg += char(len >> 8);
    seg += char(len & 0xff);
    return seg + payload;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

quint32 crc32(const QByteArray &data)
{
    quint32 c = 0xffffffffu;
    for (char ch : data) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG whose header claims w x h pixels (no image data follows).
QByteArray pngHeaderClaiming(quint32 w, quint32 h)
{
    QByteArray ihdr("IHDR", 4);
    quint32 be;
    be = qToBigEndian(w);
    ihdr += QByteArray(reinterpret_cast<const char *>(&be), 4);
    be = qToBigEndian(h);
    ihdr += QByteArray(reinterpret_cast<const char *>(&be), 4);
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += QByteArray("\x00\x00\x00\x0d", 4) + ihdr;
    be = qToBigEndian(crc32(ihdr));
    png += QByteArray(reinterpret_cast<const char *>(&be), 4);
    return png;
}

QImage halves(int w, int h, QColor left, QColor right)
{
    QImage q(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            q.setPixelColor(x, y, x < w / 2 ? left : right);
    return q;
}

} // namespace

class ImageFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(name); }
};

TEST_F(ImageFiles, ExifOrientationIsApplied)
{
    // Stored 40 x 20, left half red; orientation 6 turns it a quarter clockwise for display:
    // 20 x 40 with red on top.
    QByteArray jpeg = jpegBytes(halves(40, 20, Qt::red, Qt::blue));
    jpeg.insert(2, exifOrientation(6));
    writeFile(path("turned.jpg"), jpeg);
    EXPECT_EQ(ImageIO::orientedSize(path("turned.jpg")), QSize(20, 40));
    const Image img = ImageIO::read(path("turned.jpg"));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.extent(), Rect(0, 0, 20, 40));

    EXPECT_PX_NEAR(pixelAt(img, 10, 35), 1, 0, 0, 1, 0.05);
    EXPECT_PX_NEAR(pixelAt(img, 10, 5), 0, 0, 1, 1, 0.05);
}

TEST_F(ImageFiles, ReadsEveryCommonFormat)
{
    // Qt writes no GIF: a one-pixel red GIF made by hand (two-colour table, LZW codes
    // clear, 0, end).
    writeFile(dir.filePath("p.gif"), QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff"
                                                "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                                                35));
    const Image gif = ImageIO::read(dir.filePath("p.gif"));
    ASSERT_FALSE(gif.isNull());
    EXPECT_EQ(gif.extent(), Rect(0, 0, 1, 1));
    EXPECT_PX_NEAR(pixelAt(gif, 0, 0), 1, 0, 0, 1, 1e-3);

    const QImage picture = halves(24, 16, Qt::red, Qt::blue);
    for (const char *format : {"jpeg", "png", "tiff", "bmp", "webp"}) {
        const QString file = dir.filePath(QString("p.") + format);
        QImageWriter writer(file, format);
        if (format == QByteArray("webp"))
            writer.setQuality(100);
        ASSERT_TRUE(writer.write(picture)) << format << ": " << qPrintable(writer.errorString());
        const Image img = ImageIO::read(file);
        ASSERT_FALSE(img.isNull()) << format;
        EXPECT_EQ(img.extent(), Rect(0, 0, 24, 16)) << format;
        EXPECT_PX_NEAR(pixelAt(img, 3, 8), 1, 0, 0, 1, 0.08) << format;
        EXPECT_PX_NEAR(pixelAt(img, 20, 8), 0, 0, 1, 1, 0.08) << format;
    }
}

TEST_F(ImageFiles, LargeFilesDecodeAtTheSizeARenderNeeds)
{
    // 2600 x 2000 is above the eager limit: read lazily, decoded per render.
    writeFile(path("big.jpg"), jpegBytes(halves(2600, 2000, Qt::green, Qt::white), 90));
    const Image big = ImageIO::read(path("big.jpg"));
    ASSERT_FALSE(big.isNull());
    EXPECT_EQ(big.extent(), Rect(0, 0, 2600, 2000));
    // Drawn 200 pixels high: decoded at about 260 x 200, rendered exactly as the full picture.
    const Image small = big.transformed(AffineTransform::scaling(0.1, 0.1));
    EXPECT_EQ(small.extent(), Rect(0, 0, 260, 200));
    EXPECT_PX_NEAR(pixelAt(small, 60, 100), 0, 1, 0, 1, 0.03);
    EXPECT_PX_NEAR(pixelAt(small, 200, 100), 1, 1, 1, 1, 0.03);
    // The decoder scales on request.
    const QImage half = ImageIO::decode(path("big.jpg"), QSize(650, 500));
    EXPECT_EQ(half.size(), QSize(650, 500));
    // Full size when the render needs it.
    EXPECT_PX_NEAR(pixelAt(big, 2500, 10), 1, 1, 1, 1, 0.03);

    // A PNG's rows are reduced as they are decoded, transparency included; drawn smaller it
    // renders as the full picture does.
    QImage clear = halves(2600, 2000, Qt::green, Qt::white).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 1000; ++y)
        std::fill_n(reinterpret_cast<QRgb *>(clear.scanLine(y)), 2600, qRgba(0, 0, 255, 0));
    ASSERT_TRUE(clear.save(path("big.png"), "png"));
    const QImage reduced = ImageIO::decode(path("big.png"), QSize(650, 500));
    ASSERT_EQ(reduced.size(), QSize(650, 500));
    EXPECT_EQ(reduced.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(reduced.pixelColor(100, 100).alpha(), 0);
    EXPECT_EQ(reduced.pixelColor(100, 400), QColor(Qt::green));
    EXPECT_EQ(reduced.pixelColor(600, 400), QColor(Qt::white));
    const Image png = ImageIO::read(path("big.png"));
    ASSERT_FALSE(png.isNull());
    const Image smallPng = png.transformed(AffineTransform::scaling(0.1, 0.1));
    EXPECT_PX_NEAR(pixelAt(smallPng, 60, 50), 0, 1, 0, 1, 0.03);   // rows up from the bottom
    EXPECT_PX_NEAR(pixelAt(smallPng, 60, 150), 0, 0, 0, 0, 0.03);
}

TEST_F(ImageFiles, BadFilesGiveNoneAndOneLogLine)
{
    const QByteArray jpeg = jpegBytes(halves(200, 200, Qt::red, Qt::blue));
    writeFile(path("cut.jpg"), jpeg.left(jpeg.size() * 6 / 10));
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    halves(200, 200, Qt::red, Qt::blue).save(&png, "png");
    writeFile(path("cut.png"), png.data().left(png.data().size() / 2));
    writeFile(path("empty.jpg"), QByteArray());
    writeFile(path("text.png"), "plain text, no picture");
    writeFile(path("huge.png"), pngHeaderClaiming(40000, 40000)); // 6.4 GB of pixels
    // A BMP read whole by its reader, whose header claims 9000 x 9000 pixels of 32 bits: 309 MB.
    QByteArray bmp("BM", 2);
    auto le32 = [&](quint32 v) { bmp += QByteArray(reinterpret_cast<const char *>(&v), 4); };
    le32(qToLittleEndian(quint32(54 + 9000u * 9000u * 4)));
    le32(0);
    le32(qToLittleEndian(quint32(54)));
    le32(qToLittleEndian(quint32(40)));
    le32(qToLittleEndian(quint32(9000)));
    le32(qToLittleEndian(quint32(9000)));
    bmp += QByteArray("\x01\x00\x20\x00", 4); // one plane, 32 bits a pixel
    bmp += QByteArray(24, '\0');
    writeFile(path("huge.bmp"), bmp + QByteArray(4096, '\x7f'));
    writeFile(path("header-only.jpg"), jpeg.left(20));
    for (const char *name :
         {"cut.jpg", "cut.png", "empty.jpg", "text.png", "huge.png", "huge.bmp", "header-only.jpg", "missing.gif"}) {
        LogCapture log;
        EXPECT_TRUE(ImageIO::read(path(name)).isNull()) << name;
        EXPECT_EQ(log.lines().size(), 1u) << name;
    }
    {
        LogCapture log;
        EXPECT_TRUE(ImageIO::decode(path("huge.bmp")).isNull());
        EXPECT_TRUE(log.contains("9000x9000 is too large to decode whole"));
    }
    // The full files read.
    writeFile(path("whole.jpg"), jpeg);
    EXPECT_FALSE(ImageIO::read(path("whole.jpg")).isNull());
}

// A JPEG is as long as its image, whether small (decoded when read) or large (decoded per render):
// followed by a video, a maker's trailer or a hole it reads as the plain JPEG, pixel for pixel; cut
// short, without its end marker, or progressive and cut, it is refused as truncated by whatever
// decodes it.
TEST_F(ImageFiles, AJpegIsAsLongAsItsImage)
{
    auto pixels = [](const Image &image) {
        return image.isNull() ? QImage()
                              : Context::shared().createQImage(image, image.extent(), QImage::Format_RGBA8888_Premultiplied);
    };
    const std::vector<std::uint8_t> progressive = jpegendings::progressiveJpeg();
    for (const QSize size : {QSize(1200, 900), QSize(2600, 2000)}) {
        const bool lazy = double(size.width()) * size.height() > ImageIO::kEagerDecodePixels;
        SCOPED_TRACE(lazy ? "read lazily" : "decoded when read");
        const QSize quarter = size / 4;
        ASSERT_TRUE(testimages::writePhotoLikeJpeg(path("plain.jpg"), size.width(), size.height()));
        const std::vector<std::uint8_t> plain = jpegendings::readFile(path("plain.jpg").toStdString());
        const QImage whole = ImageIO::decode(path("plain.jpg"));
        const QImage reduced = ImageIO::decode(path("plain.jpg"), quarter);
        const QImage rendered = pixels(ImageIO::read(path("plain.jpg")));
        ASSERT_EQ(whole.size(), size);
        ASSERT_EQ(rendered.size(), size);
        for (const jpegendings::Case &c : jpegendings::cases()) {
            SCOPED_TRACE(c.name);
            const QString file = path(c.name);
            ASSERT_TRUE(jpegendings::write(file.toStdString(), c, plain, progressive));
            LogCapture log;
            if (c.imported()) {
                EXPECT_TRUE(ImageIO::decode(file) == whole);
                EXPECT_TRUE(ImageIO::decode(file, quarter) == reduced);
                EXPECT_TRUE(pixels(ImageIO::read(file)) == rendered);
                EXPECT_TRUE(pixels(ImageIO::readSilentlyAtSize(file, quarter)) ==
                            pixels(ImageIO::readSilentlyAtSize(path("plain.jpg"), quarter)));
                EXPECT_TRUE(log.lines().empty());
                continue;
            }
            EXPECT_TRUE(ImageIO::decode(file).isNull());
            EXPECT_TRUE(log.contains("the file is truncated"));
            EXPECT_TRUE(ImageIO::readSilentlyAtSize(file, quarter / 2).isNull());
            QString reason;
            const Image read = ImageIO::readSilently(file, &reason);
            if (lazy && !c.progressive) {
                // The header is whole: the damage is found when a render decodes the picture,
                // which then shows nothing and says why.
                ASSERT_FALSE(read.isNull());
                log.clear();
                EXPECT_EQ(pixels(read).pixelColor(size.width() - 1, size.height() - 1).alpha(), 0);
                EXPECT_TRUE(log.contains("the file is truncated"));
            } else {
                EXPECT_TRUE(read.isNull());
                EXPECT_EQ(reason, "the file is truncated");
            }
        }
    }
}

TEST_F(ImageFiles, WritesAtomicallyAndReportsFailures)
{
    const Image img = solidImage(8, 8, Color(0, 0.5, 1, 0.5));
    EXPECT_EQ(ImageIO::write(img, path("a.png"), ImageIO::Format::PNG), ImageIO::WriteStatus::Written);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.png"}) << "no temporary file left";
    const QImage back(path("a.png"));
    EXPECT_NEAR(back.pixelColor(3, 3).alphaF(), 0.5, 0.01);
    EXPECT_NEAR(back.pixelColor(3, 3).blueF(), 1.0, 0.01);
    EXPECT_EQ(ImageIO::write(Image(), path("b.png"), ImageIO::Format::PNG), ImageIO::WriteStatus::NothingToWrite);
    EXPECT_EQ(ImageIO::write(Image::constantColor(Color(1, 0, 0)), path("c.png"), ImageIO::Format::PNG),
              ImageIO::WriteStatus::NothingToWrite);
    EXPECT_EQ(ImageIO::write(img, path("no/dir/d.png"), ImageIO::Format::PNG), ImageIO::WriteStatus::CannotCreate);
}

TEST(ImageAccumulatorTest, SixteenBitsDirtyRectsAndSnapshots)
{
    ImageAccumulator acc(Rect(10, 10, 8, 8));
    EXPECT_EQ(acc.bitsPerChannel(), 16);
    EXPECT_EQ(acc.image().extent(), Rect(10, 10, 8, 8));
    // A value between two 8-bit steps survives.
    acc.setImage(Image::constantColor(Color(0.5 + 1.0 / 1024, 0.25, 0, 1)));
    EXPECT_NEAR(pixelAt(acc.image(), 12, 12)[0], 0.5 + 1.0 / 1024, 2.0 / 65535);
    const Image before = acc.image();
    // Only the dirty rect changes; the earlier snapshot does not.
    acc.setImage(Image::constantColor(Color(0, 0, 1, 1)), Rect(10, 10, 2, 2));
    EXPECT_PX_NEAR(pixelAt(acc.image(), 10, 10), 0, 0, 1, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(acc.image(), 15, 15), 0.5 + 1.0 / 1024, 0.25, 0, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(before, 10, 10), 0.5 + 1.0 / 1024, 0.25, 0, 1, 1e-4);
    // Feedback: the accumulator's own picture, moved, written back.
    acc.setImage(acc.image().transformed(AffineTransform::translation(2, 0)));
    EXPECT_PX_NEAR(pixelAt(acc.image(), 12, 10), 0, 0, 1, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(acc.image(), 10, 10), 0, 0, 0, 0, 1e-4);
    acc.clear();
    EXPECT_PX_NEAR(pixelAt(acc.image(), 15, 15), 0, 0, 0, 0, 0);
    ImageAccumulator eight(Rect(0, 0, 2, 2), ImageAccumulator::PixelFormat::RGBA8);
    EXPECT_EQ(eight.bitsPerChannel(), 8);

    // Several dirty rects at once (one reaching beyond the extent); the rest stays.
    acc.setImage(Image::constantColor(Color(0, 0, 1, 1)));
    acc.setImage(Image::constantColor(Color(0, 1, 0, 1)), std::vector<PixelRect>{{16, 10, 5, 2}, {10, 16, 1, 1}});
    EXPECT_PX_NEAR(pixelAt(acc.image(), 17, 11), 0, 1, 0, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(acc.image(), 10, 16), 0, 1, 0, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(acc.image(), 11, 16), 0, 0, 1, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(acc.image(), 15, 11), 0, 0, 1, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(acc.image(), 17, 12), 0, 0, 1, 1, 1e-4);

    // Laid over its own pixels in place: as over a snapshot, and a snapshot taken before keeps
    // its pixels.
    const Image blue = acc.image();
    acc.composeOver(Image::constantColor(Color(0.5, 0, 0, 0.5)), {{10, 10, 2, 8}, {12, 10, 1, 1}});
    EXPECT_PX_NEAR(pixelAt(acc.image(), 11, 15), 0.25, 0, 0.5, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(acc.image(), 12, 10), 0.25, 0, 0.5, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(acc.image(), 12, 11), 0, 0, 1, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(blue, 11, 15), 0, 0, 1, 1, 1e-4);
}
