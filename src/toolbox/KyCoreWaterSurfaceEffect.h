#pragma once
// KyCoreWaterSurfaceEffect: rain on the whole surface. Up to 50 drops ripple at random places,
// each for 2 s after its start, and start again at a new place once 3 s have passed; the first
// starts are spread evenly over the first 3 s. It never ends by itself (take it off the surface).
//
// The frame below is written into one 16-bit accumulator of the surface's bounds, and each
// rippling drop only rewrites the square around it (3 × a twelfth of the surface's diagonal,
// less a twentieth at every edge); later drops are written over earlier ones. Ripple filters are
// made per drop and frame. It takes no lock; its state is touched only in the draw pass.
#include "platform/foundation/Geometry.h"
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreEffect.h"

#include <array>
#include <memory>

namespace vistrel {

class KyImageAccumulator;

class KyCoreWaterSurfaceEffect : public KyCoreEffect, public KyCoreAdditiveElementProtocol {
public:
    static constexpr int MaxDrops = 50;

    // 30 frames a second, 10 drops.
    explicit KyCoreWaterSurfaceEffect(std::shared_ptr<KyCoreSurface> surface);
    ~KyCoreWaterSurfaceEffect() override;

    // The number of drops in use; above 49 it becomes 50.
    void setNumberOfDrops(int drops);
    float numberOfDrops() const { return drops_; }

    bool animate() override { return true; }
    Image renderOverImage(const Image &frame) override;

protected:
    // Drop i's current centre and ripple start (0: never started); for tests.
    KyPoint center(int i) const { return centers_[size_t(i)]; }
    double timing(int i) const { return timings_[size_t(i)]; }

private:
    std::array<KyPoint, MaxDrops> centers_{};
    std::array<double, MaxDrops> timings_{};
    float drops_ = 10;
    std::shared_ptr<KyImageAccumulator> cachedAccumulator_;
};

} // namespace vistrel
