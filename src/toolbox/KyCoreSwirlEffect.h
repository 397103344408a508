#pragma once
// KyCoreSwirlEffect: what lies below is twisted around a point (two turns), shrunk towards the
// centre of the surface and faded out over one second, optionally over a background picture.
// With autoSelfDestruct (the default) it then ends itself, drawing nothing for that frame;
// without, it keeps drawing a transparent frame until it is taken off. Until it is started it
// leaves the frame unchanged.
//
// Threads: renderOverImage takes the surface lock (again) around its work, as do setRadius and
// setEffectOrigin, so the twist filter is never swapped during a draw.
#include "platform/foundation/Geometry.h"
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreEffect.h"

#include <memory>

namespace vistrel {

class Filter;

class KyCoreSwirlEffect : public KyCoreEffect, public KyCoreAdditiveElementProtocol {
public:
    // 30 frames a second, radius 80, origin (0, 0), autoSelfDestruct on.
    explicit KyCoreSwirlEffect(std::shared_ptr<KyCoreSurface> surface);
    ~KyCoreSwirlEffect() override;

    void setRadius(float radius);
    void setEffectOrigin(KyPoint origin);
    void setAutoSelfDestruct(bool on) { autoSelfDestruct_.store(on); }
    void setBackground(const Image &background);

    bool animate() override { return true; }
    Image renderOverImage(const Image &frame) override;

private:
    KyPoint effectOrigin_; // guarded by the surface lock
    float radius_ = 80;    // guarded by the surface lock
    std::atomic<bool> autoSelfDestruct_{true};
    std::shared_ptr<Filter> twirlFilter_;
    Image background_;
};

} // namespace vistrel
