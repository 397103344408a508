/*
 * Keeps an accumulator's pixels in one QImage, either RGBA8888 or RGBA64 premultiplied. Every
 * write goes through render, which clips the rects to the extent, renders the image tile by tile
 * on a Context and stores each tile into the buffer with storePixels. Snapshots from image() share
 * that QImage, and writes take bits() or fill first, which copy the pixels away from any snapshot.
 */
#include "platform/image/ImageAccumulator.h"

#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/LargeImage.h"
#include "platform/image/nodes/SourceNode.h"

#include <stdexcept>

namespace vistrel {

ImageAccumulator::ImageAccumulator(const Rect &extent, PixelFormat format)
    : extent_(PixelRect::enclosing(extent)), format_(format)
{
    // Checked on the given rect, since enclosing pixels are meaningless for an infinite extent.
    if (extent.isInfinite())
        throw std::invalid_argument("ImageAccumulator: the extent must be finite");
    // Only ARGB8 and RGBA8 are stored at 8 bits; every other format is stored at 16.
    const bool eight = format == PixelFormat::ARGB8 || format == PixelFormat::RGBA8;
    if (!extent_.isEmpty()) {
        // Transparent from the start: a large accumulator's pages are touched only where drawn.
        pixels_ = newClearedLargeImage(extent_.w, extent_.h,
                                       eight ? QImage::Format_RGBA8888_Premultiplied
                                             : QImage::Format_RGBA64_Premultiplied);
        // On failure pixels_ stays null: image() then answers empty, and every write does nothing.
        if (pixels_.isNull())
            Log::logf("image: cannot allocate an accumulator of %dx%d pixels", extent_.w, extent_.h);
    }
}

ImageAccumulator::~ImageAccumulator() = default;

Image ImageAccumulator::image() const
{
    if (pixels_.isNull())
        return Image::empty();
    // The source's lower-left corner is the extent's origin, which puts the pixels back where they
    // were rendered.
    return Image(std::make_shared<MemorySourceNode>(pixels_, Point{double(extent_.x), double(extent_.y)}));
}

void ImageAccumulator::setImage(const Image &image) { setImage(image, extent_.toRect()); }

void ImageAccumulator::setImage(const Image &image, const Rect &dirtyRect)
{
    setImage(image, std::vector<PixelRect>{PixelRect::enclosing(dirtyRect)});
}

void ImageAccumulator::setImage(const Image &image, const std::vector<PixelRect> &dirtyRects)
{
    render(dirtyRects, [&](const uchar *) { return image; });
}

void ImageAccumulator::composeOver(const Image &top, const std::vector<PixelRect> &rects)
{
    if (top.isNull())
        return;
    // The pixels below, read where they lie: each tile reads its own pixels before it writes
    // them, and the tiles do not overlap.
    render(rects, [&](const uchar *bits) {
        // Wraps the live buffer without copying, so each tile sees pixels as they are at that
        // moment; this is correct only because tiles are disjoint and read their own pixels before
        // writing them.
        const QImage below(bits, pixels_.width(), pixels_.height(), pixels_.bytesPerLine(), pixels_.format());
        return top.compositedOver(
            Image(std::make_shared<MemorySourceNode>(below, Point{double(extent_.x), double(extent_.y)})));
    });
}

void ImageAccumulator::render(const std::vector<PixelRect> &rects, const std::function<Image(const uchar *)> &image)
{
    if (pixels_.isNull())
        return;
    std::vector<PixelRect> clipped;
    clipped.reserve(rects.size());
    for (const PixelRect &d : rects) {
        const PixelRect r = d.intersected(extent_);
        if (!r.isEmpty())
            clipped.push_back(r);
    }
    if (clipped.empty())
        return;
    // Falls back to the shared context when none is set.
    Context &ctx = context_ ? *context_ : Context::shared();
    // bits() detaches from snapshots before the render reads them.
    uchar *bits = pixels_.bits();
    const qsizetype bpl = pixels_.bytesPerLine();
    const QImage::Format f = pixels_.format();
    ctx.renderTiles(
        image(bits), clipped, [&](const PixelView &tile) { storePixels(tile, bits, bpl, f, extent_); }, abandoned_);
}

void ImageAccumulator::clear()
{
    if (!pixels_.isNull())
        pixels_.fill(Qt::transparent);
}

} // namespace vistrel
