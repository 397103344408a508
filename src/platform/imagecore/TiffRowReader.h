#pragma once
// A TIFF file decoded a few rows at a time with libtiff straight into the Lanczos filter
// (LanczosRows), as PngRowReader does for PNG: a picture is reduced without being held whole, and
// every strip is decoded once. Grey, palette, RGB and CMYK pictures, with or without alpha, of 1 to
// 8 bits (grey, palette), 8, 16 or 32 bits (integers or floats) a sample, their samples side by side
// or each in a plane of its own, and JPEG-compressed YCbCr ones, are read a row at a time. Strips
// stored uncompressed, LZW- or Deflate-compressed are read from the file a piece at a time and
// decoded by TiffStripCodec, so a strip as tall as the picture costs a few rows, not the strip;
// libtiff decodes the other compressions, holding a strip's stored bytes whole. Other layouts
// (tiles, planes of other compressions, ...) are turned into RGBA by libtiff in bands of whole
// strips or rows of tiles: a band and what libtiff decodes for it within the decode policy's
// whole-decode bytes. Rows come out as the filter's B, G, R, A bytes, alpha premultiplied (RGB32,
// or ARGB32_Premultiplied with alpha).
//
// Only the first picture of the file is read, and only stored upright (no orientation tag, or
// top-left): canStream() is false for other files, which the toolkit's reader then reads as
// before. The header is checked against the decode policy (DecodeLimits.h) before anything the
// file asks for is allocated, and no single allocation of libtiff's exceeds its whole-decode bytes.
// The file is read through the descriptor with readFileAt (its offset is not moved; it is not
// closed). libtiff checks everything it reads; the first fault stops the read and is the failure
// given, of its kind (a file cut short, a failing disk, damage), never a torn picture and never
// text on the terminal. A decode checks decodingStopped() between chunks of rows. Used by one
// thread at a time.
#include "platform/imagecore/PictureReader.h"

#include <string>

namespace vistrel {

struct TiffRowLayout; // how the rows of a picture read a row at a time are stored (the .cpp's)

class TiffRowReader final : public PictureReader {
public:
    // Reads the header and the first picture's tags of the TIFF file open as `fd`.
    explicit TiffRowReader(int fd);
    ~TiffRowReader() override;

    // Whether the file starts as a TIFF file (either byte order, classic or big).
    static bool isTiff(int fd);
    // Whether this reader takes the picture: it decodes it, or refuses it with the reason read()
    // gives (a size beyond the decode policy). False for a turned picture or a layout libtiff
    // cannot turn into RGBA, which another reader may take.
    bool canStream() const { return m_canStream; }
    // The picture is decoded here, or refused for its header (damaged, beyond the policy); a
    // turned picture or a layout libtiff cannot turn into RGBA is left to another reader.
    bool takes() const override { return m_canStream || !hasSize(); }
    // Decodes the picture (PictureReader::read); hasAlpha() is known once it is read.
    Picture32 read(int targetWidth, int targetHeight, int threads = 1) override;

private:
    struct File;
    Picture32 readRows(File &file, const TiffRowLayout &layout, int targetWidth, int targetHeight, int threads);
    Picture32 readRgba(File &file, int targetWidth, int targetHeight);

    int m_fd;
    bool m_canStream = false;
    bool m_refused = false; // by the decode policy, from the header
    bool m_inks = false;    // CMYK rows kept as inks, which the profile turns
};

} // namespace vistrel
