#pragma once
// Image files of the two command-line tools, addressed by the bytes of the paths they were given
// (no text decoding: a path with any characters, even bytes that are not UTF-8, names exactly that
// file).
//
// Reading decodes the file once, at the size its largest copy needs, and keeps a smoothly reduced
// version for each smaller copy; the images handed out have the file's full (oriented) size as
// their extent, so scaling them with the toolbox gives the same geometry as scaling the original.
//
// Writing renders the image and encodes it as JPEG into a hidden temporary file beside the target,
// then renames it over the target: a tool that is killed never leaves a partial file under the
// final name.
//
// Used by one thread at a time.
#include "platform/image/Image.h"

#include <QImage>
#include <QSize>

#include <string>
#include <vector>

namespace vistrel {

class ToolImageFile {
public:
    // Reads `path`, decoded for copies that fit into each of `boxes` (width, height). On failure
    // (missing, unreadable, unknown or damaged beyond decoding) logs "image: cannot read ..." and
    // loaded() is false.
    ToolImageFile(const std::string &path, const std::vector<QSizeF> &boxes);

    bool loaded() const { return !m_levels.empty(); }
    // The oriented size of the file; empty when not loaded.
    QSize size() const { return m_size; }
    // The picture at full extent, sampled from the decoded level that suits a copy fitted into
    // `box` (the smallest level at least that large); none when not loaded.
    Image imageForBox(const QSizeF &box) const;

    // JPEG at `quality` (0..1). False after logging "problems creating image destination" (the
    // temporary file cannot be made) or "problems writing JPEG file" (nothing to write, encoding or
    // the rename failed); the target is then untouched and no temporary file is left.
    static bool writeJpeg(const Image &image, const std::string &path, double quality);
    // The same for pixels already rendered.
    static bool writeJpeg(const QImage &pixels, const std::string &path, double quality);

private:
    QSize m_size;
    std::vector<QImage> m_levels; // largest first
};

} // namespace vistrel
