#pragma once
// KyCoreSurface: the toolbox's layered compositor. It holds elements (KyCoreElement) on numbered
// layers, composes them into one frame per draw pass with the image engine, on the CPU, and
// hands the part of the frame its view shows to a presenter (a raster Qt widget, or the
// offscreen presenter of exports and tests). Every composed picture of the suite comes out of a
// surface.
//
//   layers (ascending) ──▶ frame = background ▸ layer caches / single elements ▸ additive effects
//        frame ──▶ the view's part (source origin × render scale, view size × render scale)
//              ──▶ presenter (stretched over the view)
//
// Render space: the frame's coordinate space, y up, origin (0, 0), size = surfaceBounds():
// the source size when one is set (a viewport onto a virtual desktop), else the view size, times
// the render scale (2 at quality 0 with retina, 1 at quality 0, 1/2 at quality 1, 1/3 at
// quality 2). Every point handed to elements and to the delegate is in render space.
//
// Layers: a layer of one element is rendered afresh every pass; a layer of several is composed
// once into a 16-bit layer cache (a batch of elements at a time when it holds many, so a rebuild
// keeps few element images alive; elements that the opaque parts of the ones above them hide
// entirely are left out, and each batch draws only what later batches do not hide:
// KyCoreSurfaceOcclusion) and reused until it is marked dirty; when nothing changed the
// last frame (and its pixels) is shown again without composing. KyCoreDrawPlanner holds the rules.
// Images are immutable recipes, so an element image that is the same as last pass draws the same
// pixels: a dirty layer cache is redrawn only where its elements' images changed, and the
// presented pixels only where the frame's pictures changed (a moved photo: its old and new place).
//
// Ownership: make surfaces with std::make_shared. The surface keeps the elements on its layers
// alive; each element keeps its surface alive; prepareEnd() (stop animating, remove all
// elements) must run before the owner lets a surface go. The delegate is a weak reference.
//
// Threads and the surface lock (one recursive mutex, requestSurfaceLock/releaseSurfaceLock or
// surfaceLock() with std::lock_guard):
//   - The draw pass (drawRect, display, displayIfNeeded, renderSnapShot) runs on the main thread
//     only (anywhere else it raises KyCoreException) and holds the lock while it composes.
//   - Element tables, dirty marks, quality, background, caches, per-layer tables and the
//     selection may be changed from any thread; each operation takes the lock. Hold the lock
//     across multi-step changes (move to the top of a layer, then to another layer).
//   - Redraw requests (setNeedsDisplay*, setCoreElementNeedsDisplay) may come from any thread and
//     never wait for a draw pass: they mark the surface as needing display; the main thread's
//     next turn draws (coalesced: many marks, one pass).
//   - Event and drag hooks, flag setters, setRetina, setDelegate, setAnimates, setFrame and
//     setPresenter are for the main thread.
#include "platform/foundation/Geometry.h"
#include "platform/image/AffineTransform.h"
#include "platform/image/Image.h"
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreElement.h"

#include <QCursor>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class Context;
class KyCoreSurfaceDelegate;
class KyCoreSurfacePresenter;

class KyCoreSurface : public std::enable_shared_from_this<KyCoreSurface> {
public:
    // `frame`: the view's rectangle in window points; `sourceOrigin`/`sourceSize`: the virtual
    // picture and the point of it at the view's lower-left corner (width 0: no virtual picture).
    // `reducedColor` is accepted and stored (the raster presenter always shows 32-bit colour).
    KyCoreSurface(KyRect frame, KyPoint sourceOrigin, KySize sourceSize, bool reducedColor = false);
    explicit KyCoreSurface(KyRect frame, bool reducedColor = false);
    ~KyCoreSurface();
    KyCoreSurface(const KyCoreSurface &) = delete;
    KyCoreSurface &operator=(const KyCoreSurface &) = delete;

    // ── Elements and layers ──────────────────────────────────────────────────────────────
    // A layer of up to this many plain elements is composed in one pass; a larger one a batch of
    // this many at a time, and its elements that keep no cache give up their pictures once drawn.
    static constexpr std::size_t kLayerBatch = 64;
    // Puts the element on top of `layer`, first taking it off any layer (which tells it
    // removedFromSurface and may queue surfaceDidBecomeEmpty); drops its cache, marks it dirty.
    void addCoreElementOnLayer(const KyCoreElementPtr &element, int layer);
    // Moves an element that is on a layer to the top of another, keeping its caches; a selected
    // element stays selected without selection callbacks. Elements on no layer are ignored.
    void moveCoreElementToLayer(const KyCoreElementPtr &element, int layer);
    void moveCoreElementToTopOfLayer(const KyCoreElementPtr &element);
    // Takes the element off its layer (null is ignored); a selected element is deselected first
    // (with the delegate callback); when no element is left, surfaceDidBecomeEmpty is queued.
    void removeCoreElement(const KyCoreElementPtr &element);
    // The effects' deferred removal: removeCoreElement.
    void coreElementRequestRemoval(const KyCoreElementPtr &element);
    // Empties the surface (clears the selection with its callback; no emptiness callback).
    void removeAllCoreElements();
    // A copy of the layer's elements, bottom to top; empty when the layer holds none.
    std::vector<KyCoreElementPtr> coreElementsOnLayer(int layer) const;
    // The layer numbers that hold elements, ascending.
    std::vector<int> layerNumbers() const;
    // The element's layer, if it is on one.
    std::optional<int> layerOfCoreElement(const KyCoreElement *element) const;
    // Stops animating and removes all elements: call before the surface is discarded.
    void prepareEnd();
    void addDiscreteLayer(int layer);
    bool elementIsOnDiscreteLayer(const KyCoreElementPtr &element) const;

    // ── Redraw requests (any thread, never waiting) ─────────────────────────────────────────
    // A full redraw request: the next pass composes (throttled surfaces go through the refresh
    // thread).
    void setNeedsDisplayInternal();
    void setNeedsDisplayOnLayer(int layer);
    // Marks the element's layer dirty (layer 0 for an element on no layer) and requests a redraw.
    void setCoreElementNeedsDisplay(const KyCoreElement *element);
    // The view's needs-display mark alone (an exposure: the next pass may reuse the last frame).
    void setNeedsDisplay();
    bool needsDisplay() const;

    // ── Draw pass (main thread) ───────────────────────────────────────────────────────────
    // While the layer caches are composed ahead (prepareLayerCaches) a pass presents nothing new
    // and returns at once; the surface asks for display again when they are ready.
    void drawRect();
    // A pass that first waits for layer caches being composed ahead.
    void display();
    void displayIfNeeded();
    // What the presenter shows while the layer caches are composed ahead: no frame, or the last
    // frame it was given (the elements that were replaced stay on screen until the pass that
    // places the new caches shows what replaced them).
    enum class WhileComposing { ShowNothing, ShowLastFrame };
    // Composes the layer caches the next pass would rebuild on a thread of its own, holding the
    // surface lock meanwhile, so that several surfaces compose side by side instead of one pass
    // after the other on the main thread; the presenter shows what `meanwhile` says until they
    // are ready, and then the pass only places them. A composition already running is cut short
    // first, and so is one running when the elements are all removed (its work is thrown away:
    // the layers stay dirty). Main thread.
    void prepareLayerCaches(WhileComposing meanwhile = WhileComposing::ShowNothing);
    bool preparingLayerCaches() const;
    // How far the composition ahead has come: the batches of elements (kLayerBatch each) of the
    // layers it rebuilds composed so far, and their number; (0, 0) when none runs.
    std::pair<std::size_t, std::size_t> preparedBatches() const;
    // Waits until no composition ahead runs. Main thread.
    void waitForPreparedLayerCaches();
    // Draws at once and returns the frame of that pass (the last frame when the pass reused it).
    Image renderSnapShot();

    // ── Geometry and quality ──────────────────────────────────────────────────────────────
    KyRect surfaceBounds() const;
    KyRect physicalSurfaceBounds() const;
    KyPoint surfaceQualityUpdatedPoint(KyPoint viewPoint) const;
    // The render scale of the current quality (1 for an unknown level).
    double renderScale() const;
    // The part of the render space that the view shows: all of it, or for a surface that shows
    // a part of a larger virtual picture (sourceSize), that part.
    KyRect shownBounds() const;
    void setCoreSurfaceQuality(int quality);
    int coreSurfaceQuality() const;
    void setRetina(bool retina);
    bool retina() const;
    void setFrame(KyRect frame);
    KyRect frame() const;
    KyPoint sourceOrigin() const { return sourceOrigin_; }
    KySize sourceSize() const { return sourceSize_; }

    // ── Settings ──────────────────────────────────────────────────────────────────────────
    void setAllowsFullCopy(bool on);
    bool allowsFullCopy() const;
    void setUsesOpenGLTransparancy(bool on); // a transparent view (isOpaque() false)
    bool isOpaque() const;
    void setPreventFlattening(bool on);
    void setSynchronousDelegateCalls(bool on);
    void setDisableCleaningLayers(bool on);
    void setThrottle(bool on);
    void setUse64BitLayering(bool on);
    void setDisableSingleDiscreteOptimization(bool on);
    void setCoreComposeMode(int mode);
    int coreComposeMode() const;
    void setUsesDoubleBuffering(bool on);
    bool usesDoubleBuffer() const;
    bool reducedColor() const;
    void setDelegate(std::weak_ptr<KyCoreSurfaceDelegate> delegate);
    std::shared_ptr<KyCoreSurfaceDelegate> delegate() const;
    // YES: a refresh thread runs (effects tick at their frame rate, no last frame is kept).
    void setAnimates(bool animates);
    bool animates() const;
    // The platform's window changes: the refresh thread pauses between windows.
    void viewWillMoveToWindow();
    void viewDidMoveToWindow(bool hasWindow);

    // Per-layer opacity and transform: stored for the owners, not drawn.
    void setOpacityForLayer(float opacity, int layer);
    void clearOpacityForLayer(int layer);
    std::optional<float> opacityForLayer(int layer) const;
    void setTransformForLayer(const AffineTransform &transform, int layer);
    void clearTransformForLayer(int layer);
    std::optional<AffineTransform> transformForLayer(int layer) const;
    void replaceLayerOpacitiesAndTransforms(std::map<int, float> opacities,
                                            std::map<int, AffineTransform> transforms);

    // ── Background, caches, output ────────────────────────────────────────────────────────
    // None installs a transparent background of the current surface bounds. Cropped to the
    // surface bounds at the next pass, and kept so until it is set again.
    void setBackgroundImage(const Image &image);
    // Drops the layer caches (unless disableCleaningLayers), the last frame and the render
    // context; with `withElements` also every element's cache.
    void dropCaches(bool withElements = true);
    void clean();
    // The render context of the draw passes (none before the first pass and after dropCaches).
    Context *coreContext() const;
    // The context the next passes use (default: the shared one on all cores).
    void setRenderContext(std::shared_ptr<Context> context);
    // Mean rate of the last five passes; 0 when the last pass started more than 1 s ago.
    float fps() const;

    void requestSurfaceLock();
    void releaseSurfaceLock();
    std::recursive_mutex &surfaceLock() const;

    // ── Interaction (main thread; points in view coordinates, y up) ──────────────────────────
    void setDisableInteraction(bool disable);
    bool disableInteraction() const;
    bool acceptsFirstResponder() const { return !disableInteraction(); }
    bool acceptsFirstMouse() const { return !disableInteraction(); }
    // The top-most element whose hit() answers YES for the render-space point, or null.
    KyCoreElementPtr determineHitElement(KyPoint renderPoint) const;
    // Makes `element` (or nothing) the single selection; false while interaction is disabled
    // and for null. Runs the selection callbacks with the surface lock held.
    bool coreElementRequestSelection(const KyCoreElementPtr &element);
    bool coreElementRequestSelectionUnlocked(const KyCoreElementPtr &element);
    KyCoreElementPtr selectedElement() const;
    void surfaceDidSelectCoreElement(const KyCoreElementPtr &element);
    void surfaceDidDeselectCoreElement(const KyCoreElementPtr &element);

    void setCursor(std::optional<QCursor> cursor);
    std::optional<QCursor> cursor() const;
    void resetCursorRects();
    void setHidesCursor(bool hides);
    bool hidesCursor() const;
    void mouseEntered();
    void mouseExited();
    void mouseMoved(KyPoint viewPoint);
    void mouseDown(KyPoint viewPoint);
    void mouseDragged(KyPoint viewPoint);
    void mouseUp(KyPoint viewPoint);
    // The mouse pointer in view coordinates (y up), for effects that follow it. Any thread: on the
    // main thread the presenter's answer (remembered), else the position remembered last (from the
    // presenter, or from the view's mouse and drag moves through setPointerLocation); none before
    // the first.
    std::optional<KyPoint> pointerLocation() const;
    void setPointerLocation(KyPoint viewPoint);

    // Drags of "VLPhoto" and file names. The answers are the drag operation: 1 copy, 0 none.
    void setAcceptFileNameDrop(bool accept);
    bool acceptFileNameDrop() const;
    unsigned draggingEntered(const KyCoreDrag &drag);
    unsigned draggingUpdated(const KyCoreDrag &drag);
    void draggingExited(const KyCoreDrag &drag);
    bool performDragOperation(const KyCoreDrag &drag);

    // ── Presenter (main thread) ────────────────────────────────────────────────────────────
    void setPresenter(KyCoreSurfacePresenter *presenter);
    KyCoreSurfacePresenter *presenter() const;

protected:
    // For tests (through a test-only subclass): the plan the next pass would run, as a string;
    // whether a layer cache is kept; the dirty marks; whether a last frame is kept.
    std::string describeNextDrawPass() const;
    bool hasLayerCache(int layer) const;
    std::vector<int> dirtyLayerNumbers() const;
    bool hasLastFrame() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
    const KyPoint sourceOrigin_;
    const KySize sourceSize_;

    void reshape();
    // The passes' context and transparent base, made by the first pass (or composition ahead).
    void ensureContext(const KyRect &bounds);
    // Cuts short a composition ahead and waits for its thread.
    void stopPreparing();
    // Takes the element off any layer, puts it on top of `layer` and marks it dirty.
    void placeOnLayer(const KyCoreElementPtr &element, int layer, bool dropElementCaches);
    // The Rebuild step of a layer of plain elements (see the .cpp); false when the layer holds an
    // additive element, which the general path composes.
    bool rebuildLayerCache(int layer, const std::vector<KyCoreElementPtr> &elements, const KyRect &bounds);
    // Its form for a layer of more than kLayerBatch elements (see the .cpp).
    void rebuildLayerCacheInBatches(int layer, const std::vector<KyCoreElementPtr> &elements, const KyRect &bounds);
    void clearSelectionLocked();
    void mouseMovedInternal(KyPoint viewPoint);
    bool outsideBounds(KyPoint renderPoint) const;
    std::shared_ptr<KyCoreSurfaceDelegate> delegateFor(int callback) const;
    // Calls `tell` with the delegate later on the main thread, if both it and the surface still live.
    void tellDelegateOnMain(const std::shared_ptr<KyCoreSurfaceDelegate> &delegate,
                            void (KyCoreSurfaceDelegate::*tell)(KyCoreSurface &));
    void needsDisplayReachedMain();
};

// Diagnostics: the name of the function two frames up the calling thread's stack (the caller of
// the function that calls caller()), "UNKNOWN" when the stack is shorter or its text cannot be
// read. Names come from the executable's exported symbols (link with -rdynamic to see them all).
std::string caller();
// The same from a list of stack symbol lines as backtrace_symbols() writes them
// ("binary(symbol+0x1f) [0x...]"): the third line's symbol, demangled.
std::string callerFromStackSymbols(const std::vector<std::string> &symbols);

} // namespace vistrel
