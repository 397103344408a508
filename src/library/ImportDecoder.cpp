#include "library/ImportDecoder.h"

#include "platform/imagecore/JpegCopies.h"
#include "platform/base/Log.h"
#include "platform/image/ImageIO.h"
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/PictureContent.h"
#include "platform/imagecore/PictureReader.h"
#include "platform/image/WholeImageReader.h"

#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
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

// Why no reader reads the file at `path`, whose first bytes tell `content`: a picture of a format
// that is not read is not supported; one of a format that is read, by its content or else its
// name, is damaged; anything else is not supported.
DecodeFailure::Kind unreadableKind(const std::string &path, PictureContent content)
{
    if (content != PictureContent::Unknown)
        return isReadContent(content) ? DecodeFailure::Kind::Unreadable : DecodeFailure::Kind::Unsupported;
    const QMimeType byName = QMimeDatabase().mimeTypeForFile(QFile::decodeName(QByteArray::fromStdString(path)),
                                                             QMimeDatabase::MatchExtension);
    return ImportDecoder::readableType(byName) ? DecodeFailure::Kind::Unreadable : DecodeFailure::Kind::Unsupported;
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
    // A decode the program stopped says nothing of the file: whoever stopped it tells what stopped.
    if (kind != DecodeFailure::Kind::Stopped)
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
    // JPEG, PNG, GIF and (upright) TIFF files: rows go straight into the filter, so the picture is
    // never held whole, whatever its size. The readers tell the kind of their failure where they
    // meet it: a header they cannot read, a size beyond the decode policy, a file cut short, a
    // failing disk, damage. A picture one leaves (a CMYK JPEG, a turned TIFF) goes to the toolkit's.
    if (const std::unique_ptr<PictureReader> reader = pictureReaderFor(fd)) {
        const PictureRead read = readPicture(*reader, copiesTarget(boxesOf(boxes)), decodeThreads);
        ColourTransform::logIgnored(path, read.colourIgnored);
        if (read.outcome != ReadOutcome::NotHandled) {
            ::close(fd);
            if (read.outcome == ReadOutcome::Failed) {
                fail(path, read.failure.kind, read.failure.reason);
                return;
            }
            m_size = QSize(read.upright.width, read.upright.height);
            addLevels(toQImage(read.picture, read.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32),
                      boxes, decodeThreads);
            return;
        }
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(path, Kind::Unreadable, "cannot open it");
        return;
    }
    WholeImageReader reader(&file);
    if (!reader.canRead()) {
        fail(path, unreadableKind(path, pictureContentOf(file.handle())), reader.errorString().toStdString());
        return;
    }
    if (const std::string refusal = reader.policyRefusal(false); !refusal.empty()) {
        fail(path, Kind::TooLarge, refusal);
        return;
    }
    m_size = reader.orientedSize();
    // A header that does not tell the size: the picture at its own size first.
    const QSize need = m_size.isValid() ? largestNeed(m_size, boxes) : QSize();
    DecodeFailure failure;
    QImage largest = reader.read(need, decodeThreads, &failure);
    ColourTransform::logIgnored(path, reader.colourIgnored());
    if (largest.isNull()) {
        fail(path, failure.kind, failure.reason);
        return;
    }
    if (!m_size.isValid()) {
        m_size = largest.size();
        largest = lanczosScaled(largest, largestNeed(m_size, boxes), decodeThreads);
    }
    addLevels(std::move(largest), boxes, decodeThreads);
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
