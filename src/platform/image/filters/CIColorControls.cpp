// CIColorControls: saturation, then brightness, then contrast, on straight colour:
//   rgb = luma + (rgb - luma) x saturation      (luma with Rec. 709 weights; 0 gives grey)
//   rgb = rgb + brightness
//   rgb = (rgb - 0.5) x contrast + 0.5
// Alpha is unchanged; so is the extent.
#include "platform/image/Filter.h"
#include "platform/image/PointwiseNode.h"

namespace vistrel {

namespace {

class ColorControlsNode final : public PointwiseNode {
public:
    ColorControlsNode(const Image &input, float saturation, float brightness, float contrast)
        : PointwiseNode(input, Colour::Straight, "CIColorControls"), sat_(saturation), bright_(brightness),
          contrast_(contrast)
    {
    }

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            const float luma = 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2];
            for (int c = 0; c < 3; ++c) {
                float v = luma + (p[c] - luma) * sat_;
                v += bright_;
                p[c] = (v - 0.5f) * contrast_ + 0.5f;
            }
        }
    }

private:
    float sat_, bright_, contrast_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    return Image(std::make_shared<ColorControlsNode>(input, float(in.number("inputSaturation")),
                                                     float(in.number("inputBrightness")),
                                                     float(in.number("inputContrast"))));
}

} // namespace

VISTREL_FILTER(CIColorControls)
{
    static const FilterDescriptor d{
        "CIColorControls",
        {
            {"inputImage", ParamType::Image, {}, "the image to adjust"},
            {"inputSaturation", ParamType::Number, 1.0, "0 grey, 1 unchanged, above 1 more colourful"},
            {"inputBrightness", ParamType::Number, 0.0, "added to red, green and blue"},
            {"inputContrast", ParamType::Number, 1.0, "scale of the distance from mid-grey"},
        },
        build};
    return d;
}

} // namespace vistrel
