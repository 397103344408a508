#pragma once
// CorePhotoSelectionFilter: the two images drawn over a photo on the editor's canvas: the
// selection overlay (a 2-point blue ring just outside the photo's outer box, a rotate handle on
// its top-right corner and a resize handle on its bottom-right corner) and the translucent blue
// tint of a drop target.
//
// Both are built around the outer box (0, 0, width, height), then centred so that the box's centre
// lies d/2 below the origin, d = (height - photoheight) - (width - photowidth) being the caption
// strip, and turned about the origin by `rotation` degrees (counter-clockwise). The photo element
// moves them onto the centre of its picture.
//
//        handle scale s: 1; width / 100 above 100; below 50: width / 50 above 20, else 0.4
//        +---------------[R]   R "rotate.tif", Z "resize.tif", each 32 x 32 scaled by s and
//        |  outer box      |     centred on its corner
//        +---------------[Z]
//
// The handle pictures come from the resources of the running program's bundle; where a program
// lacks them a drawn stand-in of the same size is used. They are loaded once per process.
//
// Immutable after construction; an instance is used from one thread at a time (the photo's render
// pass, under the surface lock). The handle pictures are loaded once, safely from any thread.
#include "platform/image/Color.h"
#include "platform/image/Image.h"
#include "platform/image/Vector.h"

namespace vistrel {

class CorePhotoSelectionFilter {
public:
    CorePhotoSelectionFilter(float width, float height, float photowidth, float photoheight, float rotation);

    // The selection overlay (built by the constructor).
    const Image &coreResult() const { return coreResult_; }
    // A new drop-target tint over the outer box, (0.2, 0.4, 1.0) at alpha 0.5 whatever `alpha` is.
    Image coreResultWithDropStateAndAlpha(float alpha) const;

    float width() const { return width_; }
    float height() const { return height_; }

    // The handle pictures, 32 x 32 at (0, 0).
    static Image rotateHandle();
    static Image resizeHandle();

private:
    static Image blockWithColorAndRect(const Color &color, const Vector &rect);
    static Image copyImageOverImage(const Image &image, const Image &background);
    static Image cutImageOutOfImage(const Image &hole, const Image &image);
    static Image moveImageByXY(const Image &image, float dx, float dy);

    Image coreResult_;
    float width_, height_, photowidth_, photoheight_, rotation_;
};

} // namespace vistrel
