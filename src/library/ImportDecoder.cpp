#include "library/ImportDecoder.h"

#include "platform/imagecore/JpegCopies.h"
#include "platform/base/Log.h"
#include "platform/image/ImageIO.h"
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/PngRowReader.h"
#include "platform/imagecore/TiffRowReader.h"

#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

ImportBox boxOf(const QSizeF &box) { return {box.width(), box.height()}; }

std::vector<ImportBox> boxesOf(const std::vector<QSizeF> &boxes)
{
    std::vector<ImportBox> out;
    for (const QSizeF &box : boxes)
        out.push_back(boxOf(box));
    return out;
}

// The size of the largest copy of a picture of `oriented` size.
QSize largestNeed(QSize oriented, const std::vector<QSizeF> &boxes)
{
    const ImportSize need = copySizes({oriented.width(), oriented.height()}, boxesOf(boxes)).front();
    return {need.width, need.height};
}

// The format of the commonest files from their first bytes. Naming it lets the reader load just that
// format's plugin instead of loading every plugin to ask which one reads the file; other files
// are still recognised by the reader.
QByteArray sniffedFormat(QFile &file)
{
    const QByteArray head = file.peek(8);
    if (head.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    return {};
}


// The files opened for decoding (filesOpened).
std::atomic<std::uint64_t> g_filesOpened{0};

} // namespace

std::uint64_t ImportDecoder::filesOpened() { return g_filesOpened.load(); }

ImportDecoder::ImportDecoder(const std::string &path, const std::vector<QSizeF> &boxes, int decodeThreads)
{
    // What decoding throws (no memory for the decoder's own buffers, a reader's exception) is a
    // failure of this file, never the end of the thread that reads it.
    try {
        read(path, boxes, decodeThreads);
    } catch (const std::bad_alloc &) {
        fail(path, DecodeFailure::Kind::NoMemory, kNoMemoryReason);
    } catch (const std::exception &e) {
        fail(path, DecodeFailure::Kind::Unreadable, e.what());
    }
}

void ImportDecoder::fail(const std::string &path, DecodeFailure::Kind kind, std::string reason)
{
    Log::logf("image: cannot read \"%s\": %s", path.c_str(), reason.c_str());
    m_failure = {kind, std::move(reason)};
    m_levels.clear();
    m_size = QSize();
}

void ImportDecoder::read(const std::string &path, const std::vector<QSizeF> &boxes, int decodeThreads)
{
    using Kind = DecodeFailure::Kind;
    const int fd = openRegularFile(path);
    if (fd < 0) {
        const int error = errno;
        fail(path, error == ENOENT || error == ENOTDIR ? Kind::Missing : Kind::Unreadable,
             error == EINVAL ? "not a regular file" : std::strerror(error));
        return;
    }
    ++g_filesOpened;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        ::close(fd);
        fail(path, Kind::Empty, "the file is empty");
        return;
    }
    if (startsLikeJpeg(fd)) {
        Picture32 largest;
        ImportSize upright;
        const JpegOutcome outcome = decodeJpeg(fd, path, boxesOf(boxes), decodeThreads, largest, upright, &m_failure);
        if (outcome != JpegOutcome::NotHandled) {
            ::close(fd);
            if (outcome == JpegOutcome::Decoded) {
                m_size = QSize(upright.width, upright.height);
                addLevels(toQImage(largest, QImage::Format_RGB32), boxes, decodeThreads);
            }
            return;
        }
    }
    // PNG and (upright) TIFF files: rows go straight into the filter, so the picture is never
    // held whole, whatever its size.
    std::optional<PngRowReader> png;
    std::optional<TiffRowReader> tiff;
    if (PngRowReader::isPng(fd))
        png.emplace(fd);
    else if (TiffRowReader::isTiff(fd) && !tiff.emplace(fd).canStream() && tiff->hasSize())
        tiff.reset(); // a layout or orientation Qt's reader takes
    if (png || tiff) {
        const QSize stored = png ? QSize(png->width(), png->height()) : QSize(tiff->width(), tiff->height());
        // The readers tell the kind of their failure where they meet it: a header they cannot
        // read, a size beyond the decode policy, a file cut short, a failing disk, damage.
        const DecodeFailure &header = png ? png->failure() : tiff->failure();
        if (header.failed()) {
            ::close(fd);
            fail(path, header.kind, header.reason);
            return;
        }
        const QSize need = largestNeed(stored, boxes);
        const Picture32 largest = png ? png->read(need.width(), need.height(), decodeThreads)
                                      : tiff->read(need.width(), need.height(), decodeThreads);
        ::close(fd);
        if (largest.isNull()) {
            const DecodeFailure &failure = png ? png->failure() : tiff->failure();
            fail(path, failure.failed() ? failure.kind : Kind::Unreadable,
                 failure.failed() ? failure.reason : std::string("the picture cannot be decoded"));
            return;
        }
        m_size = stored;
        const bool alpha = png ? png->hasAlpha() : tiff->hasAlpha();
        addLevels(toQImage(largest, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32), boxes,
                  decodeThreads);
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(path, Kind::Unreadable, "cannot open it");
        return;
    }
    QImageReader::setAllocationLimit(ImageIO::kAllocationLimitMiB);
    QImageReader reader(&file, sniffedFormat(file));
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        // No reader knows the content: a file named as a type that is read is damaged; any other
        // type is not supported.
        const QMimeType byName = QMimeDatabase().mimeTypeForFile(QFile::decodeName(QByteArray::fromStdString(path)),
                                                                 QMimeDatabase::MatchExtension);
        fail(path, readableType(byName) ? Kind::Unreadable : Kind::Unsupported, reader.errorString().toStdString());
        return;
    }
    const bool swapsAxes = reader.transformation() & QImageIOHandler::TransformationRotate90;
    QSize stored = reader.size();
    if (const std::string refusal = ImageIO::policyRefusal(reader, stored); !refusal.empty()) {
        fail(path, Kind::TooLarge, refusal);
        return;
    }
    if (stored.isValid() && !stored.isEmpty()) {
        const QSize oriented = swapsAxes ? stored.transposed() : stored;
        // A reader that can scale while it reads is asked for twice the largest copy when the
        // file is much larger (its reduction averages areas; the Lanczos filter takes the last
        // halving). The reader scales before it orients: ask in stored orientation.
        const QSize twice = largestNeed(oriented, boxes) * 2;
        if (2 * twice.width() <= oriented.width() && 2 * twice.height() <= oriented.height())
            reader.setScaledSize(swapsAxes ? twice.transposed() : twice);
        m_size = oriented;
    }
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) {
        fail(path, Kind::Unreadable, reader.errorString().toStdString());
        return;
    }
    if (m_size.isEmpty())
        m_size = decoded.size(); // formats whose header does not tell the size
    addLevels(lanczosScaled(decoded, largestNeed(m_size, boxes), decodeThreads), boxes, decodeThreads);
}

bool ImportDecoder::readableType(const QMimeType &type)
{
    // The image reader's types, taken once per program.
    static const std::set<QByteArray> readable = [] {
        std::set<QByteArray> types;
        for (const QByteArray &t : QImageReader::supportedMimeTypes())
            types.insert(t);
        return types;
    }();
    if (!type.isValid() || type.isDefault() || type.name() == QLatin1String("application/pdf"))
        return false;
    if (readable.count(type.name().toLatin1()))
        return true;
    for (const QString &alias : type.aliases()) {
        if (readable.count(alias.toLatin1()))
            return true;
    }
    return false;
}

void ImportDecoder::addLevels(QImage largest, const std::vector<QSizeF> &boxes, int threads)
{
    const std::vector<ImportSize> sizes = copySizes({m_size.width(), m_size.height()}, boxesOf(boxes));
    if (largest.format() != QImage::Format_RGB32 && largest.format() != QImage::Format_ARGB32 &&
        largest.format() != QImage::Format_ARGB32_Premultiplied)
        largest = largest.convertToFormat(QImage::Format_RGB32);
    const QImage::Format format = largest.format();
    std::vector<Picture32> copies;
    if (largest.isNull() || largest.size() != QSize(sizes.front().width, sizes.front().height))
        Log::write("image: cannot make the copies: out of memory");
    else
        copies = reducedCopies(pictureOf(largest), sizes, threads, format == QImage::Format_ARGB32_Premultiplied);
    if (copies.empty()) {
        m_size = QSize();
        m_failure = {DecodeFailure::Kind::NoMemory, kNoMemoryReason};
        return;
    }
    m_levels.push_back(std::move(largest));
    for (std::size_t i = 1; i < copies.size(); ++i)
        m_levels.push_back(toQImage(copies[i], format));
}

QImage ImportDecoder::pixelsForBox(const QSizeF &box) const
{
    if (!loaded())
        return {};
    const ImportSize fitted = fittedPixels({m_size.width(), m_size.height()}, boxOf(box));
    const QSize size(fitted.width, fitted.height);
    for (const QImage &level : m_levels) {
        if (level.size() == size)
            return level;
    }
    return {};
}

} // namespace vistrel
