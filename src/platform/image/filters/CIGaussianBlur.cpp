// CIGaussianBlur: every pixel spread by a Gaussian whose standard deviation is inputRadius
// pixels. Outside the input's extent pixels are transparent, so edges fade; the extent grows by
// three standard deviations on every side (where the kernel is cut).
#include "platform/image/Filter.h"

#include "platform/foundation/Log.h"

#include <cmath>
#include <vector>

namespace vistrel {

namespace {

// State: the normalised kernel, weights[0] at the centre, `reach` taps on each side.
class GaussianBlurNode final : public ImageNode {
public:
    GaussianBlurNode(const Image &input, double sigma)
        : ImageNode(grow(input.extent(), reachFor(sigma)), {input.node()}), reach_(reachFor(sigma))
    {
        weights_.resize(size_t(reach_) + 1);
        double sum = 0;
        for (int i = 0; i <= reach_; ++i) {
            weights_[size_t(i)] = float(std::exp(-0.5 * (i * i) / (sigma * sigma)));
            sum += (i == 0 ? 1 : 2) * double(weights_[size_t(i)]);
        }
        for (float &w : weights_)
            w = float(w / sum);
    }
    std::string name() const override { return "CIGaussianBlur"; }
    Rect needRect(size_t, const Rect &out) const override { return out.insetBy(-reach_, -reach_); }

    static int reachFor(double sigma) { return std::max(1, int(std::ceil(3.0 * sigma))); }
    static Rect grow(const Rect &r, int reach) { return r.isEmpty() ? r : r.insetBy(-reach, -reach); }

protected:
    // Region function: input over the out rect grown by the reach, a horizontal pass into a
    // temporary (rows of the grown rect, columns of out), then a vertical pass into out.
    void render(const RenderState &state, const PixelView &out) const override
    {
        const int k = reach_;
        const PixelRect inRect = out.rect.grownBy(k, k);
        ScratchBuffer in(inRect);
        drawInput(0, state, in.view());
        const PixelRect midRect{out.rect.x, inRect.y, out.rect.w, inRect.h};
        ScratchBuffer mid(midRect);
        const float *w = weights_.data();
        for (int y = inRect.y; y < inRect.maxY(); ++y) {
            const float *src = in.view().at(out.rect.x, y);
            float *dst = mid.view().row(y);
            for (int x = 0; x < out.rect.w; ++x, src += 4, dst += 4) {
                float a0 = w[0] * src[0], a1 = w[0] * src[1], a2 = w[0] * src[2], a3 = w[0] * src[3];
                for (int t = 1; t <= k; ++t) {
                    const float *l = src - 4 * t, *r = src + 4 * t;
                    a0 += w[t] * (l[0] + r[0]);
                    a1 += w[t] * (l[1] + r[1]);
                    a2 += w[t] * (l[2] + r[2]);
                    a3 += w[t] * (l[3] + r[3]);
                }
                dst[0] = a0;
                dst[1] = a1;
                dst[2] = a2;
                dst[3] = a3;
            }
        }
        const std::ptrdiff_t stride = mid.view().stride;
        const int n = out.rect.w * 4;
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            const float *src = mid.view().row(y);
            float *dst = out.row(y);
            for (int i = 0; i < n; ++i)
                dst[i] = w[0] * src[i];
            for (int t = 1; t <= k; ++t) {
                const float *l = src - stride * t, *r = src + stride * t;
                const float wt = w[t];
                for (int i = 0; i < n; ++i)
                    dst[i] += wt * (l[i] + r[i]);
            }
        }
    }

private:
    int reach_;
    std::vector<float> weights_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    const double radius = in.number("inputRadius");
    if (!(radius >= 0)) {
        Log::logf("CIGaussianBlur: inputRadius %g is not a radius", radius);
        return {};
    }
    if (radius < 0.01)
        return input;
    return Image(std::make_shared<GaussianBlurNode>(input, radius));
}

} // namespace

VISTREL_FILTER(CIGaussianBlur)
{
    static const FilterDescriptor d{
        "CIGaussianBlur",
        {
            {"inputImage", ParamType::Image, {}, "the image to blur"},
            {"inputRadius", ParamType::Number, 10.0, "standard deviation of the blur in pixels (0 or more)"},
        },
        build};
    return d;
}

} // namespace vistrel
