#include "platform/image/ImageIO.h"

#include "platform/foundation/Log.h"
#include "platform/image/Context.h"
#include "platform/image/DecodeLimits.h"
#include "platform/image/LargeImage.h"
#include "platform/image/PngRowReader.h"
#include "platform/image/TiffRowReader.h"
#include "platform/image/nodes/SourceNode.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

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

} // namespace

QString ImageIO::refusalReason(int fd, const QByteArray &format, QSize storedSize)
{
    return QString::fromStdString(decodeRefusal(fd, format == "jpeg", storedSize.isValid() ? storedSize.width() : -1,
                                                storedSize.isValid() ? storedSize.height() : -1));
}

QString ImageIO::wholeDecodeRefusal(QImageReader &reader, QSize storedSize)
{
    if (!storedSize.isValid() || reader.supportsOption(QImageIOHandler::ScaledSize))
        return {};
    // The reader's format when its header tells it (16-bit TIFF: 8 bytes a pixel), else 4 bytes.
    const QImage::Format format = reader.imageFormat();
    const int depth = format == QImage::Format_Invalid ? 32 : std::max(32, int(QImage::toPixelFormat(format).bitsPerPixel()));
    const double mib = double(storedSize.width()) * storedSize.height() * depth / 8 / (1024.0 * 1024.0);
    if (mib <= kWholeDecodeMiB)
        return {};
    return QString("%1x%2 is too large to decode whole (%3 MB; this format is read at most %4 MB at once)")
        .arg(storedSize.width())
        .arg(storedSize.height())
        .arg(qint64(std::ceil(mib)))
        .arg(qint64(kWholeDecodeMiB));
}

QSize ImageIO::orientedSize(const QString &path)
{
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

// A PNG or TIFF reduced to `size` as its rows are decoded (Qt's readers would hold it whole
// first); `handled` is false for a TIFF its row reader leaves to Qt's.
QImage decodeReducedByRows(const QString &path, QSize size, Failure failure, bool engineLayout, bool &handled)
{
    handled = true;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VISTREL_IMAGEIO_FAIL(QStringLiteral("cannot open it"), "image: cannot decode \"%s\": cannot open it", qPrintable(path));
        return {};
    }
    Picture32 picture;
    std::string reason;
    if (PngRowReader::isPng(fd)) {
        PngRowReader png(fd);
        picture = png.read(size.width(), size.height());
        reason = png.errorString();
    } else {
        TiffRowReader tiff(fd);
        handled = tiff.canStream();
        if (handled)
            picture = tiff.read(size.width(), size.height());
        reason = tiff.errorString();
    }
    ::close(fd);
    QImage img = toQImage(picture, QImage::Format_ARGB32_Premultiplied);
    const QString error = QString::fromStdString(reason);
    if (!handled)
        return {};
    if (img.isNull()) {
        VISTREL_IMAGEIO_FAIL(error, "image: cannot decode \"%s\": %s", qPrintable(path), qPrintable(error));
        return {};
    }
    // The filter's B, G, R, A pixels are premultiplied (alpha 255 without transparency).
    img.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    if (!engineLayout)
        img.convertTo(QImage::Format_RGBA8888_Premultiplied);
    return img;
}

// The picture as RGBA8888_Premultiplied; with `engineLayout`, a JPEG (or a reduced PNG) stays in
// the decoder's 32-bit layout (bytes B, G, R, 255), which the engine's sources read as it is.
QImage decodeFile(const QString &path, QSize size, Failure failure, bool engineLayout = false)
{
    QImageReader reader;
    openReader(reader, path);
    reader.setAutoTransform(true); // applied after scaling
    const QImageIOHandler::Transformations t = reader.transformation();
    QSize natural = reader.size();
    if (size.isValid() && !size.isEmpty() && natural.isValid()) {
        // The reader scales before it orients: ask for the size in stored orientation.
        QSize stored = size;
        if (swapsAxes(t))
            stored.transpose();
        if (stored.width() < natural.width() || stored.height() < natural.height()) {
            if ((reader.format() == "png" || reader.format() == "tiff") && t == QImageIOHandler::TransformationNone) {
                bool handled = false;
                QImage img = decodeReducedByRows(path, stored, failure, engineLayout, handled);
                if (handled)
                    return img;
            }
            reader.setScaledSize(stored);
        }
    }
    if (const QString refusal = ImageIO::wholeDecodeRefusal(reader, natural); !refusal.isEmpty()) {
        VISTREL_IMAGEIO_FAIL(refusal, "image: cannot decode \"%s\": %s", qPrintable(path), qPrintable(refusal));
        return {};
    }
    const bool jpeg = reader.format() == "jpeg"; // known before the read, not after
    QImage img;
    if (!reader.read(&img) || img.isNull()) {
        VISTREL_IMAGEIO_FAIL(reader.errorString(), "image: cannot decode \"%s\": %s", qPrintable(path),
                             qPrintable(reader.errorString()));
        return {};
    }
    if (engineLayout && jpeg && img.format() == QImage::Format_RGB32) {
        // Qt's JPEG decoder writes every alpha byte as 255: these are premultiplied pixels.
        img.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
        return img;
    }
    // In place where Qt can (the 32-bit formats JPEG and most PNG files decode to): no second
    // buffer of the picture's size is allocated and filled.
    img.convertTo(QImage::Format_RGBA8888_Premultiplied);
    return img;
}

// The file's picture; with a valid `size` smaller than the file's (oriented), decoded now at that size.
Image readFile(const QString &path, Failure failure, QSize size = QSize())
{
    if (!QFileInfo(path).isFile()) {
        VISTREL_IMAGEIO_FAIL(QStringLiteral("no such file"), "image: cannot read \"%s\": no such file", qPrintable(path));
        return {};
    }
    QImageReader reader;
    openReader(reader, path);
    if (!reader.canRead()) {
        VISTREL_IMAGEIO_FAIL(reader.errorString(), "image: cannot read \"%s\": %s", qPrintable(path),
                             qPrintable(reader.errorString()));
        return {};
    }
    QSize s = reader.size();
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QString refusal = fd < 0 ? QString("cannot open it") : ImageIO::refusalReason(fd, reader.format(), s);
        // An upright TIFF is reduced by its row reader for a smaller render, which refuses a size
        // beyond the decode policy; drawn at full size it is bounded by the decode itself.
        if (refusal.isEmpty() && reader.format() == "tiff" && fd >= 0) {
            const TiffRowReader tiff(fd);
            refusal = tiff.canStream() ? QString::fromStdString(tiff.errorString()) : ImageIO::wholeDecodeRefusal(reader, s);
        } else if (refusal.isEmpty()) {
            refusal = ImageIO::wholeDecodeRefusal(reader, s);
        }
        if (fd >= 0)
            ::close(fd);
        if (!refusal.isEmpty()) {
            VISTREL_IMAGEIO_FAIL(refusal, "image: cannot read \"%s\": %s", qPrintable(path), qPrintable(refusal));
            return {};
        }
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
        if (swapsAxes(reader.transformation()))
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
    if (swapsAxes(reader.transformation()))
        s.transpose();
    return Image(std::make_shared<FileSourceNode>(path, s));
}

#undef VISTREL_IMAGEIO_FAIL

} // namespace

Image ImageIO::read(const QString &path) { return readFile(path, {}); }

Image ImageIO::readSilently(const QString &path) { return readFile(path, {true}); }

Image ImageIO::readSilently(const QString &path, QString *reason) { return readFile(path, {true, reason}); }

Image ImageIO::readSilentlyAtSize(const QString &path, QSize size) { return readFile(path, {true}, size); }

QImage ImageIO::decode(const QString &path, QSize size) { return decodeFile(path, size, {}); }

namespace {
bool encodeInto(QIODevice &device, const QImage &pixels, ImageIO::Format format, double quality)
{
    QImageWriter writer(&device, format == ImageIO::Format::PNG ? "png" : "jpeg");
    QImage out = pixels;
    if (format == ImageIO::Format::JPEG) {
        writer.setQuality(std::clamp(int(std::lround(quality * 100.0)), 0, 100));
        out = pixels.convertToFormat(QImage::Format_RGB32);
    } else {
        out = pixels.convertToFormat(QImage::Format_RGBA8888);
    }
    return writer.write(out);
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

QByteArray ImageIO::encodeQImage(const QImage &pixels, Format format, double quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (pixels.isNull() || !buffer.open(QIODevice::WriteOnly) || !encodeInto(buffer, pixels, format, quality))
        return {};
    return bytes;
}

QByteArray ImageIO::encode(const Image &image, Format format, double quality, Context *context)
{
    if (image.isNull())
        return {};
    const Rect e = image.extent();
    if (e.isEmpty() || e.isInfinite())
        return {};
    Context &ctx = context ? *context : Context::shared();
    const QImage px = ctx.createQImage(image, e, QImage::Format_RGBA8888_Premultiplied);
    if (px.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !encodeInto(buffer, px, format, quality))
        return {};
    return bytes;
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
