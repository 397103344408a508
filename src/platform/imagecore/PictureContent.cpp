#include "platform/imagecore/PictureContent.h"

#include "platform/imagecore/PngRowReader.h"
#include "platform/imagecore/TiffRowReader.h"

#include <cerrno>
#include <cstring>

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

// The bytes that tell every format below apart, read at once.
constexpr std::size_t kHeadBytes = 18;

bool startsWith(const unsigned char *head, std::size_t have, const char *magic, std::size_t at = 0)
{
    const std::size_t length = std::strlen(magic);
    return have >= at + length && std::memcmp(head + at, magic, length) == 0;
}

// An ISO media file ("ftyp" box) whose major brand is a HEIF picture's (HEIC, AVIF and the
// generic image brands).
bool isHeif(const unsigned char *head, std::size_t have)
{
    if (!startsWith(head, have, "ftyp", 4) || have < 12)
        return false;
    for (const char *brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1", "avif", "avis"}) {
        if (std::memcmp(head + 8, brand, 4) == 0)
            return true;
    }
    return false;
}

// "BM" followed by a size field and a header of one of the sizes the format has had.
bool isBmp(const unsigned char *head, std::size_t have)
{
    if (!startsWith(head, have, "BM") || have < 18)
        return false;
    const std::uint32_t header = std::uint32_t(head[14]) | std::uint32_t(head[15]) << 8 |
                                 std::uint32_t(head[16]) << 16 | std::uint32_t(head[17]) << 24;
    for (std::uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        if (header == size)
            return true;
    }
    return false;
}

} // namespace

PictureContent pictureContentOf(int fd)
{
    unsigned char head[kHeadBytes] = {};
    ssize_t got;
    do
        got = ::pread(fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return PictureContent::Unknown;
    const std::size_t have = std::size_t(got);
    if (have >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        return PictureContent::Jpeg;
    if (have >= 8 && png_sig_cmp(head, 0, 8) == 0)
        return PictureContent::Png;
    // Either byte order, classic or big.
    if (have >= 4 && ((startsWith(head, have, "II") && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                      (startsWith(head, have, "MM") && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return PictureContent::Tiff;
    if (startsWith(head, have, "GIF87a") || startsWith(head, have, "GIF89a"))
        return PictureContent::Gif;
    if (startsWith(head, have, "RIFF") && startsWith(head, have, "WEBP", 8))
        return PictureContent::WebP;
    if (isBmp(head, have))
        return PictureContent::Bmp;
    if (isHeif(head, have))
        return PictureContent::NotRead;
    return PictureContent::Unknown;
}

PictureContent pictureContentOfFile(const std::string &path)
{
    // Without blocking: a FIFO or a device named like a picture is never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return PictureContent::Unknown;
    struct stat st {};
    const PictureContent content =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? pictureContentOf(fd) : PictureContent::Unknown;
    ::close(fd);
    return content;
}

} // namespace vistrel
