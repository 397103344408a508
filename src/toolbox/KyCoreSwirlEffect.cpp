/*
 * A surface effect that, once started, twists the frame with a twirl filter by the current pulse
 * value, shrinks it, centres it on the surface and fades it over a background. The filter is made
 * on first use and dropped whenever the radius or origin changes. The setters and the render take
 * the surface lock, or no lock when there is no surface.
 */
#include "toolbox/KyCoreSwirlEffect.h"

#include "platform/image/Filter.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

namespace vistrel {

namespace {

std::unique_lock<std::recursive_mutex> lockSurface(const std::shared_ptr<KyCoreSurface> &s)
{
    // With no surface this returns a unique_lock that holds no mutex, so the setters still work.
    return s ? std::unique_lock(s->surfaceLock()) : std::unique_lock<std::recursive_mutex>();
}

} // namespace

KyCoreSwirlEffect::KyCoreSwirlEffect(std::shared_ptr<KyCoreSurface> surface) : KyCoreEffect(std::move(surface))
{
    setFps(30);
}

KyCoreSwirlEffect::~KyCoreSwirlEffect() = default;

void KyCoreSwirlEffect::setRadius(float radius)
{
    auto lock = lockSurface(surface());
    radius_ = radius;
    // The next render makes a new filter and sets its defaults. Radius and origin are applied to
    // it on every render.
    twirlFilter_.reset();
}

void KyCoreSwirlEffect::setEffectOrigin(KyPoint origin)
{
    auto lock = lockSurface(surface());
    effectOrigin_ = origin;
    twirlFilter_.reset();
}

void KyCoreSwirlEffect::setBackground(const Image &background)
{
    auto lock = lockSurface(surface());
    background_ = background;
}

Image KyCoreSwirlEffect::renderOverImage(const Image &frame)
{
    if (!effectDidStart())
        return frame;
    std::shared_ptr<KyCoreSurface> s = surface();
    if (!s)
        return frame;
    auto lock = lockSurface(s);
    // When no filter of that name exists, the frame is shrunk and faded without being twisted.
    if (!twirlFilter_) {
        twirlFilter_ = Filter::filterWithName("CITwirlDistortion");
        if (twirlFilter_)
            twirlFilter_->setDefaults();
    }
    const Rect bounds(s->surfaceBounds());
    const float p = float(linearPulse1Seconds());
    // A pulse of −1 takes the end branch: the effect either asks for its own removal or draws a
    // clear frame of the surface bounds.
    if (p == -1.0f) {
        if (autoSelfDestruct_.load()) {
            requestDeath();
            return KyCoreUtils::emptyCoreImage();
        }
        return KyCoreUtils::emptyCoreImageWithExtent(bounds);
    }
    Image twisted = frame;
    if (twirlFilter_) {
        twirlFilter_->setValueForKey(frame, "inputImage");
        twirlFilter_->setValueForKey(Vector{effectOrigin_.x, effectOrigin_.y}, "inputCenter");
        twirlFilter_->setValueForKey(radius_, "inputRadius");
        // The angle grows with the pulse: about 6.28 radians (one turn) at 0.5, and 12.56 (two
        // turns) at 1.
        twirlFilter_->setValueForKey(p * 4.0 * 3.14, "inputAngle");
        if (Image out = twirlFilter_->outputImage(); !out.isNull())
            twisted = out;
    }
    // Shrink from 1 to 0.01 and centre on the surface.
    twisted = KyCoreUtils::scaleImageBy(twisted, (1 - p) * 0.99 + 0.01);
    twisted = KyCoreUtils::moveImageCenterToOrigin(twisted);
    // For 800×600 bounds, the image's centre is moved to (400, 300).
    twisted = KyCoreUtils::moveImageByXByY(twisted, bounds.width / 2, bounds.height / 2);

    const Image below = background_.isNull() ? KyCoreUtils::emptyCoreImageWithExtent(bounds)
                                             : KyCoreUtils::scaleImageToFillRect(background_, bounds);
    // The twisted image's weight 1 − p falls from 1 to 0, so only the background is left at the
    // end.
    return KyCoreUtils::composeImageOverImageWithFactor(twisted, below, 1 - p);
}

} // namespace vistrel
