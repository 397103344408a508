#include "library/ImportDecoder.h"

#include "library/ImportJpeg.h"
#include "platform/foundation/Log.h"
#include "platform/image/ImageIO.h"
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"
#include "platform/image/PngRowReader.h"
#include "platform/image/TiffRowReader.h"

#include <QFile>
#include <QImageReader>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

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
    const int fd = openRegularFile(path);
    if (fd < 0) {
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), std::strerror(errno));
        return;
    }
    ++g_filesOpened;
    if (startsLikeJpeg(fd)) {
        Picture32 largest;
        ImportSize upright;
        const JpegOutcome outcome = decodeJpeg(fd, path, boxesOf(boxes), decodeThreads, largest, upright);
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
        std::string refusal = png ? png->errorString() : tiff->errorString();
        if (refusal.empty())
            refusal = ImageIO::refusalReason(fd, png ? "png" : "tiff", stored).toStdString();
        Picture32 largest;
        if (refusal.empty()) {
            const QSize need = largestNeed(stored, boxes);
            largest = png ? png->read(need.width(), need.height(), decodeThreads)
                          : tiff->read(need.width(), need.height(), decodeThreads);
            refusal = png ? png->errorString() : tiff->errorString();
        }
        ::close(fd);
        if (largest.isNull()) {
            Log::logf("image: cannot read \"%s\": %s", path.c_str(), refusal.c_str());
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
        Log::logf("image: cannot read \"%s\"", path.c_str());
        return;
    }
    QImageReader::setAllocationLimit(ImageIO::kAllocationLimitMiB);
    QImageReader reader(&file, sniffedFormat(file));
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), qPrintable(reader.errorString()));
        return;
    }
    const bool swapsAxes = reader.transformation() & QImageIOHandler::TransformationRotate90;
    QSize stored = reader.size();
    QString refusal = ImageIO::refusalReason(fd, reader.format(), stored);
    if (refusal.isEmpty())
        refusal = ImageIO::wholeDecodeRefusal(reader, stored);
    if (!refusal.isEmpty()) {
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), qPrintable(refusal));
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
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), qPrintable(reader.errorString()));
        m_size = QSize();
        return;
    }
    if (m_size.isEmpty())
        m_size = decoded.size(); // formats whose header does not tell the size
    addLevels(lanczosScaled(decoded, largestNeed(m_size, boxes), decodeThreads), boxes, decodeThreads);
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
