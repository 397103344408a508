#include "platform/image/ImageIO.h"

#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/imagecore/GifRowReader.h"
#include "platform/image/JpegImages.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/JpegCopies.h"
#include "platform/imagecore/PictureContent.h"
#include "platform/imagecore/PictureReader.h"
#include "platform/image/WholeImageReader.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/TiffRowReader.h"
#include "platform/image/nodes/SourceNode.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

QImageReader *openReader(QImageReader &reader, const QString &path)
{
    QImageReader::setAllocationLimit(ImageIO::kAllocationLimitMiB);
    reader.setFileName(path);
    return &reader;
}

bool swapsAxes(QImageIOHandler::Transformations t) { return t & QImageIOHandler::TransformationRotate90; }

// The size of a GIF file's picture from its own header (the toolkit's reader would read the whole
// file for it); invalid when the header does not tell it. None for any other file.
std::optional<QSize> gifSize(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QSize> size;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && GifRowReader::isGif(fd)) {
        const GifRowReader gif(fd);
        size = gif.hasSize() ? QSize(gif.width(), gif.height()) : QSize();
    }
    ::close(fd);
    return size;
}

} // namespace

QSize ImageIO::orientedSize(const QString &path)
{
    if (const std::optional<QSize> gif = gifSize(path))
        return *gif;
    QImageReader reader;
    openReader(reader, path);
    if (!reader.canRead())
        return {};
    QSize s = reader.size();
    if (!s.isValid() || s.isEmpty())
        return {};
    if (swapsAxes(reader.transformation()))
        s.transpose();
    return s;
}

namespace {

// Why a read failed: one line of the log, unless the read is silent; a silent read that asks
// for it is told the reason instead.
struct Failure {
    bool silent = false;
    QString *reason = nullptr;
};

#define VISTREL_IMAGEIO_FAIL(reasonText, ...)                                                      \
    do {                                                                                           \
        if (failure.reason)                                                                        \
            *failure.reason = (reasonText);                                                        \
        if (!failure.silent)                                                                       \
            Log::logf(__VA_ARGS__);                                                                \
    } while (false)

// The file at `path` opened for one of the project's own readers; -1 after the failure is told.
int openToDecode(const QString &path, Failure failure)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        VISTREL_IMAGEIO_FAIL(QStringLiteral("cannot open it"), "image: cannot decode \"%s\": cannot open it", qPrintable(path));
    return fd;
}

// A picture decoded by the image core's reader of its content (PictureReader.h: JPEG, PNG, GIF,
// TIFF) at `size` when that is smaller than the picture in either direction, else at its own size,
// as its rows are decoded (the toolkit's readers would hold it whole first). `handled` is false for
// a file no such reader takes (a CMYK JPEG, a turned TIFF, WebP, BMP, one that cannot be opened),
// which the toolkit's readers are left to tell.
QImage decodeByRows(const QString &path, QSize size, Failure failure, bool engineLayout, bool &handled)
{
    handled = false;
    const int fd = openRegularFile(QFile::encodeName(path).toStdString());
    if (fd < 0)
        return {};
    const std::unique_ptr<PictureReader> reader = pictureReaderFor(fd);
    PictureRead read;
    if (reader) {
        read = readPicture(*reader, [&](const PictureReader &header, DecodeFailure &refusal) {
            const QSize own(header.width(), header.height());
            if (size.isValid() && !size.isEmpty() && (size.width() < own.width() || size.height() < own.height()))
                return PixelSize{size.width(), size.height()};
            // At its own size the picture is held whole, unless its reader scales as it reads.
            if (!header.scales())
                refusal.reason = wholeDecodeRefusal(std::uint64_t(own.width()), std::uint64_t(own.height()));
            if (!refusal.reason.empty())
                refusal.kind = DecodeFailure::Kind::TooLarge;
            return PixelSize{own.width(), own.height()};
        });
    }
    ::close(fd);
    if (!failure.silent)
        ColourTransform::logIgnored(QFile::encodeName(path).toStdString(), read.colourIgnored);
    handled = reader && read.outcome != ReadOutcome::NotHandled;
    if (!handled)
        return {};
    if (read.outcome != ReadOutcome::Decoded) {
        const QString reason = QString::fromStdString(read.failure.reason);
        VISTREL_IMAGEIO_FAIL(reason, "image: cannot decode \"%s\": %s", qPrintable(path), qPrintable(reason));
        return {};
    }
    // The filter's B, G, R, A pixels are premultiplied (alpha 255 without transparency).
    QImage img = toQImage(read.picture, QImage::Format_ARGB32_Premultiplied);
    if (!engineLayout)
        img.convertTo(QImage::Format_RGBA8888_Premultiplied);
    return img;
}

// The picture as RGBA8888_Premultiplied; with `engineLayout`, in the decoders' 32-bit layout (bytes
// B, G, R, A premultiplied), which the engine's sources read as it is. The file's content, not its
// name, chooses the reader.
QImage decodeFile(const QString &path, QSize size, Failure failure, bool engineLayout = false)
{
    bool handled = false;
    if (QImage rows = decodeByRows(path, size, failure, engineLayout, handled); handled)
        return rows;
    WholeImageReader reader(path);
    if (!reader.canRead()) {
        VISTREL_IMAGEIO_FAIL(reader.errorString(), "image: cannot decode \"%s\": %s", qPrintable(path),
                             qPrintable(reader.errorString()));
        return {};
    }
    const QSize natural = reader.orientedSize();
    const bool reduce = size.isValid() && !size.isEmpty() && natural.isValid() &&
                        (size.width() < natural.width() || size.height() < natural.height());
    if (const QString refusal = QString::fromStdString(reader.policyRefusal(!reduce)); !refusal.isEmpty()) {
        VISTREL_IMAGEIO_FAIL(refusal, "image: cannot decode \"%s\": %s", qPrintable(path), qPrintable(refusal));
        return {};
    }
    DecodeFailure why;
    QImage img = reader.read(reduce ? size : QSize(), 1, &why);
    if (!failure.silent)
        ColourTransform::logIgnored(QFile::encodeName(path).toStdString(), reader.colourIgnored());
    if (img.isNull()) {
        const QString reason = QString::fromStdString(why.reason);
        VISTREL_IMAGEIO_FAIL(reason, "image: cannot decode \"%s\": %s", qPrintable(path), qPrintable(reason));
        return {};
    }
    // RGB32 or ARGB32_Premultiplied: an RGB32 picture's alpha bytes are 255, premultiplied pixels.
    if (engineLayout)
        img.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    else
        img.convertTo(QImage::Format_RGBA8888_Premultiplied); // in place
    return img;
}

// The file's picture; with a valid `size` smaller than the file's (oriented), decoded now at that size.
Image readFile(const QString &path, Failure failure, QSize size = QSize())
{
    if (!QFileInfo(path).isFile()) {
        VISTREL_IMAGEIO_FAIL(QStringLiteral("no such file"), "image: cannot read \"%s\": no such file", qPrintable(path));
        return {};
    }
    QSize s;
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;
    std::string refusal;
    const PictureContent content = pictureContentOfFile(QFile::encodeName(path).toStdString());
    if (content == PictureContent::Gif) {
        // Decoded a row at a time, reduced as it is read: only the size part of the policy applies
        // before it is decoded (at its own size the decode is bounded by the decode itself).
        const int fd = openToDecode(path, failure);
        if (fd < 0)
            return {};
        const GifRowReader gif(fd);
        ::close(fd);
        if (!gif.hasSize()) {
            const QString reason = QString::fromStdString(gif.failure().reason);
            VISTREL_IMAGEIO_FAIL(reason, "image: cannot read \"%s\": %s", qPrintable(path), qPrintable(reason));
            return {};
        }
        s = QSize(gif.width(), gif.height());
        if (gif.failure().kind == DecodeFailure::Kind::TooLarge)
            refusal = gif.failure().reason;
    } else {
        const WholeImageReader reader(path);
        if (!reader.canRead()) {
            VISTREL_IMAGEIO_FAIL(reader.errorString(), "image: cannot read \"%s\": %s", qPrintable(path),
                                 qPrintable(reader.errorString()));
            return {};
        }
        s = reader.storedSize();
        transformation = reader.transformation();
        // An upright PNG or TIFF is reduced by its row reader for a smaller render, which refuses
        // what its header breaks of the decode policy; drawn at full size it is bounded by the
        // decode itself. A JPEG is read by the project's reader, which reduces as it reads: only the
        // size part of the policy applies before any of them is decoded. Any other picture is
        // decoded whole by the toolkit's reader, and reduced.
        bool ownReader = content == PictureContent::Jpeg ||
                         (content == PictureContent::Png && transformation == QImageIOHandler::TransformationNone);
        if (content == PictureContent::Tiff) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                const TiffRowReader tiff(fd);
                ownReader = tiff.canStream();
                if (ownReader)
                    refusal = tiff.failure().reason;
                ::close(fd);
            }
        }
        if (refusal.empty() && s.isValid())
            refusal = ownReader ? sizeRefusal(std::uint64_t(s.width()), std::uint64_t(s.height()))
                                : reader.policyRefusal(false);
    }
    if (!refusal.empty()) {
        VISTREL_IMAGEIO_FAIL(QString::fromStdString(refusal), "image: cannot read \"%s\": %s", qPrintable(path),
                             refusal.c_str());
        return {};
    }
    if (!s.isValid() || s.isEmpty()) {
        // Formats whose header does not tell the size: decode once to learn it.
        QImage probe = decodeFile(path, QSize(), failure);
        if (probe.isNull())
            return {};
        return Image::fromQImage(probe);
    }
    if (size.isValid() && !size.isEmpty()) {
        QSize oriented = s;
        if (swapsAxes(transformation))
            oriented.transpose();
        if (size.width() < oriented.width() && size.height() < oriented.height()) {
            QImage pixels = decodeFile(path, size, failure, true);
            if (pixels.isNull())
                return {};
            return Image(std::make_shared<MemorySourceNode>(std::move(pixels), Point{0, 0}));
        }
    }
    if (double(s.width()) * s.height() <= ImageIO::kEagerDecodePixels) {
        // Small pictures are decoded once, now: renders then reuse the pixels.
        QImage pixels = decodeFile(path, QSize(), failure, true);
        if (pixels.isNull())
            return {};
        return Image(std::make_shared<MemorySourceNode>(std::move(pixels), Point{0, 0}));
    }
    if (swapsAxes(transformation))
        s.transpose();
    return Image(std::make_shared<FileSourceNode>(path, s));
}

#undef VISTREL_IMAGEIO_FAIL

} // namespace

namespace {

// `read` of the file at `path`, whose failure `failure` tells; what decoding throws (no memory for a
// reader's buffers, a reader's exception) is a failure of this file, never the end of the thread
// that reads it (thumbnail, read-ahead and refill threads among them).
template <typename Result, typename Read>
Result guarded(const QString &path, Failure failure, Read read)
{
    try {
        return read();
    } catch (const std::exception &e) {
        const QString reason = dynamic_cast<const std::bad_alloc *>(&e) ? QString(kNoMemoryReason)
                                                                       : QString::fromUtf8(e.what());
        if (failure.reason)
            *failure.reason = reason;
        if (!failure.silent)
            Log::logf("image: cannot read \"%s\": %s", qPrintable(path), qPrintable(reason));
        return Result();
    }
}

} // namespace

Image ImageIO::read(const QString &path)
{
    return guarded<Image>(path, {}, [&] { return readFile(path, {}); });
}

Image ImageIO::readSilently(const QString &path)
{
    return guarded<Image>(path, {true}, [&] { return readFile(path, {true}); });
}

Image ImageIO::readSilently(const QString &path, QString *reason)
{
    return guarded<Image>(path, {true, reason}, [&] { return readFile(path, {true, reason}); });
}

Image ImageIO::readSilentlyAtSize(const QString &path, QSize size)
{
    return guarded<Image>(path, {true}, [&] { return readFile(path, {true}, size); });
}

QImage ImageIO::decode(const QString &path, QSize size)
{
    return guarded<QImage>(path, {}, [&] { return decodeFile(path, size, {}); });
}

namespace {
bool encodeInto(QIODevice &device, const QImage &pixels, ImageIO::Format format, double quality)
{
    if (format == ImageIO::Format::JPEG) {
        // Every JPEG the suite writes comes from the image core's encoder.
        const std::string bytes = jpegBytes(pixels, quality);
        return !bytes.empty() && device.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
    }
    QImageWriter writer(&device, "png");
    return writer.write(pixels.convertToFormat(QImage::Format_RGBA8888));
}
} // namespace

ImageIO::WriteStatus ImageIO::writeQImage(const QImage &pixels, const QString &path, Format format, double quality)
{
    QSaveFile file(path);
    if (pixels.isNull() || !file.open(QIODevice::WriteOnly))
        return WriteStatus::CannotCreate;
    if (!encodeInto(file, pixels, format, quality)) {
        file.cancelWriting();
        return WriteStatus::CannotWrite;
    }
    return file.commit() ? WriteStatus::Written : WriteStatus::CannotWrite;
}

ImageIO::WriteStatus ImageIO::write(const Image &image, const QString &path, Format format, double quality,
                                    Context *context)
{
    if (image.isNull())
        return WriteStatus::NothingToWrite;
    const Rect e = image.extent();
    if (e.isEmpty() || e.isInfinite())
        return WriteStatus::NothingToWrite;
    Context &ctx = context ? *context : Context::shared();
    QImage px = ctx.createQImage(image, e, QImage::Format_RGBA8888_Premultiplied);
    if (px.isNull())
        return WriteStatus::CannotCreate;
    return writeQImage(px, path, format, quality);
}

} // namespace vistrel
