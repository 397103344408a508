#include "toolbox/KyCoreSurfaceOcclusion.h"

#include <cmath>
#include <cstdint>

namespace vistrel {

namespace {

constexpr int kCell = KyCoreSurfaceOcclusion::kCell;
// Far beyond any surface: rectangles reaching further are not taken as opaque.
constexpr double kFar = 1 << 28;

// The cells of a pixel rectangle: cell (i, j) holds the pixels of bounds from
// (x + i * kCell, y + j * kCell), kCell on a side or up to the bounds' edge.
class CellMask {
public:
    explicit CellMask(const PixelRect &bounds)
        : b_(bounds), cols_((bounds.w + kCell - 1) / kCell), rows_((bounds.h + kCell - 1) / kCell),
          cells_(std::size_t(cols_) * std::size_t(rows_), 0)
    {
    }

    // Marks the cells whose pixels (within the bounds) all lie inside `r`.
    void cover(const PixelRect &r)
    {
        const PixelRect c = r.intersected(b_);
        if (c.isEmpty())
            return;
        const auto [i0, i1] = inside(c.x - b_.x, c.maxX() - b_.x, b_.w, cols_);
        const auto [j0, j1] = inside(c.y - b_.y, c.maxY() - b_.y, b_.h, rows_);
        for (int j = j0; j < j1; ++j)
            for (int i = i0; i < i1; ++i)
                cells_[std::size_t(j) * std::size_t(cols_) + std::size_t(i)] = 1;
    }

    // Whether every cell holding a pixel of `r` within the bounds is marked.
    bool covered(const PixelRect &r) const
    {
        const PixelRect c = r.intersected(b_);
        if (c.isEmpty())
            return true;
        const int i0 = (c.x - b_.x) / kCell, i1 = (c.maxX() - b_.x + kCell - 1) / kCell;
        const int j0 = (c.y - b_.y) / kCell, j1 = (c.maxY() - b_.y + kCell - 1) / kCell;
        for (int j = j0; j < j1; ++j) {
            const std::uint8_t *row = cells_.data() + std::size_t(j) * std::size_t(cols_);
            for (int i = i0; i < i1; ++i)
                if (!row[i])
                    return false;
        }
        return true;
    }

private:
    // The cells wholly inside [lo, hi) along an axis of `size` pixels and `count` cells: from
    // the first starting at or after lo to the last ending at or before hi (the last cell ends
    // at the edge).
    static std::pair<int, int> inside(int lo, int hi, int size, int count)
    {
        const int first = (lo + kCell - 1) / kCell;
        const int last = hi >= size ? count : hi / kCell;
        return {first, std::max(first, last)};
    }

    PixelRect b_;
    int cols_, rows_;
    std::vector<std::uint8_t> cells_;
};

// The whole pixels inside r; empty when r is not finite.
PixelRect pixelsInside(const Rect &r)
{
    if (r.isEmpty() || r.isInfinite() || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.maxX()) ||
        !std::isfinite(r.maxY()))
        return {};
    const double x0 = std::ceil(r.x), y0 = std::ceil(r.y), x1 = std::floor(r.maxX()), y1 = std::floor(r.maxY());
    if (x1 <= x0 || y1 <= y0 || x0 < -kFar || y0 < -kFar || x1 > kFar || y1 > kFar)
        return {};
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

} // namespace

std::vector<bool> KyCoreSurfaceOcclusion::hidden(const std::vector<std::optional<KyCoreElement::Coverage>> &coverages,
                                                 const PixelRect &bounds)
{
    std::vector<bool> out(coverages.size(), false);
    if (bounds.isEmpty())
        return out;
    CellMask mask(bounds);
    for (std::size_t k = coverages.size(); k-- > 0;) {
        const std::optional<KyCoreElement::Coverage> &c = coverages[k];
        if (!c)
            continue;
        // A pixel of margin round the extent: its edge pixels may be touched by rounding.
        const PixelRect extent = PixelRect::enclosing(c->extent).grownBy(1, 1);
        if (c->extent.isEmpty() || extent.intersected(bounds).isEmpty() || mask.covered(extent)) {
            out[k] = true;
            continue;
        }
        mask.cover(pixelsInside(c->opaque));
    }
    return out;
}

} // namespace vistrel
