#pragma once
// The first picture of a GIF file decoded a row at a time straight into the Lanczos filter
// (LanczosRows), as PngRowReader does for PNG: an 8192 x 8192 GIF of 46 KB costs the filter's few
// rows and the copy, not the 256 MB of the picture held whole (the toolkit's reader holds it whole,
// and a second time for a frame to be restored after it is shown). An interlaced frame stores its
// rows in four passes, so its colour indexes are kept whole (a byte a pixel, within the decode
// policy's whole-decode bytes) and handed to the filter in order at the end.
//
// The picture is the file's logical screen: the first frame at its place, clipped to the screen,
// over the background (transparent when the frame has a transparent colour, else the global colour
// table's background colour, else black), as the toolkit's reader shows it; a frame with no colour
// table at all (neither its own nor a global one) shows its indexes as grey levels. Later frames of an
// animation are not read. Rows come out as the filter's B, G, R, A bytes, alpha premultiplied
// (RGB32 without a transparent colour, else ARGB32_Premultiplied).
//
// The header and the blocks before the first frame are read when the reader is made; the size is
// checked against the decode policy (DecodeLimits.h) before anything the file asks for is
// allocated. A file that ends within its first frame is refused as truncated, and one whose picture
// data ends (or breaks the LZW code's rules) before the frame's last row is refused too, never shown
// torn. The file is read through the descriptor with pread (its offset is not moved; it is not
// closed). A decode checks decodingStopped() between chunks of rows. Uses nothing of the GUI
// toolkit. Used by one thread at a time.
#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/PictureReader.h"

#include <cstdint>
#include <string>

namespace vistrel {

class GifRowReader final : public PictureReader {
public:
    // Reads the header of the GIF file open as `fd` and the blocks up to its first frame's pixels.
    explicit GifRowReader(int fd);

    // Whether the file starts as a GIF file ("GIF87a" or "GIF89a").
    static bool isGif(int fd);
    // Premultiplied pixels with transparency when the frame has a transparent colour.
    bool hasAlpha() const override { return m_transparent >= 0; }
    // Decodes the first frame (PictureReader::read).
    Picture32 read(int targetWidth, int targetHeight, int threads = 1) override;
    // The part of the first frame on the screen, which read() paints (in screen pixels); empty when
    // the frame lies beyond the screen's edges.
    struct Area {
        int left = 0, top = 0, width = 0, height = 0;
    };
    Area frameOnScreen() const { return {m_left, m_top, m_visibleWidth, m_visibleHeight}; }

private:
    struct Source;
    struct Lzw;
    void fail(DecodeFailure::Kind kind, std::string reason);
    void failReading(const Source &source);
    // One row of the frame's colour indexes (its visible part) as the filter's pixels into `row`,
    // which holds the background already.
    void paintRow(const std::uint8_t *indexes, std::uint8_t *row) const;

    int m_fd;
    // The first frame: its place, size, the part of it on the screen, and where its data starts.
    int m_left = 0, m_top = 0, m_frameWidth = 0, m_frameHeight = 0;
    int m_visibleWidth = 0, m_visibleHeight = 0;
    bool m_interlaced = false;
    int m_minimumCodeSize = 0;
    std::uint64_t m_dataOffset = 0; // the first sub-block of the frame's data
    int m_transparent = -1;
    // The frame's colours as the filter's premultiplied pixels (the transparent one zero), and the
    // background's.
    std::uint32_t m_palette[256] = {};
    std::uint32_t m_background = 0;
};

} // namespace vistrel
