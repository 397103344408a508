/*
 * Draws a splash picture that ripples in over kRippleSeconds. It then holds while waitToClick_ is
 * 1, ripples out over the next kRippleSeconds, and finally ends itself. start_ holds either a
 * start time or the sentinels kPrepared and kNotRunning; render() advances it, animate() reads it,
 * and mouseDown moves it back. A single ripple filter is reused, with its source and target
 * swapped once for the outward phase.
 */
#include "toolbox/KyCoreSplashWindowWaveAnimatingEffect.h"

#include "platform/image/Filter.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"
#include "toolbox/KyTimeSource.h"

#include <cmath>

namespace vistrel {

namespace {
// The length of each ripple phase, and also the period of the phase value p.
constexpr float kRippleSeconds = 2;
} // namespace

KyCoreSplashWindowWaveAnimatingEffect::KyCoreSplashWindowWaveAnimatingEffect(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreEffect(std::move(surface))
{
    // Each frame depends on the clock, so a cached rendering would be stale.
    setDoCache(false);
}

KyCoreSplashWindowWaveAnimatingEffect::~KyCoreSplashWindowWaveAnimatingEffect() = default;

void KyCoreSplashWindowWaveAnimatingEffect::prepareWithImage(const Image &picture)
{
    const std::shared_ptr<KyCoreSurface> s = surface();
    const Rect bounds = s ? Rect(s->surfaceBounds()) : Rect();
    const Rect e = picture.extent();
    // Centres the picture on the surface. For example, bounds of 400×300 and an extent of 800×600
    // give a translation of (-200, -150).
    destination_ = Filter::apply("CIAffineTransform",
                                 {{"inputImage", picture},
                                  {"inputTransform", AffineTransform::translation((bounds.width - e.width) / 2,
                                                                                  (bounds.height - e.height) / 2)}});
    transparant_ = KyCoreUtils::emptyCoreImage();
    // Dropping the filter and the swap flag makes the next ripple use the new images and swap
    // again for the outward phase.
    ripple1_.reset();
    startedOut_ = false;
    start_.store(kPrepared);
}

void KyCoreSplashWindowWaveAnimatingEffect::setWaitTillClick(int wait)
{
    waitToClick_.store(wait);
}

void KyCoreSplashWindowWaveAnimatingEffect::makeRippleIfMissing()
{
    if (ripple1_)
        return;
    ripple1_ = Filter::filterWithName("CIRippleTransition");
    if (!ripple1_)
        return;
    const std::shared_ptr<KyCoreSurface> s = surface();
    const Rect bounds = s ? Rect(s->surfaceBounds()) : Rect();
    const Rect dest = destination_.extent();
    ripple1_->setDefaults();
    ripple1_->setValueForKey(transparant_, "inputImage");
    ripple1_->setValueForKey(destination_, "inputTargetImage");
    ripple1_->setValueForKey(transparant_, "inputShadingImage");
    ripple1_->setValueForKey(Vector{0, 0, bounds.width, bounds.height}, "inputExtent");
    ripple1_->setValueForKey(Vector{dest.x, dest.y}, "inputCenter");
    ripple1_->setValueForKey(10.0, "inputScale");
    ripple1_->setValueForKey(200.0, "inputWidth");
}

Image KyCoreSplashWindowWaveAnimatingEffect::render()
{
    const double now = KyTimeSource::now();
    // kNotRunning: the clock starts at this frame, so e is 0.
    if (start_.load() == kNotRunning)
        start_.store(now);
    const double start = start_.load();
    float e = float(now - start);
    // The effect moves from kPrepared to kNotRunning, so the following render starts the clock.
    if (start == kPrepared) {
        // The first frame shows phase 0; the clock starts with the second.
        start_.store(kNotRunning);
        e = 0;
    }
    // p is the fractional part of e / kRippleSeconds. For example, e of 2.5 gives p = 0.25, a
    // quarter of the way through the outward ripple.
    const float p = e / kRippleSeconds - std::floor(e / kRippleSeconds);

    if (e < kRippleSeconds) {
        makeRippleIfMissing();
        if (!ripple1_)
            return destination_;
        ripple1_->setValueForKey(double(p), "inputTime");
        return ripple1_->outputImage();
    }
    // While waiting for a click, the picture is held static over the clear image.
    if (waitToClick_.load() == 1)
        return KyCoreUtils::composeImageOverImage(destination_, transparant_);
    if (e < 2 * kRippleSeconds) {
        makeRippleIfMissing();
        if (!ripple1_)
            return transparant_;
        // The filter's source and target are swapped once, so the ripple now runs from the picture
        // to clear.
        if (!startedOut_) {
            startedOut_ = true;
            ripple1_->setValueForKey(destination_, "inputImage");
            ripple1_->setValueForKey(transparant_, "inputTargetImage");
        }
        ripple1_->setValueForKey(double(p), "inputTime");
        return ripple1_->outputImage();
    }
    // Past 2 × kRippleSeconds the effect ends itself and draws nothing.
    requestDeath();
    return transparant_;
}

bool KyCoreSplashWindowWaveAnimatingEffect::animate()
{
    const double start = start_.load();
    if (start == kNotRunning)
        return true;
    // A prepared effect counts as one started long ago.
    const double e = start == kPrepared ? 1e9 : KyTimeSource::now() - start;
    // Animation continues during the inward ripple and whenever no click is awaited. A held
    // picture stops animating, including a prepared effect with waitToClick_ of 1.
    return e < kRippleSeconds || waitToClick_.load() != 1;
}

void KyCoreSplashWindowWaveAnimatingEffect::mouseDown(KyPoint)
{
    // Backdating the start by kRippleSeconds puts e at about 2, which skips straight to the
    // outward ripple; a value of 2 ends the hold.
    start_.store(KyTimeSource::now() - kRippleSeconds);
    waitToClick_.store(2);
}

} // namespace vistrel
