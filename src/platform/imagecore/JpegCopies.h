#pragma once
// The copies of a JPEG file for an import, without the GUI toolkit: the import tool makes a
// camera's photo into its two copies with this alone, so it starts without loading the toolkit;
// ImportDecoder reads every other format, and the JPEG files this leaves to it.
//
// A JPEG is read by JpegReader.h: decoded straight from the file into its largest copy, scaled as
// it is read, turned upright by its EXIF orientation.
#include "platform/imagecore/JpegReader.h"
#include "platform/imagecore/Picture32.h"

#include <string>
#include <vector>

namespace vistrel {

using ImportSize = PixelSize;

// A box a copy is fitted into.
struct ImportBox {
    double width = 0, height = 0;
};

// The pixels of a copy of a `size` picture fitted into `box`: the fitted size rounded up to whole
// pixels (at least one), over which the whole picture is spread. Smaller or larger than `size`.
ImportSize fittedPixels(ImportSize size, ImportBox box);
// The sizes of the copies of a picture of `oriented` size, largest first, each once; without boxes
// the picture's own.
std::vector<ImportSize> copySizes(ImportSize oriented, const std::vector<ImportBox> &boxes);

// The size of the largest copy that fits `boxes`, for readPicture().
PictureTarget copiesTarget(const std::vector<ImportBox> &boxes);

// Opens a regular file for reading without blocking on special files; -1 with errno set otherwise.
int openRegularFile(const std::string &path);
// Whether the open file begins as a JPEG does.
bool startsLikeJpeg(int fd);

// Decodes the JPEG `fd` (the file at `path`, named in log lines) into the largest of the copies
// that fit `boxes`, turned upright by its EXIF orientation, whose size goes to `upright`. Failed
// (logged "image: cannot read ...", the reason also in `failure` when given) for a file refused by
// the decode policy, cut short or that cannot be decoded; NotHandled for colour the decoder cannot
// turn into RGB (CMYK), which the general reader takes. From two `threads` the filter works on a
// thread of its own while the file is decoded; from three a large file is decoded on up to that
// many threads.
JpegOutcome decodeJpeg(int fd, const std::string &path, const std::vector<ImportBox> &boxes, int threads,
                       Picture32 &largest, ImportSize &upright, DecodeFailure *failure = nullptr);

// The copies of `sizes` (copySizes: largest first, the first `largest`'s own size), each reduced
// from the one before; empty (logged) when memory cannot be had.
std::vector<Picture32> reducedCopies(const Picture32 &largest, const std::vector<ImportSize> &sizes, int threads,
                                     bool premultiplied = false);

} // namespace vistrel
