#pragma once
// GIF files written byte by byte for tests: a logical screen with its global colour table and
// frames, each with its place, colour indexes, optional transparent colour, disposal, interlacing
// and local colour table, its indexes packed by an LZW encoder (clearing its table when full, or
// going on with the full table as encoders may). A frame of one colour packs 4,000 pixels a code,
// so an 8192 x 8192 picture takes some 25 KB. Header only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace giffiles {

// Bits written least significant first, as GIF's codes and WebP's lossless streams take them.
struct LsbBits {
    std::string out;
    std::uint64_t bits = 0;
    int held = 0;
    void put(std::uint32_t value, int count)
    {
        bits |= std::uint64_t(value) << held;
        held += count;
        while (held >= 8) {
            out.push_back(char(bits & 255));
            bits >>= 8;
            held -= 8;
        }
    }
    // The last bits, the rest of their byte zero.
    void flush()
    {
        if (held > 0)
            put(0, 8 - held);
    }
};

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indexes; // width x height, row by row (in display order)
    int transparent = -1;              // the transparent colour's index, or none
    int disposal = 0;                  // what follows the frame: 1 keep, 2 background, 3 restore
    bool interlaced = false;
    std::vector<std::uint32_t> localColours; // 0xRRGGBB; empty: the global table
    int minimumCodeSize = 0;                 // 0: from the table's size (at least 2)
};

struct Gif {
    int width = 0, height = 0;
    std::vector<std::uint32_t> colours; // the global colour table (2, 4, ... 256 entries), or none
    int background = 0;
    std::vector<Frame> frames;
    bool clearWhenFull = true; // an encoder that does not clear goes on with the full table
};

// The LZW data of `indexes` (codes of `minimumSize` + 1 to 12 bits, least significant bit first)
// from a clear code to the end code.
inline std::string lzw(const std::vector<std::uint8_t> &indexes, int minimumSize, bool clearWhenFull = true)
{
    const int clear = 1 << minimumSize, end = clear + 1;
    LsbBits bits;
    auto put = [&](int code, int size) { bits.put(std::uint32_t(code), size); };
    // The table: the code of a string followed by a byte, 0 for none.
    std::vector<std::uint16_t> table(std::size_t(4096) * 256);
    int size = minimumSize + 1, next = end + 1;
    put(clear, size);
    int string = -1;
    for (std::uint8_t index : indexes) {
        if (string < 0) {
            string = index;
            continue;
        }
        const std::size_t key = std::size_t(string) * 256 + index;
        if (table[key] != 0) {
            string = table[key];
            continue;
        }
        put(string, size);
        // The decoder makes the entry one code later; its width grows when the next entry needs it.
        if (next == (1 << size) && size < 12)
            ++size;
        if (next < 4096)
            table[key] = std::uint16_t(next++);
        if (next == 4095 && clearWhenFull) {
            put(clear, size);
            std::fill(table.begin(), table.end(), 0);
            size = minimumSize + 1;
            next = end + 1;
        }
        string = index;
    }
    if (string >= 0) {
        put(string, size);
        if (next == (1 << size) && size < 12)
            ++size;
    }
    put(end, size);
    bits.flush();
    return bits.out;
}

inline void putWord(std::string &out, int value)
{
    out.push_back(char(value & 255));
    out.push_back(char((value >> 8) & 255));
}

// The size field of a colour table of `count` entries.
inline int tableBits(std::size_t count)
{
    int bits = 0;
    while ((std::size_t(2) << bits) < count)
        ++bits;
    return bits;
}

inline void putTable(std::string &out, const std::vector<std::uint32_t> &colours)
{
    const std::size_t entries = std::size_t(2) << tableBits(colours.size());
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t c = i < colours.size() ? colours[i] : 0;
        out.push_back(char((c >> 16) & 255));
        out.push_back(char((c >> 8) & 255));
        out.push_back(char(c & 255));
    }
}

// The frame's indexes in the order an interlaced frame stores its rows.
inline std::vector<std::uint8_t> storedOrder(const Frame &frame)
{
    if (!frame.interlaced)
        return frame.indexes;
    std::vector<std::uint8_t> out;
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < frame.height; y += step[pass])
            out.insert(out.end(), frame.indexes.begin() + std::ptrdiff_t(y) * frame.width,
                       frame.indexes.begin() + std::ptrdiff_t(y + 1) * frame.width);
    return out;
}

inline std::string bytes(const Gif &gif)
{
    std::string out = "GIF89a";
    putWord(out, gif.width);
    putWord(out, gif.height);
    out.push_back(char(gif.colours.empty() ? 0 : 0x80 | tableBits(gif.colours.size())));
    out.push_back(char(gif.background));
    out.push_back(0);
    if (!gif.colours.empty())
        putTable(out, gif.colours);
    for (const Frame &frame : gif.frames) {
        if (frame.transparent >= 0 || frame.disposal != 0) {
            out += "\x21\xf9\x04";
            out.push_back(char(frame.disposal << 2 | (frame.transparent >= 0 ? 1 : 0)));
            out += std::string("\0\0", 2);
            out.push_back(char(frame.transparent >= 0 ? frame.transparent : 0));
            out.push_back(0);
        }
        out.push_back(',');
        putWord(out, frame.left);
        putWord(out, frame.top);
        putWord(out, frame.width);
        putWord(out, frame.height);
        out.push_back(char((frame.localColours.empty() ? 0 : 0x80 | tableBits(frame.localColours.size())) |
                           (frame.interlaced ? 0x40 : 0)));
        if (!frame.localColours.empty())
            putTable(out, frame.localColours);
        const std::size_t colours = frame.localColours.empty() ? gif.colours.size() : frame.localColours.size();
        const int minimumSize = frame.minimumCodeSize ? frame.minimumCodeSize : std::max(2, tableBits(colours) + 1);
        out.push_back(char(minimumSize));
        const std::string data = lzw(storedOrder(frame), minimumSize, gif.clearWhenFull);
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::string block = data.substr(at, 255);
            out.push_back(char(block.size()));
            out += block;
        }
        out.push_back(0);
    }
    out.push_back(';');
    return out;
}

// A frame of `width` x `height` of one colour index.
inline Frame flatFrame(int width, int height, std::uint8_t index = 0)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.indexes.assign(std::size_t(width) * std::size_t(height), index);
    return frame;
}

} // namespace giffiles
