// CIGaussianBlur: every pixel spread by a Gaussian whose standard deviation is inputRadius
// pixels. Outside the input's extent pixels are transparent, so edges fade; the extent grows by
// three standard deviations on every side (where the kernel is cut).
//
// Radii up to kExactRadius use the sampled Gaussian kernel; larger ones three box filters in a
// row with widths chosen for about the same variance (within 10% of the Gaussian's peak, and a cost
// per pixel that does not grow with the radius: shadows of whole photos use radii of 8 to 30).
#include "platform/image/Filter.h"

#include "platform/base/Log.h"

#include <cmath>
#include <vector>

namespace vistrel {

namespace {

constexpr double kExactRadius = 3.0;

// Radii of three boxes whose combined variance is sigma^2.
void boxRadii(double sigma, int r[3])
{
    const double wIdeal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    const int m = int(std::lround(mIdeal));
    for (int i = 0; i < 3; ++i)
        r[i] = ((i < m ? wl : wu) - 1) / 2;
}

// One box pass along a row: dst[i] = mean of src[i .. i + 2r], nOut pixels.
void boxRow(const float *src, int nOut, int r, float *dst)
{
    const int w = 2 * r + 1;
    const float inv = 1.0f / float(w);
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int k = 0; k < w; ++k) {
        s0 += src[4 * k];
        s1 += src[4 * k + 1];
        s2 += src[4 * k + 2];
        s3 += src[4 * k + 3];
    }
    for (int i = 0;; ++i) {
        dst[4 * i] = s0 * inv;
        dst[4 * i + 1] = s1 * inv;
        dst[4 * i + 2] = s2 * inv;
        dst[4 * i + 3] = s3 * inv;
        if (i + 1 == nOut)
            break;
        const float *in = src + 4 * (i + w), *out = src + 4 * i;
        s0 += in[0] - out[0];
        s1 += in[1] - out[1];
        s2 += in[2] - out[2];
        s3 += in[3] - out[3];
    }
}

// One box pass down the rows of `src` (rows src.rect.y ..) into `dst` (dst.rect.h rows, same
// columns): dst row j = mean of src rows j .. j + 2r, with a running sum of whole rows.
void boxRows(const PixelView &src, int r, const PixelView &dst, std::vector<float> &acc)
{
    const int w = 2 * r + 1, n = dst.rect.w * 4;
    const float inv = 1.0f / float(w);
    acc.assign(size_t(n), 0.0f);
    float *a = acc.data();
    for (int k = 0; k < w; ++k) {
        const float *s = src.row(src.rect.y + k);
        for (int i = 0; i < n; ++i)
            a[i] += s[i];
    }
    for (int j = 0; j < dst.rect.h; ++j) {
        float *d = dst.row(dst.rect.y + j);
        for (int i = 0; i < n; ++i)
            d[i] = a[i] * inv;
        if (j + 1 == dst.rect.h)
            break;
        const float *in = src.row(src.rect.y + j + w), *out = src.row(src.rect.y + j);
        for (int i = 0; i < n; ++i)
            a[i] += in[i] - out[i];
    }
}

// State: the normalised kernel, weights[0] at the centre, `reach` taps on each side.
class GaussianBlurNode final : public ImageNode {
public:
    GaussianBlurNode(const Image &input, double sigma)
        : ImageNode(grow(input.extent(), reachFor(sigma)), {input.node()}), reach_(reachFor(sigma)),
          boxes_(sigma > kExactRadius)
    {
        if (boxes_) {
            boxRadii(sigma, radii_);
            reach_ = radii_[0] + radii_[1] + radii_[2];
            return;
        }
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
        if (boxes_) {
            renderBoxes(state, out);
            return;
        }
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
    void renderBoxes(const RenderState &state, const PixelView &out) const
    {
        const int R = reach_;
        const PixelRect inRect = out.rect.grownBy(R, R);
        ScratchBuffer in(inRect);
        drawInput(0, state, in.view());
        // Rows: three passes through two row buffers into `mid` (out's columns, all input rows).
        ScratchBuffer mid(PixelRect{out.rect.x, inRect.y, out.rect.w, inRect.h});
        std::vector<float> rowA(size_t(inRect.w) * 4), rowB(size_t(inRect.w) * 4);
        for (int y = inRect.y; y < inRect.maxY(); ++y) {
            const float *src = in.view().row(y);
            int n = inRect.w;
            n -= 2 * radii_[0];
            boxRow(src, n, radii_[0], rowA.data());
            n -= 2 * radii_[1];
            boxRow(rowA.data(), n, radii_[1], rowB.data());
            n -= 2 * radii_[2];
            boxRow(rowB.data(), n, radii_[2], mid.view().row(y));
        }
        // Columns: three passes of whole rows, the last one into out.
        std::vector<float> acc;
        int h = inRect.h - 2 * radii_[0];
        ScratchBuffer v1(PixelRect{out.rect.x, inRect.y + radii_[0], out.rect.w, h});
        boxRows(mid.view(), radii_[0], v1.view(), acc);
        h -= 2 * radii_[1];
        ScratchBuffer v2(PixelRect{out.rect.x, v1.view().rect.y + radii_[1], out.rect.w, h});
        boxRows(v1.view(), radii_[1], v2.view(), acc);
        boxRows(v2.view(), radii_[2], out, acc);
    }

    int reach_;
    bool boxes_;
    int radii_[3] = {0, 0, 0};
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
