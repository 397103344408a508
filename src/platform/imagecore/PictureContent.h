#pragma once
// What a picture file holds, told by its first bytes rather than by its name: a JPEG named
// ".heic" is a JPEG, and a HEIC photo named ".jpg" is a HEIC photo, which is not read. Only a few bytes at the start
// of the file are read, so the check costs one small read whatever the file's size. Uses nothing
// of the GUI toolkit.
//
// Thread safety: pure functions.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vistrel {

enum class PictureContent {
    Unknown, // none of the formats below: the file's name may still tell (a rarer format)
    Jpeg,
    Png,
    Tiff,
    Gif,
    WebP,
    Bmp,
    NotRead, // a picture format the readers do not read: HEIF photos (HEIC, AVIF)
};

// The content of the file open as `fd`, from its first bytes (read with pread: the offset is not
// moved). Unknown when they cannot be read.
PictureContent pictureContentOf(int fd);
// The content of the regular file at `path`: opened without blocking on a special file and closed
// again. Unknown for anything but a regular file that can be read.
PictureContent pictureContentOfFile(const std::string &path);

// Whether the image readers read pictures of `content`.
constexpr bool isReadContent(PictureContent content)
{
    return content != PictureContent::Unknown && content != PictureContent::NotRead;
}

} // namespace vistrel
