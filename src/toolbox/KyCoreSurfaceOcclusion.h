#pragma once
// What the elements of a layer hide of the elements below them. With thousands of photos on a
// desktop almost every photo lies wholly under the photos above it; drawing it changes no pixel,
// so a layer rebuild leaves it out, and reads no picture for it. Likewise the pixels that a batch
// of the layer would draw under the photos of later batches need not be drawn at all.
//
// The layer is walked top to bottom keeping a coarse mask of the layer's pixels (cells of
// kCell x kCell pixels, or of a multiple of that on a layer so large that it would take more than
// kMaxCells) that the opaque parts of the elements seen so far hide: a cell is marked
// only when it lies wholly inside an element's opaque rectangle. An element is hidden when every
// cell its extent touches is marked. An element without a known coverage is drawn and hides
// nothing. The result is exact: where an opaque pixel lies over another, source-over composition
// keeps the top pixel alone (kOpaqueAlpha), so what lies below never reaches the layer.
//
// One walk per object, from one thread at a time; hidden() is a pure function.
#include "platform/image/Rect.h"
#include "toolbox/KyCoreElement.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vistrel {

class KyCoreSurfaceOcclusion {
public:
    static constexpr int kCell = 8;
    static constexpr std::int64_t kMaxCells = std::int64_t(1) << 22;

    // An empty mask over `bounds` (the layer's pixels; of any size, cut where its far edge would
    // pass the largest int).
    explicit KyCoreSurfaceOcclusion(const PixelRect &bounds);

    // Whether the elements added so far hide all that an element of coverage `c` draws within
    // the bounds (also when it draws nothing there).
    bool hides(const KyCoreElement::Coverage &c) const;
    // Adds an element's opaque part (the element lies above every one asked about afterwards).
    void add(const KyCoreElement::Coverage &c);
    // The pixels of the bounds touched by `rects` that the elements added so far do not hide, as
    // rectangles of whole cells (clipped to the bounds) that do not overlap.
    std::vector<PixelRect> open(const std::vector<PixelRect> &rects) const;

    // For each element (bottom to top, as on the layer) whether it is hidden within `bounds`: its
    // extent lies outside them, or under the opaque parts of the elements above it.
    // `coverages[i]` none: element i is drawn and hides nothing.
    static std::vector<bool> hidden(const std::vector<std::optional<KyCoreElement::Coverage>> &coverages,
                                    const PixelRect &bounds);

private:
    PixelRect b_;
    int cell_ = kCell; // pixels per side of a cell
    int cols_ = 0, rows_ = 0;
    std::vector<std::uint8_t> cells_;

    // The cells holding a pixel of r (clipped to the bounds): columns [i0, i1), rows [j0, j1).
    struct CellRange {
        int i0 = 0, i1 = 0, j0 = 0, j1 = 0;
        bool empty() const { return i1 <= i0 || j1 <= j0; }
    };
    CellRange touched(const PixelRect &r) const;
};

} // namespace vistrel
