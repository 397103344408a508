#pragma once
// JPEG files that do not end where their image does, as phones, cameras and interrupted copies
// leave them: followed by a video (a motion photo) or by a maker's trailer, lengthened by a hole of
// gigabytes, cut short, without their end-of-image marker (a picture whole all the same), and a
// progressive one cut short. One
// table of cases, each made from the bytes of a whole JPEG, for the tests of the decoders, of the
// import tool and of the programs' reader, and for the import benchmarks. Header only.
#include "RgbJpeg.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace jpegendings {

// Where a case's file ends.
enum class Ending {
    Whole,           // with its end-of-image marker, and what follows it
    CutAtTwoThirds,  // within its picture data
    WithoutEndMarker // all but the end-of-image marker's two bytes: the picture whole
};

struct Case {
    const char *name;          // a file name
    bool progressive;          // made from the progressive JPEG, else from the plain one
    Ending ending;
    std::size_t trailerBytes;  // trailer() bytes written after the JPEG
    std::uint64_t sparseLength; // the file lengthened by a hole to this many bytes, when not 0
    bool imported() const { return ending != Ending::CutAtTwoThirds; }
};

inline const std::vector<Case> &cases()
{
    static const std::vector<Case> all{
        {"motion.jpg", false, Ending::Whole, 1300 * 1024, 0},
        {"maker.jpg", false, Ending::Whole, 64 * 1024, 0},
        {"hole.jpg", false, Ending::Whole, 0, std::uint64_t(4) << 30},
        {"cut.jpg", false, Ending::CutAtTwoThirds, 0, 0},
        {"no-end.jpg", false, Ending::WithoutEndMarker, 0, 0},
        {"cut-progressive.jpg", true, Ending::CutAtTwoThirds, 0, 0},
    };
    return all;
}

inline const Case *find(const std::string &name)
{
    for (const Case &c : cases())
        if (name == c.name)
            return &c;
    return nullptr;
}

// Bytes that look like what phones and cameras put after a JPEG: a video's boxes, markers and
// noise (FF D8 and FF D9 among them).
inline std::vector<std::uint8_t> trailer(std::size_t length)
{
    std::vector<std::uint8_t> bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0xFF, 0xD8, 0xFF, 0xD9};
    std::uint32_t state = 12345;
    while (bytes.size() < length) {
        state = state * 1103515245 + 12345;
        bytes.push_back(std::uint8_t(state >> 16));
    }
    return bytes;
}

// A progressive 640 x 480 JPEG of patterned noise (about 400 KB).
inline std::vector<std::uint8_t> progressiveJpeg()
{
    rgbjpeg::Layout progressive;
    progressive.progressive = true;
    return rgbjpeg::encode(640, 480, progressive, [](JSAMPLE *row, int y) {
        for (int x = 0; x < 640 * 3; ++x)
            row[x] = JSAMPLE((x * 7 + y * 13) ^ (x * y));
    });
}

// The bytes of case `c` made from the whole JPEG `plain` (or `progressive`), before any hole.
inline std::vector<std::uint8_t> bytes(const Case &c, const std::vector<std::uint8_t> &plain,
                                       const std::vector<std::uint8_t> &progressive)
{
    std::vector<std::uint8_t> out = c.progressive ? progressive : plain;
    if (c.ending == Ending::CutAtTwoThirds)
        out.resize(out.size() * 2 / 3);
    else if (c.ending == Ending::WithoutEndMarker)
        out.resize(out.size() >= 2 ? out.size() - 2 : 0);
    const std::vector<std::uint8_t> after = trailer(c.trailerBytes);
    if (c.trailerBytes)
        out.insert(out.end(), after.begin(), after.end());
    return out;
}

inline std::vector<std::uint8_t> readFile(const std::string &path)
{
    std::vector<std::uint8_t> bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Writes case `c` at `path` (in the caller's own folder: a hole makes a file of gigabytes that
// takes no room on the disk).
inline bool write(const std::string &path, const Case &c, const std::vector<std::uint8_t> &plain,
                  const std::vector<std::uint8_t> &progressive)
{
    const std::vector<std::uint8_t> data = bytes(c, plain, progressive);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !written)
        return false;
    return !c.sparseLength || ::truncate(path.c_str(), off_t(c.sparseLength)) == 0;
}

} // namespace jpegendings
