#pragma once
// Elements that transform what lies below them instead of drawing an image of their own (the
// ripple and distortion effects) adopt this protocol next to KyCoreElement:
//
//     class KyCoreWaterDropEffect : public KyCoreEffect, public KyCoreAdditiveElementProtocol
//
// The surface's draw pass hands them the frame composed so far and draws what they return in its
// place; it never asks them to render() and renderElement() refuses them.
#include "platform/image/Image.h"

namespace vistrel {

class KyCoreAdditiveElementProtocol {
public:
    virtual ~KyCoreAdditiveElementProtocol() = default;
    // Called in the draw pass on the main thread with the surface lock held. `frame` is in render
    // space; the result replaces it (none leaves the frame as it was).
    virtual Image renderOverImage(const Image &frame) = 0;
};

} // namespace vistrel
