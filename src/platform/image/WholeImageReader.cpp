#include "platform/image/WholeImageReader.h"

#include "platform/imagecore/ColourProfile.h"
#include "platform/imagecore/LanczosFilter.h"
#include "platform/image/LargeImage.h"

#include <QColorSpace>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cstdint>

namespace vistrel {

namespace {

constexpr const char *kStoppedReason = "the program is ending";

// The device a toolkit reader reads through: every read first looks whether decodes are to stop
// (decodingStopped), and fails when they are. A reader that takes its file a row at a time (BMP)
// thus ends at its next row; one that takes the whole file first (WebP) before it decodes.
class StoppableDevice final : public QIODevice {
public:
    explicit StoppableDevice(QIODevice *inner) : m_inner(inner)
    {
        if (!inner || !inner->isOpen())
            return;
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (!inner->isSequential())
            QIODevice::seek(inner->pos());
    }
    bool isSequential() const override { return m_inner->isSequential(); }
    qint64 size() const override { return m_inner->size(); }
    bool seek(qint64 pos) override { return m_inner->seek(pos) && QIODevice::seek(pos); }
    qint64 bytesAvailable() const override
    {
        return isSequential() ? m_inner->bytesAvailable() + QIODevice::bytesAvailable() : QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 most) override
    {
        if (decodingStopped()) {
            setErrorString(QString::fromLatin1(kStoppedReason));
            return -1;
        }
        return m_inner->read(data, most);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_inner;
};

bool is32Bit(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

// Bytes a pixel the WebP reader holds beside the picture it gives: libwebp decodes a lossless
// picture ("VP8L") into a whole picture of its own first, and a lossy one's alpha ("ALPH") into a
// plane of a byte a pixel; an animation's frame is drawn onto a canvas (and its frames may be
// lossless). An extended file ("VP8X") names its chunks before the picture's; a file whose picture
// chunk is not among its first few is counted as lossless.
unsigned webpExtraBytesPerPixel(QIODevice *device)
{
    if (!device || device->isSequential())
        return 4;
    const qint64 start = device->pos();
    unsigned extra = 4;
    qint64 at = 12;
    bool alpha = false;
    for (int chunk = 0; chunk < 8; ++chunk) {
        if (!device->seek(at))
            break;
        const QByteArray header = device->read(8);
        if (header.size() < 8)
            break;
        const QByteArray type = header.left(4);
        if (type == "VP8 " || type == "VP8L") {
            extra = type == "VP8L" ? 4 : alpha ? 1 : 0;
            break;
        }
        if (type == "ANIM" || type == "ANMF") {
            extra = 8;
            break;
        }
        alpha = alpha || type == "ALPH";
        const quint32 size = quint32(std::uint8_t(header[4])) | quint32(std::uint8_t(header[5])) << 8 |
                             quint32(std::uint8_t(header[6])) << 16 | quint32(std::uint8_t(header[7])) << 24;
        at += 8 + qint64(size) + (size & 1);
    }
    device->seek(start);
    return extra;
}

// `image` turned as its reader says the picture is shown.
QImage oriented(QImage image, QImageIOHandler::Transformations transformation)
{
    if (transformation == QImageIOHandler::TransformationNone)
        return image;
    if (transformation == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = std::move(image).mirrored(transformation & QImageIOHandler::TransformationMirror,
                                      transformation & QImageIOHandler::TransformationFlip);
    if (transformation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

// `whole` resampled to `size` by the Lanczos filter as RGB32, or ARGB32_Premultiplied with
// alpha. 32-bit pixels are premultiplied in place (the picture must be held by no one else) and
// filtered where they lie; other pixels are converted a band of rows at a time.
QImage reduced(QImage whole, QSize size, int threads)
{
    const bool alpha = whole.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (is32Bit(whole.format())) {
        if (whole.format() != format)
            whole.convertTo(format);
        if (whole.size() == size)
            return whole;
        return toQImage(lanczosScaled(pictureOf(whole), size.width(), size.height(), threads, 0, 0, alpha), format);
    }
    LanczosRows rows(whole.width(), whole.height(), size.width(), size.height(), 0, 0, alpha);
    if (!rows.isValid())
        return {};
    const int band = std::clamp(int((std::size_t(1) << 20) / (std::size_t(whole.width()) * 4 + 1)), 1, 64);
    for (int y = 0; y < whole.height(); y += band) {
        if (decodingStopped())
            return {};
        const QImage pixels = whole.copy(0, y, whole.width(), std::min(band, whole.height() - y)).convertToFormat(format);
        if (pixels.isNull())
            return {};
        for (int i = 0; i < pixels.height(); ++i)
            rows.addRow(pixels.constScanLine(i));
    }
    return toQImage(rows.result(), format);
}

} // namespace

WholeImageReader::WholeImageReader(QIODevice *device)
    : m_device(std::make_unique<StoppableDevice>(device)), m_reader(std::make_unique<QImageReader>(m_device.get()))
{
    readHeader();
}

WholeImageReader::WholeImageReader(const QString &path) : m_file(path)
{
    m_reader = std::make_unique<QImageReader>();
    if (m_file.open(QIODevice::ReadOnly)) {
        m_device = std::make_unique<StoppableDevice>(&m_file);
        m_reader->setDevice(m_device.get());
    }
    readHeader();
}

WholeImageReader::~WholeImageReader() = default;

void WholeImageReader::readHeader()
{
    QImageReader::setAllocationLimit(kDecodeLimitMiB);
    // Asked once: a reader that fails on the header's later chunks (a PNG's text beyond its
    // bounds) answers no afterwards, though the project's own reader may tell why.
    m_canRead = m_reader->device() && m_reader->canRead();
    if (!m_canRead)
        return;
    // Turned after it is reduced (read()), not whole by the reader.
    m_reader->setAutoTransform(false);
    m_transformation = m_reader->transformation();
    // The JPEG reader decodes at a fraction of the size and SVG is drawn at the size asked for;
    // others that take a size (PNG) decode whole and scale afterwards.
    const QByteArray format = m_reader->format();
    m_scales = m_reader->supportsOption(QImageIOHandler::ScaledSize) &&
               (format == "jpeg" || format == "svg" || format == "svgz");
    const QSize size = m_reader->size();
    if (size.isValid() && !size.isEmpty())
        m_stored = size;
}

bool WholeImageReader::canRead() const { return m_canRead; }

QString WholeImageReader::errorString() const
{
    if (m_reader && !m_reader->device())
        return m_file.errorString();
    return m_reader ? m_reader->errorString() : QString();
}

QByteArray WholeImageReader::format() const { return m_reader ? m_reader->format() : QByteArray(); }

QSize WholeImageReader::orientedSize() const
{
    return m_transformation & QImageIOHandler::TransformationRotate90 ? m_stored.transposed() : m_stored;
}

std::string WholeImageReader::policyRefusal(bool ownSize) const
{
    if (!m_stored.isValid() || !m_reader)
        return {};
    const auto width = std::uint64_t(m_stored.width()), height = std::uint64_t(m_stored.height());
    if (m_scales)
        return sizeRefusal(width, height);
    // The reader's pixels at its depth (4 bytes when its header does not tell), and what it holds
    // beside them.
    const QImage::Format format = m_reader->imageFormat();
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    unsigned bytes = unsigned(std::max(1, (bits + 7) / 8));
    QIODevice *device = m_reader->device();
    const bool webp = m_reader->format() == "webp";
    if (webp)
        bytes += webpExtraBytesPerPixel(device);
    if (ownSize) {
        if (bits != 32)
            bytes += 4;
        if (m_transformation != QImageIOHandler::TransformationNone)
            bytes += 4;
    }
    if (std::string refusal = wholeDecodeRefusal(width, height, bytes); !refusal.empty())
        return refusal;
    // The WebP reader holds the whole file as well, as compressed data held at once: within the
    // policy's strip bytes.
    const std::uint64_t fileBytes = webp && device ? std::uint64_t(std::max<qint64>(device->size(), 0)) : 0;
    if (fileBytes > decodePolicy().maxStripBytes)
        return "a WebP file of " + std::to_string(fileBytes >> 20) + " MB exceeds the " +
               std::to_string(decodePolicy().maxStripBytes >> 20) + " MB its reader may hold";
    return {};
}

QImage WholeImageReader::read(QSize size, int threads, DecodeFailure *failure)
{
    auto fail = [failure](DecodeFailure::Kind kind, std::string reason) {
        if (failure)
            *failure = {kind, std::move(reason)};
        return QImage();
    };
    if (!m_reader)
        return fail(DecodeFailure::Kind::Unreadable, "it was read already");
    const bool swaps = m_transformation & QImageIOHandler::TransformationRotate90;
    // The size asked for, in the stored orientation.
    QSize target = size.isValid() && !size.isEmpty() ? (swaps ? size.transposed() : size) : m_stored;
    if (m_scales && m_stored.isValid() && target.isValid()) {
        const QSize twice = target * 2;
        if (2 * twice.width() <= m_stored.width() && 2 * twice.height() <= m_stored.height())
            m_reader->setScaledSize(twice);
    }
    // The program ends: no decode begins, one that reads its file a row at a time ends at its
    // next row (StoppableDevice), one that decodes a file held whole ends once it is decoded, and
    // the reduction between bands of rows.
    const auto stopped = [&] { return fail(DecodeFailure::Kind::Stopped, kStoppedReason); };
    if (decodingStopped())
        return stopped();
    QImage whole;
    const bool read = m_reader->read(&whole);
    const QString error = m_reader->errorString();
    // No reader keeps a share of the pixels from here (the GIF and animated WebP readers keep the
    // picture they gave), so they can be changed in place.
    m_reader.reset();
    if (decodingStopped())
        return stopped();
    if (!read || whole.isNull())
        return fail(DecodeFailure::Kind::Unreadable, error.toStdString());
    if (!target.isValid() || target.isEmpty())
        target = whole.size();
    // The profile the toolkit's reader found (a WebP file's, a turned PNG's or TIFF's), as its bytes.
    const QByteArray profile = whole.colorSpace().isValid() ? whole.colorSpace().iccProfile() : QByteArray();
    const bool grey = whole.format() == QImage::Format_Grayscale8 || whole.format() == QImage::Format_Grayscale16;
    const std::unique_ptr<ColourTransform> colour =
        ColourTransform::toSrgb(reinterpret_cast<const std::uint8_t *>(profile.constData()), std::size_t(profile.size()),
                                grey ? PixelColours::Grey : PixelColours::Rgb, m_colourIgnored);
    QImage picture = reduced(std::move(whole), target, threads);
    if (picture.isNull())
        return decodingStopped() ? stopped() : fail(DecodeFailure::Kind::NoMemory, kNoMemoryReason);
    if (colour) {
        picture.bits(); // its own pixels, changed in place
        colour->apply(pictureOf(picture), picture.hasAlphaChannel());
    }
    return oriented(std::move(picture), m_transformation);
}

} // namespace vistrel
