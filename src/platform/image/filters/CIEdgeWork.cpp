// CIEdgeWork: a black-and-white cut, like a woodblock or rubber-stamp print. Approximation by the
// extended difference of Gaussians: with L the luminance (Rec. 709, premultiplied) and G1, G2
// Gaussian blurs of L with standard deviations s = inputRadius / 2 and 1.6 s,
//     D = (1 + p) G1 - p G2                      (p = 20: edges are sharpened strongly)
//     v = 1 where D >= 0.5, else 1 + tanh(25 (D - 0.5))
// so dark areas print black, light ones white, and every edge gets a dark line about inputRadius
// thick on its darker side. The straight colour is the grey v with the input's alpha; the extent
// is the input's.
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

constexpr float kSharpen = 20.0f, kThreshold = 0.5f, kSteepness = 25.0f;

// State: the two blurs. Region function: luminance over the rect grown by the wider blur's
// reach, both blurs, then the tone curve over the rect.
class EdgeWorkNode final : public ImageNode {
public:
    EdgeWorkNode(const Image &input, double radius)
        : ImageNode(input.extent(), {input.node()}), sigma1_(std::max(0.25, radius / 2)), sigma2_(1.6 * sigma1_),
          reach1_(int(std::ceil(3 * sigma1_))), reach2_(int(std::ceil(3 * sigma2_)))
    {
    }
    std::string name() const override { return "CIEdgeWork"; }
    Rect needRect(size_t, const Rect &out) const override { return grownRect(out, reach2_); }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        const PixelRect need = out.rect.grownBy(reach2_, reach2_);
        const int w = need.w, h = need.h;
        ScratchPlane g1(w, h), g2(w, h), tmp(w, h);
        ScratchBuffer in(need);
        drawInput(0, state, in.view());
        for (int j = 0; j < h; ++j) {
            const float *p = in.view().row(need.y + j);
            float *a = g1.row(j), *b = g2.row(j);
            for (int i = 0; i < w; ++i, p += 4)
                a[i] = b[i] = luminance(p);
        }
        blurPlane(g1.row(0), tmp.row(0), w, h, sigma1_, reach1_);
        blurPlane(g2.row(0), tmp.row(0), w, h, sigma2_, reach2_);
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            const float *src = in.view().at(out.rect.x, y);
            const float *a = g1.row(y - need.y) + (out.rect.x - need.x);
            const float *b = g2.row(y - need.y) + (out.rect.x - need.x);
            for (int i = 0; i < out.rect.w; ++i, d += 4, src += 4) {
                const float dog = (1 + kSharpen) * a[i] - kSharpen * b[i];
                const float v = dog >= kThreshold ? 1.0f : 1.0f + std::tanh(kSteepness * (dog - kThreshold));
                d[0] = d[1] = d[2] = v * src[3];
                d[3] = src[3];
            }
        }
    }

private:
    double sigma1_, sigma2_;
    int reach1_, reach2_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputRadius"}))
        return {};
    // Below 0 there is nothing to thin; very wide lines are limited so that a tile's neighbourhood
    // stays bounded (the narrower blur never goes below a quarter pixel).
    const double radius = std::clamp(in.number("inputRadius"), 0.0, 500.0);
    return Image(std::make_shared<EdgeWorkNode>(input, radius));
}

} // namespace

VISTREL_FILTER(CIEdgeWork)
{
    static const FilterDescriptor d{
        "CIEdgeWork",
        {
            {"inputImage", ParamType::Image, {}, "the image to render as a cut"},
            {"inputRadius", ParamType::Number, 3.0, "the thickness of the edge lines in pixels"},
        },
        build};
    return d;
}

} // namespace vistrel
