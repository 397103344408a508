/*
 * Works out and makes the copies of a picture for an import. It computes the pixel sizes that fit
 * each box, and a target for reading a JPEG straight at the largest of them. It then makes the
 * smaller copies by scaling down from that one. decodeJpeg reads the file once at the size
 * copiesTarget picks and logs failures and ignored colour. reducedCopies then makes each smaller
 * size from the copy before it.
 */
#include "platform/imagecore/JpegCopies.h"

#include "platform/base/Log.h"
#include "platform/imagecore/LanczosFilter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

ImportSize fittedPixels(ImportSize size, ImportBox box)
{
    // The scale that fits both sides of the box. Example: 4000 x 3000 into 1600 x 1600 gives 0.4,
    // so 1600 x 1200.
    const double s = std::min(box.width / size.width, box.height / size.height);
    // The 1e-6 keeps a product that rounding left a hair above a whole number from gaining a
    // pixel.
    return {std::max(1, int(std::ceil(size.width * s - 1e-6))), std::max(1, int(std::ceil(size.height * s - 1e-6)))};
}

std::vector<ImportSize> copySizes(ImportSize oriented, const std::vector<ImportBox> &boxes)
{
    if (boxes.empty())
        return {oriented};
    std::vector<ImportSize> sizes;
    for (const ImportBox &box : boxes)
        sizes.push_back(fittedPixels(oriented, box));
    // Sorted by largest area first, and wider first at equal area; equal sizes then sit together,
    // so unique drops the repeats.
    std::sort(sizes.begin(), sizes.end(), [](ImportSize a, ImportSize b) {
        return std::pair(a.width * std::int64_t(a.height), a.width) > std::pair(b.width * std::int64_t(b.height), b.width);
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

PictureTarget copiesTarget(const std::vector<ImportBox> &boxes)
{
    // The boxes are copied into the target, so it stays valid after the caller's vector is gone.
    return [boxes](const PictureReader &reader, DecodeFailure &) {
        return copySizes({reader.width(), reader.height()}, boxes).front();
    };
}

int openRegularFile(const std::string &path)
{
    // O_NONBLOCK keeps the open of a FIFO or device from waiting; it is cleared again once the
    // file is known to be regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // A path that is not a regular file gives EINVAL, whatever close left in errno.
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool startsLikeJpeg(int fd)
{
    unsigned char head[3] = {};
    // pread at offset 0, so the descriptor's offset is not moved.
    return ::pread(fd, head, 3, 0) == 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff;
}

JpegOutcome decodeJpeg(int fd, const std::string &path, const std::vector<ImportBox> &boxes, int threads,
                       Picture32 &largest, ImportSize &upright, DecodeFailure *failure)
{
    JpegRowReader reader(fd);
    JpegPicture read = readPicture(reader, copiesTarget(boxes), threads);
    // A picture left to the general reader is told of there.
    if (read.outcome != JpegOutcome::NotHandled)
        ColourTransform::logIgnored(path, read.colourIgnored);
    if (read.outcome == JpegOutcome::Failed)
        Log::logf("image: cannot read \"%s\": %s", path.c_str(), read.failure.reason.c_str());
    if (failure)
        *failure = read.failure;
    // The picture and the upright size are handed over whatever the outcome.
    largest = std::move(read.picture);
    upright = read.upright;
    return read.outcome;
}

std::vector<Picture32> reducedCopies(const Picture32 &largest, const std::vector<ImportSize> &sizes, int threads,
                                     bool premultiplied)
{
    // Each smaller copy is reduced from the one before, which the filter has already cleared of
    // detail too fine for it.
    std::vector<Picture32> copies;
    for (const ImportSize &size : sizes) {
        // The first size must be `largest`'s own, which is copied as it is; a first size that
        // differs fails the size check and empties the whole result.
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
