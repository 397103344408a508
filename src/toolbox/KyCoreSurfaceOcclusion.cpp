#include "toolbox/KyCoreSurfaceOcclusion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace vistrel {

namespace {

// Far beyond any surface: rectangles reaching further are not taken as opaque.
constexpr double kFar = 1 << 28;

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

// The pixels an element of this extent may touch: a pixel of margin round its edge pixels, which
// rounding may reach.
PixelRect reach(const Rect &extent)
{
    return PixelRect::enclosing(extent).grownBy(1, 1);
}

// The cells of `cell` pixels wholly inside [lo, hi) along an axis of `size` pixels and `count`
// cells: from the first starting at or after lo to the last ending at or before hi (the last cell
// ends at the edge). Positions are counted in 64 bits, as lo + cell passes an int on a large layer.
std::pair<int, int> cellsInside(std::int64_t lo, std::int64_t hi, std::int64_t size, int cell, int count)
{
    const int first = int((lo + cell - 1) / cell);
    const int last = hi >= size ? count : int(hi / cell);
    return {first, std::max(first, last)};
}

// The bounds of a mask: empty, or cut so that their far edges are ints.
PixelRect maskBounds(const PixelRect &bounds)
{
    if (bounds.isEmpty())
        return {};
    constexpr std::int64_t kLargest = std::numeric_limits<int>::max();
    return {bounds.x, bounds.y, int(std::min<std::int64_t>(bounds.w, kLargest - bounds.x)),
            int(std::min<std::int64_t>(bounds.h, kLargest - bounds.y))};
}

// The number of cells of `cell` pixels along `pixels`.
std::int64_t cellCount(std::int64_t pixels, std::int64_t cell) { return (pixels + cell - 1) / cell; }

} // namespace

KyCoreSurfaceOcclusion::KyCoreSurfaceOcclusion(const PixelRect &bounds) : b_(maskBounds(bounds))
{
    if (b_.isEmpty())
        return;
    // The cells grow until the mask stays within kMaxCells, whatever the layer's size.
    while (cellCount(b_.w, cell_) * cellCount(b_.h, cell_) > kMaxCells)
        cell_ *= 2;
    cols_ = int(cellCount(b_.w, cell_));
    rows_ = int(cellCount(b_.h, cell_));
    cells_.assign(std::size_t(cols_) * std::size_t(rows_), 0);
}

KyCoreSurfaceOcclusion::CellRange KyCoreSurfaceOcclusion::touched(const PixelRect &r) const
{
    const PixelRect c = maskBounds(r).intersected(b_);
    if (c.isEmpty() || b_.isEmpty())
        return {};
    const std::int64_t x0 = std::int64_t(c.x) - b_.x, y0 = std::int64_t(c.y) - b_.y;
    return {int(x0 / cell_), int(cellCount(x0 + c.w, cell_)), int(y0 / cell_), int(cellCount(y0 + c.h, cell_))};
}

bool KyCoreSurfaceOcclusion::hides(const KyCoreElement::Coverage &c) const
{
    if (c.extent.isEmpty())
        return true;
    const CellRange t = touched(reach(c.extent));
    for (int j = t.j0; j < t.j1; ++j) {
        const std::uint8_t *row = cells_.data() + std::size_t(j) * std::size_t(cols_);
        for (int i = t.i0; i < t.i1; ++i)
            if (!row[i])
                return false;
    }
    return true;
}

void KyCoreSurfaceOcclusion::add(const KyCoreElement::Coverage &c)
{
    const PixelRect r = pixelsInside(c.opaque).intersected(b_);
    if (r.isEmpty())
        return;
    const std::int64_t x0 = std::int64_t(r.x) - b_.x, y0 = std::int64_t(r.y) - b_.y;
    const auto [i0, i1] = cellsInside(x0, x0 + r.w, b_.w, cell_, cols_);
    const auto [j0, j1] = cellsInside(y0, y0 + r.h, b_.h, cell_, rows_);
    for (int j = j0; j < j1; ++j)
        std::fill_n(cells_.begin() + long(std::size_t(j) * std::size_t(cols_) + std::size_t(i0)), i1 - i0, 1);
}

std::vector<PixelRect> KyCoreSurfaceOcclusion::open(const std::vector<PixelRect> &rects) const
{
    // The open cells touched, row by row as runs; runs equal to the row below's grow its rect.
    std::vector<std::uint8_t> wanted(cells_.size(), 0);
    for (const PixelRect &r : rects) {
        const CellRange t = touched(r);
        for (int j = t.j0; j < t.j1; ++j)
            std::fill_n(wanted.begin() + long(std::size_t(j) * std::size_t(cols_) + std::size_t(t.i0)), t.i1 - t.i0, 1);
    }
    struct Run {
        int i0, i1, j0, j1;
    };
    std::vector<Run> done, growing;
    for (int j = 0; j < rows_; ++j) {
        std::vector<Run> runs;
        const std::size_t row = std::size_t(j) * std::size_t(cols_);
        for (int i = 0; i < cols_;) {
            if (!wanted[row + std::size_t(i)] || cells_[row + std::size_t(i)]) {
                ++i;
                continue;
            }
            const int start = i;
            while (i < cols_ && wanted[row + std::size_t(i)] && !cells_[row + std::size_t(i)])
                ++i;
            runs.push_back({start, i, j, j + 1});
        }
        std::vector<Run> next;
        std::size_t k = 0;
        for (Run &r : runs) {
            while (k < growing.size() && growing[k].i0 < r.i0)
                done.push_back(growing[k++]);
            if (k < growing.size() && growing[k].i0 == r.i0 && growing[k].i1 == r.i1) {
                next.push_back({r.i0, r.i1, growing[k].j0, j + 1});
                ++k;
            } else {
                next.push_back(r);
            }
        }
        done.insert(done.end(), growing.begin() + long(k), growing.end());
        growing = std::move(next);
    }
    done.insert(done.end(), growing.begin(), growing.end());
    std::vector<PixelRect> out;
    out.reserve(done.size());
    for (const Run &r : done) {
        const std::int64_t x0 = std::int64_t(r.i0) * cell_, y0 = std::int64_t(r.j0) * cell_;
        const std::int64_t x1 = std::min<std::int64_t>(b_.w, std::int64_t(r.i1) * cell_);
        const std::int64_t y1 = std::min<std::int64_t>(b_.h, std::int64_t(r.j1) * cell_);
        out.push_back({int(b_.x + x0), int(b_.y + y0), int(x1 - x0), int(y1 - y0)});
    }
    return out;
}

std::vector<bool> KyCoreSurfaceOcclusion::hidden(const std::vector<std::optional<KyCoreElement::Coverage>> &coverages,
                                                 const PixelRect &bounds)
{
    std::vector<bool> out(coverages.size(), false);
    if (bounds.isEmpty())
        return out;
    KyCoreSurfaceOcclusion mask(bounds);
    for (std::size_t k = coverages.size(); k-- > 0;) {
        const std::optional<KyCoreElement::Coverage> &c = coverages[k];
        if (!c)
            continue;
        if (mask.hides(*c))
            out[k] = true;
        else
            mask.add(*c);
    }
    return out;
}

} // namespace vistrel
