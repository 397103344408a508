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
// The file's content, not its name, chooses the reader. JPEG files are read by platform/imagecore/JpegCopies.h, which
// the import tool also uses alone; PNG, GIF and upright TIFF files by their row readers, so the
// picture is never held whole; every other picture (WebP, BMP, ...) by the toolkit's reader within
// the decode policy, what that reader holds beside the picture included (WholeImageReader.h). The
// tool's module of image readers, for every file but a JPEG, compiles this file itself (it uses
// nothing above the toolbox). Used by one thread at a time; the images it hands out may go to any
// thread.
#include "platform/imagecore/DecodeLimits.h"

#include <QImage>
#include <QSize>

class QMimeType;

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

class ImportDecoder {
public:
    // Reads `path` for copies that fit into each of `boxes` (width, height). On failure (missing,
    // empty, not a regular file, a format that is not read (HEIC) or unknown, refused by the decode
    // policy (DecodeLimits.h), cut short, damaged beyond decoding, or memory that cannot be had)
    // logs "image: cannot read ..." (not for a decode the program stopped) and loaded() is false;
    // failure() tells why, as the log does.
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
    // Why the file gave no copies; failed() is false when loaded.
    const DecodeFailure &failure() const { return m_failure; }

    // Whether files of `type` are of a type the image readers read (PDF never is).
    static bool readableType(const QMimeType &type);

private:
    void read(const std::string &path, const std::vector<QSizeF> &boxes, int threads);
    // Keeps the largest copy, upright, and makes the others from it.
    void addLevels(QImage largest, const std::vector<QSizeF> &boxes, int threads);
    // Logs the failure and keeps it; no copies.
    void fail(const std::string &path, DecodeFailure::Kind kind, std::string reason);

    QSize m_size;
    std::vector<QImage> m_levels; // one per copy, largest first
    DecodeFailure m_failure;
};

} // namespace vistrel
