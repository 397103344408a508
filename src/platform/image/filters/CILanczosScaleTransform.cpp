// CILanczosScaleTransform: the input scaled by inputScale vertically and inputScale x
// inputAspectRatio horizontally about the origin, resampled with a three-lobe Lanczos kernel
// (widened when shrinking, so no detail aliases). Extent: the input's extent scaled the same way.
#include "platform/image/Filter.h"

#include "platform/base/Log.h"

#include <cmath>
#include <vector>

namespace vistrel {

namespace {

constexpr int kLobes = 3;

// The windowed sinc kernel, written as kLobes sin(pi x) sin(pi x / kLobes) / (pi x)^2; it gives 1
// near zero to avoid 0/0, and 0 at and beyond kLobes.
double lanczos(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1;
    if (x >= kLobes)
        return 0;
    const double px = M_PI * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// Weights of one output coordinate: source pixels [first, first + weights.size()).
struct Taps {
    int first;
    std::vector<float> weights;
};

// Maps the output pixel's centre back into source units and widens the kernel by 1 / scale when
// shrinking. For example, with scale 0.5 and outPixel 0, centre is 1.0, stretch is 2 and support
// is 6, so taps run over source pixels -5..7 (13 weights).
Taps tapsFor(int outPixel, double scale)
{
    const double centre = (outPixel + 0.5) / scale; // in source units
    // At or above scale 1, stretch is 1, so enlarging uses the plain kernel.
    const double stretch = std::max(1.0, 1.0 / scale);
    const double support = kLobes * stretch;
    const int first = int(std::floor(centre - support));
    const int last = int(std::ceil(centre + support));
    Taps t{first, {}};
    double sum = 0;
    for (int s = first; s <= last; ++s) {
        const double w = lanczos((s + 0.5 - centre) / stretch);
        t.weights.push_back(float(w));
        sum += w;
    }
    // The weights are normalised to sum to 1, so a flat colour stays flat whatever the number of
    // taps.
    for (float &w : t.weights)
        w = float(w / sum);
    return t;
}

class LanczosNode final : public ImageNode {
public:
    LanczosNode(const Image &input, double sx, double sy)
        : ImageNode(AffineTransform::scaling(sx, sy).mapRect(input.extent()), {input.node()}), sx_(sx), sy_(sy)
    {
    }
    std::string name() const override { return "CILanczosScaleTransform"; }
    double inputScale(size_t) const override { return std::max(sx_, sy_); }
    Rect needRect(size_t, const Rect &out) const override
    {
        // The margin is the kernel's reach in source pixels plus one, which covers the floor and
        // ceil rounding of first and last in tapsFor.
        const double mx = kLobes * std::max(1.0, 1.0 / sx_) + 1, my = kLobes * std::max(1.0, 1.0 / sy_) + 1;
        return Rect(out.x / sx_ - mx, out.y / sy_ - my, out.width / sx_ + 2 * mx, out.height / sy_ + 2 * my);
    }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        std::vector<Taps> cols, rows;
        for (int x = out.rect.x; x < out.rect.maxX(); ++x)
            cols.push_back(tapsFor(x, sx_));
        for (int y = out.rect.y; y < out.rect.maxY(); ++y)
            rows.push_back(tapsFor(y, sy_));
        // The source span runs from the first column's first tap to the end of the last column's
        // taps; taps move right as x grows.
        const int x0 = cols.front().first, x1 = cols.back().first + int(cols.back().weights.size());
        const int y0 = rows.front().first, y1 = rows.back().first + int(rows.back().weights.size());
        ScratchBuffer in(PixelRect{x0, y0, x1 - x0, y1 - y0});
        drawInput(0, state, in.view());
        // Horizontal pass: every needed source row, output columns.
        ScratchBuffer mid(PixelRect{out.rect.x, y0, out.rect.w, y1 - y0});
        for (int y = y0; y < y1; ++y) {
            float *d = mid.view().row(y);
            for (size_t i = 0; i < cols.size(); ++i, d += 4) {
                const Taps &t = cols[i];
                const float *s = in.view().at(t.first, y);
                float a[4] = {0, 0, 0, 0};
                for (size_t k = 0; k < t.weights.size(); ++k, s += 4)
                    for (int c = 0; c < 4; ++c)
                        a[c] += t.weights[k] * s[c];
                for (int c = 0; c < 4; ++c)
                    d[c] = a[c];
            }
        }
        // Four floats per pixel, so the vertical pass treats a whole row as one flat array.
        const int n = out.rect.w * 4;
        for (size_t j = 0; j < rows.size(); ++j) {
            const Taps &t = rows[j];
            // Each output row is the weighted sum of the mid rows its taps name, starting from
            // zero.
            float *d = out.row(out.rect.y + int(j));
            for (int i = 0; i < n; ++i)
                d[i] = 0;
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const float *s = mid.view().row(t.first + int(k));
                const float w = t.weights[k];
                for (int i = 0; i < n; ++i)
                    d[i] += w * s[i];
            }
        }
    }

private:
    double sx_, sy_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    const double scale = in.number("inputScale"), aspect = in.number("inputAspectRatio");
    // Written as !(x > 0), so NaN is rejected as well as zero and negatives.
    if (!(scale > 0) || !(aspect > 0)) {
        Log::logf("CILanczosScaleTransform: scale %g and aspect ratio %g must be positive", scale, aspect);
        return {};
    }
    // Unit scale on both axes needs no resampling.
    if (scale == 1 && aspect == 1)
        return input;
    // An infinite input has no finite extent to scale into a node, so it is transformed by the
    // same scaling instead.
    if (input.extent().isInfinite())
        return input.transformed(AffineTransform::scaling(scale * aspect, scale));
    // The horizontal factor is scale x aspect and the vertical one is scale, matching scaling(sx,
    // sy).
    return Image(std::make_shared<LanczosNode>(input, scale * aspect, scale));
}

} // namespace

VISTREL_FILTER(CILanczosScaleTransform)
{
    static const FilterDescriptor d{
        "CILanczosScaleTransform",
        {
            {"inputImage", ParamType::Image, {}, "the image to scale"},
            {"inputScale", ParamType::Number, 1.0, "uniform scale (below 1 shrinks)"},
            {"inputAspectRatio", ParamType::Number, 1.0, "extra horizontal scale"},
        },
        build};
    return d;
}

} // namespace vistrel
