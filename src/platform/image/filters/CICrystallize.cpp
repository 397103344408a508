// CICrystallize: the image broken into flat polygonal cells. Cells are the Voronoi cells of seed
// points, one per square of a grid inputRadius pixels wide anchored at inputCenter, each seed at
// a pseudo-random place inside its square (the same place every time). A pixel belongs to the
// nearest seed among the 3 x 3 squares around its own, so every cell lies within two squares of
// its seed's square. A cell's colour is the average of its pixels (premultiplied); when the
// cells are so large that a tile's cells would cover more than 2048 x 2048 pixels, the colour at
// the seed is used instead.
//
// Extent: the input's grown by two grid squares on every side.
#include "platform/image/filters/FilterSupport.h"

#include "platform/base/Log.h"

#include <optional>
#include <vector>

namespace vistrel {

namespace {

constexpr std::int64_t kAverageLimit = std::int64_t(2048) * 2048;

// The seed grid: square (i, j) covers origin + [i, i + 1) x [j, j + 1) times size.
struct SeedGrid {
    Point origin;
    double size;

    int squareX(double x) const { return int(std::floor((x - origin.x) / size)); }
    int squareY(double y) const { return int(std::floor((y - origin.y) / size)); }
    Point seed(int i, int j) const
    {
        // splitmix64 of the square's index: two fractions in [0, 1).
        std::uint64_t z = (std::uint64_t(std::uint32_t(i)) << 32 | std::uint32_t(j)) + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        const double u = double(z >> 40) / double(1 << 24), v = double(z & 0xFFFFFF) / double(1 << 24);
        return {origin.x + (i + u) * size, origin.y + (j + v) * size};
    }
    // The pixels of the squares around r's squares, `margin` squares further on every side.
    PixelRect squaresAround(const PixelRect &r, int margin) const
    {
        const int i0 = squareX(r.x + 0.5) - margin, i1 = squareX(r.maxX() - 0.5) + margin + 1;
        const int j0 = squareY(r.y + 0.5) - margin, j1 = squareY(r.maxY() - 0.5) + margin + 1;
        return PixelRect::enclosing(Rect(origin.x + i0 * size, origin.y + j0 * size, (i1 - i0) * size, (j1 - j0) * size));
    }
};

// State: the grid. Region function: the nearest seed of every pixel of the rect grown by two
// squares, each seed's average over its whole cell, then the rect painted from the averages.
class CrystallizeNode final : public ImageNode {
public:
    CrystallizeNode(const Image &input, SeedGrid grid)
        : ImageNode(extentFor(input.extent(), grid), {input.node()}), grid_(grid)
    {
    }
    std::string name() const override { return "CICrystallize"; }
    Rect needRect(size_t, const Rect &out) const override
    {
        return grid_.squaresAround(PixelRect::enclosing(out), 2).toRect();
    }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        const PixelRect need = grid_.squaresAround(out.rect, 2);
        // Seeds of every square a pixel of `need` may look at.
        const int i0 = grid_.squareX(need.x + 0.5) - 1, i1 = grid_.squareX(need.maxX() - 0.5) + 1;
        const int j0 = grid_.squareY(need.y + 0.5) - 1, j1 = grid_.squareY(need.maxY() - 0.5) + 1;
        const int ni = i1 - i0 + 1, nj = j1 - j0 + 1;
        std::vector<Point> seeds(size_t(ni) * size_t(nj));
        for (int j = 0; j < nj; ++j)
            for (int i = 0; i < ni; ++i)
                seeds[size_t(j * ni + i)] = grid_.seed(i0 + i, j0 + j);
        auto nearest = [&](int x, int y) {
            const double px = x + 0.5, py = y + 0.5;
            const int si = grid_.squareX(px) - i0, sj = grid_.squareY(py) - j0;
            int best = -1;
            double bestD = 1e300;
            for (int j = std::max(0, sj - 1); j <= std::min(nj - 1, sj + 1); ++j)
                for (int i = std::max(0, si - 1); i <= std::min(ni - 1, si + 1); ++i) {
                    const Point &s = seeds[size_t(j * ni + i)];
                    const double d = (s.x - px) * (s.x - px) + (s.y - py) * (s.y - py);
                    if (d < bestD) {
                        bestD = d;
                        best = j * ni + i;
                    }
                }
            return best;
        };

        std::vector<float> colour(seeds.size() * 4, 0.0f);
        if (need.area() <= kAverageLimit) {
            ScratchBuffer in(need);
            drawInput(0, state, in.view());
            // Sums in row order of the plane, so every tile adds a cell's pixels in the same order.
            std::vector<double> sum(seeds.size() * 4, 0.0);
            std::vector<std::int64_t> count(seeds.size(), 0);
            for (int y = need.y; y < need.maxY(); ++y) {
                const float *p = in.view().row(y);
                for (int x = need.x; x < need.maxX(); ++x, p += 4) {
                    const int s = nearest(x, y);
                    ++count[size_t(s)];
                    for (int c = 0; c < 4; ++c)
                        sum[size_t(s) * 4 + size_t(c)] += p[c];
                }
            }
            for (size_t s = 0; s < seeds.size(); ++s)
                if (count[s] > 0)
                    for (size_t c = 0; c < 4; ++c)
                        colour[s * 4 + c] = float(sum[s * 4 + c] / double(count[s]));
        } else {
            // Large cells: the colour under each seed that the rect uses.
            std::vector<char> used(seeds.size(), 0);
            for (int y = out.rect.y; y < out.rect.maxY(); ++y)
                for (int x = out.rect.x; x < out.rect.maxX(); ++x)
                    used[size_t(nearest(x, y))] = 1;
            for (size_t s = 0; s < seeds.size(); ++s) {
                if (!used[s])
                    continue;
                ScratchBuffer one(PixelRect{int(std::floor(seeds[s].x)), int(std::floor(seeds[s].y)), 1, 1});
                drawInput(0, state, one.view());
                std::copy_n(one.view().data, 4, &colour[s * 4]);
            }
        }
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4)
                std::copy_n(&colour[size_t(nearest(x, y)) * 4], 4, d);
        }
    }

private:
    static Rect extentFor(const Rect &e, const SeedGrid &grid)
    {
        if (e.isEmpty() || e.isInfinite())
            return e;
        return grid.squaresAround(PixelRect::enclosing(e), 2).toRect();
    }

    SeedGrid grid_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputRadius"}))
        return {};
    const Vector center = in.vector("inputCenter");
    if (!std::isfinite(center.X()) || !std::isfinite(center.Y())) {
        Log::logf("CICrystallize: inputCenter is not a position");
        return {};
    }
    // Cells below a pixel are the image itself; the upper bound keeps the grid in range.
    const double radius = std::clamp(in.number("inputRadius"), 1.0, 1e7);
    if (input.extent().isEmpty())
        return input;
    // Only the grid's phase matters: anchor it in [0, radius) so the arithmetic stays small.
    const Point origin{center.X() - radius * std::floor(center.X() / radius),
                       center.Y() - radius * std::floor(center.Y() / radius)};
    return Image(std::make_shared<CrystallizeNode>(input, SeedGrid{origin, radius}));
}

} // namespace

VISTREL_FILTER(CICrystallize)
{
    static const FilterDescriptor d{
        "CICrystallize",
        {
            {"inputImage", ParamType::Image, {}, "the image to break into cells"},
            {"inputRadius", ParamType::Number, 20.0, "the size of the cells in pixels (at least 1)"},
            {"inputCenter", ParamType::Vector, Vector{150, 150}, "where the grid of cells is anchored"},
        },
        build};
    return d;
}

} // namespace vistrel
