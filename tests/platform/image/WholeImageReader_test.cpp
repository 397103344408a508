// The toolkit's whole-picture readers held to the decode policy with what they hold beside the
// picture counted, the picture reduced and turned without a second full copy, and a read stopped
// when the program ends.
#include "CraftedPictures.h"
#include "platform/image/WholeImageReader.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace vistrel;

namespace {

// Left half red, right half blue.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), width / 2, qRgb(255, 0, 0));
    return image;
}

bool write(const QImage &image, const QString &path, const char *format, int quality = -1)
{
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    return writer.write(image);
}

// A 64 x 32 RGB TIFF of `halves` stored turned as `orientation` says it is shown (6: a quarter
// clockwise, so stored 32 x 64), uncompressed in one strip.
bool writeTurnedTiff(const QString &path, int orientation)
{
    const QImage shown = halves(64, 32);
    const QImage stored = orientation == 6 ? shown.transformed(QTransform().rotate(-90)) : shown;
    auto tags = [orientation](TIFF *tiff) {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    };
    return crafted::writeTiff(path, std::uint32_t(stored.width()), std::uint32_t(stored.height()),
                              std::uint32_t(stored.height()), tags, [&](std::uint32_t) {
                                  std::vector<std::uint8_t> rgb;
                                  for (int y = 0; y < stored.height(); ++y)
                                      for (int x = 0; x < stored.width(); ++x) {
                                          const QRgb c = stored.pixel(x, y);
                                          rgb.insert(rgb.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)),
                                                                 std::uint8_t(qBlue(c))});
                                      }
                                  return rgb;
                              });
}

} // namespace

// Under a policy of exactly four bytes for each of a 64 x 32 picture's pixels: a picture the
// reader gives as 32-bit pixels fits; libwebp's own whole copy of a lossless picture does not; an
// 8-bit picture fits reduced (a band at a time) but not at its own size, which takes a 32-bit copy;
// a turned picture fits reduced but not at its own size, which takes a turned copy.
TEST(WholeImageReader, CountsWhatTheReaderHoldsBesideThePicture)
{
    QTemporaryDir dir;
    const QImage picture = halves(64, 32);
    struct Case {
        const char *name;
        std::function<bool(const QString &)> make;
        bool reduced, ownSize; // may be decoded
    };
    const std::vector<Case> cases = {
        {"lossy WebP", [&](const QString &p) { return write(picture, p, "webp", 50); }, true, true},
        {"lossless WebP", [](const QString &p) { return crafted::writeFlatLosslessWebp(p, 64, 32); }, false, false},
        {"24-bit BMP", [&](const QString &p) { return write(picture, p, "bmp"); }, true, true},
        {"8-bit BMP",
         [&](const QString &p) { return write(picture.convertToFormat(QImage::Format_Indexed8), p, "bmp"); }, true,
         false},
        {"turned TIFF", [](const QString &p) { return writeTurnedTiff(p, 6); }, true, false},
    };
    DecodePolicy policy;
    policy.maxWholeDecodeBytes = 64 * 32 * 4;
    const ScopedDecodePolicy narrowed(policy);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("picture");
        ASSERT_TRUE(c.make(path));
        const WholeImageReader reader(path);
        ASSERT_TRUE(reader.canRead());
        EXPECT_EQ(reader.policyRefusal(false).empty(), c.reduced) << reader.policyRefusal(false);
        EXPECT_EQ(reader.policyRefusal(true).empty(), c.ownSize) << reader.policyRefusal(true);
    }
}

// A picture read at its own size or reduced keeps where its colours are, also one the reader gives
// as 8-bit pixels and one stored turned.
TEST(WholeImageReader, ReducesAndTurnsThePictureAsItIsShown)
{
    QTemporaryDir dir;
    const QImage picture = halves(64, 32);
    const QString bmp = dir.filePath("p.bmp"), tiff = dir.filePath("p.tif");
    ASSERT_TRUE(write(picture.convertToFormat(QImage::Format_Indexed8), bmp, "bmp"));
    ASSERT_TRUE(writeTurnedTiff(tiff, 6));
    for (const QString &path : {bmp, tiff}) {
        SCOPED_TRACE(path.toStdString());
        for (const QSize size : {QSize(), QSize(16, 8)}) {
            WholeImageReader reader(path);
            EXPECT_EQ(reader.orientedSize(), QSize(64, 32));
            DecodeFailure failure;
            const QImage read = reader.read(size, 2, &failure);
            ASSERT_FALSE(read.isNull()) << failure.reason;
            EXPECT_EQ(read.format(), QImage::Format_RGB32);
            const QSize expected = size.isValid() ? size : QSize(64, 32);
            ASSERT_EQ(read.size(), expected);
            EXPECT_EQ(read.pixel(1, expected.height() / 2), qRgb(255, 0, 0));
            EXPECT_EQ(read.pixel(expected.width() - 2, expected.height() / 2), qRgb(0, 0, 255));
        }
    }
}

namespace {

// The file a read takes its bytes from, the looks the read took at whether it is to stop, and
// when every decode is asked to: at the `g_stopAt`-th look, or (0) at the first look once the
// whole file has been taken.
QBuffer *g_file = nullptr;
std::atomic<int> g_looks{0};
int g_stopAt = 0;

void stopAtLook()
{
    const int look = ++g_looks;
    if (g_stopAt ? look == g_stopAt : g_file->pos() == g_file->size())
        stopDecoding();
}

// Reads the picture of `bytes` with every decode asked to stop as g_stopAt says, and tells on
// stderr how the read ended and how much of the file the toolkit's reader had taken. The stop
// cannot be taken back, so this runs in a child process of its own.
[[noreturn]] void readStopped(const QByteArray &bytes, int stopAt)
{
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    WholeImageReader reader(&file);
    g_file = &file;
    g_stopAt = stopAt;
    setStopLookHookForTesting(&stopAtLook);
    DecodeFailure failure;
    const bool stopped = reader.read(QSize(16, 16), 1, &failure).isNull() && failure.kind == DecodeFailure::Kind::Stopped;
    std::fprintf(stderr, "%s with %s of the file read\n", stopped ? "stopped" : "not stopped",
                 file.pos() == file.size() ? "all" : file.pos() < file.size() / 2 ? "less than half" : "most");
    std::_Exit(0);
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? bytes : QByteArray();
}

} // namespace

// A stop asked while the toolkit's reader decodes (the editor quits during an import) ends the
// read: a BMP, which the reader takes a row at a time, at its next row; a WebP, which the reader
// takes whole before libwebp decodes it, once that decode returns, before the reduction.
TEST(WholeImageReaderDeathTest, AStopEndsTheDecodeAsSoonAsTheReaderLetsIt)
{
    const QImage picture = halves(256, 2048);
    const struct {
        const char *name;
        QByteArray bytes;
        int stopAt;
        const char *ends;
    } cases[] = {
        {"BMP", encoded(picture, "bmp"), 10, "^stopped with less than half of the file read\n"},
        {"WebP", encoded(picture, "webp"), 0, "^stopped with all of the file read\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        EXPECT_EXIT(readStopped(c.bytes, c.stopAt), ::testing::ExitedWithCode(0), c.ends);
    }
}
