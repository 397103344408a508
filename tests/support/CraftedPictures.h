#pragma once
// Small files that claim large or damaged pictures, made in a test's own folder: a few kilobytes to
// a megabyte each (a hole in a file is left sparse), whatever the picture they declare. JPEG files
// are written through the JPEG library, then relabelled, cut or repeated. TIFF files are written
// with libtiff (their strips given as raw bytes); PNG files chunk by chunk; GIF files by GifFiles.h;
// WebP and BMP files byte by byte. Compressed data is a zlib stream of zero
// bytes built by hand (one literal, then copies of 258 bytes at two bits each), so a picture of
// gigabytes is made in milliseconds.
#include "GifFiles.h"
#include "RgbJpeg.h"
#include "TestPath.h"


#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>
#include <unistd.h>

namespace crafted {

// A zlib stream that inflates to `count` zero bytes, with a dynamic Huffman code in which a copy of
// the 258 bytes before (length code 285, distance 1) takes two bits.
inline std::vector<std::uint8_t> zlibZeros(std::uint64_t count)
{
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::uint32_t bits = 0;
    int have = 0;
    auto put = [&](std::uint32_t value, int n) { // least significant bit first
        bits |= value << have;
        have += n;
        while (have >= 8) {
            out.push_back(std::uint8_t(bits));
            bits >>= 8;
            have -= 8;
        }
    };
    auto code = [&](std::uint32_t value, int n) { // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i)
            put((value >> i) & 1, 1);
    };
    put(1, 1);   // the last block
    put(2, 2);   // dynamic codes
    put(29, 5);  // 286 literal and length codes
    put(0, 5);   // one distance code
    put(14, 4);  // 18 code length codes, in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    const int lengthOfCodeLength[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (int n : lengthOfCodeLength)
        put(std::uint32_t(n), 3);
    // Code lengths: 18 is "0", 1 is "10", 2 is "11". Literal 0 and end 256 take 2 bits, length 285
    // takes 1, the one distance 1: lengths 2, 0 x 255, 2, 0 x 28, 1, then 1 for the distance.
    auto length1 = [&] { code(2, 2); };
    auto length2 = [&] { code(3, 2); };
    auto zeros = [&](int n) { code(0, 1); put(std::uint32_t(n - 11), 7); };
    length2();
    zeros(138);
    zeros(117);
    length2();
    zeros(28);
    length1();
    length1();
    // Canonical codes: 285 is "0", literal 0 "10", end "11"; the distance "0".
    std::uint64_t left = count;
    if (left > 0) {
        code(2, 2);
        --left;
    }
    for (; left >= 258; left -= 258)
        code(0, 2);
    for (; left > 0; --left)
        code(2, 2);
    code(3, 2);
    if (have > 0)
        put(0, 8 - have);
    const std::uint32_t adler = std::uint32_t(count % 65521) << 16 | 1; // of zero bytes
    for (int shift : {24, 16, 8, 0})
        out.push_back(std::uint8_t(adler >> shift));
    return out;
}

// A TIFF of `width` x `height` whose strips (of `rowsPerStrip` rows) are given raw by `strip(i)`.
inline bool writeTiff(const testpath::Path &path, std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip,
                      const std::function<void(TIFF *)> &tags,
                      const std::function<std::vector<std::uint8_t>(std::uint32_t strip)> &strip)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tags(tiff);
    bool ok = true;
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    for (std::uint32_t i = 0; i < strips && ok; ++i) {
        std::vector<std::uint8_t> bytes = strip(i);
        ok = TIFFWriteRawStrip(tiff, i, bytes.data(), tmsize_t(bytes.size())) == tmsize_t(bytes.size());
    }
    TIFFClose(tiff);
    return ok;
}

// Deflate-compressed 8-bit samples, `samples` a pixel (1 grey, 3 RGB), every strip black.
inline bool writeBlackTiff(const testpath::Path &path, std::uint32_t width, std::uint32_t height, int samples,
                           std::uint32_t rowsPerStrip, std::uint64_t zerosPerStrip = 0)
{
    auto tags = [samples](TIFF *tiff) {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    };
    const std::uint64_t full = std::uint64_t(width) * std::uint64_t(samples) * rowsPerStrip;
    const std::vector<std::uint8_t> bytes = zlibZeros(zerosPerStrip ? zerosPerStrip : full);
    return writeTiff(path, width, height, rowsPerStrip, tags, [&](std::uint32_t) { return bytes; });
}

// A 64 x 400 grey TIFF of one-row strips whose strip 200 is not a zlib stream.
inline bool writeTiffDamagedAtStrip200(const testpath::Path &path)
{
    auto tags = [](TIFF *tiff) {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    };
    const std::vector<std::uint8_t> good = zlibZeros(64);
    return writeTiff(path, 64, 400, 1, tags, [&](std::uint32_t i) {
        return i == 200 ? std::vector<std::uint8_t>(good.size(), 0x5a) : good;
    });
}

// A 16 x 16 JPEG of `layout` whose frame header (baseline or progressive) is relabelled `side` x
// `side`: its header claims the picture, its data ends after the first few blocks.
inline std::vector<std::uint8_t> relabelledJpeg(std::uint32_t side, const rgbjpeg::Layout &layout = {})
{
    std::vector<std::uint8_t> jpeg = rgbjpeg::encode(16, 16, layout, [](JSAMPLE *row, int y) {
        for (int x = 0; x < 48; ++x)
            row[x] = JSAMPLE(90 + (x * 5 + y * 3) % 40);
    });
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) { // the frame: height and width
            for (std::size_t at : {i + 5, i + 7}) {
                jpeg[at] = std::uint8_t(side >> 8);
                jpeg[at + 1] = std::uint8_t(side);
            }
            break;
        }
    }
    return jpeg;
}

// A JPEG-compressed TIFF whose one strip is a 16 x 16 JPEG relabelled `side` x `side`.
inline bool writeJpegInTiff(const testpath::Path &path, std::uint32_t side)
{
    const std::vector<std::uint8_t> jpeg = relabelledJpeg(side);
    auto tags = [](TIFF *tiff) {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    };
    return writeTiff(path, side, side, side, tags, [&](std::uint32_t) { return jpeg; });
}

// PNG chunks written by hand: the length, the type, the data, the CRC of type and data.
inline std::uint32_t crc32(const std::uint8_t *bytes, std::size_t count, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void putBigEndian(std::string &out, std::uint32_t value)
{
    for (int shift : {24, 16, 8, 0})
        out.push_back(char(value >> shift));
}

// A chunk whose length field says `declared` (its data's length when 0).
inline void putChunk(std::string &out, const char type[4], const std::string &data, std::uint32_t declared = 0)
{
    putBigEndian(out, declared ? declared : std::uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    putBigEndian(out, crc32(reinterpret_cast<const std::uint8_t *>(typed.data()), typed.size()));
}

inline std::string pngHeader(std::uint32_t width, std::uint32_t height, int depth, int colourType, bool interlaced)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    putBigEndian(ihdr, width);
    putBigEndian(ihdr, height);
    ihdr += {char(depth), char(colourType), 0, 0, char(interlaced ? 1 : 0)};
    putChunk(out, "IHDR", ihdr);
    return out;
}

inline bool save(const testpath::Path &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline bool save(const testpath::Path &path, const std::vector<std::uint8_t> &bytes)
{
    return save(path, std::string(bytes.begin(), bytes.end()));
}

// A relabelled JPEG (relabelledJpeg) lengthened by a hole to `length` bytes: a sparse file.
inline bool writeJpegBeforeHole(const testpath::Path &path, std::uint32_t side, std::uint64_t length)
{
    return save(path, relabelledJpeg(side)) && ::truncate(path.c_str(), off_t(length)) == 0;
}

// A flat grey progressive `side` x `side` JPEG whose last scan (a refinement of every AC
// coefficient) is repeated until the file has `scans` scans: each repetition is an inconsistent
// progression, which the JPEG library repairs by ignoring it, after a pass over every block.
inline bool writeJpegOfManyScans(const testpath::Path &path, int side, int scans)
{
    rgbjpeg::Layout layout;
    layout.grey = true;
    layout.progressive = true;
    std::vector<std::uint8_t> jpeg = rgbjpeg::encode(side, side, layout, [side](JSAMPLE *row, int) {
        std::memset(row, 120, std::size_t(side) * 3);
    });
    int have = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) {
            ++have;
            last = i;
        }
    }
    if (have == 0 || jpeg.size() < 2 || jpeg[jpeg.size() - 1] != 0xd9)
        return false;
    const std::vector<std::uint8_t> scan(jpeg.begin() + std::ptrdiff_t(last), jpeg.end() - 2);
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end() - 2);
    for (int i = have; i < scans; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xff);
    out.push_back(0xd9);
    return save(path, out);
}

// A photo-like `width` x `height` JPEG cut in half, with its end-of-image marker put back after the
// cut: it ends where a JPEG ends, but its data runs out halfway down the picture.
inline bool writeJpegCutWithEndMarker(const testpath::Path &path, int width, int height)
{
    std::vector<std::uint8_t> jpeg = rgbjpeg::encode(width, height, {}, [width](JSAMPLE *row, int y) {
        for (int x = 0; x < width * 3; ++x)
            row[x] = JSAMPLE((x * 7 + y * 13) ^ (x * y >> 3));
    });
    jpeg.resize(jpeg.size() / 2);
    jpeg.push_back(0xff);
    jpeg.push_back(0xd9);
    return save(path, jpeg);
}

// A 64 x 64 grey PNG whose text chunk declares 2 GB and which ends 8 KB later.
inline bool writePngWithHugeText(const testpath::Path &path)
{
    std::string out = pngHeader(64, 64, 8, 0, false);
    putBigEndian(out, 0x7fffffffu);
    out += "tEXt";
    out += "Comment";
    out.append(8192, 'x');
    return save(path, out);
}

// A black 1-bit grey PNG of `side` x `side`, interlaced: each of the seven passes' rows is a filter
// byte and the pass's pixels, all zero.
inline bool writeInterlacedBlackPng(const testpath::Path &path, std::uint32_t side)
{
    static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}}; // x, y
    static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    std::uint64_t bytes = 0;
    for (int p = 0; p < 7; ++p) {
        const std::uint64_t w = side > std::uint32_t(start[p][0]) ? (side - start[p][0] + step[p][0] - 1) / step[p][0] : 0;
        const std::uint64_t h = side > std::uint32_t(start[p][1]) ? (side - start[p][1] + step[p][1] - 1) / step[p][1] : 0;
        if (w > 0 && h > 0)
            bytes += h * (1 + (w + 7) / 8);
    }
    std::string out = pngHeader(side, side, 1, 0, true);
    const std::vector<std::uint8_t> data = zlibZeros(bytes);
    putChunk(out, "IDAT", std::string(data.begin(), data.end()));
    putChunk(out, "IEND", "");
    return save(path, out);
}

// A TIFF of `width` x `height` in one Deflate strip of zero bytes for each of `planes` planes (1:
// the samples side by side), with `tags` for the rest.
inline bool writeZeroStrips(const testpath::Path &path, std::uint32_t width, std::uint32_t height, int planes, int bits,
                            int samples, const std::function<void(TIFF *)> &tags)
{
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planes > 1 ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    tags(tiff);
    const std::vector<std::uint8_t> bytes =
        zlibZeros(std::uint64_t(width) * height * std::uint64_t(samples / planes) * std::uint64_t(bits / 8));
    bool ok = true;
    for (int i = 0; i < planes && ok; ++i)
        ok = TIFFWriteRawStrip(tiff, std::uint32_t(i), const_cast<std::uint8_t *>(bytes.data()),
                               tmsize_t(bytes.size())) == tmsize_t(bytes.size());
    TIFFClose(tiff);
    return ok;
}

// A 600 x 400 grey PNG with a text chunk of `textBytes` before its (black) picture.
inline bool writePngWithText(const testpath::Path &path, std::size_t textBytes)
{
    std::string out = pngHeader(600, 400, 8, 0, false);
    putChunk(out, "tEXt", "Comment" + std::string(1, '\0') + std::string(textBytes, 'x'));
    const std::vector<std::uint8_t> data = zlibZeros(400 * 601);
    putChunk(out, "IDAT", std::string(data.begin(), data.end()));
    putChunk(out, "IEND", "");
    return save(path, out);
}

// An 8192 x 8192 black GIF whose first frame is to be restored after it is shown (the toolkit's
// reader keeps a second full picture for that), as an encoder that does not clear its full table
// writes it: some 25 KB.
inline bool writeRestoredGif(const testpath::Path &path)
{
    giffiles::Gif gif;
    gif.width = gif.height = 8192;
    gif.colours = {0x000000, 0xffffff};
    gif.clearWhenFull = false;
    gif.frames = {giffiles::flatFrame(8192, 8192)};
    gif.frames[0].disposal = 3;
    return save(path, giffiles::bytes(gif));
}

// A 64 x 64 GIF cut within its first frame's data.
inline bool writeCutGif(const testpath::Path &path)
{
    giffiles::Gif gif;
    gif.width = gif.height = 64;
    gif.colours = {0x000000, 0xffffff};
    giffiles::Frame frame = giffiles::flatFrame(64, 64);
    for (std::size_t i = 0; i < frame.indexes.size(); i += 3)
        frame.indexes[i] = 1; // not one colour: data of some length
    gif.frames = {frame};
    const std::string bytes = giffiles::bytes(gif);
    return save(path, bytes.substr(0, bytes.size() - 40));
}

// A lossless WebP of `width` x `height` of one opaque colour (0xRRGGBB): each of its five prefix
// codes has one symbol, which takes no bits, so the file is 32 bytes whatever its size (at most
// 16384 a side).
inline bool writeFlatLosslessWebp(const testpath::Path &path, std::uint32_t width, std::uint32_t height, std::uint32_t rgb = 0)
{
    giffiles::LsbBits bits;
    auto put = [&](std::uint32_t value, int count) { bits.put(value, count); };
    put(0x2f, 8);
    put(width - 1, 14);
    put(height - 1, 14);
    put(0, 1); // no alpha
    put(0, 3); // version
    put(0, 1); // no transform
    put(0, 1); // no colour cache
    put(0, 1); // no meta prefix codes
    // Green, red, blue, alpha, distance: simple codes of one 8-bit symbol.
    for (std::uint32_t symbol : {(rgb >> 8) & 255, (rgb >> 16) & 255, rgb & 255, 255u, 0u}) {
        put(1, 1); // simple
        put(0, 1); // one symbol
        put(1, 1); // of 8 bits
        put(symbol, 8);
    }
    bits.flush();
    std::string &data = bits.out;
    if (data.size() % 2)
        data.push_back(0);
    std::string chunk = "VP8L";
    for (int shift : {0, 8, 16, 24})
        chunk.push_back(char((data.size() >> shift) & 255));
    chunk += data;
    std::string out = "RIFF";
    for (int shift : {0, 8, 16, 24})
        out.push_back(char(((chunk.size() + 4) >> shift) & 255));
    return save(path, out + "WEBP" + chunk);
}

// An 8-bit BMP of `width` x `height` compressed with run lengths whose data ends the picture at
// once: palette index 0 (black) everywhere, in some 1 KB.
inline bool writeRunLengthBmp(const testpath::Path &path, std::uint32_t width, std::uint32_t height)
{
    auto put32 = [](std::string &out, std::uint32_t v) {
        for (int shift : {0, 8, 16, 24})
            out.push_back(char((v >> shift) & 255));
    };
    const std::string data("\x00\x01", 2); // the end of the picture
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    std::string out = "BM";
    put32(out, offset + std::uint32_t(data.size()));
    put32(out, 0);
    put32(out, offset);
    for (std::uint32_t v : {40u, width, height})
        put32(out, v);
    out += std::string("\x01\x00\x08\x00", 4); // one plane, 8 bits
    for (std::uint32_t v : {1u, std::uint32_t(data.size()), 2835u, 2835u, 256u, 0u}) // RLE8, ..., colours
        put32(out, v);
    for (int i = 0; i < 256; ++i)
        put32(out, i == 0 ? 0 : 0x808080);
    return save(path, out + data);
}

// The pictures as a table: each is made into a folder and read; `reason` is part of the reason
// a reader gives for refusing it, or empty when it is decoded (to copies of `width` x `height`).
// `eitherWay`: refused with a reason or decoded, both sound (data that ends early).
struct Case {
    const char *name;
    const char *file;
    std::function<bool(const testpath::Path &path)> make;
    const char *reason;
    int width = 0, height = 0;
    bool eitherWay = false;
    int value = 0; // decoded: the blue of the copy's last row (0 black)
};

inline const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"1 x 20,000,000 TIFF", "tall.tif",
         [](const testpath::Path &p) { return writeBlackTiff(p, 1, 20'000'000, 1, 20'000'000); },
         "exceeds the longest side"},
        {"20,000,000 x 1 TIFF", "wide.tif",
         [](const testpath::Path &p) { return writeBlackTiff(p, 20'000'000, 1, 1, 1); }, "exceeds the longest side"},
        {"1 x 200,000,000 TIFF, one tiny strip", "taller.tif",
         [](const testpath::Path &p) { return writeBlackTiff(p, 1, 200'000'000, 1, 200'000'000, 1000); },
         "exceeds the longest side"},
        {"16384 x 16384 RGB TIFF in one Deflate strip", "one-strip.tif",
         [](const testpath::Path &p) { return writeBlackTiff(p, 16384, 16384, 3, 16384); }, "", 16384, 16384},
        {"JPEG-in-TIFF claiming 16384 x 16384", "jpeg-in.tif", [](const testpath::Path &p) { return writeJpegInTiff(p, 16384); },
         "", 16384, 16384, true},
        {"TIFF whose strip 200 is damaged", "damaged.tif", writeTiffDamagedAtStrip200, "Decoding error at scanline 200"},
        {"PNG whose text chunk declares 2 GB", "text.png", writePngWithHugeText, "the file is truncated"},
        {"PNG of 300,000 x 1", "wide.png",
         [](const testpath::Path &p) {
             std::string out = pngHeader(300'000, 1, 8, 0, false);
             const std::vector<std::uint8_t> row = zlibZeros(1 + 300'000);
             putChunk(out, "IDAT", std::string(row.begin(), row.end()));
             putChunk(out, "IEND", "");
             return save(p, out);
         },
         "exceeds the longest side"},
        {"interlaced 16384 x 16384 PNG", "interlaced.png",
         [](const testpath::Path &p) { return writeInterlacedBlackPng(p, 16384); }, "", 16384, 16384},
        {"progressive 4:4:4 JPEG claiming 16384 x 16384", "progressive-444.jpg",
         [](const testpath::Path &p) {
             rgbjpeg::Layout layout;
             layout.progressive = true;
             layout.lumaH = layout.lumaV = 1;
             return save(p, relabelledJpeg(16384, layout));
         },
         "MB to decode, more than the decode limit"},
        {"progressive 4:2:0 JPEG claiming 16384 x 16384", "progressive-420.jpg",
         [](const testpath::Path &p) {
             rgbjpeg::Layout layout;
             layout.progressive = true;
             return save(p, relabelledJpeg(16384, layout));
         },
         "MB to decode, more than the decode limit"},
        {"baseline JPEG claiming 16384 x 16384", "claims.jpg", [](const testpath::Path &p) { return save(p, relabelledJpeg(16384)); },
         "the JPEG data is damaged"},
        {"JPEG claiming 16384 x 16384 before a 1000 MB hole", "before-hole.jpg",
         [](const testpath::Path &p) { return writeJpegBeforeHole(p, 16384, std::uint64_t(1000) << 20); },
         "the JPEG data is damaged"},
        {"JPEG of 20,000 scans", "scans.jpg", [](const testpath::Path &p) { return writeJpegOfManyScans(p, 512, 20'000); },
         "Inconsistent progression sequence"},
        {"JPEG cut in half with its end marker put back", "cut-ended.jpg",
         [](const testpath::Path &p) { return writeJpegCutWithEndMarker(p, 320, 240); }, "the JPEG data is damaged"},
        // Ordinary layouts in one strip whose strip alone exceeds the policy's strip bytes, read
        // within its whole-decode bytes; a PNG whose text chunk exceeds the policy's chunk bytes.
        {"6000 x 4000 CMYK TIFF in one strip", "cmyk.tif",
         [](const testpath::Path &p) {
             return writeZeroStrips(p, 6000, 4000, 1, 8, 4, [](TIFF *tiff) {
                 TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED); // no ink: white
             });
         },
         "", 6000, 4000, false, 255},
        {"6000 x 4000 RGB TIFF in planes of one strip", "planes.tif",
         [](const testpath::Path &p) {
             return writeZeroStrips(p, 6000, 4000, 3, 8, 3,
                                    [](TIFF *tiff) { TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB); });
         },
         "", 6000, 4000},
        {"6000 x 4000 32-bit grey TIFF in one strip", "grey32.tif",
         [](const testpath::Path &p) {
             return writeZeroStrips(p, 6000, 4000, 1, 32, 1,
                                    [](TIFF *tiff) { TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK); });
         },
         "", 6000, 4000},
        {"600 x 400 PNG with a text chunk of 20 MB", "text-20mb.png",
         [](const testpath::Path &p) { return writePngWithText(p, std::size_t(20) << 20); }, "", 600, 400},
        // Larger than a whole decode may take at four bytes a pixel: read a row at a time.
        {"8200 x 8200 RGB PNG", "rgb.png",
         [](const testpath::Path &p) {
             std::string out = pngHeader(8200, 8200, 8, 2, false);
             const std::vector<std::uint8_t> rows = zlibZeros(8200ull * (1 + 3 * 8200));
             putChunk(out, "IDAT", std::string(rows.begin(), rows.end()));
             putChunk(out, "IEND", "");
             return save(p, out);
         },
         "", 8200, 8200},
        {"8192 x 8192 GIF whose frame is restored after it is shown", "restored.gif", writeRestoredGif, "", 8192, 8192},
        {"GIF cut within its frame", "cut.gif", writeCutGif, "the file is truncated"},
        // libwebp decodes a lossless picture whole before the reader's copy: 512 MB in all.
        {"8192 x 8192 lossless WebP", "lossless.webp",
         [](const testpath::Path &p) { return writeFlatLosslessWebp(p, 8192, 8192); }, "is too large to decode whole"},
        {"2048 x 2048 lossless WebP", "lossless-2048.webp",
         [](const testpath::Path &p) { return writeFlatLosslessWebp(p, 2048, 2048); }, "", 2048, 2048},
        {"8192 x 8192 BMP of 8-bit run lengths", "runs.bmp",
         [](const testpath::Path &p) { return writeRunLengthBmp(p, 8192, 8192); }, "", 8192, 8192},
    };
    return all;
}

} // namespace crafted
