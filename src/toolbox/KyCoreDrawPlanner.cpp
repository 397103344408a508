/*
 * Turns the layers' state into a plan with one step per layer, in input order, and writes a plan
 * as the compact string tests compare. describe() reads element names through each step's index
 * into the Input, so it must be given the same Input the plan was made from.
 */
#include "toolbox/KyCoreDrawPlanner.h"

namespace vistrel {

KyCoreDrawPlanner::Plan KyCoreDrawPlanner::plan(const Input &in)
{
    Plan p;
    // Any dirty mark, a required full render or a missing last frame gives every layer a step. The
    // dirty set is not matched against the layers, so a mark on a layer number with no entry still
    // blocks reuse.
    if (in.dirtyLayers.empty() && !in.requiresFullRender && in.hasLastFrame) {
        p.reuseLastFrame = true;
        return p;
    }
    for (size_t i = 0; i < in.layers.size(); ++i) {
        const LayerState &l = in.layers[i];
        LayerStep step;
        step.layer = l.layer;
        step.index = i;
        // A one-element layer is drawn directly, dirty or not, and never uses a layer cache.
        if (l.elements.size() == 1) {
            step.action = l.elements.front().additive ? LayerAction::SingleAdditive : LayerAction::Single;
        } else if (!in.preventFlattening && l.hasLayerCache && !in.dirtyLayers.count(l.layer)) {
            step.action = LayerAction::UseLayerCache;
        } else {
            // Both rebuild and draw-each list one action per element, in element order.
            step.action = in.preventFlattening ? LayerAction::DrawEach : LayerAction::Rebuild;
            for (const ElementState &e : l.elements) {
                // Additive is chosen before the cache check, so an additive element with a cache
                // is still drawn over the frame. A cache is used only when the element does not
                // require rendering.
                if (e.additive)
                    step.elements.push_back(ElementAction::Additive);
                else if (!e.requiresRendering && e.hasCache)
                    step.elements.push_back(ElementAction::Cached);
                else
                    step.elements.push_back(ElementAction::Render);
            }
        }
        p.steps.push_back(std::move(step));
    }
    return p;
}

std::string KyCoreDrawPlanner::describe(const Plan &p, const Input &in)
{
    if (p.reuseLastFrame)
        return "reuse";
    std::string out;
    for (const LayerStep &s : p.steps) {
        if (!out.empty())
            out += ' ';
        out += "L" + std::to_string(s.layer) + ":";
        const LayerState &l = in.layers[s.index];
        switch (s.action) {
        case LayerAction::Single:
        case LayerAction::SingleAdditive:
            out += "single(" + l.elements.front().name + ")";
            break;
        case LayerAction::UseLayerCache:
            out += "cache";
            break;
        case LayerAction::Rebuild:
        case LayerAction::DrawEach: {
            out += s.action == LayerAction::Rebuild ? "rebuild(" : "each(";
            for (size_t i = 0; i < s.elements.size(); ++i) {
                if (i)
                    out += ',';
                out += l.elements[i].name + "=";
                switch (s.elements[i]) {
                case ElementAction::Render: out += "render"; break;
                case ElementAction::Cached: out += "cached"; break;
                case ElementAction::Additive: out += "additive"; break;
                }
            }
            out += ")";
            break;
        }
        }
    }
    // A plan with no steps (no layers and no reuse) reads "empty".
    return out.empty() ? "empty" : out;
}

} // namespace vistrel
