#include "library/ImportDecoder.h"

#include "platform/foundation/Log.h"
#include "platform/image/ImageIO.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

// The size of a copy of a `size` picture fitted into `box`, in whole pixels, never above `size`
// (larger copies are enlarged from the full-size pixels).
QSize neededPixels(QSize size, const QSizeF &box)
{
    const double s = std::min(box.width() / size.width(), box.height() / size.height());
    if (!(s < 1.0))
        return size;
    return QSize(std::clamp(int(std::ceil(size.width() * s - 1e-6)), 1, size.width()),
                 std::clamp(int(std::ceil(size.height() * s - 1e-6)), 1, size.height()));
}

// Opens a regular file for reading without blocking on special files; -1 with errno set otherwise.
int openRegularFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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

} // namespace

ImportDecoder::ImportDecoder(const std::string &path, const std::vector<QSizeF> &boxes)
{
    const int fd = openRegularFile(path);
    if (fd < 0) {
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), std::strerror(errno));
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
    if (const QString refusal = ImageIO::refusalReason(fd, reader.format(), stored); !refusal.isEmpty()) {
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), qPrintable(refusal));
        return;
    }
    if (stored.isValid() && !stored.isEmpty()) {
        const QSize oriented = swapsAxes ? stored.transposed() : stored;
        QSize largest(0, 0);
        for (const QSizeF &box : boxes) {
            const QSize need = neededPixels(oriented, box);
            if (need.width() * qint64(need.height()) > largest.width() * qint64(largest.height()))
                largest = need;
        }
        // The reader scales before it orients: ask in stored orientation.
        if (!largest.isEmpty() && largest != oriented)
            reader.setScaledSize(swapsAxes ? largest.transposed() : largest);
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

    m_levels.push_back(decoded);
    // Smaller copies come from smoothly reduced pixels, so they are sampled about one to one.
    std::vector<QSize> needs;
    for (const QSizeF &box : boxes)
        needs.push_back(neededPixels(m_size, box));
    std::sort(needs.begin(), needs.end(),
              [](QSize a, QSize b) { return a.width() * qint64(a.height()) > b.width() * qint64(b.height()); });
    for (const QSize &need : needs) {
        const QImage &last = m_levels.back();
        if (need.width() < last.width() && need.height() < last.height())
            m_levels.push_back(last.scaled(need, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

Image ImportDecoder::imageForBox(const QSizeF &box) const
{
    if (!loaded())
        return {};
    const QSize need = neededPixels(m_size, box);
    const QImage *level = &m_levels.front();
    for (const QImage &candidate : m_levels) {
        if (candidate.width() >= need.width() && candidate.height() >= need.height())
            level = &candidate;
    }
    const Image pixels = Image::fromQImage(*level);
    return pixels.transformed(AffineTransform::scaling(double(m_size.width()) / level->width(),
                                                       double(m_size.height()) / level->height()));
}

QImage ImportDecoder::pixelsForExtent(const Rect &extent) const
{
    const double eps = 1e-6;
    if (std::abs(extent.x) > eps || std::abs(extent.y) > eps)
        return {};
    for (const QImage &level : m_levels) {
        if (std::abs(extent.width - level.width()) < eps && std::abs(extent.height - level.height()) < eps)
            return level;
    }
    return {};
}

} // namespace vistrel
