/*
 * Draws the camera preview as a framed print and gives the editor a still of the latest frame.
 * render rebuilds every layer from the surface bounds on each call, reusing only the transparent
 * background. render and pickedImage pass the frame through the same flip and
 * postProcessCapturedImage, so the still matches what the preview shows.
 */
#include "editor/chooser/PhotoTaker.h"

#include "photo/Utils.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

namespace vistrel {

PhotoTaker::PhotoTaker(std::shared_ptr<KyCoreSurface> surface) : KyCoreVideoGrabberElement(std::move(surface), kCaptureWidth) {}

PhotoTaker::~PhotoTaker() = default;

bool PhotoTaker::hasFrame() const { return hasVideoFrame(); }

Image PhotoTaker::pickedImage() const
{
    if (!hasFrame())
        return {};
    return Utils::postProcessCapturedImage(KyCoreUtils::flipVertically(videoFrame(), false));
}

Image PhotoTaker::render()
{
    const std::shared_ptr<KyCoreSurface> s = surface();
    // Without a surface, nothing is drawn or cached.
    if (!s)
        return {};
    const Rect B(s->surfaceBounds());
    // Made on the first render that has a surface; later renders reuse it.
    if (coreSurface_.isNull())
        coreSurface_ = KyCoreUtils::emptyCoreImageWithExtentAndColor(B, Color(0, 0, 0, 0));
    const Rect card = B.insetBy(5, 15);
    const Rect picture = card.insetBy(10, 10);
    const Image white = KyCoreUtils::emptyCoreImageWithExtentAndColor(card, Color(1, 1, 1, 1));
    const Image shadow = KyCoreUtils::shadowImageForImageRadius(white, 3);
    const Image black = KyCoreUtils::emptyCoreImageWithExtentAndColor(picture, Color(0, 0, 0, 1));
    // Layers from bottom to top: background, shadow, white card, black picture area.
    Image result = black.compositedOver(white.compositedOver(shadow.compositedOver(coreSurface_)));
    const Image frame = Utils::postProcessCapturedImage(
        KyCoreUtils::scaleImageToFillRect(KyCoreUtils::flipVertically(videoFrame(), false), picture));
    return frame.compositedOver(result);
}

} // namespace vistrel
