// PNG files reduced as their rows are decoded: every layout gives what Qt's reader and a Lanczos
// reduction of its whole picture give; damaged files give nothing and a reason, never a crash.
#include "CraftedPictures.h"
#include "ImageDifference.h"
#include "RowPng.h"
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/PngRowReader.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

using namespace vistrel;

namespace {

constexpr int kWidth = 203, kHeight = 131;

// The samples of pixel (x, y) for a layout: colour ramps across and down with a bright square,
// alpha falling from opaque on the left to transparent on the right.
void fillRow(std::uint16_t *s, int y, const rowpng::Layout &layout)
{
    const int max = (1 << layout.depth) - 1;
    for (int x = 0; x < kWidth; ++x) {
        const bool square = x > 60 && x < 120 && y > 30 && y < 90;
        const int r = square ? max : x * max / kWidth, g = y * max / kHeight, b = (x + y) % 97 * max / 96;
        const int a = max - x * max / kWidth;
        switch (layout.colorType) {
        case PNG_COLOR_TYPE_GRAY: *s++ = std::uint16_t(square ? max : (x + 2 * y) * max / (kWidth + 2 * kHeight)); break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: *s++ = std::uint16_t(g); *s++ = std::uint16_t(a); break;
        case PNG_COLOR_TYPE_RGB: *s++ = std::uint16_t(r); *s++ = std::uint16_t(g); *s++ = std::uint16_t(b); break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            *s++ = std::uint16_t(r); *s++ = std::uint16_t(g); *s++ = std::uint16_t(b); *s++ = std::uint16_t(a);
            break;
        default: *s++ = std::uint16_t((x / 13 + y / 11) % (max + 1)); break; // palette index
        }
    }
}

// Sixteen colours, some of them partly or wholly transparent.
std::vector<std::uint32_t> palette()
{
    std::vector<std::uint32_t> colours;
    for (unsigned i = 0; i < 16; ++i)
        colours.push_back((i % 4 == 0 ? 0x40u * (i / 4) : 0xffu) << 24 | (i * 16) << 16 | (255 - i * 12) << 8 | i * 7);
    return colours;
}

using testimages::maxDifference;

struct Reading {
    QImage image;
    QString error;
    DecodeFailure::Kind kind = DecodeFailure::Kind::None;
    QSize size;
};

Reading readPng(const QString &path, QSize target, std::size_t bandBytes = 0, int threads = 1)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    PngRowReader png(fd, bandBytes);
    Reading r;
    if (png.hasSize())
        r.size = QSize(png.width(), png.height());
    if (r.size.isValid() && target.isValid()) {
        const Picture32 read = png.read(target.width(), target.height(), threads);
        r.image = toQImage(read, png.hasAlpha() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }
    r.error = QString::fromStdString(png.failure().reason);
    r.kind = png.failure().kind;
    ::close(fd);
    return r;
}

} // namespace

TEST(PngRowReader, EveryLayoutGivesQtsPixelsReducedWithTheLanczosFilter)
{
    struct Case {
        const char *name;
        int colorType, depth;
        bool interlaced = false;
        std::size_t bandBytes = 0; // the policy's
    };
    const std::size_t rows7 = std::size_t(kWidth) * 4 * 7; // bands of at most seven rows
    const Case cases[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"palette 4-bit with transparency", PNG_COLOR_TYPE_PALETTE, 4},
        {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16},
        {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"interlaced RGB, one band", PNG_COLOR_TYPE_RGB, 8, true},
        {"interlaced RGBA 16-bit, bands of seven rows", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, rows7},
        {"interlaced grey 2-bit, bands of one row", PNG_COLOR_TYPE_GRAY, 2, true, 1},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rowpng::Layout layout;
        layout.colorType = c.colorType;
        layout.depth = c.depth;
        layout.interlaced = c.interlaced;
        if (c.colorType == PNG_COLOR_TYPE_PALETTE)
            layout.palette = palette();
        const QString path = dir.filePath(QString(c.name).replace(' ', '-') + ".png");
        ASSERT_TRUE(rowpng::write(path, kWidth, kHeight, layout,
                                  [&](std::uint16_t *s, int y) { fillRow(s, y, layout); }));
        const QImage whole = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(whole.isNull());

        // At its own size: Qt's pixels (alpha premultiplied, 16 bits rounded to 8).
        const Reading same = readPng(path, QSize(kWidth, kHeight), c.bandBytes);
        EXPECT_EQ(same.size, QSize(kWidth, kHeight));
        ASSERT_FALSE(same.image.isNull()) << qPrintable(same.error);
        EXPECT_LE(maxDifference(same.image.convertToFormat(QImage::Format_ARGB32_Premultiplied), whole), 1);

        // Reduced, on one thread and with the filter on a thread of its own: the filter's
        // reduction of Qt's whole picture (which premultiplies 16-bit pixels before it rounds
        // them to 8 bits, a unit apart at most, two after the filter's sharpening).
        const QImage reference = lanczosScaled(whole, QSize(61, 40));
        for (int threads : {1, 2}) {
            const Reading reduced = readPng(path, QSize(61, 40), c.bandBytes, threads);
            ASSERT_FALSE(reduced.image.isNull()) << qPrintable(reduced.error);
            EXPECT_LE(maxDifference(reduced.image.convertToFormat(QImage::Format_ARGB32_Premultiplied), reference), 2)
                << threads << " threads";
        }
    }
}

TEST(PngRowReader, DamagedOrCutFilesGiveNothingAndTheirFailure)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.png");
    rowpng::Layout layout;
    layout.compression = 0; // the picture's data takes most of the file
    ASSERT_TRUE(rowpng::write(good, kWidth, kHeight, layout, [&](std::uint16_t *s, int y) { fillRow(s, y, layout); }));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    layout.interlaced = true;
    const QString interlaced = dir.filePath("interlaced.png");
    ASSERT_TRUE(rowpng::write(interlaced, kWidth, kHeight, layout, [&](std::uint16_t *s, int y) { fillRow(s, y, layout); }));
    QFile interlacedFile(interlaced);
    ASSERT_TRUE(interlacedFile.open(QIODevice::ReadOnly));
    const QByteArray interlacedBytes = interlacedFile.readAll();

    QByteArray flipped = bytes;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55); // the chunk's CRC no longer matches
    QByteArray zeroWidth = bytes;
    zeroWidth.replace(16, 4, QByteArray(4, '\0'));
    struct Case {
        const char *name;
        QByteArray bytes;
        bool headerReads;
        DecodeFailure::Kind kind;
    };
    using Kind = DecodeFailure::Kind;
    const Case cases[] = {
        {"cut in the picture data", bytes.left(bytes.size() / 2), true, Kind::Truncated},
        {"cut after the header", bytes.left(60), true, Kind::Truncated},
        {"interlaced, cut in the last pass", interlacedBytes.left(interlacedBytes.size() * 9 / 10), true,
         Kind::Truncated},
        {"a byte changed in the picture data", flipped, true, Kind::Unreadable},
        {"no width", zeroWidth, false, Kind::Unreadable},
        {"the signature alone", bytes.left(8), false, Kind::Truncated},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("damaged.png");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        const Reading r = readPng(path, QSize(50, 30), 1 << 14, 2);
        EXPECT_EQ(r.size.isValid(), c.headerReads);
        EXPECT_TRUE(r.image.isNull());
        EXPECT_EQ(int(r.kind), int(c.kind)) << qPrintable(r.error);
        EXPECT_TRUE(r.error.startsWith(c.kind == Kind::Truncated ? "the file is truncated" : "the PNG data is damaged ("))
            << qPrintable(r.error);
    }
}

// Text, colour profiles, EXIF data and unknown chunks are skipped whatever their size, also far
// beyond the chunk bytes the policy lets a reader hold: the picture is read as without them.
TEST(PngRowReader, ChunksThePictureDoesNotNeedAreSkippedWhateverTheirSize)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.png");
    rowpng::Layout layout;
    ASSERT_TRUE(rowpng::write(plain, kWidth, kHeight, layout, [&](std::uint16_t *s, int y) { fillRow(s, y, layout); }));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string bytes = file.readAll().toStdString();
    const Reading reference = readPng(plain, QSize(61, 40));
    ASSERT_FALSE(reference.image.isNull());
    // After the header (the signature and IHDR: 33 bytes), before the picture's data.
    auto withChunks = [&](const QString &name, std::initializer_list<const char *> types, std::size_t size) {
        std::string out = bytes.substr(0, 33);
        for (const char *type : types)
            crafted::putChunk(out, type, std::string(type, 4) + std::string(size, 'x'));
        out += bytes.substr(33);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(crafted::save(path, out));
        return path;
    };
    {
        // Chunks of 40 KB against a policy of 4 KB a chunk.
        DecodePolicy narrow;
        narrow.maxChunkBytes = 4096;
        const ScopedDecodePolicy scoped(narrow);
        const QString path = withChunks("chunks.png", {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "vpAg"}, 40000);
        const Reading r = readPng(path, QSize(61, 40));
        ASSERT_FALSE(r.image.isNull()) << qPrintable(r.error);
        EXPECT_EQ(r.image, reference.image);
    }
    // A text chunk of 20 MiB against the policy's own bound.
    ASSERT_LT(decodePolicy().maxChunkBytes, std::size_t(20) << 20);
    const Reading r = readPng(withChunks("text.png", {"tEXt"}, std::size_t(20) << 20), QSize(61, 40));
    ASSERT_FALSE(r.image.isNull()) << qPrintable(r.error);
    EXPECT_EQ(r.image, reference.image);
}

// A descriptor that cannot be read (a folder's) is an I/O error, not damage or a file cut short;
// a decode asked to stop ends with a failure of its own kind.
TEST(PngRowReader, ReadErrorsAndStopsAreToldApart)
{
    QTemporaryDir dir;
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const PngRowReader unreadable(folder);
    ::close(folder);
    EXPECT_EQ(int(unreadable.failure().kind), int(DecodeFailure::Kind::ReadError)) << unreadable.failure().reason;

    const QString path = dir.filePath("plain.png");
    rowpng::Layout layout;
    ASSERT_TRUE(rowpng::write(path, kWidth, kHeight, layout, [&](std::uint16_t *s, int y) { fillRow(s, y, layout); }));
    // Stopping cannot be taken back: in a child process.
    EXPECT_EXIT(
        {
            stopDecoding();
            const Reading r = readPng(path, QSize(61, 40));
            std::exit(r.image.isNull() && r.kind == DecodeFailure::Kind::Stopped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
