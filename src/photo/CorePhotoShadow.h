#pragma once
// CorePhotoShadow: the soft shadow of a photo's frame rectangle, the image the toolbox's
// shadowImageForImage:color:radius: makes of a filled rectangle (its shape recoloured, alpha kept,
// blurred by a Gaussian of standard deviation `radius`, not offset), computed in closed form.
//
// A rectangle blurred by a Gaussian is the product of two error-function differences, one per
// axis, so every pixel costs the same whatever the radius or the rectangle's size and no pixels
// around a tile are read or allocated: a hostile shadow thickness or photo size cannot make the
// renderer allocate more than the tile it draws.
//
// Pure; safe from any thread.
#include "platform/foundation/ColorCodec.h"
#include "platform/image/Image.h"

namespace vistrel {

class CorePhotoShadow {
public:
    CorePhotoShadow() = delete;

    // The shadow of `rect` filled with opacity `alpha`, in `color` (its alpha is not used),
    // blurred with standard deviation `radius` (> 0). The extent is the rectangle grown by three
    // standard deviations (at most kMaxReach) on every side.
    static Image imageForRect(const Rect &rect, const KyColor &color, double alpha, double radius);

    // Beyond this the shadow of any photo a surface can show is far below one 8-bit step.
    static constexpr double kMaxReach = 1.0e7;
};

} // namespace vistrel
