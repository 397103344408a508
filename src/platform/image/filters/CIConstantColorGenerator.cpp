// CIConstantColorGenerator: an image of infinite extent in one colour.
#include "platform/image/Filter.h"

namespace vistrel {

namespace {

Image build(const FilterInputs &in) { return Image::constantColor(in.color("inputColor")); }

} // namespace

VISTREL_FILTER(CIConstantColorGenerator)
{
    // The documented default colour is unspecified; opaque black serves.
    static const FilterDescriptor d{
        "CIConstantColorGenerator",
        {
            {"inputColor", ParamType::Color, Color(0, 0, 0, 1), "the colour of the whole plane"},
        },
        build};
    return d;
}

} // namespace vistrel
