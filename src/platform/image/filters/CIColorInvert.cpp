// CIColorInvert: the colour negative, rgb = 1 - rgb on straight colour with alpha unchanged;
// on premultiplied pixels that is rgb = alpha - rgb. Transparent pixels stay transparent, so the
// extent is the input's.
#include "platform/image/PointwiseNode.h"
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

class ColorInvertNode final : public PointwiseNode {
public:
    explicit ColorInvertNode(const Image &input) : PointwiseNode(input, Colour::Premultiplied, "CIColorInvert") {}

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            p[0] = p[3] - p[0];
            p[1] = p[3] - p[1];
            p[2] = p[3] - p[2];
        }
    }
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    return Image(std::make_shared<ColorInvertNode>(input));
}

} // namespace

VISTREL_FILTER(CIColorInvert)
{
    static const FilterDescriptor d{
        "CIColorInvert",
        {
            {"inputImage", ParamType::Image, {}, "the image to invert"},
        },
        build};
    return d;
}

} // namespace vistrel
