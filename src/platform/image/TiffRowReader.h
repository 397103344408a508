#pragma once
// A TIFF file decoded a band of rows at a time with libtiff straight into the Lanczos filter
// (LanczosRows), as PngRowReader does for PNG: a 16-bit picture is reduced without being held
// whole (Qt's reader would hold it at 8 bytes a pixel). libtiff turns every layout it knows into
// 8-bit RGBA (grey, palette, RGB, YCbCr, CMYK; 1 to 16 bits; strips or tiles; any compression);
// rows come out as RGB32, or ARGB32_Premultiplied with alpha. A band is the file's own strip or
// tile height (at least 64 rows), within kBandBytes, so each strip is decoded once.
//
// Only the first picture of the file is read, and only stored upright (no orientation tag, or
// top-left): canStream() is false for other files, which Qt's reader then reads as before.
// The file is read through the descriptor with pread (its offset is not moved; it is not closed).
// libtiff checks everything it reads; its messages go to errorString(), never to the terminal,
// and no single allocation of its may exceed the decode limit. Used by one thread at a time.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>

namespace vistrel {

class TiffRowReader {
public:
    static constexpr std::size_t kBandBytes = std::size_t(64) << 20;

    // Reads the header and the first picture's tags of the TIFF file open as `fd`.
    explicit TiffRowReader(int fd);
    ~TiffRowReader();
    TiffRowReader(const TiffRowReader &) = delete;
    TiffRowReader &operator=(const TiffRowReader &) = delete;

    // Whether the file starts as a TIFF file (either byte order, classic or big).
    static bool isTiff(int fd);
    // Whether the picture is one this reader decodes (else leave it to Qt's reader).
    bool canStream() const { return m_canStream; }
    // The picture's size; invalid when the header cannot be read.
    QSize size() const { return m_size; }
    // Decodes the picture and resamples it to `target` with the Lanczos filter. Null on failure,
    // with errorString() set.
    QImage read(QSize target);
    QString errorString() const { return m_error; }

private:
    struct File;
    int m_fd;
    QSize m_size;
    bool m_canStream = false;
    QString m_error;
};

} // namespace vistrel
