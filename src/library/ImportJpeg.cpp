#include "library/ImportJpeg.h"

#include "platform/foundation/Log.h"
#include "platform/image/DecodeLimits.h"
#include "platform/image/JpegErrors.h"
#include "platform/image/LanczosFilter.h"
#include "platform/image/ParallelJpegDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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

ImportSize transposed(ImportSize size) { return {size.height, size.width}; }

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
Picture32 decodeOnThreads(const jpeg_decompress_struct &info, const std::uint8_t *data, size_t length, int threads,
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
    Picture32 pixels = Picture32::allocate(int((size_t(info.image_width) * scale + 7) / 8),
                                           int((size_t(info.image_height) * scale + 7) / 8));
    if (pixels.isNull() ||
        !ParallelJpegDecoder::decode(info, data, length, scale, threads, pixels.data, pixels.bytesPerLine))
        return {};
    return pixels;
}

// Decodes a JPEG straight from the file into the largest copy, as stored (not yet turned upright by
// the EXIF `orientation`), with the decoder's own scaling to the smallest size at least twice as
// large as that copy: the scaled decoding averages within each 8 x 8 block, which softens detail
// near the copy's limit unless the Lanczos filter takes at least the last halving. The JPEG library
// hands its rows to the filter a few at a time, so the decoded picture is never held whole. Colour spaces
// it cannot turn into RGB (CMYK) are left to the general reader. Failures are logged.
JpegOutcome decodeStored(int fd, const std::string &path, const std::vector<ImportBox> &boxes, int threads,
                         Picture32 &largest, int &orientation, ImportSize &upright)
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
    const ImportSize stored{int(info.image_width), int(info.image_height)};
    orientation = exifOrientation(info);
    const bool swapsAxes = orientation >= 5;
    if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE &&
        info.jpeg_color_space != JCS_RGB) {
        outcome = JpegOutcome::NotHandled;
    } else if (const std::string refusal = decodeRefusal(fd, true, stored.width, stored.height); !refusal.empty()) {
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), refusal.c_str());
    } else if (stored.width > 0 && stored.height > 0) {
        upright = swapsAxes ? transposed(stored) : stored;
        const ImportSize need = copySizes(upright, boxes).front();
        const ImportSize target = swapsAxes ? transposed(need) : need; // in stored orientation
        info.out_color_space = JCS_EXT_BGRX; // Picture32 in memory order
        info.dct_method = JDCT_ISLOW;
        info.scale_denom = 8;
        // Every component at twice the copy's size: colour stored at half the width (4:2:2) is
        // decoded at its own resolution and then widened with a short filter, which would
        // soften it unless the Lanczos filter takes at least the last halving of it too.
        auto twiceTheCopy = [&] {
            for (int c = 0; c < info.num_components; ++c) {
                if (int(info.comp_info[c].downsampled_width) < 2 * target.width ||
                    int(info.comp_info[c].downsampled_height) < 2 * target.height)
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
        int scale = int(info.scale_num);
        const Picture32 decoded =
            decodeOnThreads(info, static_cast<const std::uint8_t *>(mapped), length, threads, scale);
        if (!decoded.isNull()) {
            largest = lanczosScaled(decoded, target.width, target.height, threads, stored.width * scale / 8.0,
                                    stored.height * scale / 8.0);
        } else {
            jpeg_start_decompress(&info); // reads a progressive file whole
            releaseRead(mapped, length, info.src->next_input_byte, stream->released);
            const int width = int(info.output_width), height = int(info.output_height);
            stream->rows = std::make_unique<LanczosRows>(width, height, target.width, target.height,
                                                         stored.width * int(info.scale_num) / 8.0,
                                                         stored.height * int(info.scale_num) / 8.0);
            if (stream->rows->isValid()) {
                // With a second thread, the filter works on one chunk of rows while the JPEG
                // library decodes the next.
                const std::size_t stride = std::size_t(width) * 4;
                stream->pipe = std::make_unique<LanczosRowPipe>(*stream->rows, width, stride, threads > 1,
                                                                LanczosRowPipe::Convert(), kChunkBytes);
                stream->chunkRows.resize(std::size_t(stream->pipe->chunkRows()));
                while (info.output_scanline < info.output_height) {
                    std::uint8_t *chunk = stream->pipe->chunk();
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

} // namespace

ImportSize fittedPixels(ImportSize size, ImportBox box)
{
    const double s = std::min(box.width / size.width, box.height / size.height);
    return {std::max(1, int(std::ceil(size.width * s - 1e-6))), std::max(1, int(std::ceil(size.height * s - 1e-6)))};
}

std::vector<ImportSize> copySizes(ImportSize oriented, const std::vector<ImportBox> &boxes)
{
    if (boxes.empty())
        return {oriented};
    std::vector<ImportSize> sizes;
    for (const ImportBox &box : boxes)
        sizes.push_back(fittedPixels(oriented, box));
    std::sort(sizes.begin(), sizes.end(), [](ImportSize a, ImportSize b) {
        return std::pair(a.width * std::int64_t(a.height), a.width) > std::pair(b.width * std::int64_t(b.height), b.width);
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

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

bool startsLikeJpeg(int fd)
{
    unsigned char head[3] = {};
    return ::pread(fd, head, 3, 0) == 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff;
}

JpegOutcome decodeJpeg(int fd, const std::string &path, const std::vector<ImportBox> &boxes, int threads,
                       Picture32 &largest, ImportSize &upright)
{
    Picture32 stored;
    int orientation = 1;
    const JpegOutcome outcome = decodeStored(fd, path, boxes, threads, stored, orientation, upright);
    if (outcome != JpegOutcome::Decoded)
        return outcome;
    largest = uprightPicture(stored, orientation);
    if (largest.isNull()) {
        Log::logf("image: cannot read \"%s\": out of memory", path.c_str());
        return JpegOutcome::Failed;
    }
    return outcome;
}

std::vector<Picture32> reducedCopies(const Picture32 &largest, const std::vector<ImportSize> &sizes, int threads,
                                     bool premultiplied)
{
    // Each smaller copy is reduced from the one before, which the filter has already cleared of
    // detail too fine for it.
    std::vector<Picture32> copies;
    for (const ImportSize &size : sizes) {
        Picture32 copy = copies.empty() ? largest
                                        : lanczosScaled(copies.back(), size.width, size.height, threads, 0, 0,
                                                        premultiplied);
        if (copy.isNull() || copy.width != size.width || copy.height != size.height) {
            Log::write("image: cannot make the copies: out of memory");
            return {};
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

} // namespace vistrel
