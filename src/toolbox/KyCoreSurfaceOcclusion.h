#pragma once
// Which elements of a layer the elements above them hide entirely. With thousands of photos on a
// desktop almost every photo lies wholly under the photos above it; drawing it changes no pixel,
// so a layer rebuild leaves it out, and reads no picture for it.
//
// The layer is walked top to bottom keeping a coarse mask of the layer's pixels (cells of
// kCell x kCell pixels) that the opaque parts of the elements seen so far hide: a cell is marked
// only when it lies wholly inside an element's opaque rectangle. An element is hidden when every
// cell its extent touches is marked. An element without a known coverage is drawn and hides
// nothing. The result is exact: where an opaque pixel lies over another, source-over composition
// keeps the top pixel alone (kOpaqueAlpha), so the pixels of a hidden element never reach the
// layer.
//
// Pure function of its arguments; safe from any thread.
#include "platform/image/Rect.h"
#include "toolbox/KyCoreElement.h"

#include <optional>
#include <vector>

namespace vistrel {

class KyCoreSurfaceOcclusion {
public:
    KyCoreSurfaceOcclusion() = delete;

    static constexpr int kCell = 8;

    // For each element (bottom to top, as on the layer) whether it is hidden within `bounds` (the
    // layer's pixels): its extent lies outside them, or under the opaque parts of the elements
    // above it. `coverages[i]` none: element i is drawn and hides nothing.
    static std::vector<bool> hidden(const std::vector<std::optional<KyCoreElement::Coverage>> &coverages,
                                    const PixelRect &bounds);
};

} // namespace vistrel
