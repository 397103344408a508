#pragma once
// KyCoreWaterDropPointer: the water drop (KyCoreWaterDropEffect) falling again and again where the
// mouse pointer is: radius 50; every 3 seconds (divided by the time factor) a new drop starts at
// the pointer's position at that moment. It never ends by itself: its owner ends it with
// requestDeath. The frame in which a drop starts shows no ripple.
//
// The pointer comes from the surface (KyCoreSurface::pointerLocation), mapped into render space;
// while it is unknown the drop stays where it was.
//
// Threads: as the water drop: renderOverImage runs in the draw pass.
#include "toolbox/KyCoreWaterDropEffect.h"

namespace vistrel {

class KyCoreWaterDropPointer : public KyCoreWaterDropEffect {
public:
    // Not yet started; its origin is the pointer's position now.
    explicit KyCoreWaterDropPointer(std::shared_ptr<KyCoreSurface> surface);

    Image renderOverImage(const Image &frame) override;

private:
    void moveToPointer();
};

} // namespace vistrel
