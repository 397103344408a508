#pragma once
// A PNG file decoded a row at a time with libpng straight into the Lanczos filter (LanczosRows),
// so a picture is reduced without ever being held whole: a 16000 x 16000 grey PNG of 250 KB costs
// the filter's few rows and the copy, not a gigabyte. Every kind of PNG is read: grey, palette,
// RGB, with or without alpha or a transparent colour, 1 to 16 bits a sample (16 bits are rounded
// to 8). Rows come out as RGB32, or as ARGB32_Premultiplied when the file has transparency.
//
// An interlaced file fills each row over seven passes, so its rows are final only at the end:
// it is decoded in bands of rows of at most kBandBytes, once per band, each band handed to the
// filter when its passes are done (a file within the decode limit takes at most eight passes).
//
// The file is read through the descriptor with pread (its offset is not moved; it is not closed).
// Everything in the file is checked by libpng; a damaged file gives a null result and the reason.
// Used by one thread at a time.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <memory>

namespace vistrel {

class PngRowReader {
public:
    // The largest band of full-size rows an interlaced file is decoded into at a time.
    static constexpr std::size_t kBandBytes = std::size_t(128) << 20;

    // Reads the signature and the header of the PNG file open as `fd`. `bandBytes` bounds the
    // band of an interlaced file (smaller in tests, to see several bands in a small file).
    explicit PngRowReader(int fd, std::size_t bandBytes = kBandBytes);
    ~PngRowReader();
    PngRowReader(const PngRowReader &) = delete;
    PngRowReader &operator=(const PngRowReader &) = delete;

    // Whether the file starts as a PNG file (its signature).
    static bool isPng(int fd);
    // The picture's size from the header; invalid when the header cannot be read (errorString).
    QSize size() const { return m_size; }
    bool isInterlaced() const { return m_interlaced; }
    // Decodes the whole picture and resamples it to `target` with the Lanczos filter (a size
    // equal to the picture's gives its pixels unchanged). Null on failure, with errorString() set.
    // With `threads` above one, the filter works on a thread of its own beside the decoding.
    QImage read(QSize target, int threads = 1);
    // Why the header or the pixels could not be read.
    QString errorString() const { return m_error; }

private:
    struct Decoder;
    int m_fd;
    std::size_t m_bandBytes;
    QSize m_size;
    bool m_interlaced = false;
    QString m_error;
};

} // namespace vistrel
