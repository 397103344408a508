#pragma once
// A PNG file decoded a row at a time with libpng straight into the Lanczos filter (LanczosRows),
// so a picture is reduced without ever being held whole: a 16000 x 16000 grey PNG of 250 KB costs
// the filter's few rows and the copy, not a gigabyte. Every kind of PNG is read: grey, palette,
// RGB, with or without alpha or a transparent colour, 1 to 16 bits a sample (16 bits are rounded
// to 8). Rows come out as RGB32, or as ARGB32_Premultiplied when the file has transparency.
//
// An interlaced file fills each row over seven passes, so its rows are final only at the end: it
// is decoded in bands of rows of at most the decode policy's band bytes, once per band, each band
// handed to the filter when its passes are done. Palette and grey rows of fewer than 8 bits are
// kept as the file stores them (a 1-bit picture takes a bit a pixel), and an interlaced picture
// that would need more than kMostBands bands is refused, so its cost stays within a few passes
// over the file.
//
// The header is checked against the decode policy (DecodeLimits.h) before anything the file asks
// for is allocated, and libpng's limits come from it: the longest side, the bytes of one chunk.
// Chunks the pixels do not need (text, EXIF data, unknown ones) are skipped as they are read,
// whatever their size: none is held, so none can be refused for its size. The colour profile
// (iCCP) is kept, within the policy's chunk bytes, for the picture's colours (ColourProfile.h).
// The file is read through the descriptor with readFileAt (its offset is not moved; it is not
// closed). Everything in the file is checked by libpng; a file that cannot be read gives a null
// result and the failure of its kind (damaged, cut short, a failing disk, refused by the policy).
// A decode checks decodingStopped() between chunks of rows. Used by one thread at a time.
#include "platform/imagecore/PictureReader.h"

#include <cstddef>
#include <string>

namespace vistrel {

class PngRowReader final : public PictureReader {
public:
    // The most bands an interlaced file is decoded in (each band a whole pass over the file): an
    // interlaced picture whose stored rows exceed this many of the policy's band bytes is refused.
    static constexpr int kMostBands = 8;

    // Reads the signature and the header of the PNG file open as `fd`. `bandBytes` (0: the
    // policy's band bytes) bounds the band of an interlaced file (smaller in tests, to see
    // several bands in a small file).
    explicit PngRowReader(int fd, std::size_t bandBytes = 0);
    ~PngRowReader() override;

    // Whether the file starts as a PNG file (its signature).
    static bool isPng(int fd);
    bool isInterlaced() const { return m_interlaced; }
    // Decodes the whole picture (PictureReader::read).
    Picture32 read(int targetWidth, int targetHeight, int threads = 1) override;

private:
    struct Decoder;
    int m_fd;
    std::size_t m_bandBytes;
    bool m_interlaced = false;
};

} // namespace vistrel
