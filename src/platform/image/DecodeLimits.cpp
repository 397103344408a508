/*
 * Decides, before any decoding, whether a picture's size or a JPEG file's state rules it out, and
 * answers with a readable reason or an empty string. The size checks read one process-wide policy,
 * which ScopedDecodePolicy swaps in for a scope and puts back on destruction, so nested scopes
 * restore in reverse order.
 */
#include "platform/image/DecodeLimits.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {
DecodePolicy g_policy;

std::string sizeText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}
} // namespace

const DecodePolicy &decodePolicy() { return g_policy; }

std::string sizeRefusal(std::uint64_t width, std::uint64_t height)
{
    const DecodePolicy &policy = g_policy;
    // Zero sides are refused first, which also keeps the division below from dividing by zero.
    if (width == 0 || height == 0)
        return "it has no pixels";
    if (width > policy.maxSide || height > policy.maxSide)
        return sizeText(width, height) + " exceeds the longest side a picture may have";
    // Dividing instead of multiplying keeps width * height from overflowing 64 bits; with
    // maxPixels 100 and height 10, any width above 10 is refused.
    if (width > policy.maxPixels / height)
        return sizeText(width, height) + " exceeds the decode limit";
    return {};
}

std::string wholeDecodeRefusal(std::uint64_t width, std::uint64_t height, unsigned bytesPerPixel)
{
    if (std::string refusal = sizeRefusal(width, height); !refusal.empty())
        return refusal;
    // Computed in doubles so that huge sizes times bytesPerPixel cannot wrap around.
    if (double(width) * double(height) * bytesPerPixel > double(g_policy.maxWholeDecodeBytes))
        return sizeText(width, height) + " is too large to decode whole";
    return {};
}

ScopedDecodePolicy::ScopedDecodePolicy(const DecodePolicy &policy) : m_saved(g_policy) { g_policy = policy; }
ScopedDecodePolicy::~ScopedDecodePolicy() { g_policy = m_saved; }

bool jpegLooksTruncated(int fd)
{
    struct stat st {};
    // A failed fstat or a short read counts as truncated.
    if (::fstat(fd, &st) != 0)
        return true;
    // Only the last 4096 bytes at most are searched; a zero-length file yields an empty tail and
    // so reads as truncated.
    const off_t tail = std::min<off_t>(st.st_size, 4096);
    std::vector<char> bytes(static_cast<std::size_t>(tail));
    if (::pread(fd, bytes.data(), bytes.size(), st.st_size - tail) != ssize_t(tail))
        return true;
    static const char kEnd[] = {'\xff', '\xd9'};
    return std::search(bytes.begin(), bytes.end(), std::begin(kEnd), std::end(kEnd)) == bytes.end();
}

std::string decodeRefusal(int fd, bool jpeg, int width, int height)
{
    if (jpeg && jpegLooksTruncated(fd))
        return "the file is truncated";
    // The limit is 1024 MiB at four bytes a pixel: 16384x16384 gives exactly 1073741824 bytes and
    // passes, while 16385x16384 is refused.
    if (width >= 0 && height >= 0 && double(width) * height * 4 > double(kDecodeLimitMiB) * 1024 * 1024)
        return std::to_string(width) + "x" + std::to_string(height) + " exceeds the decode limit";
    return {};
}

} // namespace vistrel
