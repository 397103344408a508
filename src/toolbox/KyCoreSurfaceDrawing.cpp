// The surface's draw pass: the frame composed layer by layer, layer caches rebuilt (only where
// their images changed), and the presenter's pixels updated where the frame changed.
#include "toolbox/KyCoreSurfacePrivate.h"

#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/image/LargeImage.h"
#include "platform/ui/SessionEnd.h"
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreException.h"
#include "toolbox/KyCoreSurfaceOcclusion.h"
#include "toolbox/KyCoreSurfacePresenter.h"
#include "toolbox/KyTimeSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vistrel {

using namespace kycoresurface;

namespace {

// The whole pixels of `clip` inside `r`.
PixelRect pixelsIn(const Rect &r, const PixelRect &clip)
{
    return PixelRect::enclosing(r.intersected(clip.toRect())).intersected(clip);
}

// Overlapping rectangles joined into their common bounding box until none overlap.
std::vector<PixelRect> joined(std::vector<PixelRect> rects)
{
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i < rects.size() && !again; ++i) {
            for (size_t j = i + 1; j < rects.size(); ++j) {
                if (rects[i].intersected(rects[j]).isEmpty())
                    continue;
                const int x0 = std::min(rects[i].x, rects[j].x), y0 = std::min(rects[i].y, rects[j].y);
                const int x1 = std::max(rects[i].maxX(), rects[j].maxX()), y1 = std::max(rects[i].maxY(), rects[j].maxY());
                rects[i] = {x0, y0, x1 - x0, y1 - y0};
                rects.erase(rects.begin() + long(j));
                again = true;
                break;
            }
        }
    }
    return rects;
}

// Which elements of a layer of plain elements a rebuild draws: those that the opaque parts of the
// elements above them do not hide entirely (KyCoreSurfaceOcclusion). The ones drawn are asked to
// read ahead, in drawing order; a hidden one is neither read nor rendered.
std::vector<bool> elementsToDraw(const std::vector<KyCoreElementPtr> &elements, const KyRect &bounds)
{
    std::vector<std::optional<KyCoreElement::Coverage>> coverages;
    coverages.reserve(elements.size());
    for (const KyCoreElementPtr &e : elements)
        coverages.push_back(e->coverage());
    std::vector<bool> draw = KyCoreSurfaceOcclusion::hidden(coverages, PixelRect::enclosing(Rect(bounds)));
    draw.flip();
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (draw[i])
            elements[i]->readAhead();
    return draw;
}

} // namespace

namespace kycoresurface {

std::int64_t areaOf(const std::vector<PixelRect> &rects)
{
    std::int64_t a = 0;
    for (const PixelRect &r : rects)
        a += r.area();
    return a;
}

std::optional<std::vector<PixelRect>> changedPixels(const std::vector<Drawn> &before, const std::vector<Drawn> &after,
                                                    const PixelRect &clip)
{
    auto inRest = [](const std::vector<Drawn> &list, size_t from, const Drawn &item) {
        return std::any_of(list.begin() + long(from), list.end(), [&](const Drawn &d) { return d.same(item); });
    };
    std::vector<PixelRect> rects;
    auto add = [&](const Rect &r) {
        const PixelRect p = pixelsIn(r, clip);
        if (!p.isEmpty())
            rects.push_back(p);
    };
    size_t i = 0, j = 0;
    while (i < before.size() || j < after.size()) {
        if (i < before.size() && j < after.size() && before[i].same(after[j])) {
            for (const PixelRect &r : after[j].redrawn)
                add(r.toRect());
            ++i;
            ++j;
        } else if (i < before.size() && !inRest(after, j, before[i])) {
            add(before[i++].extent);
        } else if (j < after.size() && !inRest(before, i, after[j])) {
            add(after[j++].extent);
        } else {
            return std::nullopt;
        }
    }
    return joined(std::move(rects));
}

QImage FrameBuffers::present(const Context &context, const Image &shown, const PixelRect &rect,
                             std::vector<Drawn> drawn, bool comparable)
{
    std::optional<std::vector<PixelRect>> changed;
    if (comparable && comparable_ && rect == rect_ && !front_.isNull())
        changed = changedPixels(drawn_, drawn, rect);
    QImage buffer = std::exchange(spare_, QImage());
    if (buffer.width() != rect.w || buffer.height() != rect.h ||
        buffer.format() != QImage::Format_ARGB32_Premultiplied) {
        frontRedrawn_ = {rect}; // a new buffer holds nothing yet
        buffer = newLargeImage(rect.w, rect.h, QImage::Format_ARGB32_Premultiplied);
        if (buffer.isNull()) {
            Log::logf("image: cannot allocate %dx%d pixels", rect.w, rect.h);
            invalidate();
            return {};
        }
    }
    // bits() detaches from anyone who kept this buffer; then tiles write disjoint rows.
    uchar *bits = buffer.bits();
    const qsizetype bpl = buffer.bytesPerLine();
    auto render = [&](const PixelRect &r) {
        context.renderTiles(shown, r, [&](const PixelView &tile) {
            storePixels(tile, bits, bpl, QImage::Format_ARGB32_Premultiplied, rect);
        });
    };
    if (changed && areaOf(*changed) * 2 <= rect.area()) {
        const uchar *last = front_.constBits();
        for (const PixelRect &r : frontRedrawn_) {
            for (int y = r.y; y < r.maxY(); ++y) {
                const qsizetype offset = bpl * (rect.maxY() - 1 - y) + 4 * qsizetype(r.x - rect.x);
                std::memcpy(bits + offset, last + offset, 4 * size_t(r.w));
            }
        }
        for (const PixelRect &r : *changed)
            render(r);
        frontRedrawn_ = std::move(*changed);
    } else {
        render(rect);
        frontRedrawn_ = {rect};
    }
    spare_ = std::exchange(front_, buffer);
    drawn_ = std::move(drawn);
    comparable_ = comparable;
    rect_ = rect;
    return buffer;
}

} // namespace kycoresurface

void KyCoreSurface::display()
{
    waitForPreparedLayerCaches();
    drawRect();
}

void KyCoreSurface::ensureContext(const KyRect &bounds)
{
    if (!d->coreContext) {
        d->coreContext = d->renderContext;
        if (!d->coreContext)
            d->coreContext = std::shared_ptr<Context>(&Context::shared(), [](Context *) {});
        d->coreSurface = transparentImage(bounds);
    }
}

void KyCoreSurface::displayIfNeeded()
{
    if (d->needsDisplay.load())
        drawRect();
}

// ── The draw pass ──────────────────────────────────────────────────────────────────────────────


void KyCoreSurface::drawRect()
{
    if (!isMainThread()) {
        Log::logf("KyCoreSurface drawRect: should only be called on main thread");
        throw KyCoreException("NSInternalInconsistencyException", "should only be called on main thread");
    }
    // The caches are being composed ahead: that thread asks for the pass that places them.
    if (d->preparing.load())
        return;
    const double start = KyTimeSource::now();
    d->needsDisplay.store(false);
    {
        std::unique_lock lock(d->renderLock);
        const KyRect bounds = surfaceBounds();
        ensureContext(bounds);
        if (d->needsReshape.load()) {
            d->requiresFullRender.store(true);
            reshape();
        }
        if (d->backgroundImage.isNull())
            d->backgroundImage = transparentImage(bounds);
        if (!d->backgroundFlattened) {
            d->backgroundImage = d->backgroundImage.cropped(Rect(bounds));
            d->backgroundFlattened = true;
        }
        Image frame = d->backgroundImage.compositedOver(d->coreSurface);
        // The pictures of the frame, bottom to top, for the presenter's partial update; incomplete
        // when an additive layer transforms the whole frame below it.
        std::vector<Drawn> drawn{Drawn::of(d->coreSurface), Drawn::of(d->backgroundImage)};
        bool drawnComplete = true;

        // Plan on a copy of the tables: an element's render may change them on this thread.
        const auto layers = d->coreElements;
        const bool preventFlattening = d->preventFlattening.load();
        const KyCoreDrawPlanner::Input input =
            plannerInput(layers, d->dirtyLayers, d->layerCache, d->requiresFullRender.load(),
                         !d->lastRenderImage.isNull(), preventFlattening, false);
        const KyCoreDrawPlanner::Plan plan = KyCoreDrawPlanner::plan(input);

        if (plan.reuseLastFrame) {
            frame = d->lastRenderImage;
        } else {
            for (const KyCoreDrawPlanner::LayerStep &step : plan.steps) {
                const std::vector<KyCoreElementPtr> &list = std::next(layers.begin(), long(step.index))->second;
                switch (step.action) {
                case KyCoreDrawPlanner::LayerAction::SingleAdditive: {
                    auto *additive = dynamic_cast<KyCoreAdditiveElementProtocol *>(list.front().get());
                    Image out = additive->renderOverImage(frame);
                    if (!out.isNull())
                        frame = out;
                    drawnComplete = false;
                    break;
                }
                case KyCoreDrawPlanner::LayerAction::Single: {
                    // Rendered afresh without the element's cache, but the element is drawn now:
                    // its mark goes first, so a change made during the render still asks again.
                    list.front()->clearRequiresRendering();
                    Image out = list.front()->render();
                    if (!out.isNull()) {
                        frame = out.compositedOver(frame);
                        drawn.push_back(Drawn::of(out));
                    }
                    break;
                }
                case KyCoreDrawPlanner::LayerAction::UseLayerCache: {
                    const LayerCache &cache = d->layerCache[step.layer];
                    frame = cache.acc->image().compositedOver(frame);
                    drawn.push_back({cache.acc, cache.acc->extent(), {}});
                    break;
                }
                case KyCoreDrawPlanner::LayerAction::Rebuild:
                    if (rebuildLayerCache(step.layer, list, bounds)) {
                        const LayerCache &cache = d->layerCache[step.layer];
                        frame = cache.acc->image().compositedOver(frame);
                        drawn.push_back({cache.acc, cache.acc->extent(), cache.redrawn});
                        d->dirtyLayers.erase(step.layer);
                        break;
                    }
                    [[fallthrough]];
                case KyCoreDrawPlanner::LayerAction::DrawEach: {
                    const Image below = frame;
                    std::shared_ptr<KyImageAccumulator> acc;
                    if (!preventFlattening) {
                        acc = KyImageAccumulator::imageAccumulatorWithExtentFormatColorSpace(
                            Rect(bounds), ImageAccumulator::PixelFormat::RGBA16,
                            KyImageAccumulator::ColorSpace::DeviceRGB);
                        acc->setContext(d->coreContext.get());
                    }
                    for (const KyCoreElementPtr &e : list)
                        if (!dynamic_cast<KyCoreAdditiveElementProtocol *>(e.get()))
                            e->readAhead();
                    for (const KyCoreElementPtr &e : list) {
                        if (auto *additive = dynamic_cast<KyCoreAdditiveElementProtocol *>(e.get())) {
                            // Transforms the frame up to the layer below; replaces what the
                            // earlier elements of this layer put there, within its extent.
                            Image out = additive->renderOverImage(below);
                            if (acc && !out.isNull())
                                acc->setImage(out, out.extent().intersected(Rect(bounds)));
                            continue;
                        }
                        Image image = e->renderElement();
                        if (image.isNull())
                            continue;
                        if (!acc) {
                            frame = image.compositedOver(frame);
                            drawn.push_back(Drawn::of(image));
                        } else {
                            const Rect dirty = image.extent().intersected(Rect(bounds));
                            if (!dirty.isEmpty())
                                acc->setImage(image.compositedOver(acc->image()), dirty);
                        }
                    }
                    if (acc) {
                        d->layerCache[step.layer] = LayerCache{acc, {}, false, {PixelRect::enclosing(Rect(bounds))}};
                        frame = acc->image().compositedOver(frame);
                        drawn.push_back({acc, acc->extent(), {}});
                    }
                    d->dirtyLayers.erase(step.layer);
                    break;
                }
                }
            }
        }

        // Show the part of the virtual picture that starts at the source origin.
        if (d->presenter) {
            const double scale = renderScale();
            const KyRect view = this->frame();
            // The view's pixels: view size times the render scale, rounded up; the frame moved
            // by minus the source origin in render units (a fractional move resamples).
            const double ox = double(sourceOrigin_.x) * scale, oy = double(sourceOrigin_.y) * scale;
            const int w = int(std::ceil(double(view.width()) * scale - 1e-6));
            const int h = int(std::ceil(double(view.height()) * scale - 1e-6));
            const bool whole = ox == std::floor(ox) && oy == std::floor(oy);
            const PixelRect pixelRect = whole ? PixelRect{int(ox), int(oy), w, h} : PixelRect{0, 0, w, h};
            QImage pixels;
            if (plan.reuseLastFrame && !d->lastPixels.isNull() && d->lastPixelsRect == pixelRect) {
                pixels = d->lastPixels;
            } else if (!pixelRect.isEmpty()) {
                const Image shown = whole ? frame : frame.transformed(AffineTransform::translation(-ox, -oy));
                pixels = d->frameBuffers.present(*d->coreContext, shown, pixelRect, std::move(drawn),
                                                 whole && drawnComplete && !plan.reuseLastFrame);
            } else {
                d->frameBuffers.invalidate();
            }
            d->lastPixels = pixels;
            d->lastPixelsRect = pixelRect;
            d->presenter->presentFrame(pixels);
        } else {
            d->frameBuffers.invalidate(); // layer caches may have changed unseen
        }
        d->requiresFullRender.store(false);

        if (!plan.reuseLastFrame) {
            d->lastRenderImage = Image();
            if (!d->animates.load() && d->allowsFullCopy.load())
                d->lastRenderImage = frame;
            else
                d->lastPixels = QImage();
        }
        if (d->doRenderSnapShot) {
            d->renderSnapShot = frame;
            d->doRenderSnapShot = false;
        }

        // Frame rate: passes begun per second.
        if (d->lastRender > 0 && start > d->lastRender) {
            std::rotate(d->fps.begin(), d->fps.begin() + 1, d->fps.end());
            d->fps.back() = float(1.0 / (start - d->lastRender));
        }
        d->lastRender = start;
    }

    if (auto delegate = delegateFor(int(Callback::SurfaceHasDrawn))) {
        if (d->synchronousDelegateCalls.load()) {
            delegate->surfaceHasDrawn(*this);
        } else {
            tellDelegateOnMain(delegate, &KyCoreSurfaceDelegate::surfaceHasDrawn);
        }
    }
}

// A layer of plain elements is composed as one recipe (the top element over the rest), rendered
// straight into the layer cache: each tile renders an element only where the ones above it let it
// show, and no pixels are copied between the elements; an element that the ones above it hide
// entirely is left out (elementsToDraw). When the cache already holds this layer's
// earlier images, only the pixels where the images differ are rendered again (a moved photo: its
// old and its new place), in the cache's own memory.
bool KyCoreSurface::rebuildLayerCache(int layer, const std::vector<KyCoreElementPtr> &elements, const KyRect &bounds)
{
    for (const KyCoreElementPtr &e : elements)
        if (dynamic_cast<KyCoreAdditiveElementProtocol *>(e.get()))
            return false;
    if (elements.size() > kLayerBatch) {
        rebuildLayerCacheInBatches(layer, elements, bounds);
        return true;
    }
    const std::vector<bool> draw = elementsToDraw(elements, bounds);
    Image composed;
    std::vector<Drawn> drawn;
    drawn.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!draw[i])
            continue;
        const Image image = elements[i]->renderElement();
        if (image.isNull())
            continue;
        composed = composed.isNull() ? image : image.compositedOver(composed);
        drawn.push_back(Drawn::of(image));
    }

    const PixelRect extent = PixelRect::enclosing(Rect(bounds));
    LayerCache &cache = d->layerCache[layer];
    const bool reusable = cache.acc && cache.acc->extent() == extent.toRect();
    if (reusable) {
        // The last frame's snapshot of these pixels would make the update copy all of them; this
        // pass replaces that frame anyway.
        d->lastRenderImage = Image();
    } else {
        cache.acc = KyImageAccumulator::imageAccumulatorWithExtentFormatColorSpace(
            Rect(bounds), ImageAccumulator::PixelFormat::RGBA16, KyImageAccumulator::ColorSpace::DeviceRGB);
        cache.comparable = false;
    }
    cache.acc->setContext(d->coreContext.get());

    std::optional<std::vector<PixelRect>> changed;
    if (reusable && cache.comparable)
        changed = changedPixels(cache.images, drawn, extent);
    if (changed && areaOf(*changed) * 2 <= extent.area()) {
        for (const PixelRect &r : *changed)
            cache.acc->setImage(composed, r.toRect());
        cache.redrawn = std::move(*changed);
    } else {
        cache.acc->setImage(composed);
        cache.redrawn = {extent};
    }
    cache.images = std::move(drawn);
    cache.comparable = true;
    return true;
}

// A layer of many elements is composed a batch at a time, bottom to top, each batch over the
// pixels of the ones below: only one batch's element images (and what they hold: pictures,
// caption images) are alive at once, so the memory of a rebuild follows the batch and the
// surface's size rather than the number of elements. An element that keeps no cache gives up
// what it loaded for its render once its batch is in the layer's pixels: the layer cache holds
// what it drew, and a later rebuild renders it afresh anyway.
void KyCoreSurface::rebuildLayerCacheInBatches(int layer, const std::vector<KyCoreElementPtr> &elements,
                                               const KyRect &bounds)
{
    const PixelRect extent = PixelRect::enclosing(Rect(bounds));
    LayerCache &cache = d->layerCache[layer];
    if (cache.acc && cache.acc->extent() == extent.toRect()) {
        d->lastRenderImage = Image(); // as in the single pass: this pass replaces that frame
    } else {
        cache.acc = KyImageAccumulator::imageAccumulatorWithExtentFormatColorSpace(
            Rect(bounds), ImageAccumulator::PixelFormat::RGBA16, KyImageAccumulator::ColorSpace::DeviceRGB);
    }
    cache.acc->setContext(d->coreContext.get());

    // Walked top to bottom first: which elements are hidden, and which pixels each batch must
    // draw: those its elements touch (all of them for the first batch, which also clears the rest)
    // that no element of a later batch hides. A hidden pixel is drawn by the batch of the topmost
    // opaque element over it, whatever lies below, so the pixels come out the same as when every
    // element is drawn everywhere. The batches stay the same runs of the layer whichever elements
    // are hidden, as the rounding of the pixels between batches depends on them.
    const std::size_t n = elements.size();
    const std::size_t batches = (n + kLayerBatch - 1) / kLayerBatch;
    // A composition ahead cut short stops here too, before it reads or draws anything: the layer
    // stays dirty, and its pixels are drawn anew by the next rebuild. So does any composition once
    // the program is asked to end: the main thread may wait for this one, and must get to its
    // quit path.
    const auto cutShort = [this] { return (d->cancelPrepare.load() && d->preparing.load()) || SessionEnd::requested(); };
    cache.acc->setAbandoned(cutShort);
    const auto giveUp = [&] {
        cache.acc->setAbandoned({});
        cache.images.clear();
        cache.comparable = false;
        cache.redrawn = {extent};
    };
    std::vector<std::optional<KyCoreElement::Coverage>> coverages;
    coverages.reserve(n);
    for (const KyCoreElementPtr &e : elements) {
        if (coverages.size() % kLayerBatch == 0 && cutShort())
            return giveUp();
        coverages.push_back(e->coverage());
    }
    KyCoreSurfaceOcclusion occlusion(extent);
    std::vector<bool> draw(n, true);
    std::vector<std::vector<PixelRect>> open(batches);
    for (std::size_t b = batches; b-- > 0;) {
        if (cutShort())
            return giveUp();
        const std::size_t from = b * kLayerBatch, to = std::min(n, from + kLayerBatch);
        std::vector<PixelRect> touched;
        if (b == 0)
            touched.push_back(extent);
        for (std::size_t i = from; i < to && b > 0; ++i)
            touched.push_back(coverages[i] ? PixelRect::enclosing(coverages[i]->extent).grownBy(1, 1) : extent);
        open[b] = occlusion.open(touched);
        for (std::size_t i = to; i-- > from;) {
            if (!coverages[i])
                continue;
            if (occlusion.hides(*coverages[i]))
                draw[i] = false;
            else
                occlusion.add(*coverages[i]);
        }
    }
    coverages.clear();
    // Each element asked to read ahead looks at its file (thousands take a second): cut short, the
    // rest is not asked.
    for (std::size_t i = 0; i < n; ++i) {
        if (cutShort())
            return giveUp();
        if (draw[i])
            elements[i]->readAhead();
    }

    for (std::size_t b = 0; b < batches; ++b) {
        if (cutShort())
            break;
        const std::size_t from = b * kLayerBatch, to = std::min(n, from + kLayerBatch);
        Image composed;
        Rect covered;
        for (std::size_t i = from; i < to; ++i) {
            // A batch of large pictures takes a while to read: cut short, the rest is not read.
            if (!draw[i] || cutShort())
                continue;
            const Image image = elements[i]->renderElement();
            if (image.isNull())
                continue;
            composed = composed.isNull() ? image : image.compositedOver(composed);
            covered = covered.isEmpty() ? image.extent() : covered.united(image.extent());
        }
        if (b == 0) {
            cache.acc->setImage(composed.isNull() ? transparentImage(bounds) : composed, open[b]);
        } else if (!composed.isNull()) {
            const PixelRect dirty = PixelRect::enclosing(covered.intersected(Rect(bounds)));
            std::vector<PixelRect> rects;
            for (const PixelRect &r : open[b])
                if (const PixelRect p = r.intersected(dirty); !p.isEmpty())
                    rects.push_back(p);
            cache.acc->composeOver(composed, rects);
        }
        for (std::size_t i = from; i < to; ++i)
            if (!elements[i]->doCache() && !elements[i]->isSelected())
                elements[i]->dropCaches();
        if (d->preparing.load())
            ++d->batchesPrepared;
    }
    // The element images are gone: the next rebuild renders the whole layer again.
    giveUp();
}

Image KyCoreSurface::renderSnapShot()
{
    {
        std::lock_guard lock(d->renderLock);
        d->doRenderSnapShot = true;
    }
    display();
    std::lock_guard lock(d->renderLock);
    return std::exchange(d->renderSnapShot, Image());
}

void KyCoreSurface::reshape()
{
    if (d->presenter && !d->presenter->isShowing() && d->coreContext)
        return;
    d->needsReshape.store(false);
    // The tracking area: the whole view, unless interaction is disabled.
    d->trackingInstalled = !d->disableInteraction.load();
    if (d->presenter)
        d->presenter->setTracksMouse(d->trackingInstalled);
    if (d->trackingInstalled)
        mouseEntered();
}

} // namespace vistrel
