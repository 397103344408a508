/*
 * Fills a buffer from a file offset with pread, looping after short reads and retrying interrupted
 * ones. A failure stores errno, or EIO when errno is zero, while the file's end leaves error at 0.
 */
#include "platform/imagecore/FileRead.h"

#include <cerrno>
#include <climits>

#include <unistd.h>

namespace vistrel {

FileRead readFileAt(int fd, void *into, std::size_t size, std::uint64_t offset)
{
    FileRead result;
    auto *bytes = static_cast<unsigned char *>(into);
    while (result.bytes < size) {
        const std::uint64_t at = offset + result.bytes;
        // pread takes a signed off_t, so a position above LLONG_MAX ends the read as a short one
        // with no error.
        if (at > std::uint64_t(LLONG_MAX))
            break; // beyond any file's end
        const ssize_t n = ::pread(fd, bytes + result.bytes, size - result.bytes, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = errno ? errno : EIO;
            break;
        }
        if (n == 0)
            break;
        result.bytes += std::size_t(n);
    }
    return result;
}

const char *readErrorReason() { return "the file could not be read from the disk"; }

} // namespace vistrel
