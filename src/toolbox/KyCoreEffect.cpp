/*
 * Runs each effect's tick loop on its own thread. The loop waits the tick interval on a condition
 * variable that stopEffect() wakes, then holds a strong reference only for the tick, which asks
 * animate() and marks the element for rendering. The shared ThreadState outlives the effect, so a
 * thread woken after the effect is gone still finds its mutex and flag. The thread starts at most
 * once, only for an effect owned by a shared_ptr, and never after a stop.
 */
#include "toolbox/KyCoreEffect.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProgramEnd.h"
#include "toolbox/KyCoreElementDelegate.h"
#include "toolbox/KyCoreException.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyTimeSource.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace vistrel {

// Shared by the effect and its thread; stop and started are read and written only under the mutex.
struct KyCoreEffect::ThreadState {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool started = false;
};

namespace {

double frac(double x)
{
    return x - std::floor(x);
}

} // namespace

KyCoreEffect::KyCoreEffect(std::shared_ptr<KyCoreSurface> surface)
    : KyCoreElement(std::move(surface)), state_(std::make_shared<ThreadState>())
{
}

KyCoreEffect::~KyCoreEffect()
{
    stopEffect();
    // The last owner may be the effect's own thread, at the end of a tick: the main thread joins it.
    ProgramEnd::joinFromMain(std::move(thread_));
}

void KyCoreEffect::stopEffect()
{
    stopAnimation_.store(true);
    {
        std::lock_guard lock(state_->mutex);
        // Setting stop under the mutex before notifying means a thread about to wait sees the flag
        // in its wait predicate instead of missing the wake-up.
        state_->stop = true;
    }
    state_->wake.notify_all();
}

void KyCoreEffect::startThreadOnce()
{
    std::lock_guard lock(state_->mutex);
    // A stopped effect never starts a thread, so a start after a stop does nothing.
    if (state_->started || state_->stop)
        return;
    std::weak_ptr<KyCoreElement> self = weak_from_this();
    if (self.expired())
        return; // not owned by a shared_ptr: there is nothing the thread could hold
    state_->started = true;
    // The thread gets only the shared state and a weak reference, so it does not keep the effect
    // alive.
    thread_ = std::thread(&KyCoreEffect::run, state_, std::move(self));
}

bool KyCoreEffect::threadStarted() const
{
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

void KyCoreEffect::run(std::shared_ptr<ThreadState> state, std::weak_ptr<KyCoreElement> weakSelf)
{
    for (;;) {
        double interval;
        {
            // The strong reference lives only in this block, so the effect can be released during
            // the wait.
            auto self = std::static_pointer_cast<KyCoreEffect>(weakSelf.lock());
            if (!self)
                return;
            interval = self->tickInterval();
        }
        {
            std::unique_lock lock(state->mutex);
            // wait_for with a predicate returns true when stop is set, whether woken or timed out,
            // ending the loop before another tick.
            if (state->wake.wait_for(lock, std::chrono::duration<double>(interval), [&] { return state->stop; }))
                return;
        }
        auto self = std::static_pointer_cast<KyCoreEffect>(weakSelf.lock());
        const bool goOn = self && self->tick();
        // Let go by its owners meanwhile: the effect goes on the main thread, whose destructor
        // joins this thread (it would have to leave it running if it went here).
        if (self && self.use_count() == 1)
            runOnMain([last = std::move(self)] {}, false);
        if (!goOn)
            return;
    }
}

double KyCoreEffect::tickInterval() const
{
    const float f = fps_.load();
    std::shared_ptr<KyCoreSurface> s = surface();
    // E.g. fps 25 on an animating surface waits 0.04 s; fps 0 or a surface that does not animate
    // waits 1 s.
    if (f != 0 && s && s->animates())
        return 1.0 / double(f);
    return 1.0;
}

bool KyCoreEffect::tick()
{
    if (stopAnimation_.load())
        return false;
    if (!deathRequested_.load()) {
        std::shared_ptr<KyCoreSurface> s = surface();
        if (s && s->animates()) {
            // A pending render mark is set again even when animate() reports no change. animate()
            // is not called once death is requested or while the surface does not animate.
            if (animate() || requiresRendering())
                setRequiresRendering();
        }
    }
    return true;
}

void KyCoreEffect::requestDeath()
{
    // exchange lets only the first call proceed, even when two threads race.
    if (deathRequested_.exchange(true))
        return;
    auto self = std::static_pointer_cast<KyCoreEffect>(shared_from_this());
    if (std::shared_ptr<KyCoreElementDelegate> dg = delegate()) {
        // The delegate call waits for the main thread and the removal does not; both tasks keep
        // the effect alive by holding a strong reference.
        if (dg->respondsToEffectCompleted())
            runOnMain([dg, self] { dg->effectCompleted(self); }, true);
    }
    if (std::shared_ptr<KyCoreSurface> s = surface())
        runOnMain([s, self] { s->coreElementRequestRemoval(self); }, false);
    stopEffect();
}

Image KyCoreEffect::render()
{
    throw KyCoreException("CoreEffect not implemented correctly", "-(CIImage*)render method not implemented");
}

void KyCoreEffect::startEffect()
{
    effectStart_.store(KyTimeSource::now());
    startThreadOnce();
}

void KyCoreEffect::startEffectWithDelay(double seconds)
{
    effectStart_.store(KyTimeSource::now() + seconds);
    startThreadOnce();
}

bool KyCoreEffect::effectDidStart() const
{
    const double start = effectStart_.load();
    // A start time of 0 means never started; a delayed start stays false until the delay has
    // passed.
    return start > 0 && KyTimeSource::now() > start;
}

double KyCoreEffect::timeSinceEffectStart() const
{
    return KyTimeSource::now() - effectStart_.load();
}

// E.g. x = 0.25 gives |1 - 0.5| = 0.5, and x = 0.5 gives 0.
double KyCoreEffect::trianglePulse(double x)
{
    return std::fabs(1.0 - 2.0 * frac(x));
}

double KyCoreEffect::linearPulse(double t, double start, double timeFactor, double span)
{
    // E.g. start 10, t 11.5, tf 1, span 2: x = 1.5 and the result is frac(0.75) = 0.75; at x equal
    // to span, frac(1) gives 0.
    const double x = (t - start) * timeFactor;
    if (x > span || x < 0)
        return -1;
    return frac(x / span);
}

double KyCoreEffect::pulse1Seconds() const
{
    return trianglePulse(KyTimeSource::now() * timeFactor_.load());
}

double KyCoreEffect::pulse1SecondsSecundary() const
{
    // Offsets of a third and two thirds of a period spread the three pulses evenly.
    return trianglePulse(KyTimeSource::now() * timeFactor_.load() + 0.3333);
}

double KyCoreEffect::pulse1SecondsTertiary() const
{
    return trianglePulse(KyTimeSource::now() * timeFactor_.load() + 0.6667);
}

double KyCoreEffect::pulseHalfSeconds() const
{
    return trianglePulse(2 * KyTimeSource::now() * timeFactor_.load());
}

double KyCoreEffect::pulse3Seconds() const
{
    return trianglePulse(KyTimeSource::now() * timeFactor_.load() / 3);
}

double KyCoreEffect::linearPulse1Seconds() const
{
    return linearPulse(KyTimeSource::now(), effectStart_.load(), timeFactor_.load(), 1);
}

double KyCoreEffect::linearPulse2Seconds() const
{
    return linearPulse(KyTimeSource::now(), effectStart_.load(), timeFactor_.load(), 2);
}

double KyCoreEffect::linearPulse3Seconds() const
{
    return linearPulse(KyTimeSource::now(), effectStart_.load(), timeFactor_.load(), 3);
}

void KyCoreEffect::removedFromSurface(KyCoreSurface &)
{
    stopEffect();
}

void KyCoreEffect::addedToSurface()
{
    startThreadOnce();
}

} // namespace vistrel
