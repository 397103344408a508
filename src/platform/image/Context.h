#pragma once
// Context: renders a region of interest of an image, and nothing else. The region is cut into
// tiles that run on the context's thread pool; each tile asks the image's graph only for the
// pixels it needs, so a huge or infinite extent is never materialised.
//
// Output is premultiplied RGBA float, sRGB-encoded values (PixelBuffer), or a QImage at the
// boundary (8 or 16 bits a channel, Qt's top row = the top of the region).
//
// Thread safety: every method may be called from any thread, also at the same time; the images
// rendered are immutable. Each render runs in three steps:
//   1. plan:    walk the graph from the root with the region, asking each node's needRect and
//               inputScale, so every node knows the part and the resolution it must deliver;
//   2. prepare: nodes that need one-time work (file decoding, at the planned resolution) do it;
//   3. tiles:   root->draw(tile) for every tile, on the pool, lock-free.
// Prepared data lives only for that render: no cache outlives it.
#include "platform/image/Image.h"
#include "platform/image/PixelBuffer.h"

#include <QImage>
#include <functional>
#include <memory>
#include <vector>

namespace vistrel {

class Context {
public:
    // threads = 0: one per core.
    explicit Context(int threads = 0);
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // The process-wide context on all cores.
    static Context &shared();

    int threadCount() const;
    // Tiles are square of this many pixels (default 64: stacked photos hide more of each other in
    // small tiles; very large blurs may prefer 128).
    void setTileSize(int pixels);

    // Renders `rect` of the image into new float storage. None renders transparent.
    PixelBuffer render(const Image &image, const PixelRect &rect) const;
    // Renders out.rect of the image into caller memory.
    void render(const Image &image, const PixelView &out) const;
    // Renders the whole pixels enclosing `rect` (which must be finite) into a QImage of `format`
    // (RGBA8888_Premultiplied, ARGB32_Premultiplied, RGBA64_Premultiplied, RGBA8888, ARGB32 or
    // RGB32). Values are clamped to [0, 1]. An empty or infinite rect gives a null QImage.
    QImage createQImage(const Image &image, const Rect &rect,
                        QImage::Format format = QImage::Format_RGBA8888_Premultiplied) const;
    // Renders `rect` tile by tile into a ScratchBuffer and hands every finished tile to `sink`
    // (called on the pool's threads, at most once per pixel, never twice at once for a pixel).
    void renderTiles(const Image &image, const PixelRect &rect,
                     const std::function<void(const PixelView &tile)> &sink) const;
    // The same for several rects at once (which must not overlap), in one parallel pass. When
    // `abandoned` is given and answers true, the tiles not yet begun are left out (no sink call):
    // work whose result is no longer wanted ends within a tile.
    void renderTiles(const Image &image, const std::vector<PixelRect> &rects,
                     const std::function<void(const PixelView &tile)> &sink,
                     const std::function<bool()> &abandoned = {}) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Writes float pixels into `dst` (a QImage of one of the formats above) at the place of
// `src.rect` inside `dstRect` (the pixel rect the QImage stands for; Qt's row 0 = its top).
// Safe from several threads at once for disjoint rects when `bits` was taken beforehand.
void storePixels(const PixelView &src, uchar *bits, qsizetype bytesPerLine, QImage::Format format,
                 const PixelRect &dstRect);
inline void storePixels(const PixelView &src, QImage &dst, const PixelRect &dstRect)
{
    storePixels(src, dst.bits(), dst.bytesPerLine(), dst.format(), dstRect);
}

} // namespace vistrel
