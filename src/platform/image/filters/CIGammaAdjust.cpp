// CIGammaAdjust: rgb = rgb ^ inputPower on straight colour; alpha unchanged, extent unchanged.
// Power 1 is the identity; larger powers darken the mid-tones, 0 and 1 stay where they are.
// Values below 0 (from earlier filters) keep their sign: -v becomes -(v ^ power).
#include "platform/image/PointwiseNode.h"
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

class GammaAdjustNode final : public PointwiseNode {
public:
    GammaAdjustNode(const Image &input, float power)
        : PointwiseNode(input, Colour::Straight, "CIGammaAdjust"), power_(power)
    {
    }

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = p[c] >= 0 ? std::pow(p[c], power_) : -std::pow(-p[c], power_);
    }

private:
    float power_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputPower"}))
        return {};
    const double power = in.number("inputPower");
    if (power == 1.0)
        return input;
    return Image(std::make_shared<GammaAdjustNode>(input, float(power)));
}

} // namespace

VISTREL_FILTER(CIGammaAdjust)
{
    static const FilterDescriptor d{
        "CIGammaAdjust",
        {
            {"inputImage", ParamType::Image, {}, "the image to adjust"},
            {"inputPower", ParamType::Number, 0.75, "the exponent applied to red, green and blue (1 unchanged)"},
        },
        build};
    return d;
}

} // namespace vistrel
