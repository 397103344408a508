#pragma once
// The planning half of a surface's draw pass: from the state of the layers (which hold one or
// several elements, which are marked dirty, which have a layer cache, which elements have a
// cached rendering) it decides what the pass does, without touching a pixel. The surface runs
// the plan; tests read it as one string.
//
//   dirty mark ──▶ KyCoreSurface tables ──▶ plan() ──▶ draw pass runs the steps
//
// Rules (ascending layer numbers, within a layer bottom to top):
//   - The whole frame is reused when no dirty mark stands (also on a layer that holds no
//     element), no full render is required and a last frame exists.
//   - A layer of one element is drawn afresh: its render() (or renderOverImage() for an additive
//     element) over the frame; its dirty mark stays.
//   - A layer of several elements uses its layer cache when it has one, is not dirty and
//     flattening is allowed; otherwise it is rebuilt (each element through its own cache, an
//     additive element over the frame below the layer) and its dirty mark is cleared. With
//     flattening prevented no layer cache is kept and every element is drawn each pass.
//
// Plan string, one token a layer: "reuse", or e.g. "L1:single(a) L2:cache L5:rebuild(a=render,
// b=cached,c=additive)"; "each(...)" instead of "rebuild(...)" with flattening prevented.
#include <set>
#include <string>
#include <vector>

namespace vistrel {

class KyCoreDrawPlanner {
public:
    struct ElementState {
        std::string name;
        bool additive = false;
        bool requiresRendering = true;
        bool hasCache = false;
    };
    struct LayerState {
        int layer = 0;
        std::vector<ElementState> elements; // bottom to top, never empty
        bool hasLayerCache = false;
    };
    struct Input {
        std::vector<LayerState> layers; // ascending layer numbers
        std::set<int> dirtyLayers;
        bool requiresFullRender = true;
        bool hasLastFrame = false;
        bool preventFlattening = false;
    };

    enum class LayerAction { Single, SingleAdditive, UseLayerCache, Rebuild, DrawEach };
    enum class ElementAction { Render, Cached, Additive };

    struct LayerStep {
        int layer = 0;
        size_t index = 0; // into Input::layers
        LayerAction action = LayerAction::Single;
        std::vector<ElementAction> elements; // Rebuild and DrawEach: one per element
    };
    struct Plan {
        bool reuseLastFrame = false;
        std::vector<LayerStep> steps;
    };

    static Plan plan(const Input &input);
    static std::string describe(const Plan &plan, const Input &input);
};

} // namespace vistrel
