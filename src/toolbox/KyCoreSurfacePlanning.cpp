// What the draw planner is told about the surface's layers, and the tests' view of the plan.
#include "toolbox/KyCoreSurfacePrivate.h"

#include "toolbox/KyCoreAdditiveElementProtocol.h"

namespace vistrel {

using namespace kycoresurface;

namespace kycoresurface {

// Builds a snapshot for the planner: one LayerState per layer in ascending key order, elements in
// list order, with whether the layer has a cache. Element names are filled in only when withNames
// is set.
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
            // An element counts as additive when it implements KyCoreAdditiveElementProtocol.
            s.additive = dynamic_cast<KyCoreAdditiveElementProtocol *>(e.get()) != nullptr;
            s.requiresRendering = e->requiresRendering();
            s.hasCache = e->hasCachedImage();
            l.elements.push_back(std::move(s));
        }
        in.layers.push_back(std::move(l));
    }
    return in;
}

} // namespace kycoresurface

// ── Test access ────────────────────────────────────────────────────────────────────────────────

std::string KyCoreSurface::describeNextDrawPass() const
{
    // Plans from the current state under renderLock without drawing anything. A non-null
    // lastRenderImage counts as a last frame.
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
    // Ascending order, since the dirty layers are kept in a std::set.
    return {d->dirtyLayers.begin(), d->dirtyLayers.end()};
}

bool KyCoreSurface::hasLastFrame() const
{
    std::lock_guard lock(d->renderLock);
    return !d->lastRenderImage.isNull();
}

} // namespace vistrel
