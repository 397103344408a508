#pragma once
// The surface's state and the helpers its source files share (KyCoreSurface.cpp and
// KyCoreSurfaceDrawing, -Interaction, -Planning and -Threads.cpp). Not for use elsewhere.
#include "toolbox/KyCoreSurface.h"

#include "platform/image/Context.h"
#include "toolbox/KyCoreDrawPlanner.h"
#include "toolbox/KyCoreSurfaceDelegate.h"
#include "toolbox/KyCoreSurfaceRefreshThread.h"
#include "toolbox/KyImageAccumulator.h"

#include <QImage>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vistrel {

namespace kycoresurface {

using Callback = KyCoreSurfaceDelegate::Callback;

inline Image transparentImage(const KyRect &bounds)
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

std::int64_t areaOf(const std::vector<PixelRect> &rects);

// Where two bottom-to-top lists of pictures, each composed source-over, can differ within `clip`:
// the pixels of the pictures that are not matched, in order, by the same picture in the other
// list, and the pixels redrawn in matched layer caches. Everywhere else both lists put the same
// pixels over each other in the same order. nullopt when the lists hold the same pictures in
// another order.
std::optional<std::vector<PixelRect>> changedPixels(const std::vector<Drawn> &before, const std::vector<Drawn> &after,
                                                    const PixelRect &clip);

// The planner's view of the layers: per element whether it is additive, needs rendering, keeps a
// cache (and its name, `withNames`).
KyCoreDrawPlanner::Input plannerInput(const std::map<int, std::vector<KyCoreElementPtr>> &layers,
                                      const std::set<int> &dirty,
                                      const std::map<int, LayerCache> &caches,
                                      bool requiresFullRender, bool hasLastFrame, bool preventFlattening,
                                      bool withNames);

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
                   bool comparable);

private:
    QImage front_;                        // the last frame presented
    QImage spare_;                        // the frame before it
    std::vector<PixelRect> frontRedrawn_; // where front_ differs from spare_
    std::vector<Drawn> drawn_;            // the pictures of front_
    bool comparable_ = false;
    PixelRect rect_;
};

} // namespace kycoresurface

struct KyCoreSurface::Private {
    mutable std::recursive_mutex renderLock;

    // The pointer location last known (view coordinates), as two floats and a flag.
    mutable std::atomic<float> pointerX{0}, pointerY{0};
    mutable std::atomic<bool> pointerKnown{false};

    // Guarded by renderLock.
    std::map<int, std::vector<KyCoreElementPtr>> coreElements; // present only while non-empty
    std::unordered_map<const KyCoreElement *, int> layerPerElement;
    std::set<int> dirtyLayers;
    std::map<int, kycoresurface::LayerCache> layerCache;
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
    kycoresurface::FrameBuffers frameBuffers;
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
    // The composition ahead's progress: the element batches of its layers composed, of how many.
    std::atomic<std::size_t> batchesPrepared{0};
    std::atomic<std::size_t> batchesToPrepare{0};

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

} // namespace vistrel
