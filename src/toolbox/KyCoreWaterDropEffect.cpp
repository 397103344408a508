/*
 * Distorts the frame below with two ripple filters in turn, the weak one working on the strong
 * one's result. Both are built on demand under the surface lock and kept between draws until
 * setRadius drops them. Before the start both pulses read 0, so the frame passes through
 * unchanged; once started, a weak pulse of -1 ends the effect.
 */
#include "toolbox/KyCoreWaterDropEffect.h"

#include "platform/image/Filter.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

namespace vistrel {

namespace {

std::shared_ptr<Filter> makeRipple()
{
    // Null when no filter of that name exists; the caller then skips that ripple and tries again
    // on the next draw, since the member stays null.
    auto f = Filter::filterWithName("CIRippleTransition");
    if (f) {
        f->setDefaults();
        f->setValueForKey(KyCoreUtils::emptyCoreImage(), "inputShadingImage");
    }
    return f;
}

} // namespace

KyCoreWaterDropEffect::KyCoreWaterDropEffect(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreEffect(std::move(surface))
{
    setFps(30);
}

KyCoreWaterDropEffect::~KyCoreWaterDropEffect() = default;

void KyCoreWaterDropEffect::setRadius(float radius)
{
    std::shared_ptr<KyCoreSurface> s = surface();
    // Locked only while the surface still exists; the mutex is recursive, so a caller already
    // holding the surface lock does not block itself.
    std::unique_lock<std::recursive_mutex> lock;
    if (s)
        lock = std::unique_lock(s->surfaceLock());
    radius_.store(radius);
    rippleFilter1_.reset();
    rippleFilter3_.reset();
}

float KyCoreWaterDropEffect::radius() const
{
    return radius_.load();
}

void KyCoreWaterDropEffect::setEffectOrigin(KyPoint origin)
{
    originX_.store(origin.x);
    originY_.store(origin.y);
}

KyPoint KyCoreWaterDropEffect::effectOrigin() const
{
    return KyPoint(originX_.load(), originY_.load());
}

Image KyCoreWaterDropEffect::renderOverImage(const Image &input)
{
    Image frame = input;
    // Declared outside the locked block because the death check after it reads the weak pulse.
    float p3 = 0;
    {
        std::shared_ptr<KyCoreSurface> s = surface();
        std::unique_lock<std::recursive_mutex> lock;
        if (s)
            lock = std::unique_lock(s->surfaceLock());
        if (!rippleFilter1_)
            rippleFilter1_ = makeRipple();
        if (!rippleFilter3_)
            rippleFilter3_ = makeRipple();

        const bool started = effectDidStart();
        const float p1 = started ? float(linearPulse1Seconds()) : 0.0f;
        p3 = started ? float(linearPulse3Seconds()) : 0.0f;
        const float r = radius_.load();
        const float ox = originX_.load(), oy = originY_.load();
        // A square of side 2r centred on the origin: r 80 at (100, 100) gives the rect (20, 20,
        // 160, 160).
        const Vector extent = KyCoreUtils::coreVectorFromCGRect(Rect(ox - r, oy - r, 2 * r, 2 * r));
        const Vector center{ox, oy};

        if (p1 > 0 && rippleFilter1_) {
            // The strong ripple: its band widens over the first 0.4 s, its strength falls to 0.
            const float width = (p1 < 0.4f ? p1 / 0.4f : 1.0f) * 20.0f * r / 80.0f;
            // With r 80: p1 0.2 gives width 10, and from 0.4 on the width is 20; the scale is 6.67
            // at p1 0, 3.33 at 0.5 and 0 at 1.
            const float scale = (20.0f - 20.0f * p1) * 1.0f * r / 240.0f;
            Filter &f = *rippleFilter1_;
            f.setValueForKey(frame, "inputImage");
            f.setValueForKey(frame, "inputTargetImage");
            f.setValueForKey(extent, "inputExtent");
            f.setValueForKey(p1, "inputTime");
            f.setValueForKey(width, "inputWidth");
            f.setValueForKey(scale, "inputScale");
            f.setValueForKey(center, "inputCenter");
            // A null output leaves the frame as it was, so a failing filter only loses its own
            // ripple.
            if (Image out = f.outputImage(); !out.isNull())
                frame = out;
        }
        if (p3 > 0 && rippleFilter3_) {
            // The weak ripple: strength 10 down to 0 over three seconds; the default width.
            Filter &f = *rippleFilter3_;
            f.setValueForKey(frame, "inputImage");
            f.setValueForKey(frame, "inputTargetImage");
            f.setValueForKey(extent, "inputExtent");
            f.setValueForKey(p3, "inputTime");
            // Scale 10 at p3 0 and 5 at p3 0.5.
            f.setValueForKey(10.0f - 10.0f * p3, "inputScale");
            f.setValueForKey(center, "inputCenter");
            if (Image out = f.outputImage(); !out.isNull())
                frame = out;
        }
    }
    // Checked after the locked block is left, so requestDeath runs without this method holding the
    // surface lock.
    if (p3 == -1.0f && effectDidStart())
        requestDeath();
    return frame;
}

} // namespace vistrel
