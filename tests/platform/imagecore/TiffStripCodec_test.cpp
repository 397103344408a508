// The strip codec on code streams made here: LZW as TIFF writes it (codes widening a code early,
// the table filling up and going on without a clear, a stream whose first code is not a clear,
// strings cut at the end of a call), checked against the bytes encoded and against libtiff's own
// decoding of the same stream; the old LZW kind told apart; data ending early or damaged is told so.
#include "platform/imagecore/TiffStripCodec.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace vistrel;

namespace {

struct Lzw {
    bool clearFirst = true; // start with the clear code, as every writer does
    // -1: the clear code once the table is all but full, as libtiff writes; else the table fills
    // up and this many codes go on at 12 bits before the clear.
    int codesWhenFull = -1;
};

// `bytes` encoded as TIFF's LZW: codes most significant bit first, 9 to 12 bits, one bit wider once
// the next free code exceeds the widest code of the width (the decoder, a code behind, widens a code
// early), ended by the end code.
std::vector<std::uint8_t> encodeLzw(const std::vector<std::uint8_t> &bytes, Lzw options = {})
{
    std::vector<std::uint8_t> out;
    std::uint64_t bits = 0;
    int have = 0, width = 9;
    auto put = [&](unsigned code) {
        bits = bits << width | code;
        for (have += width; have >= 8; have -= 8)
            out.push_back(std::uint8_t(bits >> (have - 8)));
    };
    std::map<std::pair<unsigned, unsigned>, unsigned> table;
    unsigned next = 258;
    int codesWhenFull = 0;
    if (options.clearFirst)
        put(256);
    int string = -1;
    for (std::uint8_t byte : bytes) {
        if (string < 0) {
            string = byte;
            continue;
        }
        const auto found = table.find({unsigned(string), byte});
        if (found != table.end()) {
            string = int(found->second);
            continue;
        }
        put(unsigned(string));
        if (next < 4096) {
            table[{unsigned(string), byte}] = next++;
            if (next > (1u << width) - 1 && width < 12)
                ++width;
        } else {
            ++codesWhenFull;
        }
        if ((options.codesWhenFull < 0 && next == 4094) || (next == 4096 && codesWhenFull == options.codesWhenFull)) {
            codesWhenFull = 0;
            put(256);
            table.clear();
            next = 258;
            width = 9;
        }
        string = byte;
    }
    if (string >= 0)
        put(unsigned(string));
    put(257);
    if (have > 0)
        out.push_back(std::uint8_t(bits << (8 - have)));
    return out;
}

// Bytes whose strings stay short (the table fills fast), with long runs here and there.
std::vector<std::uint8_t> grainy(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t h = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        h = h * 1103515245u + 12345u;
        bytes[i] = (i / 5000) % 4 == 3 ? std::uint8_t(7) : std::uint8_t(h >> 20);
    }
    return bytes;
}

// A descriptor holding `stream` (in memory: the codec reads it as it reads a file).
int fileOf(const std::vector<std::uint8_t> &stream)
{
    const int fd = ::memfd_create("strip", MFD_CLOEXEC);
    if (fd >= 0 && ::write(fd, stream.data(), stream.size()) != ssize_t(stream.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Decoded {
    std::vector<std::uint8_t> bytes;
    bool ok = false;
    TiffStripCodec::Fault fault = TiffStripCodec::Fault::None;
};

// The first `count` bytes of `stream` decoded `step` bytes a call.
Decoded decode(TiffStripCodec::Method method, const std::vector<std::uint8_t> &stream, std::size_t count,
               std::size_t step)
{
    Decoded d;
    const int fd = fileOf(stream);
    if (fd < 0)
        return d;
    TiffStripCodec codec(fd, method);
    codec.begin(0, stream.size());
    d.bytes.resize(count);
    d.ok = true;
    for (std::size_t at = 0; at < count && d.ok; at += step) {
        const std::size_t n = std::min(step, count - at);
        d.ok = codec.decode(d.bytes.data() + at, n);
        if (!d.ok) {
            d.fault = codec.fault();
            d.bytes.resize(at + codec.decoded());
        }
    }
    ::close(fd);
    return d;
}

// libtiff's decoding of `stream` as the one LZW strip of a grey picture `count` bytes wide.
std::vector<std::uint8_t> libtiffDecodes(const std::vector<std::uint8_t> &stream, std::size_t count)
{
    char path[] = "/tmp/strip-codec-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    ::close(fd);
    std::vector<std::uint8_t> out;
    if (TIFF *tiff = TIFFOpen(path, "w")) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(count));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
        TIFFWriteRawStrip(tiff, 0, const_cast<std::uint8_t *>(stream.data()), tmsize_t(stream.size()));
        TIFFClose(tiff);
    }
    TIFFSetErrorHandler(nullptr);
    if (TIFF *tiff = TIFFOpen(path, "r")) {
        out.resize(count);
        if (TIFFReadEncodedStrip(tiff, 0, out.data(), tmsize_t(count)) != tmsize_t(count))
            out.clear();
        TIFFClose(tiff);
    }
    ::unlink(path);
    return out;
}

} // namespace

TEST(TiffStripCodec, LzwStreamsGiveTheirBytesAsLibtiffDecodesThem)
{
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        Lzw options;
    };
    std::vector<std::uint8_t> runs(70000);
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i] = std::uint8_t(i / 3000);
    const Case cases[] = {
        {"the table cleared as it fills", grainy(60000), {true, -1}},
        {"the table full, 1000 codes at 12 bits before a clear", grainy(60000), {true, 1000}},
        {"the table full, 1024 codes at 12 bits before a clear (all it holds)", grainy(60000), {true, 1024}},
        {"the first code not a clear", grainy(3000), {false, -1}},
        {"long strings (runs)", runs, {true, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> stream = encodeLzw(c.bytes, c.options);
        if (c.options.clearFirst) {
            const std::vector<std::uint8_t> reference = libtiffDecodes(stream, c.bytes.size());
            EXPECT_TRUE(reference == c.bytes) << "libtiff decodes the stream made here";
        }
        // Decoded whole, and in calls that cut strings (a prime number of bytes).
        for (std::size_t step : {c.bytes.size(), std::size_t(977), std::size_t(1)}) {
            const Decoded d = decode(TiffStripCodec::Method::Lzw, stream, c.bytes.size(), step);
            ASSERT_TRUE(d.ok) << step;
            EXPECT_TRUE(d.bytes == c.bytes) << step;
        }
    }
}

TEST(TiffStripCodec, DataEndingEarlyOrDamagedIsToldSo)
{
    const std::vector<std::uint8_t> bytes = grainy(20000);
    const std::vector<std::uint8_t> stream = encodeLzw(bytes);
    std::vector<std::uint8_t> beyond = stream;
    beyond[40] = 0xff; // codes beyond the table
    beyond[41] = 0xff;
    // The table full for one code more than libtiff's spare entries hold.
    const std::vector<std::uint8_t> overfull = encodeLzw(grainy(60000), {true, 1025});
    ASSERT_TRUE(libtiffDecodes(overfull, 60000).empty()) << "libtiff refuses it too";
    struct Case {
        const char *name;
        TiffStripCodec::Method method;
        std::vector<std::uint8_t> stream;
        std::size_t asked;
        TiffStripCodec::Fault fault;
    };
    const Case cases[] = {
        {"LZW asked for more than it holds", TiffStripCodec::Method::Lzw, stream, bytes.size() + 1,
         TiffStripCodec::Fault::Short},
        {"LZW cut in half", TiffStripCodec::Method::Lzw,
         std::vector<std::uint8_t>(stream.begin(), stream.begin() + long(stream.size() / 2)), bytes.size(),
         TiffStripCodec::Fault::Short},
        {"LZW code beyond the table", TiffStripCodec::Method::Lzw, beyond, bytes.size(), TiffStripCodec::Fault::Damaged},
        {"LZW full beyond the spare entries", TiffStripCodec::Method::Lzw, overfull, 60000,
         TiffStripCodec::Fault::Damaged},
        {"Deflate of bytes that are not", TiffStripCodec::Method::Deflate, bytes, 100, TiffStripCodec::Fault::Damaged},
        {"uncompressed, short", TiffStripCodec::Method::None, bytes, bytes.size() + 10, TiffStripCodec::Fault::Short},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.method, c.stream, c.asked, c.asked);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(int(d.fault), int(c.fault));
    }
}

TEST(TiffStripCodec, TellsTheOldLzwKindApart)
{
    // The new kind starts with the clear code, most significant bit first: 1000 0000 0...
    const std::vector<std::uint8_t> stream = encodeLzw({1, 2, 3});
    EXPECT_FALSE(TiffStripCodec::isOldLzw(stream[0], stream[1]));
    // The old kind, least significant bit first: the clear code's low eight bits, then its ninth.
    EXPECT_TRUE(TiffStripCodec::isOldLzw(0x00, 0x01));
}
