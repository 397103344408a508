#include "platform/image/TiffRowReader.h"

#include "platform/image/ImageIO.h"
#include "platform/image/LanczosFilter.h"
#include "platform/image/LargeImage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace vistrel {

// libtiff over the descriptor: reads with pread at a position of its own, no mapping, no writes;
// its first error is kept for errorString().
struct TiffRowReader::File {
    explicit File(int fd) : fd(fd)
    {
        struct stat st;
        length = ::fstat(fd, &st) == 0 ? toff_t(st.st_size) : 0;
        TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(ImageIO::kAllocationLimitMiB) << 20);
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, this);
        tiff = TIFFClientOpenExt("picture", "rm", this, onRead, onWrite, onSeek, onClose, onSize, onMap, onUnmap,
                                 options);
        TIFFOpenOptionsFree(options);
    }
    ~File()
    {
        if (tiff)
            TIFFClose(tiff);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    int fd;
    toff_t position = 0, length = 0;
    TIFF *tiff = nullptr;
    char message[200] = {};

    static int onError(TIFF *, void *user, const char *, const char *format, va_list args)
    {
        auto *f = static_cast<File *>(user);
        if (!f->message[0])
            std::vsnprintf(f->message, sizeof f->message, format, args);
        return 1;
    }
    static int onWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }
    static tmsize_t onRead(thandle_t h, void *out, tmsize_t size)
    {
        auto *f = static_cast<File *>(h);
        const ssize_t got = ::pread(f->fd, out, size_t(size), off_t(f->position));
        if (got > 0)
            f->position += toff_t(got);
        return tmsize_t(got);
    }
    static tmsize_t onWrite(thandle_t, void *, tmsize_t) { return -1; }
    static toff_t onSeek(thandle_t h, toff_t offset, int whence)
    {
        auto *f = static_cast<File *>(h);
        const toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->length : 0;
        f->position = base + offset;
        return f->position;
    }
    static int onClose(thandle_t) { return 0; }
    static toff_t onSize(thandle_t h) { return static_cast<File *>(h)->length; }
    static int onMap(thandle_t, void **, toff_t *) { return 0; }
    static void onUnmap(thandle_t, void *, toff_t) {}
};

namespace {

QString damaged(const char *why) { return QString("the TIFF data is damaged (%1)").arg(QString::fromUtf8(why)); }

} // namespace

TiffRowReader::TiffRowReader(int fd) : m_fd(fd)
{
    File file(fd);
    if (!file.tiff) {
        m_error = damaged(file.message[0] ? file.message : "no picture");
        return;
    }
    std::uint32_t width = 0, height = 0;
    TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || height > 0x7fffffffu) {
        m_error = damaged("the picture has no valid size");
        return;
    }
    m_size = QSize(int(width), int(height));
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(file.tiff, TIFFTAG_ORIENTATION, &orientation);
    char why[1024] = {};
    m_canStream = orientation == ORIENTATION_TOPLEFT && TIFFRGBAImageOK(file.tiff, why);
}

TiffRowReader::~TiffRowReader() = default;

bool TiffRowReader::isTiff(int fd)
{
    unsigned char head[4] = {};
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head))
        return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

QImage TiffRowReader::read(QSize target)
{
    if (!m_canStream || target.isEmpty())
        return {};
    File file(m_fd);
    if (!file.tiff) {
        m_error = damaged(file.message[0] ? file.message : "no picture");
        return {};
    }
    TIFFRGBAImage picture;
    char why[1024] = {};
    if (!TIFFRGBAImageBegin(&picture, file.tiff, 0, why)) {
        m_error = damaged(why);
        return {};
    }
    // Ended however this returns.
    const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage *)> end(&picture, TIFFRGBAImageEnd);
    picture.req_orientation = ORIENTATION_TOPLEFT;
    const int width = m_size.width(), height = m_size.height();
    // A band covers whole strips (or rows of tiles), so none is decoded twice.
    std::uint32_t unit = 0;
    if (TIFFIsTiled(file.tiff))
        TIFFGetField(file.tiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(file.tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    const std::size_t stride = std::size_t(width) * 4;
    const std::size_t most = std::max<std::size_t>(1, kBandBytes / stride);
    std::size_t rows = std::clamp<std::size_t>(unit, 1, std::size_t(height));
    if (rows < 64)
        rows *= (64 + rows - 1) / rows;
    rows = std::min({rows, most, std::size_t(height)});
    if (rows > std::size_t(unit) && unit > 0 && std::size_t(unit) <= most)
        rows -= rows % unit;
    std::unique_ptr<std::uint32_t[]> band(new (std::nothrow) std::uint32_t[rows * std::size_t(width)]);
    LanczosRows filter(width, height, target.width(), target.height(), 0, 0, picture.alpha);
    if (!band || !filter.isValid()) {
        m_error = "out of memory";
        return {};
    }
    for (int first = 0; first < height; first += int(rows)) {
        const int count = std::min(int(rows), height - first);
        picture.row_offset = first;
        picture.col_offset = 0;
        if (!TIFFRGBAImageGet(&picture, band.get(), std::uint32_t(width), std::uint32_t(count))) {
            m_error = damaged(file.message[0] ? file.message : "cannot decode the picture");
            return {};
        }
        for (int y = 0; y < count; ++y) {
            // libtiff's R, G, B, A bytes (alpha premultiplied) as the filter's B, G, R, A.
            auto *row = reinterpret_cast<unsigned char *>(band.get() + std::size_t(y) * std::size_t(width));
            for (int x = 0; x < width; ++x)
                std::swap(row[4 * x], row[4 * x + 2]);
            filter.addRow(row);
        }
    }
    return toQImage(filter.result(), picture.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

} // namespace vistrel
