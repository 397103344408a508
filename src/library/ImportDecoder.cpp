#include "library/ImportDecoder.h"

#include "platform/foundation/Log.h"
#include "platform/image/ImageIO.h"
#include "platform/image/JpegErrors.h"
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"
#include "platform/image/ParallelJpegDecoder.h"
#include "platform/image/PngRowReader.h"
#include "platform/image/TiffRowReader.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <csetjmp>
#include <cstdio>

#include <fcntl.h>
#include <jpeglib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

// The pixels of a copy of a `size` picture fitted into `box`: the fitted size rounded up to whole
// pixels (at least one), over which the whole picture is spread. Smaller or larger than `size`.
QSize neededPixels(QSize size, const QSizeF &box)
{
    const double s = std::min(box.width() / size.width(), box.height() / size.height());
    return QSize(std::max(1, int(std::ceil(size.width() * s - 1e-6))),
                 std::max(1, int(std::ceil(size.height() * s - 1e-6))));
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


// The sizes of the copies of a picture of `oriented` size, largest first, each once; without boxes
// the picture's own.
std::vector<QSize> copySizes(QSize oriented, const std::vector<QSizeF> &boxes)
{
    if (boxes.empty())
        return {oriented};
    std::vector<QSize> sizes;
    for (const QSizeF &box : boxes)
        sizes.push_back(neededPixels(oriented, box));
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) {
        return std::pair(a.width() * qint64(a.height()), a.width()) > std::pair(b.width() * qint64(b.height()), b.width());
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// The size of the largest copy of a picture of `oriented` size.
QSize largestNeed(QSize oriented, const std::vector<QSizeF> &boxes) { return copySizes(oriented, boxes).front(); }

// The EXIF orientation (1..8) in the saved APP1 markers; 1 when there is none or it is unreadable.
int exifOrientation(jpeg_decompress_struct &info)
{
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const JOCTET *tiff = m->data + 6;
        const size_t size = m->data_length - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
            return 1;
        auto u16 = [&](size_t at) -> unsigned {
            return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
        };
        auto u32 = [&](size_t at) -> size_t {
            return little ? size_t(u16(at)) | size_t(u16(at + 2)) << 16 : size_t(u16(at)) << 16 | u16(at + 2);
        };
        const size_t ifd = u32(4);
        if (ifd + 2 > size)
            return 1;
        const unsigned count = u16(ifd);
        for (unsigned i = 0; i < count; ++i) {
            const size_t entry = ifd + 2 + size_t(i) * 12;
            if (entry + 12 > size)
                return 1;
            if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
                const unsigned value = u16(entry + 8);
                return value >= 1 && value <= 8 ? int(value) : 1;
            }
        }
        return 1;
    }
    return 1;
}

// The stored pixels turned upright for an EXIF orientation.
QImage oriented(const QImage &image, int orientation)
{
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

enum class JpegOutcome { Decoded, Failed, NotHandled };

// The decoded rows handed to the filter at a time: a few chunks in flight stay small beside the
// copies.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Gives back the pages of the file's private mapping of `length` bytes at `mapped` that the
// decoder has read past when its next byte is `next` (it does not go back), a megabyte or more at a
// time, so that they do not add to the decoding's memory. `released` is how many bytes were given
// back so far. Nothing when `next` is not in the mapping (past a file cut short the JPEG library
// reads bytes of its own).
void releaseRead(void *mapped, size_t length, const JOCTET *next, size_t &released)
{
    constexpr size_t kStep = 1 << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped), at = reinterpret_cast<std::uintptr_t>(next);
    if (at < begin || at > begin + length)
        return;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t read = size_t(at - begin) / page * page;
    if (read >= released + kStep && ::madvise(mapped, read, MADV_DONTNEED) == 0)
        released = read;
}

// A large photo decoded on several threads at the scale chosen in `info` (or the next one the
// threaded decoder offers, which `scale` tells, in eighths); null when it is not decoded that way,
// and the JPEG library then decodes it as usual.
QImage decodeOnThreads(const jpeg_decompress_struct &info, const std::uint8_t *data, size_t length, int threads,
                       int &scale)
{
    constexpr size_t kWorthThreads = 1 << 20; // smaller files decode in a few milliseconds anyway
    // On two threads, decoding on one while the filter works on the other is faster, and holds
    // only a few rows instead of the decoded picture.
    constexpr int kLeastThreads = 3;
    if (threads < kLeastThreads || length < kWorthThreads || info.scale_num > 4)
        return {};
    scale = info.scale_num <= 2 ? int(info.scale_num) : 4;
    // The pixels' memory is only mapped here; a file the threaded decoder does not read costs
    // nothing more than the mapping.
    QImage pixels = newLargeImage(int((size_t(info.image_width) * scale + 7) / 8),
                                  int((size_t(info.image_height) * scale + 7) / 8), QImage::Format_RGB32);
    if (pixels.isNull() ||
        !ParallelJpegDecoder::decode(info, data, length, scale, threads, pixels.bits(), size_t(pixels.bytesPerLine())))
        return {};
    return pixels;
}

// Decodes a JPEG straight from the file into the largest copy, as stored (not yet turned upright by
// the EXIF `orientation`), with the decoder's own scaling to the smallest size at least twice as
// large as that copy: the scaled decoding averages within each 8 x 8 block, which softens detail
// near the copy's limit unless the Lanczos filter takes at least the last halving. The JPEG library
// hands its rows to the filter a few at a time, so the decoded picture is never held whole. Colour spaces
// it cannot turn into RGB (CMYK) are left to the general reader. Failures are logged.
JpegOutcome decodeJpeg(int fd, const std::string &path, const std::vector<QSizeF> &boxes, int threads,
                       QImage &largest, int &orientation, QSize &upright)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return JpegOutcome::NotHandled;
    const size_t length = size_t(st.st_size);
    // Mapped in one go: page by page, the faults of a large file cost more than decoding it.
    void *mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED)
        return JpegOutcome::NotHandled;

    jpeg_decompress_struct info;
    JpegErrors errors;
    errors.install(info);
    JpegOutcome outcome = JpegOutcome::Failed;
    // The filter the rows go to, made once the sizes are known. Kept on the heap: a jump back to
    // the error handler leaves local variables changed after setjmp undefined.
    struct Stream {
        std::unique_ptr<LanczosRows> rows;
        std::unique_ptr<LanczosRowPipe> pipe; // ends before the filter it feeds
        std::vector<JSAMPROW> chunkRows;
        size_t released = 0; // bytes of the file's mapping given back
    };
    const auto stream = std::make_unique<Stream>();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        ::munmap(mapped, length);
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), errors.message);
        return JpegOutcome::Failed;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, static_cast<const unsigned char *>(mapped), length);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&info, TRUE);
    const QSize stored(int(info.image_width), int(info.image_height));
    orientation = exifOrientation(info);
    const bool swapsAxes = orientation >= 5;
    if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE &&
        info.jpeg_color_space != JCS_RGB) {
        outcome = JpegOutcome::NotHandled;
    } else if (const QString refusal = ImageIO::refusalReason(fd, "jpeg", stored); !refusal.isEmpty()) {
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), qPrintable(refusal));
    } else if (!stored.isEmpty()) {
        upright = swapsAxes ? stored.transposed() : stored;
        const QSize need = largestNeed(upright, boxes);
        const QSize target = swapsAxes ? need.transposed() : need; // in stored orientation
        info.out_color_space = JCS_EXT_BGRX; // QImage::Format_RGB32 in memory order
        info.dct_method = JDCT_ISLOW;
        info.scale_denom = 8;
        // Every component at twice the copy's size: colour stored at half the width (4:2:2) is
        // decoded at its own resolution and then widened with a short filter, which would
        // soften it unless the Lanczos filter takes at least the last halving of it too.
        auto twiceTheCopy = [&] {
            for (int c = 0; c < info.num_components; ++c) {
                if (int(info.comp_info[c].downsampled_width) < 2 * target.width() ||
                    int(info.comp_info[c].downsampled_height) < 2 * target.height())
                    return false;
            }
            return true;
        };
        for (unsigned num = 1; num <= 8; ++num) {
            info.scale_num = num;
            jpeg_calc_output_dimensions(&info);
            if (twiceTheCopy())
                break;
        }
        // The JPEG library's 3/8 scale has no vector code: the 4/8 scale, with its larger picture
        // to filter, takes less time.
        if (info.scale_num == 3) {
            info.scale_num = 4;
            jpeg_calc_output_dimensions(&info);
        }
        // A size that does not divide by the scale's block ends inside the last decoded column or
        // row: only the picture's part is spread over the copy.
        auto content = [&](int scale) { return QSizeF(stored.width() * scale / 8.0, stored.height() * scale / 8.0); };
        int scale = int(info.scale_num);
        const QImage decoded = decodeOnThreads(info, static_cast<const std::uint8_t *>(mapped), length, threads, scale);
        if (!decoded.isNull()) {
            largest = lanczosScaled(decoded, target, threads, content(scale));
        } else {
            jpeg_start_decompress(&info); // reads a progressive file whole
            releaseRead(mapped, length, info.src->next_input_byte, stream->released);
            const QSize decodedSize(int(info.output_width), int(info.output_height));
            stream->rows = std::make_unique<LanczosRows>(decodedSize, target, content(int(info.scale_num)));
            if (stream->rows->isValid()) {
                // With a second thread, the filter works on one chunk of rows while the JPEG
                // library decodes the next.
                const std::size_t stride = std::size_t(decodedSize.width()) * 4;
                stream->pipe = std::make_unique<LanczosRowPipe>(*stream->rows, decodedSize.width(), stride, threads > 1,
                                                                LanczosRowPipe::Convert(), kChunkBytes);
                stream->chunkRows.resize(std::size_t(stream->pipe->chunkRows()));
                while (info.output_scanline < info.output_height) {
                    uchar *chunk = stream->pipe->chunk();
                    const int count =
                        std::min(stream->pipe->chunkRows(), int(info.output_height - info.output_scanline));
                    for (int i = 0; i < count; ++i)
                        stream->chunkRows[std::size_t(i)] = chunk + std::size_t(i) * stride;
                    int read = 0;
                    while (read < count) {
                        const int n = int(jpeg_read_scanlines(&info, &stream->chunkRows[std::size_t(read)],
                                                              JDIMENSION(count - read)));
                        if (n <= 0)
                            break; // a memory source does not suspend; the rows missing leave no copy
                        read += n;
                    }
                    stream->pipe->submit(read);
                    if (read < count)
                        break;
                    releaseRead(mapped, length, info.src->next_input_byte, stream->released);
                }
                stream->pipe->finish();
                if (info.output_scanline == info.output_height)
                    jpeg_finish_decompress(&info);
                largest = stream->rows->result();
            }
        }
        if (!largest.isNull())
            outcome = JpegOutcome::Decoded;
        else
            Log::logf("image: cannot read \"%s\": out of memory", path.c_str());
    } else {
        Log::logf("image: cannot read \"%s\": no pixels", path.c_str());
    }
    jpeg_destroy_decompress(&info);
    ::munmap(mapped, length);
    return outcome;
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
    unsigned char head[3] = {};
    if (::pread(fd, head, 3, 0) == 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
        QImage largest;
        int orientation = 1;
        QSize upright;
        const JpegOutcome outcome = decodeJpeg(fd, path, boxes, decodeThreads, largest, orientation, upright);
        if (outcome != JpegOutcome::NotHandled) {
            ::close(fd);
            if (outcome == JpegOutcome::Decoded) {
                m_size = upright;
                addLevels(oriented(largest, orientation), boxes, decodeThreads);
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
    else if (TiffRowReader::isTiff(fd) && !tiff.emplace(fd).canStream() && tiff->size().isValid())
        tiff.reset(); // a layout or orientation Qt's reader takes
    if (png || tiff) {
        const QSize stored = png ? png->size() : tiff->size();
        QString refusal = !stored.isValid() ? (png ? png->errorString() : tiff->errorString())
                                            : ImageIO::refusalReason(fd, png ? "png" : "tiff", stored);
        QImage largest;
        if (refusal.isEmpty()) {
            const QSize need = largestNeed(stored, boxes);
            largest = png ? png->read(need, decodeThreads) : tiff->read(need);
            refusal = png ? png->errorString() : tiff->errorString();
        }
        ::close(fd);
        if (largest.isNull()) {
            Log::logf("image: cannot read \"%s\": %s", path.c_str(), qPrintable(refusal));
            return;
        }
        m_size = stored;
        addLevels(std::move(largest), boxes, decodeThreads);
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
    // Each smaller copy is reduced from the one before, which the filter has already cleared of
    // detail too fine for it.
    for (const QSize &size : copySizes(m_size, boxes)) {
        QImage level = m_levels.empty() ? std::move(largest) : lanczosScaled(m_levels.back(), size, threads);
        if (level.isNull() || level.size() != size) {
            Log::write("image: cannot make the copies: out of memory");
            m_levels.clear();
            m_size = QSize();
            return;
        }
        m_levels.push_back(std::move(level));
    }
}

QImage ImportDecoder::pixelsForBox(const QSizeF &box) const
{
    if (!loaded())
        return {};
    const QSize size = neededPixels(m_size, box);
    for (const QImage &level : m_levels) {
        if (level.size() == size)
            return level;
    }
    return {};
}

} // namespace vistrel
