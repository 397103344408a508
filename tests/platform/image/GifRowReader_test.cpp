// The GIF row reader against the toolkit's GIF reader on the layouts GIF files have (a frame over
// the screen's background, a transparent colour, interlacing, local colours, 8-bit codes with
// cleared and full tables, an animation), its refusals of damaged and oversized files, and its stop
// part way when the program ends.
#include "GifFiles.h"
#include "platform/imagecore/GifRowReader.h"
#include "platform/image/LargeImage.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

using namespace vistrel;

namespace {

const std::vector<std::uint32_t> kColours = {0xc81e1e, 0x000000, 0xffffff, 0x0000ff};

bool save(const QString &path, const std::string &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// The file read by the row reader at `width` x `height` (0: its own size) on `threads`, as
// ARGB32_Premultiplied; null with `failure` set when refused.
QImage readGif(const QString &path, DecodeFailure &failure, int width = 0, int height = 0, int threads = 1)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    GifRowReader gif(fd);
    const Picture32 picture =
        gif.read(width ? width : gif.width(), height ? height : gif.height(), threads);
    failure = gif.failure();
    ::close(fd);
    return toQImage(picture, QImage::Format_ARGB32_Premultiplied);
}

giffiles::Frame patternFrame(int left, int top, int width, int height, int colours = 4)
{
    giffiles::Frame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.indexes.push_back(std::uint8_t((x * 7 + y * 3 + (x * y) % 5) % colours));
    return frame;
}

giffiles::Frame randomFrame(int width, int height, int colours)
{
    std::mt19937 random(7);
    giffiles::Frame frame;
    frame.width = width;
    frame.height = height;
    for (int i = 0; i < width * height; ++i)
        frame.indexes.push_back(std::uint8_t(random() % unsigned(colours)));
    return frame;
}

} // namespace

// At its own size the picture is the toolkit reader's, pixel for pixel.
TEST(GifRowReader, ReadsTheFirstFrameAsTheToolkitShowsIt)
{
    struct Case {
        const char *name;
        std::function<giffiles::Gif()> make;
    };
    const std::vector<Case> cases = {
        {"a frame within the screen, over the background colour",
         [] {
             giffiles::Gif gif{8, 6, kColours, 2, {patternFrame(2, 1, 4, 3)}};
             return gif;
         }},
        {"a transparent colour",
         [] {
             giffiles::Gif gif{8, 6, kColours, 2, {patternFrame(2, 1, 4, 3)}};
             gif.frames[0].transparent = 2;
             return gif;
         }},
        {"an interlaced frame",
         [] {
             giffiles::Gif gif{5, 19, kColours, 0, {patternFrame(0, 0, 5, 19)}};
             gif.frames[0].interlaced = true;
             return gif;
         }},
        {"an interlaced frame within the screen, with a transparent colour",
         [] {
             giffiles::Gif gif{9, 12, kColours, 1, {patternFrame(1, 2, 6, 9)}};
             gif.frames[0].interlaced = true;
             gif.frames[0].transparent = 0;
             return gif;
         }},
        {"a local colour table",
         [] {
             giffiles::Gif gif{6, 6, kColours, 0, {patternFrame(0, 0, 6, 6)}};
             gif.frames[0].localColours = {0x0a141e, 0x28323c, 0x46505a, 0x646e78};
             return gif;
         }},
        {"a screen of no size: the frame's extent",
         [] { return giffiles::Gif{0, 0, kColours, 0, {patternFrame(1, 1, 3, 2)}}; }},
        {"8-bit codes whose table is cleared when full",
         [] { return giffiles::Gif{200, 150, std::vector<std::uint32_t>(256, 0x336699), 0, {randomFrame(200, 150, 256)}}; }},
        {"a full table kept to the end",
         [] {
             giffiles::Gif gif{300, 300, kColours, 0, {randomFrame(300, 300, 4)}};
             gif.clearWhenFull = false;
             return gif;
         }},
        {"an animation restoring its first frame",
         [] {
             giffiles::Gif gif{6, 6, kColours, 0, {patternFrame(0, 0, 6, 6), patternFrame(1, 1, 4, 4, 2)}};
             gif.frames[0].disposal = 3;
             return gif;
         }},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        giffiles::Gif gif = c.make();
        if (gif.colours.size() == 256) { // distinct colours, so a wrong index shows
            for (std::uint32_t i = 0; i < 256; ++i)
                gif.colours[i] = i * 0x010305u;
        }
        const QString path = dir.filePath("picture.gif");
        ASSERT_TRUE(save(path, giffiles::bytes(gif)));
        const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(expected.isNull());
        for (int threads : {1, 2}) {
            DecodeFailure failure;
            const QImage read = readGif(path, failure, 0, 0, threads);
            ASSERT_FALSE(read.isNull()) << failure.reason;
            EXPECT_FALSE(failure.failed());
            EXPECT_EQ(read, expected) << "threads " << threads;
        }
    }
}

// A frame beyond the screen's edge is clipped to it (the toolkit's reader leaves the background
// undefined there), and a reduced read spreads the whole picture over the copy.
TEST(GifRowReader, ClipsTheFrameToTheScreenAndReducesAsItReads)
{
    QTemporaryDir dir;
    const QString clipped = dir.filePath("clipped.gif");
    giffiles::Gif gif{4, 4, kColours, 2, {giffiles::flatFrame(4, 4, 3)}};
    gif.frames[0].left = gif.frames[0].top = 2;
    ASSERT_TRUE(save(clipped, giffiles::bytes(gif)));
    DecodeFailure failure;
    const QImage read = readGif(clipped, failure);
    ASSERT_EQ(read.size(), QSize(4, 4)) << failure.reason;
    EXPECT_EQ(read.pixel(0, 0), 0xffffffffu) << "the background colour";
    EXPECT_EQ(read.pixel(3, 3), 0xff0000ffu) << "the frame's colour";
    EXPECT_EQ(read.pixel(1, 3), 0xffffffffu);

    // Left half red, right half blue, read at a quarter of its size.
    const QString halves = dir.filePath("halves.gif");
    giffiles::Frame frame = giffiles::flatFrame(64, 32, 0);
    for (int y = 0; y < 32; ++y)
        std::fill_n(frame.indexes.begin() + y * 64 + 32, 32, 3);
    ASSERT_TRUE(save(halves, giffiles::bytes(giffiles::Gif{64, 32, kColours, 0, {frame}})));
    const QImage small = readGif(halves, failure, 16, 8, 2);
    ASSERT_EQ(small.size(), QSize(16, 8)) << failure.reason;
    EXPECT_EQ(small.pixel(1, 4), 0xffc81e1eu);
    EXPECT_EQ(small.pixel(14, 4), 0xff0000ffu);
}

TEST(GifRowReader, RefusesDamagedCutAndOversizedFilesWithTheirReason)
{
    using Kind = DecodeFailure::Kind;
    const std::string good = giffiles::bytes(giffiles::Gif{16, 16, kColours, 0, {patternFrame(0, 0, 16, 16)}});
    // The LZW data: the header (13), the table (12), the descriptor (10) and the code size (1) come first.
    const std::size_t data = 13 + 12 + 10 + 1;
    giffiles::Frame shortFrame = patternFrame(0, 0, 16, 16);
    shortFrame.indexes.resize(16 * 8); // an end code half way down
    std::string beyond = good;
    beyond.replace(data, 3, std::string("\x02\x04\x07", 3)); // a clear, then a code the table does not have
    std::string codeSize = good;
    codeSize[data - 1] = 12;
    const struct {
        const char *name;
        std::string bytes;
        Kind kind;
        const char *reason;
    } cases[] = {
        {"cut within the header", good.substr(0, 20), Kind::Truncated, "the file is truncated"},
        {"cut within the frame's data", good.substr(0, good.size() - 10), Kind::Truncated, "the file is truncated"},
        {"data that ends before the picture",
         giffiles::bytes(giffiles::Gif{16, 16, kColours, 0, {shortFrame}}), Kind::Truncated, "ends before its picture"},
        {"a code beyond the table", beyond, Kind::Unreadable, "damaged"},
        {"a code size out of range", codeSize, Kind::Unreadable, "damaged"},
        {"no picture", good.substr(0, 13 + 12) + ";", Kind::Unreadable, "holds no picture"},
        {"a screen beyond the decode policy", giffiles::bytes(giffiles::Gif{65535, 65535, kColours, 0, {patternFrame(0, 0, 4, 4)}}),
         Kind::TooLarge, "exceeds the decode limit"},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("damaged.gif");
        ASSERT_TRUE(save(path, c.bytes));
        DecodeFailure failure;
        EXPECT_TRUE(readGif(path, failure, 8, 8).isNull());
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
    }
}

namespace {

// The looks a decode took at whether it is to stop, and the look at which every decode is asked to.
std::atomic<int> g_looks{0};
int g_stopAt = 0;

void stopAtLook()
{
    if (++g_looks == g_stopAt)
        stopDecoding();
}

// Decodes the GIF at `path` with every decode asked to stop at the `stopAt`-th look, and tells on
// stderr how the decode ended and how often it looked. The stop cannot be taken back, so this runs
// in a child process of its own.
[[noreturn]] void readStoppedAtLook(const QString &path, int stopAt)
{
    g_stopAt = stopAt;
    setStopLookHookForTesting(&stopAtLook);
    DecodeFailure failure;
    const bool stopped = readGif(path, failure, 32, 32).isNull() && failure.kind == DecodeFailure::Kind::Stopped;
    std::fprintf(stderr, "%s after %d looks\n", stopped ? "stopped" : "not stopped", g_looks.load());
    std::_Exit(0);
}

} // namespace

// A stop asked part way through a large picture (the editor quits while it is imported) ends the
// decode at its next rows, the first look after the stop being its last: a frame stored row by row,
// and an interlaced one during its first pass.
TEST(GifRowReaderDeathTest, AStopPartWayEndsTheDecodeAtItsNextRows)
{
    QTemporaryDir dir;
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "row by row");
        giffiles::Frame frame = patternFrame(0, 0, 64, 4096);
        frame.interlaced = interlaced;
        const QString path = dir.filePath("tall.gif");
        ASSERT_TRUE(save(path, giffiles::bytes(giffiles::Gif{64, 4096, kColours, 0, {frame}})));
        EXPECT_EXIT(readStoppedAtLook(path, 5), ::testing::ExitedWithCode(0), "^stopped after 5 looks\n");
    }
}
