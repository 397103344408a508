// CIDissolveTransition: a cross-fade, out = (1 - t) x start + t x target on premultiplied colour,
// t = inputTime limited to 0..1. At 0 the result is the start image, at 1 the target; between
// them the extent is the union of both.
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

// State: both images and the time. Region function: both rendered over the rect and mixed.
class DissolveNode final : public ImageNode {
public:
    DissolveNode(const Image &start, const Image &target, float t)
        : ImageNode(start.extent().united(target.extent()), {start.node(), target.node()}), t_(t)
    {
    }
    std::string name() const override { return "CIDissolveTransition"; }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        drawInput(0, state, out);
        ScratchBuffer target(out.rect);
        drawInput(1, state, target.view());
        const int n = out.rect.w * 4;
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *s = out.row(y);
            const float *d = target.view().row(y);
            for (int i = 0; i < n; ++i)
                s[i] += (d[i] - s[i]) * t_;
        }
    }

private:
    float t_;
};

Image build(const FilterInputs &in)
{
    Image start = in.image("inputImage");
    Image target = in.image("inputTargetImage");
    if (start.isNull() || target.isNull() || !numbersAreFinite(in, {"inputTime"}))
        return {};
    const double t = std::clamp(in.number("inputTime"), 0.0, 1.0);
    if (t == 0.0)
        return start;
    if (t == 1.0)
        return target;
    return Image(std::make_shared<DissolveNode>(start, target, float(t)));
}

} // namespace

VISTREL_FILTER(CIDissolveTransition)
{
    static const FilterDescriptor d{
        "CIDissolveTransition",
        {
            {"inputImage", ParamType::Image, {}, "the image at time 0"},
            {"inputTargetImage", ParamType::Image, {}, "the image at time 1"},
            {"inputTime", ParamType::Number, 0.0, "the progress of the transition, 0 to 1"},
        },
        build};
    return d;
}

} // namespace vistrel
