// CIAffineTransform: the input image moved, scaled, rotated or sheared by an affine transform,
// sampled bilinearly; the extent is the bounding box of the transformed extent.
#include "platform/image/Filter.h"

namespace vistrel {

namespace {

// The geometry and sampling live in the engine's transform node (Image::transformed), which
// every transform of the suite shares.
Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull())
        return {};
    return input.transformed(in.transform("inputTransform"));
}

} // namespace

VISTREL_FILTER(CIAffineTransform)
{
    static const FilterDescriptor d{
        "CIAffineTransform",
        {
            {"inputImage", ParamType::Image, {}, "the image to transform"},
            {"inputTransform", ParamType::Transform, AffineTransform(), "the affine transform applied to the image"},
        },
        build};
    return d;
}

} // namespace vistrel
