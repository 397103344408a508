#pragma once
// KyCoreEffect: the base class of every animated element (water drop, water surface, swirl,
// splash wave, pointer effects, camera element). It owns a thread that does not render: at each
// tick it asks the effect whether it changed (animate()) and, when it did, marks it for rendering,
// so the surface's next draw pass on the main thread renders it.
//
// Ticks: every 1/fps seconds while the surface animates (KyCoreSurface::setAnimates) and fps is
// not 0, else once a second; an effect on a surface that does not animate never asks for a
// redraw. The thread starts when the effect is first put on a surface or started, whichever comes
// first, and once stopped (stopEffect, taken off its surface, requestDeath) it never runs again.
//
// Clocks (t = KyTimeSource::now(), tf = timeFactor, frac(x) = x - floor(x)):
//   pulses follow the wall clock, so all effects pulse in step: pulse1Seconds = |1 - 2 frac(t tf)|
//   and its phase-shifted and slower/faster kin; the linear pulses count from the start time:
//   x = (t - effectStart) tf, -1 outside [0, N], else frac(x / N).
//
// Lifetime: the thread holds only a weak reference between ticks, so an effect goes when its
// owners (the surface's layer, the application) let it go; its destructor stops and joins the
// thread at once (a thread waiting for its next tick is woken). Stopping never waits.
//
// Threads: animate() runs on the effect's thread without the surface lock; what it changes must
// be safe against a concurrent render() on the main thread. Call requestDeath() from animate()
// (the effect's thread) or from render()/renderOverImage() (the draw pass); off the main thread
// never while holding the surface lock, since it waits for the main thread.
#include "toolbox/KyCoreElement.h"

#include <atomic>
#include <memory>
#include <thread>

namespace vistrel {

class KyCoreEffect : public KyCoreElement {
public:
    explicit KyCoreEffect(std::shared_ptr<KyCoreSurface> surface);
    ~KyCoreEffect() override;

    // The thread ends at once (never waits).
    void stopEffect();
    bool isStopped() const { return stopAnimation_.load(); }
    // Ends the effect once: effectCompleted to the delegate on the main thread (waiting), the
    // removal queued for the main thread (not waiting), the thread stopped. Later calls do nothing.
    void requestDeath();
    bool deathRequested() const { return deathRequested_.load(); }

    // Hook: true when the effect changed since the last tick. The base answers false.
    virtual bool animate() { return false; }
    // Hook, abstract: raises "CoreEffect not implemented correctly". Additive effects implement
    // renderOverImage() instead and are never asked.
    Image render() override;

    void startEffect();
    void startEffectWithDelay(double seconds);
    bool effectDidStart() const;
    double effectStart() const { return effectStart_.load(); }
    double timeSinceEffectStart() const;

    double pulse1Seconds() const;
    double pulse1SecondsSecundary() const;
    double pulse1SecondsTertiary() const;
    double pulseHalfSeconds() const;
    double pulse3Seconds() const;
    double linearPulse1Seconds() const;
    double linearPulse2Seconds() const;
    double linearPulse3Seconds() const;

    float fps() const { return fps_.load(); }
    void setFps(float fps) { fps_.store(fps); }
    void setTimeFactor(float factor) { timeFactor_.store(factor); }
    float timeFactor() const { return timeFactor_.load(); }

    // The element hooks: taken off the surface stops the thread; put on it starts the thread.
    void removedFromSurface(KyCoreSurface &surface) override;
    void addedToSurface() override;

    // The clocks as functions of the time, for any time source.
    // |1 - 2 frac(x)|: 1 at whole numbers, 0 half-way.
    static double trianglePulse(double x);
    static double linearPulse(double t, double start, double timeFactor, double span);

protected:
    // One tick after the wait (steps 2 and 3 of the loop); false when the thread is to end.
    bool tick();
    // The wait before the next tick, in seconds.
    double tickInterval() const;
    bool threadStarted() const;

private:
    struct ThreadState;
    void startThreadOnce();
    static void run(std::shared_ptr<ThreadState> state, std::weak_ptr<KyCoreElement> weakSelf);

    std::atomic<bool> stopAnimation_{false};
    std::atomic<bool> deathRequested_{false};
    std::atomic<float> fps_{0};
    std::atomic<double> effectStart_{0};
    std::atomic<float> timeFactor_{1.0f};
    std::shared_ptr<ThreadState> state_;
    std::thread thread_; // guarded by state_->mutex until started
};

} // namespace vistrel
