// CIMaskToAlpha: a white image whose alpha is the mask's grey level: white (opaque) gives opaque
// white, black or transparent gives transparent. The grey level is the Rec. 709 luminance of the
// premultiplied pixel (a grey g of alpha a counts as g x a), limited to 0..1; each pixel on its
// own, no edge processing. The extent is the mask's.
#include "platform/image/PointwiseNode.h"
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

class MaskToAlphaNode final : public PointwiseNode {
public:
    explicit MaskToAlphaNode(const Image &input) : PointwiseNode(input, Colour::Premultiplied, "CIMaskToAlpha") {}

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            const float a = clamp01(luminance(p));
            p[0] = p[1] = p[2] = p[3] = a;
        }
    }
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    return Image(std::make_shared<MaskToAlphaNode>(input));
}

} // namespace

VISTREL_FILTER(CIMaskToAlpha)
{
    static const FilterDescriptor d{
        "CIMaskToAlpha",
        {
            {"inputImage", ParamType::Image, {}, "the grey mask (white inside)"},
        },
        build};
    return d;
}

} // namespace vistrel
