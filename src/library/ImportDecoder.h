#pragma once
// The scaled copies of an image file for an import: the file is decoded once, at twice the size its
// largest copy needs (JPEG decoding itself scales down, so a 6000 x 4000 photo is never held at full
// size for a 600-pixel copy), and the Lanczos filter makes each copy from there: the whole picture
// spread over the copy's whole pixels, which are the fitted size rounded up.
//
// The path is taken as bytes (no text decoding: any characters, even bytes that are not UTF-8,
// name exactly that file); only regular files are opened, so a special file never blocks. The EXIF
// orientation is applied; decoding never allocates more than the image engine's limit.
//
// JPEG files are read by ImportJpeg.h, which the import tool also uses alone; the tool's module of
// image readers, for every other file, compiles this file itself (it uses nothing above the
// toolbox). Used by one thread at a time; the images it hands out may go to any thread.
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
    // From two `decodeThreads`, the Lanczos filter works on a thread of its own while a JPEG is
    // decoded; from three, a large JPEG is decoded on up to that many threads.
    ImportDecoder(const std::string &path, const std::vector<QSizeF> &boxes, int decodeThreads = 1);

    bool loaded() const { return !m_levels.empty(); }
    // How many files this process has opened for decoding so far (those that turned out
    // unreadable too); tests and benchmarks count the decodes of an operation with it.
    static std::uint64_t filesOpened();
    // The oriented size of the file; empty when not loaded.
    QSize size() const { return m_size; }
    // The copy fitted into `box`, one of the boxes given; null when not loaded or for another box.
    QImage pixelsForBox(const QSizeF &box) const;

private:
    // Keeps the largest copy, upright, and makes the others from it.
    void addLevels(QImage largest, const std::vector<QSizeF> &boxes, int threads);

    QSize m_size;
    std::vector<QImage> m_levels; // one per copy, largest first
};

} // namespace vistrel
