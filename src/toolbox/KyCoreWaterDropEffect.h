#pragma once
// KyCoreWaterDropEffect: a water drop falling into the picture at one point. It distorts what
// lies below it (an additive element): a strong ripple for one second and a weak one for three,
// then it removes itself (its delegate hears effectCompleted). Until it is started
// (startEffect / startEffectWithDelay) it leaves the frame unchanged.
//
// Both ripples are "CIRippleTransition" filters with the frame as start and target image (so
// they only distort) over the square of side 2 × radius around the drop; nothing outside it
// changes. The filters are kept between frames and only get new inputs.
//
// Threads: renderOverImage runs in the draw pass and takes the surface lock (again) so that
// setRadius, which takes it too, never swaps a filter during a draw; setEffectOrigin takes no lock.
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreEffect.h"

#include <memory>

namespace vistrel {

class Filter;

class KyCoreWaterDropEffect : public KyCoreEffect, public KyCoreAdditiveElementProtocol {
public:
    // 30 frames a second, radius 80, origin (0, 0).
    explicit KyCoreWaterDropEffect(std::shared_ptr<KyCoreSurface> surface);
    ~KyCoreWaterDropEffect() override;

    // Under the surface lock: stores the radius and discards both filters (rebuilt next draw).
    void setRadius(float radius);
    float radius() const;
    // The drop's centre in render space.
    void setEffectOrigin(KyPoint origin);
    KyPoint effectOrigin() const;

    bool animate() override { return true; }
    Image renderOverImage(const Image &frame) override;

protected:
    // The filters as the last draw left them (null before the first draw); for tests.
    std::shared_ptr<Filter> rippleFilter1() const { return rippleFilter1_; }
    std::shared_ptr<Filter> rippleFilter3() const { return rippleFilter3_; }

private:
    std::shared_ptr<Filter> rippleFilter1_;
    std::shared_ptr<Filter> rippleFilter3_;
    std::atomic<float> originX_{0}, originY_{0};
    std::atomic<float> radius_{80};
};

} // namespace vistrel
