#pragma once
// The picture of an image file prepared for the scaled copies of an import: the file is decoded
// once, at the size its largest copy needs (JPEG decoding itself scales down, so a 6000 x 4000 photo
// is never held at full size for a 600-pixel copy, and the Lanczos filter takes the rest of the way),
// and a version reduced with the same filter is kept for each smaller copy. The images handed out
// have the file's full oriented size as their extent, so fitting them with the toolbox gives the
// same geometry as fitting the file itself.
//
// The path is taken as bytes (no text decoding: any characters, even bytes that are not UTF-8,
// name exactly that file); only regular files are opened, so a special file never blocks. The EXIF
// orientation is applied; decoding never allocates more than the image engine's limit.
//
// Shared with the command-line tools, which compile this file themselves (it uses nothing above the
// toolbox). Used by one thread at a time; the images it hands out may go to any thread.
#include "platform/image/Image.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

class ImportDecoder {
public:
    // Reads `path` for copies that fit into each of `boxes` (width, height). On failure (missing,
    // not a regular file, unreadable, unknown format, refused by the decoding rule the programs
    // share (ImageIO::refusalReason: cut short, or oversized), or damaged beyond decoding) logs
    // "image: cannot read ..." and loaded() is false.
    // A large JPEG is decoded on up to `decodeThreads` threads.
    ImportDecoder(const std::string &path, const std::vector<QSizeF> &boxes, int decodeThreads = 1);

    bool loaded() const { return !m_levels.empty(); }
    // How many files this process has opened for decoding so far (those that turned out
    // unreadable too); tests and benchmarks count the decodes of an operation with it.
    static std::uint64_t filesOpened();
    // The oriented size of the file; empty when not loaded.
    QSize size() const { return m_size; }
    // The picture at full extent, sampled from the decoded level that suits a copy fitted into
    // `box` (the smallest level at least as large as that copy); none when not loaded.
    Image imageForBox(const QSizeF &box) const;
    // The decoded pixels themselves when one level is exactly a picture of `extent` (at the origin,
    // whole pixels), which is what rendering that extent would give. Null otherwise.
    QImage pixelsForExtent(const Rect &extent) const;

private:
    // Keeps the decoded pixels and a level reduced with the Lanczos filter for each smaller copy.
    void addLevels(QImage decoded, const std::vector<QSizeF> &boxes, int threads);

    QSize m_size;
    std::vector<QImage> m_levels; // largest first
};

} // namespace vistrel
