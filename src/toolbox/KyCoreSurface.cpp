#include "toolbox/KyCoreSurface.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/image/Context.h"
#include "platform/image/LargeImage.h"
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreDrawPlanner.h"
#include "toolbox/KyCoreException.h"
#include "toolbox/KyCoreSurfaceDelegate.h"
#include "toolbox/KyCoreSurfacePresenter.h"
#include "toolbox/KyCoreSurfaceRefreshThread.h"
#include "toolbox/KyImageAccumulator.h"
#include "toolbox/KyTimeSource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace vistrel {

namespace {

using Callback = KyCoreSurfaceDelegate::Callback;

Image transparentImage(const KyRect &bounds)
{
    return Image::constantColor(Color(0, 0, 0, 0)).cropped(Rect(bounds));
}

// A picture of a composition as the next pass compares it: the identity of its recipe (or layer
// cache), without keeping it alive, where it lies, and for a layer cache the pixels that the pass
// drew into it again. Images are immutable, so the same recipe draws the same pixels.
struct Drawn {
    std::weak_ptr<const void> identity;
    Rect extent;
    std::vector<PixelRect> redrawn;

    static Drawn of(const Image &image) { return {image.node(), image.extent(), {}}; }
    bool same(const Drawn &o) const { return !identity.owner_before(o.identity) && !o.identity.owner_before(identity); }
};

// A layer cache: the composed pixels of a layer of several elements, and the element images
// composed into them, bottom to top, when it holds nothing else (no additive element).
struct LayerCache {
    std::shared_ptr<KyImageAccumulator> acc;
    std::vector<Drawn> images;
    bool comparable = false;
    std::vector<PixelRect> redrawn; // by the last rebuild
};

// The whole pixels of `clip` inside `r`.
PixelRect pixelsIn(const Rect &r, const PixelRect &clip)
{
    return PixelRect::enclosing(r.intersected(clip.toRect())).intersected(clip);
}

std::int64_t areaOf(const std::vector<PixelRect> &rects)
{
    std::int64_t a = 0;
    for (const PixelRect &r : rects)
        a += r.area();
    return a;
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

// Where two bottom-to-top lists of pictures, each composed source-over, can differ within `clip`:
// the pixels of the pictures that are not matched, in order, by the same picture in the other
// list, and the pixels redrawn in matched layer caches. Everywhere else both lists put the same
// pixels over each other in the same order. nullopt when the lists hold the same pictures in
// another order.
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

// The presenter's pixels of the last two frames (premultiplied ARGB32, Qt's row 0 at the top). A
// frame is written into the older buffer: when it differs from the last frame only in a part of
// the view, that buffer is first brought up to the last frame where the last frame changed
// (copied), and only this frame's changes are rendered; otherwise the whole view is rendered.
// So a moving photo costs its old and new places, not the view, and no frame is allocated.
class FrameBuffers {
public:
    void invalidate()
    {
        front_ = QImage();
        spare_ = QImage();
        frontRedrawn_.clear();
        drawn_.clear();
        comparable_ = false;
    }

    // The pixels of `rect` of `shown`, whose pictures are `drawn` (comparable: every picture of
    // the frame is listed, and `rect` lies in the frame's own coordinates). Null when the pixels
    // cannot be allocated (logged).
    QImage present(const Context &context, const Image &shown, const PixelRect &rect, std::vector<Drawn> drawn,
                   bool comparable)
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

private:
    QImage front_;                        // the last frame presented
    QImage spare_;                        // the frame before it
    std::vector<PixelRect> frontRedrawn_; // where front_ differs from spare_
    std::vector<Drawn> drawn_;            // the pictures of front_
    bool comparable_ = false;
    PixelRect rect_;
};

} // namespace

struct KyCoreSurface::Private {
    mutable std::recursive_mutex renderLock;

    // The pointer location last known (view coordinates), as two floats and a flag.
    mutable std::atomic<float> pointerX{0}, pointerY{0};
    mutable std::atomic<bool> pointerKnown{false};

    // Guarded by renderLock.
    std::map<int, std::vector<KyCoreElementPtr>> coreElements; // present only while non-empty
    std::unordered_map<const KyCoreElement *, int> layerPerElement;
    std::set<int> dirtyLayers;
    std::map<int, LayerCache> layerCache;
    std::set<int> discreteLayers;
    std::map<int, AffineTransform> layerTransform;
    std::map<int, float> layerOpacity;
    std::shared_ptr<Context> coreContext;   // the passes' context, made by the first pass
    std::shared_ptr<Context> renderContext; // the one to use; null: the shared context
    Image coreSurface;                      // transparent base image of the surface bounds
    Image backgroundImage;
    bool backgroundFlattened = false;
    double lastRender = 0;
    std::array<float, 5> fps{};
    bool doRenderSnapShot = false;
    Image renderSnapShot;
    Image lastRenderImage;
    QImage lastPixels; // the presented pixels of lastRenderImage
    PixelRect lastPixelsRect;
    FrameBuffers frameBuffers;
    KyCoreElementPtr selectedElement;

    // Geometry: its own small mutex, so that reading the bounds never waits for a draw pass.
    mutable std::mutex geometryMutex;
    KyRect frame;

    std::atomic<int> quality{0};
    std::atomic<bool> retina{false};
    std::atomic<bool> needsReshape{false};
    std::atomic<bool> requiresFullRender{true};
    std::atomic<bool> throttle{false};
    std::atomic<bool> useOpenGLTransparancy{false};
    std::atomic<bool> use64BitLayering{false};
    std::atomic<bool> preventFlattening{false};
    std::atomic<bool> synchronousDelegateCalls{false};
    std::atomic<bool> allowsFullCopy{true};
    std::atomic<bool> doubleBuffering{false};
    std::atomic<bool> disableSingleDiscreteOptimization{false};
    std::atomic<bool> disableCleaningLayers{false};
    std::atomic<bool> hidesCursor{false};
    std::atomic<bool> acceptFileNameDrop{false};
    std::atomic<bool> disableInteraction{false};
    std::atomic<int> composeMode{0};
    bool reducedColor = false;

    // The refresh thread, present exactly while the surface animates.
    mutable std::mutex refreshMutex;
    std::unique_ptr<KyCoreSurfaceRefreshThread> refreshThread;
    std::atomic<bool> animates{false};

    std::atomic<bool> needsDisplay{false};

    // Composition ahead (prepareLayerCaches): its thread (started and joined on the main thread
    // only), whether it runs, and the request to cut it short between batches.
    std::thread prepareThread;
    std::atomic<bool> preparing{false};
    std::atomic<bool> cancelPrepare{false};

    // Main thread only.
    KyCoreElementPtr mouseOverElement;
    KyCoreElementPtr mouseDownElement;
    std::weak_ptr<KyCoreElement> dropElement;
    unsigned currentOperation = 0;
    bool trackingInstalled = false;
    std::optional<QCursor> cursor;
    KyCoreSurfacePresenter *presenter = nullptr;

    mutable std::mutex delegateMutex;
    std::weak_ptr<KyCoreSurfaceDelegate> delegate;
};

KyCoreSurface::KyCoreSurface(KyRect frame, KyPoint sourceOrigin, KySize sourceSize, bool reducedColor)
    : d(std::make_unique<Private>()), sourceOrigin_(sourceOrigin), sourceSize_(sourceSize)
{
    // The raster presenter needs no pixel format: the accelerated, reduced and default formats
    // of a GPU view all come down to one 32-bit raster image, so no fall-back is ever taken.
    d->frame = frame;
    d->reducedColor = reducedColor;
}

KyCoreSurface::KyCoreSurface(KyRect frame, bool reducedColor) : KyCoreSurface(frame, {}, {}, reducedColor) {}

KyCoreSurface::~KyCoreSurface()
{
    setAnimates(false);
    if (d->prepareThread.joinable()) {
        d->cancelPrepare.store(true);
        if (d->prepareThread.get_id() == std::this_thread::get_id())
            d->prepareThread.detach();
        else
            d->prepareThread.join();
    }
}

// ── Elements and layers ────────────────────────────────────────────────────────────────────────

void KyCoreSurface::addCoreElementOnLayer(const KyCoreElementPtr &element, int layer)
{
    if (!element)
        return;
    KyCoreElementPtr keep = element;
    placeOnLayer(keep, layer, true);
}

void KyCoreSurface::placeOnLayer(const KyCoreElementPtr &element, int layer, bool dropElementCaches)
{
    std::lock_guard lock(d->renderLock);
    removeCoreElement(element);
    if (dropElementCaches)
        element->dropCaches();
    d->coreElements[layer].push_back(element);
    d->layerPerElement[element.get()] = layer;
    element->setRequiresRendering();
    element->addedToSurface();
}

void KyCoreSurface::moveCoreElementToLayer(const KyCoreElementPtr &element, int layer)
{
    if (!element)
        return;
    KyCoreElementPtr keep = element;
    std::lock_guard lock(d->renderLock);
    if (!d->layerPerElement.count(keep.get()))
        return;
    KyCoreElementPtr heldSelection;
    if (d->selectedElement == keep)
        heldSelection = std::move(d->selectedElement);
    // The element draws the same on any layer: its caches (its decoded picture among them) stay;
    // only the two layers are composed anew.
    removeCoreElement(keep);
    placeOnLayer(keep, layer, false);
    if (heldSelection)
        d->selectedElement = std::move(heldSelection);
}

void KyCoreSurface::moveCoreElementToTopOfLayer(const KyCoreElementPtr &element)
{
    if (!element)
        return;
    KyCoreElementPtr keep = element;
    std::lock_guard lock(d->renderLock);
    for (auto &[layer, list] : d->coreElements) {
        auto it = std::find(list.begin(), list.end(), keep);
        if (it != list.end()) {
            list.erase(it);
            list.push_back(keep);
        }
    }
    keep->setRequiresRendering();
}

void KyCoreSurface::removeCoreElement(const KyCoreElementPtr &element)
{
    if (!element)
        return;
    KyCoreElementPtr keep = element;
    std::lock_guard lock(d->renderLock);
    if (d->selectedElement == keep)
        clearSelectionLocked();
    auto recorded = d->layerPerElement.find(keep.get());
    if (recorded != d->layerPerElement.end()) {
        d->dirtyLayers.insert(recorded->second);
        d->layerPerElement.erase(recorded);
    }
    for (auto it = d->coreElements.begin(); it != d->coreElements.end(); ++it) {
        auto &list = it->second;
        auto found = std::find(list.begin(), list.end(), keep);
        if (found == list.end())
            continue;
        keep->removedFromSurface(*this);
        list.erase(found);
        if (list.empty())
            d->coreElements.erase(it);
        break;
    }
    if (d->coreElements.empty()) {
        if (auto delegate = delegateFor(int(Callback::SurfaceDidBecomeEmpty))) {
            std::weak_ptr<KyCoreSurface> self = weak_from_this();
            std::weak_ptr<KyCoreSurfaceDelegate> weakDelegate = delegate;
            runOnMain(
                [self, weakDelegate] {
                    auto s = self.lock();
                    auto dg = weakDelegate.lock();
                    if (s && dg)
                        dg->surfaceDidBecomeEmpty(*s);
                },
                false);
        }
    }
    setNeedsDisplayInternal();
}

void KyCoreSurface::coreElementRequestRemoval(const KyCoreElementPtr &element)
{
    removeCoreElement(element);
}

void KyCoreSurface::removeAllCoreElements()
{
    d->cancelPrepare.store(true); // what it composes is thrown away here
    std::lock_guard lock(d->renderLock);
    if (d->selectedElement)
        clearSelectionLocked();
    const auto layers = d->coreElements; // the hooks may call back into the surface
    for (const auto &[layer, list] : layers) {
        for (const KyCoreElementPtr &e : list) {
            e->dropCaches();
            e->removedFromSurface(*this);
        }
    }
    d->coreElements.clear();
    d->layerPerElement.clear();
    d->discreteLayers.clear();
    d->dirtyLayers.clear();
    if (!d->disableCleaningLayers.load())
        d->layerCache.clear();
    d->layerTransform.clear();
    d->layerOpacity.clear();
    d->requiresFullRender.store(true);
    setNeedsDisplayInternal();
}

std::vector<KyCoreElementPtr> KyCoreSurface::coreElementsOnLayer(int layer) const
{
    std::lock_guard lock(d->renderLock);
    auto it = d->coreElements.find(layer);
    return it == d->coreElements.end() ? std::vector<KyCoreElementPtr>{} : it->second;
}

std::vector<int> KyCoreSurface::layerNumbers() const
{
    std::lock_guard lock(d->renderLock);
    std::vector<int> out;
    for (const auto &entry : d->coreElements)
        out.push_back(entry.first);
    return out;
}

std::optional<int> KyCoreSurface::layerOfCoreElement(const KyCoreElement *element) const
{
    std::lock_guard lock(d->renderLock);
    auto it = d->layerPerElement.find(element);
    if (it == d->layerPerElement.end())
        return std::nullopt;
    return it->second;
}

void KyCoreSurface::prepareEnd()
{
    setAnimates(false);
    if (isMainThread())
        stopPreparing();
    removeAllCoreElements();
}

void KyCoreSurface::addDiscreteLayer(int layer)
{
    {
        std::lock_guard lock(d->renderLock);
        d->discreteLayers.insert(layer);
        d->dirtyLayers.insert(layer);
    }
    setNeedsDisplayInternal();
}

bool KyCoreSurface::elementIsOnDiscreteLayer(const KyCoreElementPtr &element) const
{
    std::lock_guard lock(d->renderLock);
    auto it = d->layerPerElement.find(element.get());
    return it != d->layerPerElement.end() && d->discreteLayers.count(it->second);
}

// ── Redraw requests ────────────────────────────────────────────────────────────────────────────

void KyCoreSurface::setNeedsDisplayInternal()
{
    d->requiresFullRender.store(true);
    if (d->throttle.load()) {
        std::lock_guard lock(d->refreshMutex);
        if (d->refreshThread) {
            d->refreshThread->setShouldRefresh();
            return;
        }
    }
    setNeedsDisplay();
}

void KyCoreSurface::setNeedsDisplayOnLayer(int layer)
{
    {
        std::lock_guard lock(d->renderLock);
        d->dirtyLayers.insert(layer);
    }
    setNeedsDisplayInternal();
}

void KyCoreSurface::setCoreElementNeedsDisplay(const KyCoreElement *element)
{
    std::lock_guard lock(d->renderLock);
    auto it = d->layerPerElement.find(element);
    setNeedsDisplayOnLayer(it == d->layerPerElement.end() ? 0 : it->second);
}

void KyCoreSurface::setNeedsDisplay()
{
    if (d->needsDisplay.exchange(true))
        return; // a display is already on its way to the main thread
    std::weak_ptr<KyCoreSurface> self = weak_from_this();
    runOnMain(
        [self] {
            if (auto s = self.lock())
                s->needsDisplayReachedMain();
        },
        false);
}

bool KyCoreSurface::needsDisplay() const
{
    return d->needsDisplay.load();
}

void KyCoreSurface::needsDisplayReachedMain()
{
    // Without a presenter the view is nowhere: nothing draws until someone calls display().
    if (d->presenter && d->needsDisplay.load())
        d->presenter->scheduleDisplay();
}

namespace {

KyCoreDrawPlanner::Input plannerInput(const std::map<int, std::vector<KyCoreElementPtr>> &layers,
                                      const std::set<int> &dirty,
                                      const std::map<int, LayerCache> &caches,
                                      bool requiresFullRender, bool hasLastFrame, bool preventFlattening,
                                      bool withNames)
{
    KyCoreDrawPlanner::Input in;
    in.dirtyLayers = dirty;
    in.requiresFullRender = requiresFullRender;
    in.hasLastFrame = hasLastFrame;
    in.preventFlattening = preventFlattening;
    for (const auto &[layer, list] : layers) {
        KyCoreDrawPlanner::LayerState l;
        l.layer = layer;
        l.hasLayerCache = caches.count(layer) > 0;
        for (const KyCoreElementPtr &e : list) {
            KyCoreDrawPlanner::ElementState s;
            if (withNames)
                s.name = e->description();
            s.additive = dynamic_cast<KyCoreAdditiveElementProtocol *>(e.get()) != nullptr;
            s.requiresRendering = e->requiresRendering();
            s.hasCache = e->hasCachedImage();
            l.elements.push_back(std::move(s));
        }
        in.layers.push_back(std::move(l));
    }
    return in;
}

} // namespace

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

void KyCoreSurface::prepareLayerCaches()
{
    if (!isMainThread())
        throw KyCoreException("NSInternalInconsistencyException", "should only be called on main thread");
    stopPreparing();
    d->cancelPrepare.store(false);
    d->preparing.store(true);
    // Nothing of an earlier picture shows meanwhile.
    if (d->presenter)
        d->presenter->presentFrame(QImage());
    d->prepareThread = std::thread([this] {
        {
            std::lock_guard lock(d->renderLock);
            if (!d->cancelPrepare.load()) {
                const KyRect bounds = surfaceBounds();
                ensureContext(bounds);
                const auto layers = d->coreElements;
                const KyCoreDrawPlanner::Plan plan = KyCoreDrawPlanner::plan(
                    plannerInput(layers, d->dirtyLayers, d->layerCache, d->requiresFullRender.load(),
                                 !d->lastRenderImage.isNull(), d->preventFlattening.load(), false));
                for (const KyCoreDrawPlanner::LayerStep &step : plan.steps) {
                    if (d->cancelPrepare.load())
                        break;
                    if (step.action != KyCoreDrawPlanner::LayerAction::Rebuild)
                        continue;
                    const std::vector<KyCoreElementPtr> &list = std::next(layers.begin(), long(step.index))->second;
                    if (rebuildLayerCache(step.layer, list, bounds) && !d->cancelPrepare.load())
                        d->dirtyLayers.erase(step.layer);
                }
            }
        }
        d->preparing.store(false);
        // The pass that places the caches: asked for anew, whatever was asked meanwhile.
        d->needsDisplay.store(false);
        setNeedsDisplay();
    });
}

bool KyCoreSurface::preparingLayerCaches() const
{
    return d->preparing.load();
}

void KyCoreSurface::waitForPreparedLayerCaches()
{
    if (d->prepareThread.joinable() && d->prepareThread.get_id() != std::this_thread::get_id())
        d->prepareThread.join();
}

void KyCoreSurface::stopPreparing()
{
    if (!d->prepareThread.joinable())
        return;
    d->cancelPrepare.store(true);
    d->prepareThread.join();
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
            std::weak_ptr<KyCoreSurface> self = weak_from_this();
            std::weak_ptr<KyCoreSurfaceDelegate> weakDelegate = delegate;
            runOnMain(
                [self, weakDelegate] {
                    auto s = self.lock();
                    auto dg = weakDelegate.lock();
                    if (s && dg)
                        dg->surfaceHasDrawn(*s);
                },
                false);
        }
    }
}

// A layer of plain elements is composed as one recipe (the top element over the rest), rendered
// straight into the layer cache: each tile renders an element only where the ones above it let it
// show, and no pixels are copied between the elements. When the cache already holds this layer's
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
    Image composed;
    std::vector<Drawn> drawn;
    drawn.reserve(elements.size());
    for (const KyCoreElementPtr &e : elements) {
        const Image image = e->renderElement();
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
    bool first = true;
    for (std::size_t from = 0; from < elements.size(); from += kLayerBatch) {
        if (d->cancelPrepare.load() && d->preparing.load())
            break; // a composition ahead cut short: the layer stays dirty
        const std::size_t to = std::min(elements.size(), from + kLayerBatch);
        Image composed;
        Rect covered;
        for (std::size_t i = from; i < to; ++i) {
            const Image image = elements[i]->renderElement();
            if (image.isNull())
                continue;
            composed = composed.isNull() ? image : image.compositedOver(composed);
            covered = covered.isEmpty() ? image.extent() : covered.united(image.extent());
        }
        if (first) {
            cache.acc->setImage(composed.isNull() ? transparentImage(bounds) : composed);
            first = false;
        } else if (!composed.isNull()) {
            const Rect dirty = covered.intersected(Rect(bounds));
            if (!dirty.isEmpty())
                cache.acc->setImage(composed.compositedOver(cache.acc->image()), dirty);
        }
        for (std::size_t i = from; i < to; ++i)
            if (!elements[i]->doCache() && !elements[i]->isSelected())
                elements[i]->dropCaches();
    }
    // The element images are gone: the next rebuild renders the whole layer again.
    cache.images.clear();
    cache.comparable = false;
    cache.redrawn = {extent};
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

// ── Geometry and quality ───────────────────────────────────────────────────────────────────────

double KyCoreSurface::renderScale() const
{
    switch (d->quality.load()) {
    case 0: return d->retina.load() ? 2.0 : 1.0;
    case 1: return 0.5;
    case 2: return 1.0 / 3.0;
    default: return 1.0;
    }
}

KyRect KyCoreSurface::shownBounds() const
{
    const double scale = renderScale();
    const KyRect view = frame();
    return KyRect(float(sourceOrigin_.x * scale), float(sourceOrigin_.y * scale), float(view.width() * scale),
                  float(view.height() * scale));
}

namespace {

// Sizes and points at a quality level: multiplied by 2, 1 or 1/2, divided by 3 at quality 2.
float scaled(float v, int quality, bool retina)
{
    switch (quality) {
    case 0: return retina ? v * 2 : v;
    case 1: return v * 0.5f;
    case 2: return v / 3;
    default: return v;
    }
}

bool knownQuality(int quality)
{
    return quality >= 0 && quality <= 2;
}

} // namespace

KyRect KyCoreSurface::surfaceBounds() const
{
    const KySize size = sourceSize_.width > 0 ? sourceSize_ : frame().size;
    const int q = d->quality.load();
    const bool r = d->retina.load();
    if (!knownQuality(q))
        Log::logf("Failure to return surfaceBounds");
    return KyRect(0, 0, scaled(size.width, q, r), scaled(size.height, q, r));
}

KyRect KyCoreSurface::physicalSurfaceBounds() const
{
    const KyRect view = frame();
    const int q = d->quality.load();
    const bool r = d->retina.load();
    if (!knownQuality(q)) {
        Log::logf("Failure to return surfaceBounds");
        return KyRect(0, 0, view.width(), view.height());
    }
    KyPoint origin(scaled(sourceOrigin_.x, q, r), scaled(sourceOrigin_.y, q, r));
    if (sourceSize_.width > 0) {
        origin.x += view.x();
        origin.y += view.y();
    }
    return KyRect(origin, KySize(scaled(view.width(), q, r), scaled(view.height(), q, r)));
}

KyPoint KyCoreSurface::surfaceQualityUpdatedPoint(KyPoint p) const
{
    const int q = d->quality.load();
    if (!knownQuality(q)) {
        Log::logf("Failure to return surfaceQualityUpdatedPoint");
        return p;
    }
    const bool r = d->retina.load();
    return KyPoint(scaled(p.x, q, r), scaled(p.y, q, r));
}

void KyCoreSurface::setCoreSurfaceQuality(int quality)
{
    std::lock_guard lock(d->renderLock);
    if (d->quality.load() == quality)
        return;
    d->quality.store(quality);
    dropCaches(true);
    for (const auto &[layer, list] : std::map(d->coreElements)) {
        for (const KyCoreElementPtr &e : list) {
            e->dropCaches();
            e->setRequiresRendering();
        }
    }
    setNeedsDisplayInternal();
    d->needsReshape.store(true);
}

int KyCoreSurface::coreSurfaceQuality() const
{
    return d->quality.load();
}

void KyCoreSurface::setRetina(bool retina)
{
    if (d->retina.exchange(retina) == retina)
        return;
    d->needsReshape.store(true);
    setNeedsDisplay();
}

bool KyCoreSurface::retina() const
{
    return d->retina.load();
}

void KyCoreSurface::setFrame(KyRect frame)
{
    std::lock_guard lock(d->renderLock);
    const KyRect old = this->frame();
    const bool sizeChanged = frame.width() != old.width() || frame.height() != old.height();
    if (sizeChanged) {
        dropCaches(true);
        d->layerCache.clear();
    }
    {
        std::lock_guard g(d->geometryMutex);
        d->frame = frame;
    }
    if (sizeChanged) {
        dropCaches(true);
        d->layerCache.clear();
        d->needsReshape.store(true);
    }
    for (const auto &[layer, list] : std::map(d->coreElements))
        for (const KyCoreElementPtr &e : list)
            e->surfaceBoundsUpdated();
    d->requiresFullRender.store(true);
    setNeedsDisplayInternal();
    setNeedsDisplay();
}

KyRect KyCoreSurface::frame() const
{
    std::lock_guard g(d->geometryMutex);
    return d->frame;
}

// ── Settings ───────────────────────────────────────────────────────────────────────────────────

void KyCoreSurface::setAllowsFullCopy(bool on) { d->allowsFullCopy.store(on); }
bool KyCoreSurface::allowsFullCopy() const { return d->allowsFullCopy.load(); }
void KyCoreSurface::setUsesOpenGLTransparancy(bool on) { d->useOpenGLTransparancy.store(on); }
bool KyCoreSurface::isOpaque() const { return !d->useOpenGLTransparancy.load(); }
void KyCoreSurface::setPreventFlattening(bool on) { d->preventFlattening.store(on); }
void KyCoreSurface::setSynchronousDelegateCalls(bool on) { d->synchronousDelegateCalls.store(on); }
void KyCoreSurface::setDisableCleaningLayers(bool on) { d->disableCleaningLayers.store(on); }
void KyCoreSurface::setThrottle(bool on) { d->throttle.store(on); }
void KyCoreSurface::setUse64BitLayering(bool on) { d->use64BitLayering.store(on); }
void KyCoreSurface::setDisableSingleDiscreteOptimization(bool on) { d->disableSingleDiscreteOptimization.store(on); }
int KyCoreSurface::coreComposeMode() const { return d->composeMode.load(); }
bool KyCoreSurface::reducedColor() const { return d->reducedColor; }

void KyCoreSurface::setCoreComposeMode(int mode)
{
    if (d->composeMode.exchange(mode) != mode)
        setNeedsDisplayInternal();
}

void KyCoreSurface::setUsesDoubleBuffering(bool on)
{
    // A raster presenter always shows whole frames; the flag only records the choice.
    d->doubleBuffering.store(on);
}

bool KyCoreSurface::usesDoubleBuffer() const { return d->doubleBuffering.load(); }

void KyCoreSurface::setDelegate(std::weak_ptr<KyCoreSurfaceDelegate> delegate)
{
    std::lock_guard lock(d->delegateMutex);
    d->delegate = std::move(delegate);
}

std::shared_ptr<KyCoreSurfaceDelegate> KyCoreSurface::delegate() const
{
    std::lock_guard lock(d->delegateMutex);
    return d->delegate.lock();
}

std::shared_ptr<KyCoreSurfaceDelegate> KyCoreSurface::delegateFor(int callback) const
{
    auto dg = delegate();
    if (dg && dg->respondsTo(Callback(callback)))
        return dg;
    return nullptr;
}

void KyCoreSurface::setAnimates(bool animates)
{
    std::unique_ptr<KyCoreSurfaceRefreshThread> stopped;
    {
        std::lock_guard lock(d->refreshMutex);
        if (animates) {
            if (!d->refreshThread)
                d->refreshThread = std::make_unique<KyCoreSurfaceRefreshThread>(this);
            d->refreshThread->setActive(true);
        } else if (d->refreshThread) {
            d->refreshThread->stop();
            stopped = std::move(d->refreshThread);
        }
        d->animates.store(animates);
    }
    stopped.reset(); // joins the loop, outside the mutex
}

bool KyCoreSurface::animates() const
{
    return d->animates.load();
}

void KyCoreSurface::viewWillMoveToWindow()
{
    std::lock_guard lock(d->refreshMutex);
    if (d->refreshThread)
        d->refreshThread->setActive(false);
}

void KyCoreSurface::viewDidMoveToWindow(bool hasWindow)
{
    {
        std::lock_guard lock(d->refreshMutex);
        if (d->refreshThread && hasWindow)
            d->refreshThread->setActive(true);
    }
    std::lock_guard lock(d->renderLock);
    reshape();
}

void KyCoreSurface::setOpacityForLayer(float opacity, int layer)
{
    {
        std::lock_guard lock(d->renderLock);
        d->layerOpacity[layer] = opacity;
    }
    setNeedsDisplayInternal();
}

void KyCoreSurface::clearOpacityForLayer(int layer)
{
    {
        std::lock_guard lock(d->renderLock);
        d->layerOpacity.erase(layer);
    }
    setNeedsDisplayInternal();
}

std::optional<float> KyCoreSurface::opacityForLayer(int layer) const
{
    std::lock_guard lock(d->renderLock);
    auto it = d->layerOpacity.find(layer);
    return it == d->layerOpacity.end() ? std::nullopt : std::optional<float>(it->second);
}

void KyCoreSurface::setTransformForLayer(const AffineTransform &transform, int layer)
{
    {
        std::lock_guard lock(d->renderLock);
        d->layerTransform[layer] = transform;
    }
    setNeedsDisplayInternal();
}

void KyCoreSurface::clearTransformForLayer(int layer)
{
    {
        std::lock_guard lock(d->renderLock);
        d->layerTransform.erase(layer);
    }
    setNeedsDisplayInternal();
}

std::optional<AffineTransform> KyCoreSurface::transformForLayer(int layer) const
{
    std::lock_guard lock(d->renderLock);
    auto it = d->layerTransform.find(layer);
    return it == d->layerTransform.end() ? std::nullopt : std::optional<AffineTransform>(it->second);
}

void KyCoreSurface::replaceLayerOpacitiesAndTransforms(std::map<int, float> opacities,
                                                       std::map<int, AffineTransform> transforms)
{
    {
        std::lock_guard lock(d->renderLock);
        d->layerOpacity = std::move(opacities);
        d->layerTransform = std::move(transforms);
    }
    setNeedsDisplayInternal();
}

// ── Background, caches, output ─────────────────────────────────────────────────────────────────

void KyCoreSurface::setBackgroundImage(const Image &image)
{
    {
        std::lock_guard lock(d->renderLock);
        d->backgroundImage = image.isNull() ? transparentImage(surfaceBounds()) : image;
        d->backgroundFlattened = false;
        d->requiresFullRender.store(true);
    }
    setNeedsDisplayInternal();
}

void KyCoreSurface::dropCaches(bool withElements)
{
    std::lock_guard lock(d->renderLock);
    if (withElements) {
        for (auto layer = d->coreElements.rbegin(); layer != d->coreElements.rend(); ++layer) {
            const auto list = layer->second;
            for (auto e = list.rbegin(); e != list.rend(); ++e)
                (*e)->dropCaches();
        }
    }
    if (!d->disableCleaningLayers.load())
        d->layerCache.clear();
    d->lastRenderImage = Image();
    d->lastPixels = QImage();
    d->frameBuffers.invalidate();
    clean();
    d->coreSurface = Image();
    d->coreContext.reset();
}

void KyCoreSurface::clean()
{
    // The engine's contexts keep no caches between renders: nothing to clear.
}

Context *KyCoreSurface::coreContext() const
{
    std::lock_guard lock(d->renderLock);
    return d->coreContext.get();
}

void KyCoreSurface::setRenderContext(std::shared_ptr<Context> context)
{
    std::lock_guard lock(d->renderLock);
    d->renderContext = std::move(context);
    d->coreContext.reset();
}

float KyCoreSurface::fps() const
{
    std::lock_guard lock(d->renderLock);
    if (d->lastRender <= 0 || KyTimeSource::now() - d->lastRender > 1.0)
        return 0;
    float sum = 0;
    for (float f : d->fps)
        sum += f;
    return sum / float(d->fps.size());
}

void KyCoreSurface::requestSurfaceLock()
{
    d->renderLock.lock();
}

void KyCoreSurface::releaseSurfaceLock()
{
    d->renderLock.unlock();
}

std::recursive_mutex &KyCoreSurface::surfaceLock() const
{
    return d->renderLock;
}

// ── Interaction ────────────────────────────────────────────────────────────────────────────────

void KyCoreSurface::setDisableInteraction(bool disable) { d->disableInteraction.store(disable); }
bool KyCoreSurface::disableInteraction() const { return d->disableInteraction.load(); }

KyCoreElementPtr KyCoreSurface::determineHitElement(KyPoint point) const
{
    std::lock_guard lock(d->renderLock);
    for (auto layer = d->coreElements.rbegin(); layer != d->coreElements.rend(); ++layer) {
        const auto list = layer->second;
        for (auto e = list.rbegin(); e != list.rend(); ++e)
            if ((*e)->hit(point))
                return *e;
    }
    return nullptr;
}

bool KyCoreSurface::coreElementRequestSelection(const KyCoreElementPtr &element)
{
    std::lock_guard lock(d->renderLock);
    return coreElementRequestSelectionUnlocked(element);
}

bool KyCoreSurface::coreElementRequestSelectionUnlocked(const KyCoreElementPtr &element)
{
    if (d->disableInteraction.load())
        return false;
    if (element && element == d->selectedElement)
        return true;
    if (d->selectedElement)
        clearSelectionLocked();
    if (!element)
        return false;
    d->selectedElement = element;
    element->setSelected(true);
    surfaceDidSelectCoreElement(element);
    return true;
}

void KyCoreSurface::clearSelectionLocked()
{
    KyCoreElementPtr previous = std::move(d->selectedElement);
    d->selectedElement = nullptr;
    previous->setSelected(false);
    surfaceDidDeselectCoreElement(previous);
}

KyCoreElementPtr KyCoreSurface::selectedElement() const
{
    std::lock_guard lock(d->renderLock);
    return d->selectedElement;
}

void KyCoreSurface::surfaceDidSelectCoreElement(const KyCoreElementPtr &element)
{
    if (auto dg = delegateFor(int(Callback::DidSelectCoreElement)))
        dg->surfaceDidSelectCoreElement(*this, element);
}

void KyCoreSurface::surfaceDidDeselectCoreElement(const KyCoreElementPtr &element)
{
    if (auto dg = delegateFor(int(Callback::DidDeselectCoreElement)))
        dg->surfaceDidDeselectCoreElement(*this, element);
}

void KyCoreSurface::setCursor(std::optional<QCursor> cursor)
{
    d->cursor = std::move(cursor);
    resetCursorRects();
}

std::optional<QCursor> KyCoreSurface::cursor() const { return d->cursor; }

void KyCoreSurface::resetCursorRects()
{
    if (d->presenter)
        d->presenter->cursorChanged();
}

void KyCoreSurface::setHidesCursor(bool hides) { d->hidesCursor.store(hides); }
bool KyCoreSurface::hidesCursor() const { return d->hidesCursor.load(); }

void KyCoreSurface::mouseEntered()
{
    if (d->hidesCursor.load() && d->presenter)
        d->presenter->setCursorHidden(true);
}

void KyCoreSurface::mouseExited()
{
    if (d->hidesCursor.load() && d->presenter)
        d->presenter->setCursorHidden(false);
}

bool KyCoreSurface::outsideBounds(KyPoint p) const
{
    const KyRect b = surfaceBounds();
    return p.x < 0 || p.y < 0 || p.x > b.width() || p.y > b.height();
}

void KyCoreSurface::mouseMoved(KyPoint viewPoint)
{
    if (d->disableInteraction.load())
        return;
    mouseMovedInternal(viewPoint);
}

void KyCoreSurface::mouseMovedInternal(KyPoint viewPoint)
{
    const KyPoint p = surfaceQualityUpdatedPoint(viewPoint);
    if (outsideBounds(p))
        return;
    KyCoreElementPtr hit = determineHitElement(p);
    if (hit == d->mouseOverElement)
        return;
    if (KyCoreElementPtr old = std::exchange(d->mouseOverElement, nullptr))
        old->mouseOut();
    if (hit) {
        d->mouseOverElement = hit;
        hit->mouseIn();
    }
}

void KyCoreSurface::mouseDown(KyPoint viewPoint)
{
    if (d->disableInteraction.load())
        return;
    const KyPoint p = surfaceQualityUpdatedPoint(viewPoint);
    if (outsideBounds(p))
        return;
    if (KyCoreElementPtr hit = determineHitElement(p)) {
        d->mouseDownElement = hit;
        hit->mouseDown(p);
    } else {
        coreElementRequestSelection(nullptr);
    }
    if (auto dg = delegateFor(int(Callback::HadMouseDown)))
        dg->surfaceHadMouseDownAtPoint(*this, p);
}

void KyCoreSurface::mouseDragged(KyPoint viewPoint)
{
    if (d->disableInteraction.load())
        return;
    KyCoreElementPtr selected = selectedElement();
    if (!selected)
        return;
    selected->mouseDragged(surfaceQualityUpdatedPoint(viewPoint));
}

void KyCoreSurface::mouseUp(KyPoint viewPoint)
{
    const KyPoint p = surfaceQualityUpdatedPoint(viewPoint);
    if (KyCoreElementPtr down = std::exchange(d->mouseDownElement, nullptr))
        down->mouseUp();
    mouseMoved(viewPoint);
    if (auto dg = delegateFor(int(Callback::HadMouseUp)))
        dg->surfaceHadMouseUpAtPoint(*this, p);
}

std::optional<KyPoint> KyCoreSurface::pointerLocation() const
{
    if (isMainThread() && d->presenter) {
        if (std::optional<KyPoint> live = d->presenter->pointerLocation()) {
            d->pointerX.store(live->x);
            d->pointerY.store(live->y);
            d->pointerKnown.store(true);
            return live;
        }
    }
    if (!d->pointerKnown.load())
        return std::nullopt;
    return KyPoint(d->pointerX.load(), d->pointerY.load());
}

void KyCoreSurface::setPointerLocation(KyPoint viewPoint)
{
    d->pointerX.store(viewPoint.x);
    d->pointerY.store(viewPoint.y);
    d->pointerKnown.store(true);
}

void KyCoreSurface::setAcceptFileNameDrop(bool accept)
{
    d->acceptFileNameDrop.store(accept);
    if (d->presenter)
        d->presenter->dragTypesChanged();
}

bool KyCoreSurface::acceptFileNameDrop() const { return d->acceptFileNameDrop.load(); }

namespace {

// The item a drag carries: "VLPhoto" first, else the file names.
std::optional<std::pair<Value, std::string>> dragItem(const KyCoreDrag &drag)
{
    if (drag.vlPhoto)
        return std::make_pair(*drag.vlPhoto, std::string(KyCoreDrag::VLPhotoType));
    if (drag.fileNames)
        return std::make_pair(*drag.fileNames, std::string(KyCoreDrag::FileNamesType));
    return std::nullopt;
}

} // namespace

unsigned KyCoreSurface::draggingEntered(const KyCoreDrag &drag)
{
    d->currentOperation = 0;
    if (!d->acceptFileNameDrop.load() || d->disableInteraction.load())
        return 0;
    d->dropElement.reset();
    const auto item = dragItem(drag);
    if (!item || !drag.allowsCopy)
        return 0;
    if (auto dg = delegateFor(int(Callback::SurfaceShouldAccept)))
        if (dg->surfaceShouldAcceptType(*this, item->first, item->second))
            d->currentOperation = 1;
    return d->currentOperation;
}

unsigned KyCoreSurface::draggingUpdated(const KyCoreDrag &drag)
{
    if (!drag.fileNames || !drag.allowsCopy)
        return d->currentOperation;
    KyCoreElementPtr hit = determineHitElement(surfaceQualityUpdatedPoint(drag.location));
    KyCoreElementPtr old = d->dropElement.lock();
    if (hit != old) {
        if (old)
            old->dropHoveringOut();
        d->dropElement = hit;
        if (d->currentOperation == 0)
            return 0;
        if (auto dg = delegateFor(int(Callback::CouldReceiveDropAtElement)))
            dg->surfaceCouldReceiveDropAtElement(*this, hit);
        if (hit)
            hit->dropHoveringIn();
    }
    return d->currentOperation;
}

void KyCoreSurface::draggingExited(const KyCoreDrag &)
{
    if (auto dg = delegateFor(int(Callback::SurfaceEndedReceiveDrop))) {
        if (KyCoreElementPtr e = d->dropElement.lock())
            e->dropHoveringOut();
        dg->surfaceEndedReceiveDrop(*this);
    }
}

bool KyCoreSurface::performDragOperation(const KyCoreDrag &drag)
{
    const auto item = dragItem(drag);
    if (!item)
        return true;
    if (auto dg = delegateFor(int(Callback::SurfaceReceivedDrop))) {
        KyCoreElementPtr e = d->dropElement.lock();
        if (e)
            e->dropHoveringOut();
        dg->surfaceReceivedDropOfItemTypeOnElementAtPoint(*this, item->first, item->second, e,
                                                          surfaceQualityUpdatedPoint(drag.location));
    }
    return true;
}

// ── Presenter ──────────────────────────────────────────────────────────────────────────────────

void KyCoreSurface::setPresenter(KyCoreSurfacePresenter *presenter)
{
    std::lock_guard lock(d->renderLock);
    d->presenter = presenter;
    d->lastPixels = QImage();
    d->frameBuffers.invalidate();
    if (presenter) {
        d->needsReshape.store(true);
        d->needsDisplay.store(false);
        setNeedsDisplay();
    }
}

KyCoreSurfacePresenter *KyCoreSurface::presenter() const
{
    return d->presenter;
}

// ── Test access ────────────────────────────────────────────────────────────────────────────────

std::string KyCoreSurface::describeNextDrawPass() const
{
    std::lock_guard lock(d->renderLock);
    const auto input = plannerInput(d->coreElements, d->dirtyLayers, d->layerCache, d->requiresFullRender.load(),
                                    !d->lastRenderImage.isNull(), d->preventFlattening.load(), true);
    return KyCoreDrawPlanner::describe(KyCoreDrawPlanner::plan(input), input);
}

bool KyCoreSurface::hasLayerCache(int layer) const
{
    std::lock_guard lock(d->renderLock);
    return d->layerCache.count(layer) > 0;
}

std::vector<int> KyCoreSurface::dirtyLayerNumbers() const
{
    std::lock_guard lock(d->renderLock);
    return {d->dirtyLayers.begin(), d->dirtyLayers.end()};
}

bool KyCoreSurface::hasLastFrame() const
{
    std::lock_guard lock(d->renderLock);
    return !d->lastRenderImage.isNull();
}

// ── Diagnostics ────────────────────────────────────────────────────────────────────────────────

std::string callerFromStackSymbols(const std::vector<std::string> &symbols)
{
    if (symbols.size() < 3)
        return "UNKNOWN";
    const std::string &line = symbols[2];
    const size_t open = line.find('(');
    if (open == std::string::npos)
        return "UNKNOWN";
    const std::string rest = line.substr(open + 1);
    const size_t plus = rest.find('+');
    if (plus == std::string::npos)
        return "UNKNOWN";
    std::string name = rest.substr(0, plus);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
        name.erase(name.begin());
    int status = 0;
    char *demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled)
        name = demangled;
    std::free(demangled);
    return name;
}

std::string caller()
{
    void *frames[4];
    const int n = ::backtrace(frames, 4);
    // Frame 0 is caller() itself, 1 the function asking, 2 the one that called it.
    std::vector<std::string> lines;
    if (char **symbols = ::backtrace_symbols(frames, n)) {
        for (int i = 0; i < n; ++i)
            lines.emplace_back(symbols[i]);
        std::free(symbols);
    }
    return callerFromStackSymbols(lines);
}

} // namespace vistrel
