// The JPEG reader within the decode policy: the bounds on scans and on the memory the JPEG library
// holds refuse exactly beyond their values, counted as the library pads every layout; a warning of
// the library refuses a picture only where the library makes up data, a file cut short is told as
// such; a read that fails is a read error, not a file cut short; a stop asked from outside ends a
// decode where it is.
#include "platform/imagecore/JpegReader.h"

#include "platform/imagecore/FileRead.h"

#include "RgbJpeg.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace vistrel;
using Kind = DecodeFailure::Kind;

namespace {

using Bytes = std::vector<std::uint8_t>;

void noiseRow(JSAMPLE *row, int y, int width)
{
    std::uint32_t state = std::uint32_t(y) * 2654435761u + 1;
    for (int x = 0; x < width * 3; ++x) {
        state = state * 1664525u + 1013904223u;
        row[x] = JSAMPLE(state >> 24);
    }
}

std::vector<std::uint8_t> noiseJpeg(int width, int height, const rgbjpeg::Layout &layout)
{
    return rgbjpeg::encode(width, height, layout, [width](JSAMPLE *row, int y) { noiseRow(row, y, width); });
}

// Rows of a photo: smooth gradients with grain, as a camera leaves them.
void photoRow(JSAMPLE *row, int y, int width, int height)
{
    std::uint32_t state = std::uint32_t(y) * 2654435761u + 7;
    for (int x = 0; x < width; ++x) {
        state = state * 1664525u + 1013904223u;
        const int grain = int(state >> 28) - 8;
        const int values[3] = {x * 255 / width, y * 255 / height, ((x ^ y) & 255) / 2 + 64};
        for (int c = 0; c < 3; ++c)
            row[x * 3 + c] = JSAMPLE(std::clamp(values[c] + grain, 0, 255));
    }
}

Bytes photoJpeg(int width, int height, const rgbjpeg::Layout &layout)
{
    return rgbjpeg::encode(width, height, layout,
                           [width, height](JSAMPLE *row, int y) { photoRow(row, y, width, height); });
}

// Rows as a binary PPM, which the JPEG library's tools read: the photo's, or noise.
bool writePpm(const std::string &path, int width, int height, bool noise = false)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    std::vector<JSAMPLE> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        if (noise)
            noiseRow(row.data(), y, width);
        else
            photoRow(row.data(), y, width, height);
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return scratch::save(path, bytes);
}

rgbjpeg::Layout progressive420()
{
    rgbjpeg::Layout layout;
    layout.progressive = true; // ten scans for colour, as cameras and phones write them
    return layout;
}

JpegPicture readFile(const std::string &path, int threads = 1, PixelSize size = {32, 24})
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    JpegPicture read = readJpeg(fd, [size](PixelSize) { return size; }, threads);
    ::close(fd);
    return read;
}

bool samePixels(const Picture32 &a, const Picture32 &b)
{
    if (a.isNull() || b.isNull() || a.width != b.width || a.height != b.height)
        return false;
    for (int y = 0; y < a.height; ++y) {
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width) * 4) != 0)
            return false;
    }
    return true;
}

// Where the marker FF `code` first stands in `bytes` from `from` on (searched byte by byte: the
// markers looked for here come before any data that could hold the same two bytes, or are restart
// markers, which stand only in data), or 0 when there is none.
std::size_t markerAt(const Bytes &bytes, std::uint8_t code, std::size_t from = 2)
{
    for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == code)
            return i;
    }
    return 0;
}

Bytes inserted(Bytes bytes, std::size_t at, const Bytes &more)
{
    bytes.insert(bytes.begin() + std::ptrdiff_t(at), more.begin(), more.end());
    return bytes;
}

Bytes cut(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

Bytes withEndMarker(Bytes bytes)
{
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

// The start of the last scan's header.
std::size_t lastScanAt(const Bytes &bytes)
{
    std::size_t last = 0;
    for (std::size_t at = markerAt(bytes, 0xDA); at; at = markerAt(bytes, 0xDA, at + 2))
        last = at;
    return last;
}

// The bounds of the memory for a file's coefficients: `fixedBytes` for any file, `perFileByte` bytes
// a byte of the file when that is more, up to `ceiling`; the library told it may hold that and
// `rowBytes` more.
DecodePolicy coefficientPolicy(std::uint64_t fixedBytes, std::uint64_t perFileByte, std::uint64_t ceiling,
                               std::uint64_t rowBytes)
{
    DecodePolicy policy;
    policy.maxJpegBufferBytes = std::size_t(fixedBytes);
    policy.jpegCoefficientBytesPerFileByte = perFileByte;
    policy.maxJpegCoefficientBytes = std::size_t(ceiling);
    policy.maxJpegRowBytes = std::size_t(rowBytes);
    return policy;
}

// A decode policy, and how the file read under it fails: its kind, and its reason when given.
struct UnderPolicy {
    const char *name;
    DecodePolicy policy;
    Kind kind;
    const char *reason = nullptr;
};

void expectUnderPolicies(const std::string &path, std::initializer_list<UnderPolicy> cases)
{
    for (const UnderPolicy &c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedDecodePolicy scoped(c.policy);
        const JpegPicture read = readFile(path);
        EXPECT_EQ(read.failure.kind, c.kind) << read.failure.reason;
        if (c.reason) {
            EXPECT_EQ(read.failure.reason, c.reason);
        }
    }
}

// The pixels djpeg writes for the JPEG at `path`, as the reader's (bytes B, G, R, 255); none when it
// writes none. Its status tells its warnings, which are what is tried here: it is not looked at.
Picture32 djpegPixels(const scratch::Folder &dir, const std::string &path)
{
    const std::string ppm = dir.filePath("djpeg.ppm");
    std::remove(ppm.c_str());
    scratch::run({"djpeg", "-ppm", "-outfile", ppm, path});
    const Bytes bytes = scratch::load(ppm);
    int width = 0, height = 0, length = 0;
    if (std::sscanf(reinterpret_cast<const char *>(bytes.data()), "P6 %d %d 255%n", &width, &height, &length) != 2 ||
        bytes.size() != std::size_t(length) + 1 + std::size_t(width) * height * 3)
        return {};
    Picture32 picture = Picture32::allocate(width, height);
    const std::uint8_t *rgb = bytes.data() + length + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, rgb += 3) {
            std::uint8_t *pixel = picture.row(y) + std::size_t(x) * 4;
            pixel[0] = rgb[2], pixel[1] = rgb[1], pixel[2] = rgb[0], pixel[3] = 255;
        }
    }
    return picture;
}

// The bytes the JPEG library tells it skipped in `reason`, or -1.
int extraneousBytes(const std::string &reason)
{
    int count = -1;
    return std::sscanf(reason.c_str(), "the JPEG data is damaged (Corrupt JPEG data: %d extraneous", &count) == 1 ? count
                                                                                                            : -1;
}

// The byte of the first scan header's fields that follows its components (Ss, then Se, Ah and Al).
std::size_t scanFieldsAt(const Bytes &bytes, std::size_t scan) { return scan + 5 + 2 * std::size_t(bytes[scan + 4]); }

} // namespace

// The coefficients of a progressive or multi-scan file are counted as the JPEG library holds them:
// every component's blocks padded to whole MCUs, at every sampling, in a multi-scan baseline file
// too. A file passes at the bound and is refused a byte below it, its need rounded up to a MB and
// the limit down; the library itself is held to the bound with its rows (what it is told may be
// held), and refuses beyond it.
TEST(JpegReader, TheCoefficientsAreCountedAsTheLibraryHoldsThem)
{
    scratch::Folder dir;
    ASSERT_TRUE(dir.isValid());
    const std::string ppm = dir.filePath("photo.ppm");
    ASSERT_TRUE(writePpm(ppm, 1001, 777));
    ASSERT_TRUE(scratch::save(dir.filePath("scans.txt"), {'0', ';', '\n', '1', ';', '\n', '2', ';', '\n'}));
    // 1001 x 777 is 126 x 98 blocks; 128 bytes a block. A component's blocks are padded to its
    // sampling factors: 126 blocks of luma sampled 4 across are 128.
    struct Layout {
        const char *name;
        std::vector<std::string> options;
        std::uint64_t blocks;
        const char *needs; // rounded up, with the limit a byte below, rounded down
    };
    const Layout layouts[] = {
        {"4:4:4", {"-sample", "1x1", "-progressive"}, 3 * 126 * 98, "needs 5 MB to decode, more than the decode limit of 4 MB"},
        {"4:2:2", {"-sample", "2x1", "-progressive"}, 126 * 98 + 2 * 63 * 98, "needs 4 MB to decode, more than the decode limit of 3 MB"},
        {"4:2:0", {"-sample", "2x2", "-progressive"}, 126 * 98 + 2 * 63 * 49, "needs 3 MB to decode, more than the decode limit of 2 MB"},
        {"4:4:0", {"-sample", "1x2", "-progressive"}, 126 * 98 + 2 * 126 * 49, "needs 4 MB to decode, more than the decode limit of 3 MB"},
        {"4:1:1", {"-sample", "4x1", "-progressive"}, 128 * 98 + 2 * 32 * 98, "needs 3 MB to decode, more than the decode limit of 2 MB"},
        {"grey", {"-grayscale", "-progressive"}, 126 * 98, "needs 2 MB to decode, more than the decode limit of 1 MB"},
        {"4:2:0 in a baseline scan a component", {"-sample", "2x2", "-scans", dir.filePath("scans.txt")},
         126 * 98 + 2 * 63 * 49, "needs 3 MB to decode, more than the decode limit of 2 MB"},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string path = dir.filePath("layout.jpg");
        std::vector<std::string> command{"cjpeg"};
        command.insert(command.end(), layout.options.begin(), layout.options.end());
        command.insert(command.end(), {"-outfile", path, ppm});
        ASSERT_TRUE(scratch::run(command));
        const std::uint64_t bytes = layout.blocks * 128, rows = std::uint64_t(1) << 20, ceiling = 512 << 20;
        const std::string needs = std::string("1001x777 ") + layout.needs;
        expectUnderPolicies(path, {
            {"at the bound", coefficientPolicy(bytes, 0, ceiling, rows), Kind::None},
            {"a byte below it", coefficientPolicy(bytes - 1, 0, ceiling, rows), Kind::TooLarge, needs.c_str()},
            {"the library told no room for its rows", coefficientPolicy(bytes, 0, ceiling, 0), Kind::TooLarge},
        });
    }
}

// Beyond what any file may cost, the coefficients may take 128 bytes a byte of the file (a
// progressive photo of 61 million pixels at full colour from 2.7 MB on), up to 512 MB; a file of a
// few KB claiming a huge picture costs no more than 256 MB. The reader bounds a file by its own
// length.
TEST(JpegReader, TheCoefficientBoundGrowsWithTheFileUpToItsCeiling)
{
    constexpr std::uint64_t mb = std::uint64_t(1) << 20;
    struct Limit {
        std::uint64_t fileBytes, limit;
    };
    const Limit limits[] = {
        {0, 256 * mb},          {839, 256 * mb},           {2 * mb, 256 * mb},
        {2 * mb + 1, 256 * mb + 128}, {3 * mb, 384 * mb}, {4 * mb - 1, 512 * mb - 128},
        {4 * mb, 512 * mb},     {4 * mb + 1, 512 * mb},    {~std::uint64_t(0), 512 * mb},
    };
    for (const Limit &l : limits)
        EXPECT_EQ(jpegCoefficientLimit(l.fileBytes), l.limit) << l.fileBytes;
    // 9504 x 6336 at 4:4:4: 1188 x 792 blocks of each component.
    const std::uint64_t photo61 = 3ull * 1188 * 792 * 128;
    EXPECT_EQ(jpegCoefficientRefusal(9504, 6336, photo61, photo61 / 128), "");
    EXPECT_EQ(jpegCoefficientRefusal(9504, 6336, photo61, photo61 / 128 - 1),
              "9504x6336 needs 345 MB to decode, more than the decode limit of 344 MB");
    EXPECT_EQ(jpegCoefficientRefusal(16384, 16384, 3ull * 2048 * 2048 * 128, 839),
              "16384x16384 needs 1536 MB to decode, more than the decode limit of 256 MB");
    EXPECT_EQ(jpegCoefficientRefusal(16384, 16384, 3ull * 2048 * 2048 * 128, std::uint64_t(1) << 40),
              "16384x16384 needs 1536 MB to decode, more than the decode limit of 512 MB");

    scratch::Folder dir;
    const std::string path = dir.filePath("progressive.jpg");
    const Bytes file = noiseJpeg(64, 64, progressive420());
    ASSERT_TRUE(scratch::save(path, file));
    const std::uint64_t needs = (64 + 16 + 16) * 128, perByte = (needs + file.size() - 1) / file.size();
    const std::uint64_t rows = DecodePolicy().maxJpegRowBytes;
    expectUnderPolicies(path, {
        {"enough bytes a byte", coefficientPolicy(0, perByte, needs, rows), Kind::None},
        {"a byte less a byte of the file", coefficientPolicy(0, perByte - 1, needs, rows), Kind::TooLarge},
        {"the ceiling a byte below", coefficientPolicy(0, perByte, needs - 1, rows), Kind::TooLarge},
    });
}

// Each scan beyond the policy's count is refused as it begins.
TEST(JpegReader, ScansBeyondTheBoundAreRefused)
{
    scratch::Folder dir;
    const std::string path = dir.filePath("progressive.jpg");
    ASSERT_TRUE(scratch::save(path, noiseJpeg(64, 64, progressive420())));
    for (const int most : {10, 9}) {
        SCOPED_TRACE(most);
        DecodePolicy narrow;
        narrow.maxJpegScans = most; // the file has ten
        const ScopedDecodePolicy scoped(narrow);
        const JpegPicture read = readFile(path);
        EXPECT_EQ(read.failure.kind, most == 10 ? Kind::None : Kind::TooLarge);
        if (most == 9) {
            EXPECT_EQ(read.failure.reason, "more than 9 scans exceed the decode limit");
        }
    }
}

// A warning of the JPEG library refuses a picture only where the library makes up data: what
// devices write around a whole picture (a sequential scan's unused fields left 0, padding before a
// marker, up to 64 bytes after a scan's data, no end marker, unknown JFIF or Adobe versions) reads
// the unedited pixels, on one thread or several, and djpeg's; damaged data is refused with the
// library's reason (data flooded with stuffed FF bytes, which the library decodes without a
// warning, by the data it leaves unused), and a file that ends while its picture's data is missing
// as truncated, in whichever scan it ends.
TEST(JpegReader, AWarningRefusesOnlyWhereTheLibraryMakesUpData)
{
    scratch::Folder dir;
    ASSERT_TRUE(dir.isValid());
    rgbjpeg::Layout camera;
    camera.restartRows = 1; // as cameras write them
    camera.quality = 95;
    const Bytes photo = photoJpeg(2400, 1600, camera);
    ASSERT_GT(photo.size(), std::size_t(1) << 20) << "large enough for the threaded decoder";
    rgbjpeg::Layout plainLayout; // no restart markers: the threaded decoder guesses where pieces start
    plainLayout.quality = 95;
    const Bytes plain = photoJpeg(2400, 1600, plainLayout);
    ASSERT_GT(plain.size(), std::size_t(1) << 20) << "large enough for the threaded decoder";
    const Bytes progressive = photoJpeg(640, 480, progressive420());
    const std::size_t sos = markerAt(photo, 0xDA), firstRestart = markerAt(photo, 0xD0, sos);
    ASSERT_TRUE(sos && firstRestart);
    const std::size_t plainData = markerAt(plain, 0xDA) + 2 + (plain[markerAt(plain, 0xDA) + 2] << 8 | plain[markerAt(plain, 0xDA) + 3]);
    Bytes stuffed;
    for (int i = 0; i < 500; ++i)
        stuffed.insert(stuffed.end(), {0xFF, 0x00});

    // Bytes before the progressive file's end marker: the library loads a few of them with the
    // last scan's data, and skips the rest.
    const auto padded = [&](std::size_t bytes) { return inserted(progressive, progressive.size() - 2, Bytes(bytes, 0)); };
    ASSERT_TRUE(scratch::save(dir.filePath("padded.jpg"), padded(200)));
    const int skipped = extraneousBytes(readFile(dir.filePath("padded.jpg")).failure.reason);
    ASSERT_GT(skipped, 64);
    const std::size_t loaded = 200 - std::size_t(skipped);

    Bytes sequentialFields = photo;
    sequentialFields[scanFieldsAt(photo, sos) + 1] = 0; // Se: Ss and Se 0, as some panoramas write
    Bytes jfif3 = photo;
    jfif3[markerAt(photo, 0xE0) + 9] = 3; // the JFIF marker's major version
    // The JFIF marker (16 bytes) replaced by an Adobe marker of an unknown colour transform.
    Bytes adobe = photo;
    const std::size_t app0 = markerAt(photo, 0xE0);
    adobe.erase(adobe.begin() + std::ptrdiff_t(app0), adobe.begin() + std::ptrdiff_t(app0 + 18));
    adobe = inserted(adobe, app0, {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 7});
    Bytes restartOutOfTurn = photo;
    restartOutOfTurn[markerAt(photo, 0xD1, sos) + 1] = 0xD3;
    Bytes badCodes = photo; // sixteen 1 bits and more are no code
    for (std::size_t i = 0; i < 40; i += 2) {
        badCodes[firstRestart + 100 + i] = 0xFF;
        badCodes[firstRestart + 101 + i] = 0x00;
    }
    // The last refinement scan (Ah 1, Al 0) of the progressive file sent as if it came before the
    // one before it (Ah 2, Al 1).
    Bytes badProgression = progressive;
    const std::size_t lastScan = lastScanAt(progressive);
    badProgression[scanFieldsAt(progressive, lastScan) + 2] = 0x21;

    const std::string ppm = dir.filePath("photo.ppm"), noisePpm = dir.filePath("noise.ppm");
    ASSERT_TRUE(writePpm(ppm, 320, 240));
    ASSERT_TRUE(writePpm(noisePpm, 320, 240, true));
    const std::string arithmeticPath = dir.filePath("arithmetic.jpg"), scansPath = dir.filePath("scans.jpg");
    ASSERT_TRUE(scratch::run({"cjpeg", "-arithmetic", "-outfile", arithmeticPath, noisePpm}));
    ASSERT_TRUE(scratch::save(dir.filePath("scans.txt"), {'0', ';', '\n', '1', ';', '\n', '2', ';', '\n'}));
    ASSERT_TRUE(scratch::run({"cjpeg", "-scans", dir.filePath("scans.txt"), "-outfile", scansPath, ppm}));
    const Bytes arithmetic = scratch::load(arithmeticPath), multiScan = scratch::load(scansPath);
    Bytes badArithmetic = arithmetic; // a coefficient beyond the block's last
    std::fill(badArithmetic.begin() + std::ptrdiff_t(arithmetic.size() / 3),
              badArithmetic.begin() + std::ptrdiff_t(arithmetic.size() / 3 + 40), 0xFE);

    struct Case {
        const char *name;
        const Bytes &original;
        Bytes bytes;
        Kind kind;
        const char *reason; // how the reason begins
    };
    const Case cases[] = {
        {"a sequential scan's Ss and Se 0", photo, sequentialFields, Kind::None, ""},
        {"2 bytes before the quantisation tables", photo, inserted(photo, markerAt(photo, 0xDB), {0, 0}), Kind::None, ""},
        {"2 bytes before the scan", photo, inserted(photo, sos, {0, 0}), Kind::None, ""},
        {"3 bytes before a restart marker", photo, inserted(photo, firstRestart, {0x12, 0x34, 0x56}), Kind::None, ""},
        {"no end marker", photo, cut(photo, photo.size() - 2), Kind::None, ""},
        {"30 bytes before the end marker", photo, inserted(photo, photo.size() - 2, Bytes(30, 0x5A)), Kind::None, ""},
        {"30 bytes before the end marker, no restart markers", plain, inserted(plain, plain.size() - 2, Bytes(30, 0x5A)),
         Kind::None, ""},
        {"200 bytes before the scan", photo, inserted(photo, sos, Bytes(200, 0)), Kind::None, ""},
        {"60 bytes before the end marker", photo, inserted(photo, photo.size() - 2, Bytes(60, 0)), Kind::None, ""},
        {"60 bytes before the end marker, no restart markers", plain, inserted(plain, plain.size() - 2, Bytes(60, 0)),
         Kind::None, ""},
        {"200 bytes before the end marker", photo, inserted(photo, photo.size() - 2, Bytes(200, 0)), Kind::Unreadable,
         "the JPEG data is damaged (Corrupt JPEG data: "},
        {"200 bytes before the end marker, no restart markers", plain, inserted(plain, plain.size() - 2, Bytes(200, 0)),
         Kind::Unreadable, "the JPEG data is damaged (Corrupt JPEG data: "},
        {"64 bytes after the last scan", progressive, padded(loaded + 64), Kind::None, ""},
        {"65 bytes after the last scan", progressive, padded(loaded + 65), Kind::Unreadable,
         "the JPEG data is damaged (Corrupt JPEG data: 65 extraneous bytes before marker 0xd9)"},
        {"200 bytes before a restart marker", photo, inserted(photo, firstRestart, Bytes(200, 0x12)), Kind::Unreadable,
         "the JPEG data is damaged (Corrupt JPEG data: 200 extraneous bytes before marker 0xd0)"},
        {"stuffed FF bytes before the end marker", photo, inserted(photo, photo.size() - 2, stuffed), Kind::Unreadable,
         "the JPEG data is damaged (Corrupt JPEG data: "},
        {"stuffed FF bytes before the end marker, no restart markers", plain, inserted(plain, plain.size() - 2, stuffed),
         Kind::Unreadable, "the JPEG data is damaged (Corrupt JPEG data: "},
        // Each two bytes in the file, one byte of data.
        {"40 stuffed FF bytes before the end marker", photo, inserted(photo, photo.size() - 2, Bytes(stuffed.begin(), stuffed.begin() + 80)),
         Kind::Unreadable, "the JPEG data is damaged (Corrupt JPEG data: "},
        {"40 stuffed FF bytes before the end marker, no restart markers", plain,
         inserted(plain, plain.size() - 2, Bytes(stuffed.begin(), stuffed.begin() + 80)), Kind::Unreadable,
         "the JPEG data is damaged (Corrupt JPEG data: "},
        {"stuffed FF bytes flooding the data", plain, inserted(plain, plainData, Bytes(stuffed.begin(), stuffed.begin() + 20)),
         Kind::Unreadable, "the JPEG data is damaged (Corrupt JPEG data: "},
        {"an unknown JFIF version", photo, jfif3, Kind::None, ""},
        {"an unknown Adobe transform", photo, adobe, Kind::None, ""},
        {"progressive, no end marker", progressive, cut(progressive, progressive.size() - 2), Kind::None, ""},
        {"a restart marker out of turn", photo, restartOutOfTurn, Kind::Unreadable,
         "the JPEG data is damaged (Corrupt JPEG data: found marker 0xd3 instead of RST1)"},
        {"no code in the data", photo, badCodes, Kind::Unreadable, "the JPEG data is damaged (Corrupt JPEG data: bad Huffman code)"},
        {"cut, its end marker put back", photo, withEndMarker(cut(photo, photo.size() / 2)), Kind::Unreadable,
         "the JPEG data is damaged (Corrupt JPEG data: premature end of data segment)"},
        {"an inconsistent progression", progressive, badProgression, Kind::Unreadable,
         "the JPEG data is damaged (Inconsistent progression sequence"},
        {"arithmetic codes damaged", arithmetic, badArithmetic, Kind::Unreadable,
         "the JPEG data is damaged (Corrupt JPEG data: bad arithmetic code)"},
        {"cut", photo, cut(photo, photo.size() * 2 / 3), Kind::Truncated, "the file is truncated"},
        {"cut in its header", photo, cut(photo, sos), Kind::Truncated, "the file is truncated"},
        {"progressive, cut", progressive, cut(progressive, progressive.size() * 2 / 3), Kind::Truncated,
         "the file is truncated"},
        {"progressive, cut before its last scan", progressive, cut(progressive, lastScan), Kind::Truncated,
         "the file is truncated"},
        {"a scan a component, cut before the second", multiScan, cut(multiScan, markerAt(multiScan, 0xDA, markerAt(multiScan, 0xDA) + 2)),
         Kind::Truncated, "the file is truncated"},
    };
    for (const int threads : {1, 4}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            const std::string path = dir.filePath("edited.jpg"), originalPath = dir.filePath("original.jpg");
            ASSERT_TRUE(scratch::save(path, c.bytes));
            ASSERT_TRUE(scratch::save(originalPath, c.original));
            const JpegPicture original = readFile(originalPath, threads, {200, 150});
            ASSERT_EQ(original.outcome, JpegOutcome::Decoded) << original.failure.reason;
            const JpegPicture read = readFile(path, threads, {200, 150});
            EXPECT_EQ(read.failure.kind, c.kind) << read.failure.reason;
            EXPECT_EQ(read.failure.reason.rfind(c.reason, 0), 0u) << read.failure.reason;
            if (c.kind == Kind::None) {
                EXPECT_TRUE(samePixels(read.picture, original.picture)) << "the unedited file's pixels";
            }
            if (c.kind == Kind::None && threads == 1) {
                const Picture32 djpeg = djpegPixels(dir, path);
                EXPECT_TRUE(samePixels(readFile(path, 1, {djpeg.width, djpeg.height}).picture, djpeg)) << "djpeg's pixels";
            }
        }
    }
}

// A disk that fails a read (here the descriptor turned into a folder's, which no read can read) is a
// read error, whether the file is streamed or read at once for the threaded decoder.
TEST(JpegReader, AFailedReadIsAReadErrorNotACutFile)
{
    scratch::Folder dir;
    const std::string path = dir.filePath("photo.jpg");
    ASSERT_TRUE(scratch::save(path, photoJpeg(3600, 2400, {})));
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
    scratch::Folder dir;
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
        ASSERT_TRUE(scratch::save(path, bytes));
        EXPECT_EXIT(decodeStoppedAtRead(path, c.stopAt), ::testing::ExitedWithCode(0),
                    "^stopped after " + std::to_string(c.stopAt) + " reads, 0 after the stop");
    }
}
