// CICrop: the part of the input inside a rectangle; extent = the input's extent ∩ the rectangle.
#include "platform/image/Filter.h"

namespace vistrel {

namespace {

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    return input.cropped(in.vector("inputRectangle").toRect());
}

} // namespace

VISTREL_FILTER(CICrop)
{
    static const FilterDescriptor d{
        "CICrop",
        {
            {"inputImage", ParamType::Image, {}, "the image to crop"},
            {"inputRectangle", ParamType::Vector, Vector{0, 0, 300, 300}, "the rectangle (x, y, width, height) to keep"},
        },
        build};
    return d;
}

} // namespace vistrel
