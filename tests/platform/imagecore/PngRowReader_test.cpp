// PNG files reduced as their rows are decoded: damaged files give nothing and a reason, never a
// crash; chunks the picture does not need are skipped whatever their size; read errors and stops
// are told apart. (Every layout against the toolkit's reader:
// tests/platform/image/PngRowReaderToolkit_test.cpp.)
#include "CoreFiles.h"
#include "CraftedPictures.h"
#include "PicturePixels.h"
#include "RowPng.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/PngRowReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace vistrel;

namespace {

constexpr int kWidth = rowpng::kPatternWidth, kHeight = rowpng::kPatternHeight;
using rowpng::fillPattern;

struct Reading {
    std::vector<std::uint32_t> pixels; // empty when nothing was read
    std::string error;
    DecodeFailure::Kind kind = DecodeFailure::Kind::None;
    bool headerReads = false;
};

Reading readPng(const std::string &path, int targetWidth, int targetHeight, std::size_t bandBytes = 0, int threads = 1)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    PngRowReader png(fd, bandBytes);
    Reading r;
    r.headerReads = png.hasSize();
    if (r.headerReads)
        r.pixels = picturepixels::pixelsOf(png.read(targetWidth, targetHeight, threads));
    r.error = png.failure().reason;
    r.kind = png.failure().kind;
    ::close(fd);
    return r;
}

} // namespace

TEST(PngRowReader, DamagedOrCutFilesGiveNothingAndTheirFailure)
{
    corefiles::TempFolder dir;
    const std::string good = dir.filePath("good.png");
    rowpng::Layout layout;
    layout.compression = 0; // the picture's data takes most of the file
    ASSERT_TRUE(rowpng::write(good, kWidth, kHeight, layout, [&](std::uint16_t *s, int y) { fillPattern(s, y, layout); }));
    const std::string bytes = corefiles::load(good);
    layout.interlaced = true;
    const std::string interlaced = dir.filePath("interlaced.png");
    ASSERT_TRUE(rowpng::write(interlaced, kWidth, kHeight, layout, [&](std::uint16_t *s, int y) { fillPattern(s, y, layout); }));
    const std::string interlacedBytes = corefiles::load(interlaced);

    std::string flipped = bytes;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55); // the chunk's CRC no longer matches
    std::string zeroWidth = bytes;
    zeroWidth.replace(16, 4, std::string(4, '\0'));
    struct Case {
        const char *name;
        std::string bytes;
        bool headerReads;
        DecodeFailure::Kind kind;
    };
    using Kind = DecodeFailure::Kind;
    const Case cases[] = {
        {"cut in the picture data", bytes.substr(0, bytes.size() / 2), true, Kind::Truncated},
        {"cut after the header", bytes.substr(0, 60), true, Kind::Truncated},
        {"interlaced, cut in the last pass", interlacedBytes.substr(0, interlacedBytes.size() * 9 / 10), true,
         Kind::Truncated},
        {"a byte changed in the picture data", flipped, true, Kind::Unreadable},
        {"no width", zeroWidth, false, Kind::Unreadable},
        {"the signature alone", bytes.substr(0, 8), false, Kind::Truncated},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath("damaged.png");
        ASSERT_TRUE(corefiles::save(path, c.bytes));
        const Reading r = readPng(path, 50, 30, 1 << 14, 2);
        EXPECT_EQ(r.headerReads, c.headerReads);
        EXPECT_TRUE(r.pixels.empty());
        EXPECT_EQ(int(r.kind), int(c.kind)) << r.error;
        EXPECT_TRUE(r.error.starts_with(c.kind == Kind::Truncated ? "the file is truncated" : "the PNG data is damaged ("))
            << r.error;
    }
}

// Text, colour profiles, EXIF data and unknown chunks are skipped whatever their size, also far
// beyond the chunk bytes the policy lets a reader hold: the picture is read as without them.
TEST(PngRowReader, ChunksThePictureDoesNotNeedAreSkippedWhateverTheirSize)
{
    corefiles::TempFolder dir;
    const std::string plain = dir.filePath("plain.png");
    rowpng::Layout layout;
    ASSERT_TRUE(rowpng::write(plain, kWidth, kHeight, layout, [&](std::uint16_t *s, int y) { fillPattern(s, y, layout); }));
    const std::string bytes = corefiles::load(plain);
    const Reading reference = readPng(plain, 61, 40);
    ASSERT_FALSE(reference.pixels.empty());
    // After the header (the signature and IHDR: 33 bytes), before the picture's data.
    auto withChunks = [&](const std::string &name, std::initializer_list<const char *> types, std::size_t size) {
        std::string out = bytes.substr(0, 33);
        for (const char *type : types)
            crafted::putChunk(out, type, std::string(type, 4) + std::string(size, 'x'));
        out += bytes.substr(33);
        const std::string path = dir.filePath(name);
        EXPECT_TRUE(crafted::save(path, out));
        return path;
    };
    {
        // Chunks of 40 KB against a policy of 4 KB a chunk.
        DecodePolicy narrow;
        narrow.maxChunkBytes = 4096;
        const ScopedDecodePolicy scoped(narrow);
        const std::string path = withChunks("chunks.png", {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "vpAg"}, 40000);
        const Reading r = readPng(path, 61, 40);
        ASSERT_FALSE(r.pixels.empty()) << r.error;
        EXPECT_EQ(r.pixels, reference.pixels);
    }
    // A text chunk of 20 MiB against the policy's own bound.
    ASSERT_LT(decodePolicy().maxChunkBytes, std::size_t(20) << 20);
    const Reading r = readPng(withChunks("text.png", {"tEXt"}, std::size_t(20) << 20), 61, 40);
    ASSERT_FALSE(r.pixels.empty()) << r.error;
    EXPECT_EQ(r.pixels, reference.pixels);
}

// A descriptor that cannot be read (a folder's) is an I/O error, not damage or a file cut short;
// a decode asked to stop ends with a failure of its own kind.
TEST(PngRowReader, ReadErrorsAndStopsAreToldApart)
{
    corefiles::TempFolder dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const PngRowReader unreadable(folder);
    ::close(folder);
    EXPECT_EQ(int(unreadable.failure().kind), int(DecodeFailure::Kind::ReadError)) << unreadable.failure().reason;

    const std::string path = dir.filePath("plain.png");
    rowpng::Layout layout;
    ASSERT_TRUE(rowpng::write(path, kWidth, kHeight, layout, [&](std::uint16_t *s, int y) { fillPattern(s, y, layout); }));
    // Stopping cannot be taken back: in a child process.
    EXPECT_EXIT(
        {
            stopDecoding();
            const Reading r = readPng(path, 61, 40);
            std::exit(r.pixels.empty() && r.kind == DecodeFailure::Kind::Stopped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
