// The JPEG reader within the decode policy: the bounds on scans and on the memory the JPEG library
// holds refuse exactly beyond their values; damaged data is refused with the library's reason
// unless the warning is harmless; a read that fails is a read error, not a file cut short; a stop
// asked from outside ends a decode where it is.
#include "platform/imagecore/JpegReader.h"

#include "platform/imagecore/FileRead.h"

#include "CoreFiles.h"
#include "CraftedPictures.h"
#include "PhotoLikeJpeg.h"
#include "RgbJpeg.h"


#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace vistrel;

namespace {

std::vector<std::uint8_t> noiseJpeg(int width, int height, const rgbjpeg::Layout &layout)
{
    return rgbjpeg::encode(width, height, layout, [width](JSAMPLE *row, int y) {
        std::uint32_t state = std::uint32_t(y) * 2654435761u + 1;
        for (int x = 0; x < width * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = JSAMPLE(state >> 24);
        }
    });
}

rgbjpeg::Layout progressive420()
{
    rgbjpeg::Layout layout;
    layout.progressive = true; // ten scans for colour, as cameras and phones write them
    return layout;
}

JpegPicture readFile(const std::string &path, int threads = 1)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    JpegPicture read = readJpeg(fd, [](PixelSize) { return PixelSize{32, 24}; }, threads);
    ::close(fd);
    return read;
}

} // namespace

// Each bound of the policy passes a file at its value and refuses one just beyond it, for the
// policy's reason.
TEST(JpegReader, ThePolicysBoundsRefuseJustBeyondTheirValues)
{
    corefiles::TempFolder dir;
    const std::string path = dir.filePath("progressive.jpg");
    ASSERT_TRUE(crafted::save(path, noiseJpeg(64, 64, progressive420())));
    // 64 x 64 at 4:2:0: 8 x 8 blocks of luma and 4 x 4 of each chroma, 128 bytes of coefficients each.
    const std::size_t coefficients = (64 + 16 + 16) * 128;
    struct Bound {
        const char *name;
        int scans;
        std::size_t bytes;
        const char *reason; // empty: decoded
    };
    const Bound bounds[] = {
        {"ten scans allowed", 10, coefficients, ""},
        {"nine scans allowed", 9, coefficients, "more than 9 scans exceed the decode limit"},
        {"a byte less for the coefficients", 10, coefficients - 1, "needs 0 MB to decode, more than the decode limit"},
    };
    for (const Bound &b : bounds) {
        SCOPED_TRACE(b.name);
        DecodePolicy narrow;
        narrow.maxJpegScans = b.scans;
        narrow.maxJpegBufferBytes = b.bytes;
        const ScopedDecodePolicy scoped(narrow);
        const JpegPicture read = readFile(path);
        if (!*b.reason) {
            EXPECT_EQ(read.outcome, JpegOutcome::Decoded) << read.failure.reason;
            continue;
        }
        EXPECT_EQ(read.outcome, JpegOutcome::Failed);
        EXPECT_EQ(read.failure.kind, DecodeFailure::Kind::TooLarge);
        EXPECT_NE(read.failure.reason.find(b.reason), std::string::npos) << read.failure.reason;
    }
}

// The library's warnings are damage it would paper over, and refuse the picture with its reason;
// bytes of padding before the end-of-image marker follow a picture decoded whole and are let be.
TEST(JpegReader, DamagedDataIsRefusedUnlessTheWarningIsHarmless)
{
    corefiles::TempFolder dir;
    const std::vector<std::uint8_t> whole = noiseJpeg(64, 48, {});
    auto padded = whole;
    padded.insert(padded.end() - 2, {0x00, 0x12, 0x34});
    auto flipped = whole;
    for (std::size_t i = flipped.size() / 2; i < flipped.size() / 2 + 40; ++i)
        flipped[i] = std::uint8_t(flipped[i] == 0xff ? 0x00 : 0xff); // markers where data was
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        DecodeFailure::Kind kind;
        const char *reason;
    };
    const Case cases[] = {
        {"whole", whole, DecodeFailure::Kind::None, ""},
        {"padded before its end marker", padded, DecodeFailure::Kind::None, ""},
        {"markers amid its data", flipped, DecodeFailure::Kind::Unreadable, "the JPEG data is damaged (Corrupt JPEG data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath("picture.jpg");
        ASSERT_TRUE(crafted::save(path, c.bytes));
        const JpegPicture read = readFile(path);
        EXPECT_EQ(read.failure.kind, c.kind) << read.failure.reason;
        EXPECT_NE(read.failure.reason.find(c.reason), std::string::npos) << read.failure.reason;
        EXPECT_EQ(read.outcome == JpegOutcome::Decoded, !*c.reason);
    }
}

// A disk that fails a read (here the descriptor turned into a folder's, which no read can read) is a
// read error, whether the file is streamed or read at once for the threaded decoder.
TEST(JpegReader, AFailedReadIsAReadErrorNotACutFile)
{
    corefiles::TempFolder dir;
    const std::string path = dir.filePath("photo.jpg");
    ASSERT_TRUE(testimages::writePhotoLikeJpeg(path, 3600, 2400));
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        int reads = 0;
        setJpegReadHook([&](int fd) {
            if (++reads == 2) { // after the header's first chunk
                const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
                ASSERT_GE(folder, 0);
                ASSERT_EQ(::dup2(folder, fd), fd);
                ::close(folder);
            }
        });
        const JpegPicture read = readFile(path, threads);
        setJpegReadHook({});
        EXPECT_GE(reads, 2);
        EXPECT_EQ(read.outcome, JpegOutcome::Failed);
        EXPECT_EQ(read.failure.kind, DecodeFailure::Kind::ReadError) << read.failure.reason;
        EXPECT_EQ(read.failure.reason, readErrorReason());
    }
}

namespace {

// Decodes `bytes` with stopDecoding() called at the `stopAt`-th read of the file, and tells on
// stderr how the decode ended and how often the file was read after the stop. The stop cannot be
// taken back, so this runs in a child process of its own.
[[noreturn]] void decodeStoppedAtRead(const std::string &path, int stopAt)
{
    int reads = 0, after = 0;
    setJpegReadHook([&](int) {
        if (decodingStopped())
            ++after;
        if (++reads == stopAt)
            stopDecoding();
    });
    const JpegPicture read = readFile(path);
    const bool stopped = read.failure.kind == DecodeFailure::Kind::Stopped;
    std::fprintf(stderr, "%s after %d reads, %d after the stop\n", stopped ? "stopped" : "not stopped", reads, after);
    std::_Exit(0);
}

} // namespace

// A stop asked while a progressive file is taken in (inside the JPEG library's start of the decode,
// which reads every scan) ends the decode there: with data still to be read from the file, and with
// the rest of the file already in memory, where only the library's progress calls can see it.
TEST(JpegReaderDeathTest, AStopFromOutsideEndsTheDecodeWhereItIs)
{
    corefiles::TempFolder dir;
    struct Case {
        const char *name;
        int width, height;
        int stopAt;
    };
    const Case cases[] = {
        {"more to read", 1024, 768, 3},      // several hundred KB: read in many chunks
        {"the rest in memory", 352, 256, 2}, // read in two chunks: the stop comes with the second
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath("progressive.jpg");
        const std::vector<std::uint8_t> bytes = noiseJpeg(c.width, c.height, progressive420());
        ASSERT_GT(bytes.size(), std::size_t(64 * 1024)) << "more than the first chunk";
        ASSERT_TRUE(c.stopAt > 2 || bytes.size() <= std::size_t(128 * 1024)) << "all but the first chunk in one";
        ASSERT_TRUE(crafted::save(path, bytes));
        EXPECT_EXIT(decodeStoppedAtRead(path, c.stopAt), ::testing::ExitedWithCode(0),
                    "^stopped after " + std::to_string(c.stopAt) + " reads, 0 after the stop");
    }
}
