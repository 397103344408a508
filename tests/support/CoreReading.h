#pragma once
// A file read by one of the image core's readers, as the tests of the core and those against the
// toolkit's readers look at it: what the header gave, the picture at the size asked, and why there
// is none. Without the toolkit. Header only.
#include "platform/imagecore/PictureReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace corereading {

struct Reading {
    bool takes = false;        // the reader decodes the picture itself (PictureReader::takes)
    int width = 0, height = 0; // the header's size; 0 when it gave none
    vistrel::Picture32 picture; // null when nothing was read
    bool alpha = false;
    std::string error;
    vistrel::DecodeFailure::Kind kind = vistrel::DecodeFailure::Kind::None;
};

// Opens `path`, makes a reader on it with `make(fd)` and, when the reader takes the picture and its
// header gave a size, reads it at `targetWidth` x `targetHeight` on `threads`. Nothing when the file
// cannot be opened.
template <typename Make>
Reading read(const std::string &path, int targetWidth, int targetHeight, int threads, Make make)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    Reading r;
    {
        auto reader = make(fd);
        r.takes = reader.takes();
        if (reader.hasSize()) {
            r.width = reader.width();
            r.height = reader.height();
        }
        if (r.takes && reader.hasSize())
            r.picture = reader.read(targetWidth, targetHeight, threads);
        r.alpha = reader.hasAlpha();
        r.error = reader.failure().reason;
        r.kind = reader.failure().kind;
    }
    ::close(fd);
    return r;
}

} // namespace corereading
