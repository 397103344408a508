#pragma once
// Image files: reading any format Qt reads (JPEG, PNG, TIFF, GIF, BMP, WebP) with the EXIF
// orientation applied, and writing JPEG or PNG. The file's content, not its name, tells its format.
//
// Pictures up to kEagerDecodePixels are decoded by read() and kept with the Image. Larger ones are
// read lazily: read() checks the file's header and answers an Image of the file's (oriented)
// size; the pixels are decoded when a render needs them, once per render, at the smallest size
// that render needs (a 6000 x 4000 photo drawn 600 pixels high is decoded at about 900 x 600):
// JPEG files are read by the project's own reader, which scales as it reads (JpegReader.h), and the
// rows of a PNG, GIF or TIFF go through the Lanczos filter as they are decoded (PngRowReader,
// GifRowReader, TiffRowReader), so none is held whole for a smaller size. The other formats are
// decoded whole by Qt's readers and then reduced without a second full copy (WholeImageReader).
// Every file is held to the decode policy (DecodeLimits.h), the readers' own copies included. An
// unreadable, unknown, oversized or truncated file gives none (or transparent pixels, when the
// damage is found only while decoding a lazily read picture) and one log line; never a crash.
#include "platform/imagecore/DecodeLimits.h"
#include "platform/image/Image.h"
#include "platform/imagecore/JpegEncoder.h"

#include <QImage>
#include <QString>

#include <string>

namespace vistrel {

class Context;

class ImageIO {
public:
    enum class Format { JPEG, PNG };
    static constexpr int kAllocationLimitMiB = kDecodeLimitMiB;
    static constexpr double kDefaultJpegQuality = vistrel::kDefaultJpegQuality;
    static constexpr double kEagerDecodePixels = 4.0 * 1024 * 1024;

    // The file's picture, or none (logged) when the file cannot be read.
    static Image read(const QString &path);
    // read() without log lines, for reading ahead of need: a failure is reported by the read()
    // that follows it. Safe from any thread.
    static Image readSilently(const QString &path);
    // The same telling why it gives none in `reason` ("no such file", the decoder's error), for a
    // caller that counts failures rather than logging each.
    static Image readSilently(const QString &path, QString *reason);
    // readSilently() of a picture that is drawn no larger than `size` (oriented): decoded now at
    // that size when the file's is larger in both directions (JPEG decoding scales down as it
    // reads), else as readSilently() reads it.
    static Image readSilentlyAtSize(const QString &path, QSize size);
    // Decodes now: the picture oriented and scaled to `size` (an empty size: natural size), as
    // RGBA8888_Premultiplied. Null (logged) on failure.
    static QImage decode(const QString &path, QSize size = QSize());
    // The oriented size from the header alone; invalid when unreadable.
    static QSize orientedSize(const QString &path);

    enum class WriteStatus {
        Written,
        NothingToWrite, // none, or an empty or infinite extent
        CannotCreate,   // the file (or the pixels) could not be made
        CannotWrite,    // encoding or the final rename failed; nothing is left behind
    };
    // Renders the image's whole extent and writes it. JPEG at `quality` (0..1, clamped), PNG with
    // its alpha channel. The file is written under a temporary name and renamed into place, so a
    // reader never sees half a file. Writing logs nothing: the caller reports the status.
    static WriteStatus write(const Image &image, const QString &path, Format format,
                             double quality = kDefaultJpegQuality, Context *context = nullptr);
    // Writes pixels already rendered.
    static WriteStatus writeQImage(const QImage &pixels, const QString &path, Format format,
                                   double quality = kDefaultJpegQuality);
};

} // namespace vistrel
