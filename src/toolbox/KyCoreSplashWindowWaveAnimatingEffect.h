#pragma once
// KyCoreSplashWindowWaveAnimatingEffect: the whole animation of a splash window, drawn with one
// "CIRippleTransition" filter on its own clock:
//
//   e (seconds since the clock started)   frame
//   first frame                           phase 0 of the ripple in; the clock starts at the next
//   0 <= e < 2                            ripple in: the picture comes out of nothing
//   waiting for a click (e >= 2)          the picture, still (no frames asked for)
//   2 <= e < 4                            ripple out: the picture goes back to nothing
//   e >= 4                                nothing; the effect ends itself (requestDeath)
//
// The waves spread from the lower-left corner of the picture. A click (only reached when the
// splash waits for one: the window takes no mouse events otherwise) starts the ripple out at once.
//
// Threads: render() and mouseDown() run on the main thread (the draw pass, the surface's mouse
// handling); animate() on the effect's own thread. The clock marker and the click state are
// atomics; the filter and the pictures are touched only by render() and prepareWithImage().
#include "toolbox/KyCoreEffect.h"

#include <atomic>
#include <memory>

namespace vistrel {

class Filter;

class KyCoreSplashWindowWaveAnimatingEffect : public KyCoreEffect {
public:
    // Clock markers of start(): a prepared effect that drew no frame, and a clock not yet running.
    static constexpr double kPrepared = -1;
    static constexpr double kNotRunning = 0;

    // Caching off, no click wait.
    explicit KyCoreSplashWindowWaveAnimatingEffect(std::shared_ptr<KyCoreSurface> surface);
    ~KyCoreSplashWindowWaveAnimatingEffect() override;

    // The picture to show, centred in the surface's bounds; resets the clock to kPrepared. Call
    // before the effect is drawn.
    void prepareWithImage(const Image &picture);
    // 0 no click wait, 1 waiting for a click, 2 clicked.
    void setWaitTillClick(int wait);
    int waitTillClick() const { return waitToClick_.load(); }

    Image render() override;
    bool animate() override;
    bool hit(KyPoint) override { return true; }
    // Starts the ripple out now (the clock is set 2 s back); the base's selection is not used.
    void mouseDown(KyPoint point) override;

    // The clock's start in KyTimeSource seconds, or one of the markers.
    double start() const { return start_.load(); }
    bool startedOut() const { return startedOut_; }
    const Image &destination() const { return destination_; }

private:
    void makeRippleIfMissing();

    std::atomic<double> start_{kPrepared};
    Image destination_;
    Image transparant_;
    std::atomic<int> waitToClick_{0};
    std::shared_ptr<Filter> ripple1_;
    bool startedOut_ = false;
};

} // namespace vistrel
