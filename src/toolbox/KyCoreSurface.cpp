// Construction, the element and layer tables, redraw requests, geometry and quality, settings,
// background and caches of the surface. The draw pass is in KyCoreSurfaceDrawing.cpp, its plan
// in KyCoreSurfacePlanning.cpp, composition ahead and the refresh thread in
// KyCoreSurfaceThreads.cpp, mouse and drags in KyCoreSurfaceInteraction.cpp.
#include "toolbox/KyCoreSurfacePrivate.h"

#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProgramEnd.h"
#include "toolbox/KyCoreSurfacePresenter.h"
#include "toolbox/KyTimeSource.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>

namespace vistrel {

using namespace kycoresurface;

KyCoreSurface::KyCoreSurface(KyRect frame, KyPoint sourceOrigin, KySize sourceSize, bool reducedColor)
    : d(std::make_unique<Private>()), sourceOrigin_(sourceOrigin), sourceSize_(sourceSize)
{
    // The raster presenter needs no pixel format: the accelerated, reduced and default formats
    // of a GPU view all come down to one 32-bit raster image, so no fall-back is ever taken.
    d->frame = frame;
    d->reducedColor = reducedColor;
}

// A zero source size means surfaceBounds uses the view's size and physicalSurfaceBounds adds no
// view offset.
KyCoreSurface::KyCoreSurface(KyRect frame, bool reducedColor) : KyCoreSurface(frame, {}, {}, reducedColor) {}

KyCoreSurface::~KyCoreSurface()
{
    // Animation is switched off before d, and the thread handles it owns, are destroyed with the
    // surface.
    setAnimates(false);
    // The composing thread holds the surface only through its elements, and only while it holds the
    // render lock, under which they stay on the surface's layers: the surface's last owner is not
    // that thread. Were it ever, the main thread would join it.
    if (d->prepareThread.joinable()) {
        // The cancel flag is set before the join so the composition stops early instead of
        // finishing every batch. Moving the thread out leaves d->prepareThread not joinable, so
        // destroying it cannot call std::terminate.
        d->cancelPrepare.store(true);
        ProgramEnd::joinFromMain(std::move(d->prepareThread));
    }
}

// ── Elements and layers ────────────────────────────────────────────────────────────────────────

void KyCoreSurface::addCoreElementOnLayer(const KyCoreElementPtr &element, int layer)
{
    if (!element)
        return;
    // The local copy keeps the element alive even if `element` refers to an entry of a layer list
    // that the removal erases.
    KyCoreElementPtr keep = element;
    placeOnLayer(keep, layer, true);
}

void KyCoreSurface::placeOnLayer(const KyCoreElementPtr &element, int layer, bool dropElementCaches)
{
    // renderLock is recursive, so removeCoreElement and the hooks below can take it again on this
    // thread.
    std::lock_guard lock(d->renderLock);
    // Removing first keeps each element on at most one layer and only once; its old layer is
    // marked dirty.
    removeCoreElement(element);
    if (dropElementCaches)
        element->dropCaches();
    // push_back puts the element on top. operator[] creates the layer's list when the layer held
    // nothing.
    d->coreElements[layer].push_back(element);
    // This raw-pointer table mirrors coreElements; layer lookups and per-element redraw requests
    // read it.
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
    // Moving the selection out makes removeCoreElement's selection test fail, so no deselection
    // callback runs; the selection is put back afterwards.
    if (d->selectedElement == keep)
        heldSelection = std::move(d->selectedElement);
    // The element draws the same on any layer: its caches (its decoded picture among them) stay;
    // only the two layers are composed anew.
    removeCoreElement(keep);
    // `false` keeps the element's caches, because its picture does not depend on the layer.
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
    // Only the order inside the element's own layer changes; layerPerElement stays as it is.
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
        // The element's old layer is marked dirty so its cache is composed again without it.
        d->dirtyLayers.insert(recorded->second);
        d->layerPerElement.erase(recorded);
    }
    for (auto it = d->coreElements.begin(); it != d->coreElements.end(); ++it) {
        auto &list = it->second;
        auto found = std::find(list.begin(), list.end(), keep);
        if (found == list.end())
            continue;
        // The hook runs while the list still holds the element, and `keep` holds it past the
        // erase.
        keep->removedFromSurface(*this);
        list.erase(found);
        // An emptied layer is erased from the map, so layerNumbers lists only layers that hold
        // elements. The break right after keeps the erased iterator from being used again.
        if (list.empty())
            d->coreElements.erase(it);
        break;
    }
    if (d->coreElements.empty()) {
        // The delegate is told later on the main thread, and only if it answers respondsTo for
        // this callback.
        if (auto delegate = delegateFor(int(Callback::SurfaceDidBecomeEmpty)))
            tellDelegateOnMain(delegate, &KyCoreSurfaceDelegate::surfaceDidBecomeEmpty);
    }
    setNeedsDisplayInternal();
}

void KyCoreSurface::coreElementRequestRemoval(const KyCoreElementPtr &element)
{
    removeCoreElement(element);
}

void KyCoreSurface::removeAllCoreElements()
{
    // The flag is set before waiting for renderLock because the composing thread holds that lock
    // while it composes; setting it first lets that thread stop and release the lock.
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
    // With disableCleaningLayers on, the layer caches outlive the elements.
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
    // Returns a copy, so the caller may iterate it without holding the lock.
    return it == d->coreElements.end() ? std::vector<KyCoreElementPtr>{} : it->second;
}

std::vector<int> KyCoreSurface::layerNumbers() const
{
    std::lock_guard lock(d->renderLock);
    std::vector<int> out;
    // std::map keys ascend, so the numbers come out ascending.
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
    // stopPreparing waits for the composing thread and runs only on the main thread. Elsewhere,
    // the cancel flag in removeAllCoreElements still cuts the composition short.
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
    // An element on no layer is never on a discrete layer.
    return it != d->layerPerElement.end() && d->discreteLayers.count(it->second);
}

// ── Redraw requests ────────────────────────────────────────────────────────────────────────────

void KyCoreSurface::setNeedsDisplayInternal()
{
    // A full render is marked even when the request goes to the refresh thread.
    d->requiresFullRender.store(true);
    if (d->throttle.load()) {
        std::lock_guard lock(d->refreshMutex);
        // refreshMutex guards the refreshThread pointer. Without a running thread, a throttled
        // surface falls through to an ordinary display request.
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
    // An element on no layer dirties layer 0. Holding renderLock while setNeedsDisplayOnLayer
    // takes it again is allowed because the lock is recursive.
    setNeedsDisplayOnLayer(it == d->layerPerElement.end() ? 0 : it->second);
}

void KyCoreSurface::tellDelegateOnMain(const std::shared_ptr<KyCoreSurfaceDelegate> &delegate,
                                       void (KyCoreSurfaceDelegate::*tell)(KyCoreSurface &))
{
    runOnMain(
        [self = weak_from_this(), weakDelegate = std::weak_ptr<KyCoreSurfaceDelegate>(delegate), tell] {
            auto s = self.lock();
            auto dg = weakDelegate.lock();
            if (s && dg)
                ((*dg).*tell)(*s);
        },
        false);
}

void KyCoreSurface::setNeedsDisplay()
{
    // exchange returns the previous value, so only the first request while the flag is set posts
    // to the main thread; later ones coalesce into it.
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

// ── Geometry and quality ───────────────────────────────────────────────────────────────────────

double KyCoreSurface::renderScale() const
{
    switch (d->quality.load()) {
    // Quality 0 gives 2 with retina and 1 without.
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
    // For example, at quality 1 with a view of 800 × 600 and a source origin of (100, 50), the
    // result is (50, 25, 400, 300).
    return KyRect(float(sourceOrigin_.x * scale), float(sourceOrigin_.y * scale), float(view.width() * scale),
                  float(view.height() * scale));
}

namespace {

// Sizes and points at a quality level: multiplied by 2, 1 or 1/2, divided by 3 at quality 2.
float scaled(float v, int quality, bool retina)
{
    // Uses the same factors as renderScale, in float, for a level read once by the caller.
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
    // A virtual picture (source width > 0) sets the size; otherwise the view does. For example, at
    // quality 2 a 900 × 600 view gives 0, 0, 300, 200. An unknown level is logged and the size is
    // returned unscaled.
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
        // For an unknown quality level, the view's size is returned at origin (0, 0).
        return KyRect(0, 0, view.width(), view.height());
    }
    KyPoint origin(scaled(sourceOrigin_.x, q, r), scaled(sourceOrigin_.y, q, r));
    // Only for a virtual picture is the view's own position added, unscaled, to the scaled source
    // origin.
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
    // Setting the same level again drops nothing.
    if (d->quality.load() == quality)
        return;
    d->quality.store(quality);
    dropCaches(true);
    // The loop runs over a copy of the table, so hooks that change the layers cannot invalidate
    // it.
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
    // exchange returns the old value, so an unchanged flag neither reshapes nor redraws.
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
        // The frame has its own mutex, so frame() readers need only geometryMutex and never
        // renderLock.
        std::lock_guard g(d->geometryMutex);
        d->frame = frame;
    }
    if (sizeChanged) {
        dropCaches(true);
        d->layerCache.clear();
        d->needsReshape.store(true);
    }
    // Every element is told of the change, even when only the position moved.
    for (const auto &[layer, list] : std::map(d->coreElements))
        for (const KyCoreElementPtr &e : list)
            e->surfaceBoundsUpdated();
    d->requiresFullRender.store(true);
    setNeedsDisplayInternal();
    // setNeedsDisplayInternal may hand the request to the refresh thread and return early, so the
    // view's own mark is set here as well.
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
    // A redraw is requested only when the mode actually changes.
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
    // This is null once the delegate has gone.
    return d->delegate.lock();
}

std::shared_ptr<KyCoreSurfaceDelegate> KyCoreSurface::delegateFor(int callback) const
{
    auto dg = delegate();
    // Null when there is no delegate or it does not answer this callback.
    if (dg && dg->respondsTo(Callback(callback)))
        return dg;
    return nullptr;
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
        // A null image is replaced by a transparent one of the current bounds, and the flattened
        // mark is cleared so the new background is processed again.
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
        // Runs from the top layer and top element down, each over a copy of its list, so a
        // dropCaches hook may change the table.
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
    // The next pass, or composition ahead, makes the context again through ensureContext.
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
    // Resetting the current context makes the next pass build one from the new render context.
    d->renderContext = std::move(context);
    d->coreContext.reset();
}

float KyCoreSurface::fps() const
{
    std::lock_guard lock(d->renderLock);
    // lastRender <= 0 means no pass has run yet. Otherwise the result is the plain mean of the
    // stored rates; for example, 30, 30, 20, 20 and 25 give 25.
    if (d->lastRender <= 0 || KyTimeSource::now() - d->lastRender > 1.0)
        return 0;
    float sum = 0;
    for (float f : d->fps)
        sum += f;
    return sum / float(d->fps.size());
}

void KyCoreSurface::requestSurfaceLock()
{
    // Each call must be matched by releaseSurfaceLock on the same thread, because a
    // recursive_mutex is unlocked by its owner.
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

// ── Presenter ──────────────────────────────────────────────────────────────────────────────────

void KyCoreSurface::setPresenter(KyCoreSurfacePresenter *presenter)
{
    std::lock_guard lock(d->renderLock);
    d->presenter = presenter;
    // Clearing the last pixels and frame buffers makes the new presenter receive a whole frame.
    d->lastPixels = QImage();
    d->frameBuffers.invalidate();
    if (presenter) {
        d->needsReshape.store(true);
        // The flag is reset first so setNeedsDisplay's exchange sees false and actually posts a
        // request.
        d->needsDisplay.store(false);
        setNeedsDisplay();
    }
}

KyCoreSurfacePresenter *KyCoreSurface::presenter() const
{
    // Read without a lock: main thread only, like setPresenter.
    return d->presenter;
}

// ── Diagnostics ────────────────────────────────────────────────────────────────────────────────

std::string callerFromStackSymbols(const std::vector<std::string> &symbols)
{
    // Index 2 is the frame two up from the function that asked. A line such as
    // "app(_ZN7vistrel3fooEv+0x1f) [0x…]" yields "vistrel::foo()". A frame with no symbol,
    // "app(+0x1f)", yields an empty string rather than "UNKNOWN".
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
    // If demangling fails, the raw name is kept. Freeing a null result is harmless.
    if (status == 0 && demangled)
        name = demangled;
    std::free(demangled);
    return name;
}

std::string caller()
{
    // Four frames are enough to reach index 2. backtrace_symbols returns one allocated block,
    // which is freed once.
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
