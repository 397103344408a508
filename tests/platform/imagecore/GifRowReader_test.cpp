// The GIF row reader on the layouts GIF files have (a frame over the screen's background, a
// transparent colour, interlacing, local colours, no colours, 8-bit codes with cleared and full
// tables, an animation), against the picture the file describes; the frame's clipping to the screen;
// its refusals of damaged and oversized files, the LZW code's rules among them; and its stop part
// way when the program ends.
#include "CoreFiles.h"
#include "GifFiles.h"
#include "PicturePixels.h"
#include "platform/imagecore/GifRowReader.h"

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

using Pixels = std::vector<std::uint32_t>;
using picturepixels::pixelsOf;

struct Read {
    int width = 0, height = 0;
    Pixels pixels; // empty when refused
    DecodeFailure failure;
};

// The file read by the row reader at `width` x `height` (0: its own size) on `threads`.
Read readGif(const std::string &path, int width = 0, int height = 0, int threads = 1)
{
    Read read;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return read;
    GifRowReader gif(fd);
    const Picture32 picture = gif.read(width ? width : gif.width(), height ? height : gif.height(), threads);
    read.failure = gif.failure();
    read.width = picture.width;
    read.height = picture.height;
    read.pixels = pixelsOf(picture);
    ::close(fd);
    return read;
}

// The picture `gif` describes, as the reader is to show it: the first frame clipped to the screen,
// over the background (transparent with a transparent colour, else the global table's background
// colour, else black); indexes beyond the frame's table black, and grey levels over the code's
// values when there is no table at all.
Pixels expectedPicture(const giffiles::Gif &gif)
{
    const giffiles::Frame &f = gif.frames.at(0);
    const int width = gif.width ? gif.width : f.left + f.width;
    const int height = gif.height ? gif.height : f.top + f.height;
    auto opaque = [](std::uint32_t rgb) { return 0xff000000u | rgb; };
    // A table is written padded to a power of two with black.
    auto padded = [](const std::vector<std::uint32_t> &table) {
        std::vector<std::uint32_t> out = table;
        if (!table.empty())
            out.resize(std::size_t(2) << giffiles::tableBits(table.size()), 0);
        return out;
    };
    const std::vector<std::uint32_t> global = padded(gif.colours);
    const std::vector<std::uint32_t> table = f.localColours.empty() ? global : padded(f.localColours);
    const int minimumSize = f.minimumCodeSize ? f.minimumCodeSize : std::max(2, giffiles::tableBits(table.size()) + 1);
    auto colour = [&](int index) {
        if (table.empty()) {
            const std::uint32_t grey = std::uint32_t(std::min(255, index * (255 / ((1 << minimumSize) - 1))));
            return opaque(grey << 16 | grey << 8 | grey);
        }
        return opaque(std::size_t(index) < table.size() ? table[std::size_t(index)] : 0);
    };
    const std::uint32_t background = f.transparent >= 0 ? 0u
                                     : std::size_t(gif.background) < global.size() ? opaque(global[std::size_t(gif.background)])
                                                                                   : opaque(0);
    Pixels pixels(std::size_t(width) * std::size_t(height), background);
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const int index = f.indexes[std::size_t(y) * std::size_t(f.width) + std::size_t(x)];
            if (f.left + x < width && f.top + y < height && index != f.transparent)
                pixels[std::size_t(f.top + y) * std::size_t(width) + std::size_t(f.left + x)] = colour(index);
        }
    }
    return pixels;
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

// Distinct colours for a table of `count`, so that a wrong index shows.
std::vector<std::uint32_t> distinctColours(int count)
{
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back(std::uint32_t(i) * 0x010305u);
    return colours;
}

// A 4 x 1 picture of kColours (codes from 3 bits: clear 4, end 5, the table's first code 6) whose
// data are `codes`, each a code and its width in bits.
std::string withCodes(std::initializer_list<std::pair<int, int>> codes)
{
    const std::string head = giffiles::bytes(giffiles::Gif{4, 1, kColours, 0, {giffiles::flatFrame(4, 1)}});
    const std::size_t data = 13 + 12 + 10 + 1; // header, table, descriptor, code size
    giffiles::LsbBits bits;
    for (const auto &[code, width] : codes)
        bits.put(std::uint32_t(code), width);
    bits.flush();
    return head.substr(0, data) + char(bits.out.size()) + bits.out + std::string(1, '\0') + ";";
}

} // namespace

// At its own size the picture is the one the file describes, pixel for pixel, on one thread and two.
TEST(GifRowReader, ReadsTheFirstFrameAsTheFileDescribesIt)
{
    struct Case {
        std::string name;
        std::function<giffiles::Gif()> make;
    };
    std::vector<Case> cases = {
        {"a frame within the screen, over the background colour",
         [] { return giffiles::Gif{8, 6, kColours, 2, {patternFrame(2, 1, 4, 3)}}; }},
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
        {"indexes beyond the table: black", [] { return giffiles::Gif{6, 6, {0xc81e1e, 0x0000ff}, 0, {patternFrame(0, 0, 6, 6)}}; }},
        {"no colour table: grey levels", [] { return giffiles::Gif{6, 6, {}, 0, {patternFrame(0, 0, 6, 6)}}; }},
        {"no colour table, 8-bit codes: grey levels",
         [] {
             giffiles::Gif gif{16, 16, {}, 0, {patternFrame(0, 0, 16, 16, 256)}};
             gif.frames[0].minimumCodeSize = 8;
             return gif;
         }},
        {"a background index beyond the table: black", [] { return giffiles::Gif{8, 6, kColours, 9, {patternFrame(2, 1, 4, 3)}}; }},
        {"a screen of no size: the frame's extent", [] { return giffiles::Gif{0, 0, kColours, 0, {patternFrame(1, 1, 3, 2)}}; }},
        {"a frame beyond the screen's right and bottom edges",
         [] { return giffiles::Gif{7, 5, kColours, 2, {patternFrame(4, 3, 6, 4)}}; }},
        {"8-bit codes whose table is cleared when full",
         [] { return giffiles::Gif{200, 150, distinctColours(256), 0, {randomFrame(200, 150, 256)}}; }},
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
    // Every code size GIF has, 2 to 8 bits, over a table of as many colours.
    for (int size = 2; size <= 8; ++size) {
        cases.push_back({"codes from " + std::to_string(size) + " bits", [size] {
                             giffiles::Gif gif{24, 20, distinctColours(1 << size), 0, {patternFrame(0, 0, 24, 20, 1 << size)}};
                             gif.frames[0].minimumCodeSize = size;
                             return gif;
                         }});
    }
    corefiles::TempFolder dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const giffiles::Gif gif = c.make();
        const std::string path = dir.filePath("picture.gif");
        ASSERT_TRUE(corefiles::save(path, giffiles::bytes(gif)));
        const Pixels expected = expectedPicture(gif);
        for (int threads : {1, 2}) {
            const Read read = readGif(path, 0, 0, threads);
            EXPECT_FALSE(read.failure.failed()) << read.failure.reason;
            EXPECT_EQ(read.pixels, expected) << "threads " << threads;
        }
    }
}

// The part of the frame on the screen, which is all the reader paints: a frame beyond an edge is
// cut there, one beyond the screen paints nothing.
TEST(GifRowReader, ClipsTheFrameToTheScreen)
{
    const struct {
        const char *name;
        int screenWidth, screenHeight, left, top, width, height;
        GifRowReader::Area expected;
    } cases[] = {
        {"within", 8, 6, 2, 1, 4, 3, {2, 1, 4, 3}},
        {"to the edges", 8, 6, 0, 0, 8, 6, {0, 0, 8, 6}},
        {"beyond the right edge", 4, 4, 2, 0, 4, 4, {2, 0, 2, 4}},
        {"beyond the bottom edge", 4, 4, 0, 3, 4, 4, {0, 3, 4, 1}},
        {"beyond both", 4, 4, 2, 2, 4, 4, {2, 2, 2, 2}},
        {"right of the screen", 4, 4, 4, 0, 3, 3, {4, 0, 0, 3}},
        {"below the screen", 4, 4, 0, 9, 3, 3, {0, 9, 3, 0}},
    };
    corefiles::TempFolder dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath("clipped.gif");
        ASSERT_TRUE(corefiles::save(path, giffiles::bytes(giffiles::Gif{c.screenWidth, c.screenHeight, kColours, 2,
                                                                         {patternFrame(c.left, c.top, c.width, c.height)}})));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        GifRowReader gif(fd);
        const GifRowReader::Area area = gif.frameOnScreen();
        EXPECT_EQ(std::vector<int>({area.left, area.top, area.width, area.height}),
                  std::vector<int>({c.expected.left, c.expected.top, c.expected.width, c.expected.height}));
        const Picture32 picture = gif.read(c.screenWidth, c.screenHeight);
        EXPECT_EQ(picture.width, c.screenWidth) << gif.failure().reason;
        ::close(fd);
    }
}

// A reduced read spreads the whole picture over the copy.
TEST(GifRowReader, ReducesAsItReads)
{
    corefiles::TempFolder dir;
    // Left half red, right half blue, read at a quarter of its size.
    const std::string halves = dir.filePath("halves.gif");
    giffiles::Frame frame = giffiles::flatFrame(64, 32, 0);
    for (int y = 0; y < 32; ++y)
        std::fill_n(frame.indexes.begin() + y * 64 + 32, 32, 3);
    ASSERT_TRUE(corefiles::save(halves, giffiles::bytes(giffiles::Gif{64, 32, kColours, 0, {frame}})));
    const Read small = readGif(halves, 16, 8, 2);
    ASSERT_EQ(small.width, 16) << small.failure.reason;
    ASSERT_EQ(small.height, 8);
    EXPECT_EQ(small.pixels[4 * 16 + 1], 0xffc81e1eu);
    EXPECT_EQ(small.pixels[4 * 16 + 14], 0xff0000ffu);
}

TEST(GifRowReader, RefusesDamagedCutAndOversizedFilesWithTheirReason)
{
    using Kind = DecodeFailure::Kind;
    const std::string good = giffiles::bytes(giffiles::Gif{16, 16, kColours, 0, {patternFrame(0, 0, 16, 16)}});
    const std::size_t data = 13 + 12 + 10 + 1; // the LZW data's first sub-block
    giffiles::Frame shortFrame = patternFrame(0, 0, 16, 16);
    shortFrame.indexes.resize(16 * 8); // an end code half way down
    auto withCodeSize = [&](int size) {
        std::string bytes = good;
        bytes[data - 1] = char(size);
        return bytes;
    };
    const struct {
        const char *name;
        std::string bytes;
        Kind kind;
        const char *reason;
        Pixels pixels = {}; // of a file read
    } cases[] = {
        {"cut within the header", good.substr(0, 20), Kind::Truncated, "the file is truncated"},
        {"cut within the frame's data", good.substr(0, good.size() - 10), Kind::Truncated, "the file is truncated"},
        {"data that ends before the picture", giffiles::bytes(giffiles::Gif{16, 16, kColours, 0, {shortFrame}}),
         Kind::Truncated, "ends before its picture"},
        // Clear, 0, then the code the table makes next (the string before and its first index).
        {"the code the table makes next: read", withCodes({{4, 3}, {0, 3}, {6, 3}, {1, 3}, {5, 4}}), Kind::None,
         "", {0xffc81e1e, 0xffc81e1e, 0xffc81e1e, 0xff000000}},
        {"a code past the one the table makes next", withCodes({{4, 3}, {0, 3}, {7, 3}, {1, 4}, {1, 4}}),
         Kind::Unreadable, "damaged (a code beyond the table)"},
        {"a table's code right after a clear", withCodes({{4, 3}, {0, 3}, {1, 3}, {4, 3}, {6, 3}, {1, 3}}),
         Kind::Unreadable, "damaged (a code before the table has one)"},
        {"a table's code first", withCodes({{6, 3}, {0, 3}, {1, 3}, {1, 3}}), Kind::Unreadable,
         "damaged (a code before the table has one)"},
        {"a code size of 1", withCodeSize(1), Kind::Unreadable, "damaged (an LZW code size out of range)"},
        {"a code size of 9", withCodeSize(9), Kind::Unreadable, "damaged (an LZW code size out of range)"},
        {"a code size of 12", withCodeSize(12), Kind::Unreadable, "damaged (an LZW code size out of range)"},
        {"no picture", good.substr(0, 13 + 12) + ";", Kind::Unreadable, "holds no picture"},
        {"a screen beyond the decode policy",
         giffiles::bytes(giffiles::Gif{65535, 65535, kColours, 0, {patternFrame(0, 0, 4, 4)}}), Kind::TooLarge,
         "exceeds the decode limit"},
    };
    corefiles::TempFolder dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath("damaged.gif");
        ASSERT_TRUE(corefiles::save(path, c.bytes));
        const Read read = readGif(path);
        EXPECT_EQ(read.failure.kind, c.kind);
        EXPECT_EQ(read.pixels, c.pixels);
        EXPECT_NE(read.failure.reason.find(c.reason), std::string::npos) << read.failure.reason;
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
[[noreturn]] void readStoppedAtLook(const std::string &path, int stopAt)
{
    g_stopAt = stopAt;
    setStopLookHookForTesting(&stopAtLook);
    const Read read = readGif(path, 32, 32);
    const bool stopped = read.pixels.empty() && read.failure.kind == DecodeFailure::Kind::Stopped;
    std::fprintf(stderr, "%s after %d looks\n", stopped ? "stopped" : "not stopped", g_looks.load());
    std::_Exit(0);
}

} // namespace

// A stop asked part way through a large picture (the editor quits while it is imported) ends the
// decode at its next rows, the first look after the stop being its last: a frame stored row by row,
// and an interlaced one during its first pass.
TEST(GifRowReaderDeathTest, AStopPartWayEndsTheDecodeAtItsNextRows)
{
    corefiles::TempFolder dir;
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "row by row");
        giffiles::Frame frame = patternFrame(0, 0, 64, 4096);
        frame.interlaced = interlaced;
        const std::string path = dir.filePath("tall.gif");
        ASSERT_TRUE(corefiles::save(path, giffiles::bytes(giffiles::Gif{64, 4096, kColours, 0, {frame}})));
        EXPECT_EXIT(readStoppedAtLook(path, 5), ::testing::ExitedWithCode(0), "^stopped after 5 looks\n");
    }
}
