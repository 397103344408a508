// The surface's work off the main thread: layer caches composed ahead, and the refresh thread
// that runs while the surface animates.
#include "toolbox/KyCoreSurfacePrivate.h"

#include "platform/foundation/MainThread.h"
#include "toolbox/KyCoreException.h"
#include "toolbox/KyCoreSurfacePresenter.h"

namespace vistrel {

using namespace kycoresurface;

// ── Composition ahead ──────────────────────────────────────────────────────────────────────────

void KyCoreSurface::prepareLayerCaches(WhileComposing meanwhile)
{
    // Composition ahead may only start on the main thread, because its thread is assigned and
    // joined there; any other caller gets a KyCoreException.
    if (!isMainThread())
        throw KyCoreException("NSInternalInconsistencyException", "should only be called on main thread");
    // A run still going is cancelled and joined first, since assigning a new thread to a joinable
    // std::thread would end the program.
    stopPreparing();
    // The cancel flag is cleared before the new thread exists, so a cancel meant for the old run
    // cannot cut this one short. `preparing` is set here rather than inside the thread, so
    // preparingLayerCaches() reports true at once.
    d->cancelPrepare.store(false);
    d->preparing.store(true);
    // The presenter keeps the pixels it was given last until it is given others.
    if (d->presenter && meanwhile == WhileComposing::ShowNothing)
        d->presenter->presentFrame(QImage());
    d->prepareThread = std::thread([this] {
        {
            // All the composing runs under the render lock, so a draw pass waits until this thread
            // is finished.
            std::lock_guard lock(d->renderLock);
            // A cancel that arrives before the lock is taken skips all the work, but the flags are
            // still reset and a display is still asked for below.
            if (!d->cancelPrepare.load()) {
                const KyRect bounds = surfaceBounds();
                ensureContext(bounds);
                // The plan names each layer by its position in this map (step.index), which
                // std::next turns back into an entry of this copy.
                const auto layers = d->coreElements;
                const KyCoreDrawPlanner::Plan plan = KyCoreDrawPlanner::plan(
                    plannerInput(layers, d->dirtyLayers, d->layerCache, d->requiresFullRender.load(),
                                 !d->lastRenderImage.isNull(), d->preventFlattening.load(), false));
                // Each rebuilt layer counts its element count divided by kLayerBatch, rounded up.
                // For example, with a batch size of 10, a layer of 25 elements counts (25 + 9) /
                // 10 = 3 batches.
                std::size_t batches = 0;
                for (const KyCoreDrawPlanner::LayerStep &step : plan.steps)
                    if (step.action == KyCoreDrawPlanner::LayerAction::Rebuild)
                        batches += (std::next(layers.begin(), long(step.index))->second.size() + kLayerBatch - 1) /
                                   kLayerBatch;
                d->batchesPrepared.store(0);
                d->batchesToPrepare.store(batches);
                for (const KyCoreDrawPlanner::LayerStep &step : plan.steps) {
                    if (d->cancelPrepare.load())
                        break;
                    if (step.action != KyCoreDrawPlanner::LayerAction::Rebuild)
                        continue;
                    const std::vector<KyCoreElementPtr> &list = std::next(layers.begin(), long(step.index))->second;
                    // The layer stays dirty when the rebuild fails or a cancel comes during it, so
                    // the next draw pass still rebuilds it.
                    if (rebuildLayerCache(step.layer, list, bounds) && !d->cancelPrepare.load())
                        d->dirtyLayers.erase(step.layer);
                    // A layer of many elements counts its batches as it composes them.
                    if (list.size() <= kLayerBatch)
                        ++d->batchesPrepared;
                }
            }
        }
        // These are reset after the render lock is released, so preparedBatches() reads {0, 0}
        // from here on.
        d->preparing.store(false);
        d->batchesToPrepare.store(0);
        d->batchesPrepared.store(0);
        // The pass that places the caches: asked for anew, whatever was asked meanwhile.
        d->needsDisplay.store(false);
        setNeedsDisplay();
    });
}

bool KyCoreSurface::preparingLayerCaches() const
{
    return d->preparing.load();
}

std::pair<std::size_t, std::size_t> KyCoreSurface::preparedBatches() const
{
    // Done is capped at total because the two counters are separate atomics that can be read
    // between each other's stores.
    if (!d->preparing.load())
        return {0, 0};
    const std::size_t total = d->batchesToPrepare.load();
    return {std::min(d->batchesPrepared.load(), total), total};
}

void KyCoreSurface::waitForPreparedLayerCaches()
{
    // A join from the composing thread itself would deadlock, so it is skipped. The call does
    // nothing when no thread was started or it was already joined.
    if (d->prepareThread.joinable() && d->prepareThread.get_id() != std::this_thread::get_id())
        d->prepareThread.join();
}

void KyCoreSurface::stopPreparing()
{
    if (!d->prepareThread.joinable())
        return;
    // The thread checks the cancel flag before each layer step, so this join waits for at most the
    // layer being composed.
    d->cancelPrepare.store(true);
    d->prepareThread.join();
}

// ── Refresh thread ─────────────────────────────────────────────────────────────────────────────

void KyCoreSurface::setAnimates(bool animates)
{
    // This holds the thread to be destroyed until after refreshMutex is released, because its
    // destructor blocks until the loop ends.
    std::unique_ptr<KyCoreSurfaceRefreshThread> stopped;
    {
        std::lock_guard lock(d->refreshMutex);
        if (animates) {
            // Repeated setAnimates(true) calls reuse the one thread; they only mark it active
            // again.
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

// The refresh thread keeps running while the view is hidden, but its ticks drop redraw requests
// until it is active again.
void KyCoreSurface::viewWillMoveToWindow()
{
    std::lock_guard lock(d->refreshMutex);
    if (d->refreshThread)
        d->refreshThread->setActive(false);
}

// The thread is reactivated only when the view has a window. The reshape runs in either case,
// under the render lock.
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

} // namespace vistrel
