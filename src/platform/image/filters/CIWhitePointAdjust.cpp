// CIWhitePointAdjust: white becomes inputColor and every other colour follows: each of red, green
// and blue is multiplied by the colour's component, so the greys turn into shades of the colour.
// A plain scale, applied to premultiplied colour; alpha (the colour's alpha is not used) and
// extent are unchanged. White is the identity.
#include "platform/base/Log.h"
#include "platform/image/PointwiseNode.h"
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

class WhitePointAdjustNode final : public PointwiseNode {
public:
    WhitePointAdjustNode(const Image &input, const Color &white)
        : PointwiseNode(input, Colour::Premultiplied, "CIWhitePointAdjust"),
          r_(float(white.red)), g_(float(white.green)), b_(float(white.blue))
    {
    }

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            p[0] *= r_;
            p[1] *= g_;
            p[2] *= b_;
        }
    }

private:
    float r_, g_, b_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    const Color c = in.color("inputColor");
    if (!std::isfinite(c.red) || !std::isfinite(c.green) || !std::isfinite(c.blue)) {
        Log::logf("CIWhitePointAdjust: inputColor is not a colour");
        return {};
    }
    if (c.red == 1 && c.green == 1 && c.blue == 1)
        return input;
    return Image(std::make_shared<WhitePointAdjustNode>(input, c));
}

} // namespace

VISTREL_FILTER(CIWhitePointAdjust)
{
    static const FilterDescriptor d{
        "CIWhitePointAdjust",
        {
            {"inputImage", ParamType::Image, {}, "the image to adjust"},
            {"inputColor", ParamType::Color, Color(1, 1, 1, 1), "the colour white becomes (white unchanged)"},
        },
        build};
    return d;
}

} // namespace vistrel
