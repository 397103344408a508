#pragma once
// ImageAccumulator: a pixel store of a fixed extent that images are rendered into and read back
// from: the layer caches, feedback effects (each frame drawn over the last one) and flattened
// thumbnails. 16 bits a channel by default (RGBA16); RGBA8 and ARGB8 keep 8; RGBAh and RGBAf are
// kept at 16 bits too.
//
// image() is a snapshot: later writes do not change an image already handed out (the pixels are
// copied on the first write after a snapshot). An image that reads the accumulator's own
// snapshot may therefore be rendered back into it.
//
// Thread safety: one thread at a time per accumulator; snapshots may be used anywhere.
#include "platform/image/Image.h"

#include <QImage>
#include <functional>
#include <vector>

namespace vistrel {

class Context;

class ImageAccumulator {
public:
    enum class PixelFormat { ARGB8, RGBA8, RGBA16, RGBAh, RGBAf };

    // The extent is made whole pixels (the smallest enclosing pixel rectangle) and must be finite.
    ImageAccumulator(const Rect &extent, PixelFormat format = PixelFormat::RGBA16);
    virtual ~ImageAccumulator();

    Rect extent() const { return extent_.toRect(); }
    PixelFormat format() const { return format_; }
    // Bits per channel actually stored.
    int bitsPerChannel() const { return pixels_.depth() / 4; }

    Image image() const;
    // Replaces the whole extent with the image (transparent where it has nothing).
    void setImage(const Image &image);
    // Replaces only the part inside dirtyRect (whole pixels enclosing it, within the extent).
    void setImage(const Image &image, const Rect &dirtyRect);
    // Replaces only the pixels of the rects (which must not overlap), clipped to the extent.
    void setImage(const Image &image, const std::vector<PixelRect> &dirtyRects);
    // Lays `top` over the accumulator's own pixels within the rects (which must not overlap),
    // in place: the same pixels as setImage(top.compositedOver(image()), rects) without copying
    // the pixels for a snapshot. `top` must not read the accumulator's pixels.
    void composeOver(const Image &top, const std::vector<PixelRect> &rects);
    // Everything transparent.
    void clear();
    // Renders with this context instead of the shared one (benchmarks choose thread counts).
    void setContext(Context *context) { context_ = context; }
    // While `abandoned` answers true, renders leave their remaining tiles out: the pixels are then
    // partly old, which suits work whose result is thrown away (a cancelled composition).
    void setAbandoned(std::function<bool()> abandoned) { abandoned_ = std::move(abandoned); }

private:
    // Renders the image made for the pixels' memory (bits) into the rects, clipped to the extent.
    void render(const std::vector<PixelRect> &rects, const std::function<Image(const uchar *bits)> &image);

    PixelRect extent_;
    PixelFormat format_;
    QImage pixels_;
    Context *context_ = nullptr;
    std::function<bool()> abandoned_;
};

} // namespace vistrel
