#pragma once
// KyCoreRubberBouncePointer: a pulsing pinch of the picture under the mouse pointer: a
// "CIBumpDistortion" of radius `radius` (75 by default) centred on the pointer, its scale swinging
// between -0.25 and -0.5 once a second. 15 frames a second; it never ends by itself.
//
// Threads: renderOverImage runs in the draw pass and setRadius may come from any thread; both
// hold the surface lock while they touch the filter.
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreEffect.h"

#include <atomic>

namespace vistrel {

class Filter;

class KyCoreRubberBouncePointer : public KyCoreEffect, public KyCoreAdditiveElementProtocol {
public:
    explicit KyCoreRubberBouncePointer(std::shared_ptr<KyCoreSurface> surface);
    ~KyCoreRubberBouncePointer() override;

    // Stores the radius and discards the filter, which the next draw builds again.
    void setRadius(float radius);
    float radius() const { return radius_.load(); }

    bool animate() override { return true; }
    Image renderOverImage(const Image &frame) override;

private:
    std::shared_ptr<Filter> bumpFilter_;
    std::atomic<float> radius_{75};
};

} // namespace vistrel
