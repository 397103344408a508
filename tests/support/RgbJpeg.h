#pragma once
// JPEG files written straight through the JPEG library, for fixtures whose layout matters: the
// luma's sampling against the chroma (4:4:4, 4:2:2, 4:2:0), restart markers, progressive scans and
// an EXIF orientation, which Qt's writer does not let a caller choose. Rows are asked for one at a
// time, top to bottom, so a large picture is never held whole (only its compressed bytes). Without
// the GUI toolkit, for the image core's tests too.
#include "TestPath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace rgbjpeg {

struct Layout {
    int quality = 92;
    int lumaH = 2, lumaV = 2; // the luma's sampling against the chroma's: 2 x 2 is 4:2:0
    bool grey = false;        // one component instead of YCbCr
    int restartRows = 0;
    int restartMcus = 0;      // a restart interval in MCUs, when restartRows is 0
    bool progressive = false;
    int orientation = 1; // written as EXIF when not 1
    // A JPEG written into the EXIF segment as its thumbnail, as cameras do; none when empty
    std::vector<std::uint8_t> thumbnail;
    // A colour profile written as APP2 "ICC_PROFILE" markers of at most `iccChunkBytes` bytes each,
    // the last first when `iccReversed`; none when empty
    std::vector<std::uint8_t> iccProfile;
    std::size_t iccChunkBytes = 65519;
    bool iccReversed = false;
    bool cmyk = false; // four samples a pixel, stored as given with Adobe's marker (inverted inks)
};

// The colour profile of `layout` written into `info` as its APP2 markers.
inline void writeIccProfile(jpeg_compress_struct &info, const Layout &layout)
{
    const std::size_t size = layout.iccProfile.size(), piece = layout.iccChunkBytes;
    const std::size_t count = (size + piece - 1) / piece;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t i = layout.iccReversed ? count - 1 - n : n;
        std::vector<std::uint8_t> marker{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                                         std::uint8_t(i + 1), std::uint8_t(count)};
        const auto from = layout.iccProfile.begin() + std::ptrdiff_t(i * piece);
        marker.insert(marker.end(), from, from + std::ptrdiff_t(std::min(piece, size - i * piece)));
        jpeg_write_marker(&info, JPEG_APP0 + 2, marker.data(), unsigned(marker.size()));
    }
}

// The bytes of a `width` x `height` RGB JPEG whose rows `fillRow(row, y)` fills (3 samples a
// pixel, or 4 inks for a CMYK layout).
inline std::vector<std::uint8_t> encode(int width, int height, const Layout &layout,
                                        const std::function<void(JSAMPLE *row, int y)> &fillRow)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *bytes = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &bytes, &length);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = layout.cmyk ? 4 : 3;
    info.in_color_space = layout.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, layout.quality, TRUE);
    if (layout.grey) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    } else if (!layout.cmyk) {
        info.comp_info[0].h_samp_factor = layout.lumaH;
        info.comp_info[0].v_samp_factor = layout.lumaV;
    }
    info.restart_in_rows = layout.restartRows;
    if (layout.restartMcus)
        info.restart_interval = unsigned(layout.restartMcus);
    if (layout.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (layout.orientation != 1 || !layout.thumbnail.empty()) {
        // "Exif\0\0", a little-endian TIFF header and IFD0 with one entry, the orientation (SHORT);
        // with a thumbnail, IFD1 after it with the thumbnail's offset and length, then its bytes.
        std::vector<std::uint8_t> exif{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                       0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(layout.orientation), 0, 0, 0,
                                       0, 0, 0, 0};
        const std::size_t maxThumbnail = 0xffff - 2 - 64;
        if (!layout.thumbnail.empty() && layout.thumbnail.size() <= maxThumbnail) {
            auto put32 = [&](std::size_t at, std::uint32_t v) {
                for (int i = 0; i < 4; ++i)
                    exif[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
            };
            const std::uint32_t ifd1 = 26; // from the TIFF header, just after IFD0
            const std::uint32_t data = ifd1 + 2 + 2 * 12 + 4;
            put32(6 + 22, ifd1); // IFD0's link to the next IFD
            const std::uint8_t entries[] = {2, 0,
                                            0x01, 0x02, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // JPEGInterchangeFormat
                                            0x02, 0x02, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // ...Length
                                            0, 0, 0, 0};
            exif.insert(exif.end(), std::begin(entries), std::end(entries));
            put32(6 + ifd1 + 2 + 8, data);
            put32(6 + ifd1 + 2 + 12 + 8, std::uint32_t(layout.thumbnail.size()));
            exif.insert(exif.end(), layout.thumbnail.begin(), layout.thumbnail.end());
        }
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    writeIccProfile(info, layout);
    std::vector<JSAMPLE> row(std::size_t(width) * std::size_t(info.input_components));
    for (int y = 0; y < height; ++y) {
        fillRow(row.data(), y);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> file(bytes, bytes + length);
    std::free(bytes);
    return file;
}

// The same JPEG written to `path`; false on failure.
inline bool write(const testpath::Path &path, int width, int height, const Layout &layout,
                  const std::function<void(JSAMPLE *row, int y)> &fillRow)
{
    const std::vector<std::uint8_t> bytes = encode(width, height, layout, fillRow);
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

} // namespace rgbjpeg
