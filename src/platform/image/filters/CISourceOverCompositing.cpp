// CISourceOverCompositing: Porter-Duff over, R = S + D x (1 - Sa) on premultiplied colour, over
// the union of both extents.
#include "platform/image/Filter.h"

namespace vistrel {

namespace {

Image build(const FilterInputs &in)
{
    const Image top = in.image("inputImage");
    const Image background = in.image("inputBackgroundImage");
    if (top.isNull())
        return background;
    return top.compositedOver(background);
}

} // namespace

VISTREL_FILTER(CISourceOverCompositing)
{
    static const FilterDescriptor d{
        "CISourceOverCompositing",
        {
            {"inputImage", ParamType::Image, {}, "the image laid on top (S)"},
            {"inputBackgroundImage", ParamType::Image, {}, "the image below (D)"},
        },
        build};
    return d;
}

} // namespace vistrel
