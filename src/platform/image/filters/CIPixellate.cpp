// CIPixellate: the image made of squares inputScale pixels wide, each in one colour: the average
// of the pixels it replaces (premultiplied, so squares at a transparent edge fade). The grid is
// placed so that inputCenter is the middle of a square. A pixel belongs to the square that holds
// its centre. When the squares are so large that a tile's squares would cover more than 2048 x
// 2048 pixels, each square takes the colour at its middle instead of the average.
//
// Extent: the input's, grown to whole squares (an infinite input stays infinite).
#include "platform/image/filters/FilterSupport.h"

#include "platform/base/Log.h"

#include <optional>

namespace vistrel {

namespace {

// Squares of an axis: square k covers the pixels [start(k), start(k + 1)).
struct Cells {
    double origin; // left (or lower) edge of square 0
    double size;

    std::int64_t start(std::int64_t k) const { return std::int64_t(std::ceil(origin + double(k) * size - 0.5)); }
    std::int64_t of(std::int64_t pixel) const
    {
        auto k = std::int64_t(std::floor((double(pixel) + 0.5 - origin) / size));
        while (start(k + 1) <= pixel)
            ++k;
        while (start(k) > pixel)
            --k;
        return k;
    }
    // Pixels first..last (inclusive) grown to whole squares: [start, end).
    std::pair<std::int64_t, std::int64_t> span(std::int64_t first, std::int64_t last) const
    {
        return {start(of(first)), start(of(last) + 1)};
    }
};

constexpr std::int64_t kAverageLimit = std::int64_t(2048) * 2048;

// State: the two axes' squares. Region function: per square touching the rect, its colour from
// the input, written over the part of the square inside the rect.
class PixellateNode final : public ImageNode {
public:
    PixellateNode(const Image &input, Cells cx, Cells cy)
        : ImageNode(extentFor(input.extent(), cx, cy), {input.node()}), cx_(cx), cy_(cy)
    {
    }
    std::string name() const override { return "CIPixellate"; }
    Rect needRect(size_t, const Rect &out) const override { return wholeSquares(PixelRect::enclosing(out)).toRect(); }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        const PixelRect need = wholeSquares(out.rect);
        const bool average = need.area() <= kAverageLimit;
        std::optional<ScratchBuffer> in;
        if (average) {
            in.emplace(need);
            drawInput(0, state, in->view());
        }
        for (std::int64_t ky = cy_.of(out.rect.y); cy_.start(ky) < out.rect.maxY(); ++ky) {
            const int y0 = int(cy_.start(ky)), y1 = int(cy_.start(ky + 1));
            for (std::int64_t kx = cx_.of(out.rect.x); cx_.start(kx) < out.rect.maxX(); ++kx) {
                const int x0 = int(cx_.start(kx)), x1 = int(cx_.start(kx + 1));
                float c[4] = {0, 0, 0, 0};
                if (average) {
                    double sum[4] = {0, 0, 0, 0};
                    for (int y = y0; y < y1; ++y) {
                        const float *p = in->view().at(x0, y);
                        for (int x = x0; x < x1; ++x, p += 4)
                            for (int i = 0; i < 4; ++i)
                                sum[i] += p[i];
                    }
                    const double n = double(x1 - x0) * double(y1 - y0);
                    for (int i = 0; i < 4; ++i)
                        c[i] = float(sum[i] / n);
                } else {
                    ScratchBuffer one(PixelRect{(x0 + x1) / 2, (y0 + y1) / 2, 1, 1});
                    drawInput(0, state, one.view());
                    std::copy_n(one.view().data, 4, c);
                }
                const PixelRect part = PixelRect{x0, y0, x1 - x0, y1 - y0}.intersected(out.rect);
                PixelView(out.sub(part)).fill(c[0], c[1], c[2], c[3]);
            }
        }
    }

private:
    PixelRect wholeSquares(const PixelRect &r) const
    {
        const auto [x0, x1] = cx_.span(r.x, r.maxX() - 1);
        const auto [y0, y1] = cy_.span(r.y, r.maxY() - 1);
        return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    }
    static Rect extentFor(const Rect &e, const Cells &cx, const Cells &cy)
    {
        if (e.isEmpty() || e.isInfinite())
            return e;
        const PixelRect p = PixelRect::enclosing(e);
        const auto [x0, x1] = cx.span(p.x, p.maxX() - 1);
        const auto [y0, y1] = cy.span(p.y, p.maxY() - 1);
        return {double(x0), double(y0), double(x1 - x0), double(y1 - y0)};
    }

    Cells cx_, cy_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputScale"}))
        return {};
    const Vector center = in.vector("inputCenter");
    if (!std::isfinite(center.X()) || !std::isfinite(center.Y())) {
        Log::logf("CIPixellate: inputCenter is not a position");
        return {};
    }
    // Squares below a pixel would leave pixels without a square; the upper bound keeps pixel
    // arithmetic in range.
    const double scale = std::clamp(in.number("inputScale"), 1.0, 1e7);
    if (input.extent().isEmpty())
        return input;
    // Only the grid's phase matters: anchor it in [0, scale) so the arithmetic stays small.
    auto phase = [scale](double c) { return (c - scale / 2) - scale * std::floor((c - scale / 2) / scale); };
    return Image(std::make_shared<PixellateNode>(input, Cells{phase(center.X()), scale}, Cells{phase(center.Y()), scale}));
}

} // namespace

VISTREL_FILTER(CIPixellate)
{
    static const FilterDescriptor d{
        "CIPixellate",
        {
            {"inputImage", ParamType::Image, {}, "the image to pixellate"},
            {"inputCenter", ParamType::Vector, Vector{150, 150}, "the middle of one square; the grid runs from there"},
            {"inputScale", ParamType::Number, 8.0, "the side of a square in pixels (at least 1)"},
        },
        build};
    return d;
}

} // namespace vistrel
