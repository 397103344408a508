#include "toolbox/KyCoreSurfaceOcclusion.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vistrel {

namespace {

constexpr int kCell = KyCoreSurfaceOcclusion::kCell;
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

// The cells wholly inside [lo, hi) along an axis of `size` pixels and `count` cells: from the
// first starting at or after lo to the last ending at or before hi (the last cell ends at the
// edge).
std::pair<int, int> cellsInside(int lo, int hi, int size, int count)
{
    const int first = (lo + kCell - 1) / kCell;
    const int last = hi >= size ? count : hi / kCell;
    return {first, std::max(first, last)};
}

} // namespace

KyCoreSurfaceOcclusion::KyCoreSurfaceOcclusion(const PixelRect &bounds)
    : b_(bounds.isEmpty() ? PixelRect{} : bounds), cols_(b_.isEmpty() ? 0 : (b_.w + kCell - 1) / kCell),
      rows_(b_.isEmpty() ? 0 : (b_.h + kCell - 1) / kCell), cells_(std::size_t(cols_) * std::size_t(rows_), 0)
{
}

KyCoreSurfaceOcclusion::CellRange KyCoreSurfaceOcclusion::touched(const PixelRect &r) const
{
    const PixelRect c = r.intersected(b_);
    if (c.isEmpty() || b_.isEmpty())
        return {};
    return {(c.x - b_.x) / kCell, (c.maxX() - b_.x + kCell - 1) / kCell, (c.y - b_.y) / kCell,
            (c.maxY() - b_.y + kCell - 1) / kCell};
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
    const auto [i0, i1] = cellsInside(r.x - b_.x, r.maxX() - b_.x, b_.w, cols_);
    const auto [j0, j1] = cellsInside(r.y - b_.y, r.maxY() - b_.y, b_.h, rows_);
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
        const int x0 = b_.x + r.i0 * kCell, y0 = b_.y + r.j0 * kCell;
        const int x1 = std::min(b_.maxX(), b_.x + r.i1 * kCell), y1 = std::min(b_.maxY(), b_.y + r.j1 * kCell);
        out.push_back({x0, y0, x1 - x0, y1 - y0});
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
