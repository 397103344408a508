// CIColorMonochrome: every colour becomes a shade of inputColor. The pixel's luminance L (Rec. 709)
// is laid over the colour C with the overlay blend, per channel
//     L < 0.5:  2 L C          otherwise:  1 - 2 (1 - L) (1 - C)
// so black stays black, white stays white and mid-grey takes the colour; the result is mixed with
// the original by inputIntensity (0 unchanged, 1 fully monochrome). Straight colour; alpha (the
// colour's alpha is not used) and extent are unchanged.
#include "platform/image/PointwiseNode.h"
#include "platform/image/filters/FilterSupport.h"

#include "platform/base/Log.h"

namespace vistrel {

namespace {

class ColorMonochromeNode final : public PointwiseNode {
public:
    ColorMonochromeNode(const Image &input, const Color &c, float intensity)
        : PointwiseNode(input, Colour::Straight, "CIColorMonochrome"),
          c_{float(c.red), float(c.green), float(c.blue)}, k_(intensity)
    {
    }

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            const float l = luminance(p);
            for (int c = 0; c < 3; ++c) {
                const float tone = l < 0.5f ? 2 * l * c_[c] : 1 - 2 * (1 - l) * (1 - c_[c]);
                p[c] += (tone - p[c]) * k_;
            }
        }
    }

private:
    float c_[3];
    float k_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputIntensity"}))
        return {};
    const Color c = in.color("inputColor");
    if (!std::isfinite(c.red) || !std::isfinite(c.green) || !std::isfinite(c.blue)) {
        Log::logf("CIColorMonochrome: inputColor is not a colour");
        return {};
    }
    const double intensity = in.number("inputIntensity");
    if (intensity == 0.0)
        return input;
    return Image(std::make_shared<ColorMonochromeNode>(input, c, float(intensity)));
}

} // namespace

VISTREL_FILTER(CIColorMonochrome)
{
    static const FilterDescriptor d{
        "CIColorMonochrome",
        {
            {"inputImage", ParamType::Image, {}, "the image to tint"},
            {"inputColor", ParamType::Color, Color(0.6, 0.45, 0.3, 1), "the colour whose shades the image takes"},
            {"inputIntensity", ParamType::Number, 1.0, "0 unchanged, 1 fully monochrome"},
        },
        build};
    return d;
}

} // namespace vistrel
