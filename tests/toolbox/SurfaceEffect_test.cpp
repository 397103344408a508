// Effects: their clocks, their ticks, their threads (started, stopped, joined, never deadlocked),
// their end (requestDeath), and the surface's refresh thread.
#include "platform/foundation/MainThread.h"
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreEffect.h"
#include "toolbox/KyCoreElementDelegate.h"
#include "toolbox/KyCoreException.h"
#include "toolbox/KyCoreSurfaceRefreshThread.h"
#include "toolbox/KyTimeSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace vistrel;
using namespace vistrel::test;

namespace {

// Waits (on the main thread, running its queue) until `done` holds; false after 10 s, which
// only a hang would reach.
bool eventually(const std::function<bool()> &done)
{
    // The limit is fixed once, so the whole wait is bounded by 10 s however long each drainMain
    // call takes.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        // Queued removals and delegate calls from effect threads only run when the main queue is
        // drained. Without this, waits that depend on them would run until the limit.
        drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The using-declarations lift protected members so the tests can call tick by hand and read
// threadStarted and tickInterval. animate counts every question and answers with changes.
class CountingEffect : public KyCoreEffect {
public:
    using KyCoreEffect::KyCoreEffect;
    using KyCoreEffect::threadStarted;
    using KyCoreEffect::tick;
    using KyCoreEffect::tickInterval;
    bool animate() override
    {
        ++asked;
        // The shared total lets a test read the count after the effect itself is destroyed.
        ++*total;
        if (onAnimate)
            onAnimate();
        return changes.load();
    }
    Image render() override { return Image(); }
    std::string description() const override { return "fx"; }
    std::atomic<int> asked{0};
    std::shared_ptr<std::atomic<int>> total = std::make_shared<std::atomic<int>>(0); // outlives the effect
    std::atomic<bool> changes{true};
    std::function<void()> onAnimate;
};

// Every completion must arrive on the main thread. completed is atomic because effect threads run
// alongside.
class CompletionDelegate : public KyCoreElementDelegate {
public:
    void effectCompleted(const std::shared_ptr<KyCoreEffect> &) override
    {
        EXPECT_TRUE(isMainThread());
        ++completed;
    }
    std::atomic<int> completed{0};
};

struct TestRefresh : KyCoreSurfaceRefreshThread {
    // With NoLoop, the tests below drive this refresh thread only through its exposed tick.
    explicit TestRefresh(KyCoreSurface *s) : KyCoreSurfaceRefreshThread(s, NoLoop{}) {}
    using KyCoreSurfaceRefreshThread::tick;
};

} // namespace

TEST(SurfaceEffectClock, PulsesFollowTheWallClockAndRampsTheStart)
{
    // The effect's clock functions read this manual clock, so setting it decides every pulse and
    // ramp value below.
    KyManualTime clock(1000.0);
    auto s = std::make_shared<KyCoreSurface>(KyRect(0, 0, 10, 10));
    CountingEffect fx(s);
    // At 1000.0 the one-second pulse reads 1. At +0.25 s it reads 0.5, and at +0.5 s it reads 0.
    EXPECT_DOUBLE_EQ(fx.pulse1Seconds(), 1.0);
    EXPECT_NEAR(fx.pulse1SecondsSecundary(), 0.3334, 1e-9);
    EXPECT_NEAR(fx.pulse1SecondsTertiary(), 0.3334, 1e-9);
    clock.set(1000.25);
    EXPECT_DOUBLE_EQ(fx.pulse1Seconds(), 0.5);
    EXPECT_DOUBLE_EQ(fx.pulseHalfSeconds(), 0.0);
    clock.set(1000.5);
    EXPECT_DOUBLE_EQ(fx.pulse1Seconds(), 0.0);

    // Not started: every ramp answers -1.
    EXPECT_FALSE(fx.effectDidStart());
    EXPECT_EQ(fx.linearPulse1Seconds(), -1);
    EXPECT_EQ(fx.linearPulse3Seconds(), -1);

    clock.set(1000.0);
    // The effect starts 2 s after 1000, at 1002. At 1001.9 it has not started. At 1003 it has run
    // 1 s, so the two- and three-second ramps read 0.5 and 1/3.
    fx.startEffectWithDelay(2);
    clock.set(1001.9);
    EXPECT_FALSE(fx.effectDidStart());
    EXPECT_EQ(fx.linearPulse2Seconds(), -1);
    clock.set(1003.0);
    EXPECT_TRUE(fx.effectDidStart());
    EXPECT_DOUBLE_EQ(fx.linearPulse2Seconds(), 0.5);
    EXPECT_NEAR(fx.linearPulse3Seconds(), 1.0 / 3.0, 1e-12);
    EXPECT_DOUBLE_EQ(fx.timeSinceEffectStart(), 1.0);

    // Time factor 2: the one-second ramp is over in half a second; the pulse repeats at 0.5 s.
    clock.set(2000.0);
    // With factor 2, 0.25 s of clock time is half of the one-second ramp, so it reads 0.5. At 0.5
    // s the ramp reads 0 and the pulse has completed a period (1). At 0.51 s the ramp is past its
    // end and reads -1.
    fx.setTimeFactor(2);
    fx.startEffect();
    clock.set(2000.25);
    EXPECT_DOUBLE_EQ(fx.linearPulse1Seconds(), 0.5);
    clock.set(2000.5);
    EXPECT_DOUBLE_EQ(fx.linearPulse1Seconds(), 0.0) << "exactly at the end";
    EXPECT_DOUBLE_EQ(fx.pulse1Seconds(), 1.0);
    clock.set(2000.51);
    EXPECT_EQ(fx.linearPulse1Seconds(), -1);
    fx.stopEffect();
}

TEST(SurfaceEffectTick, AsksAndMarksOnlyWhileTheSurfaceAnimates)
{
    auto s = std::make_shared<TestSurface>(KyRect(0, 0, 10, 10));
    auto fx = std::make_shared<CountingEffect>(s); // not on a surface: no thread, ticks by hand
    // While the surface does not animate, the interval is 1 s whatever the fps. Once it animates,
    // it is 1/30 s, and fps 0 falls back to 1 s.
    fx->setFps(30);
    EXPECT_DOUBLE_EQ(fx->tickInterval(), 1.0);
    // The tick reports that it should keep running, even though it never calls animate.
    EXPECT_TRUE(fx->tick());
    EXPECT_EQ(fx->asked, 0) << "a surface that does not animate: no question, no redraw";

    s->setAnimates(true);
    EXPECT_DOUBLE_EQ(fx->tickInterval(), 1.0 / 30);
    fx->setFps(0);
    EXPECT_DOUBLE_EQ(fx->tickInterval(), 1.0);
    EXPECT_TRUE(fx->tick());
    EXPECT_EQ(fx->asked, 1);
    EXPECT_EQ(s->dirtyLayerNumbers(), (std::vector<int>{0})) << "on no layer: layer 0";

    // After a stop, tick answers false. A later addedToSurface does not start a thread either.
    fx->stopEffect();
    EXPECT_FALSE(fx->tick());
    EXPECT_FALSE(fx->threadStarted()) << "stopped before any start: never runs";
    fx->addedToSurface();
    EXPECT_FALSE(fx->threadStarted());
    // A bare KyCoreEffect has no render of its own and throws KyCoreException.
    EXPECT_THROW(KyCoreEffect(s).render(), KyCoreException);
    s->prepareEnd();
}

TEST(SurfaceEffectThread, TicksOnItsOwnThreadAndStopsWhenTakenOff)
{
    auto s = std::make_shared<TestSurface>(KyRect(0, 0, 10, 10));
    s->setAnimates(true);
    auto fx = std::make_shared<CountingEffect>(s);
    fx->setFps(100);
    s->addCoreElementOnLayer(fx, 3);
    // At 100 fps the effect's own thread should reach three questions well within the limit.
    ASSERT_TRUE(eventually([&] { return fx->asked >= 3; }));

    // Taking the effect off the surface stops it synchronously.
    s->removeCoreElement(fx);
    EXPECT_TRUE(fx->isStopped());
    const int asked = fx->asked;
    s->addCoreElementOnLayer(fx, 3); // added anew: the stopped thread does not come back
    EXPECT_TRUE(fx->isStopped());
    auto total = fx->total;
    std::weak_ptr<CountingEffect> gone = fx;
    s->prepareEnd();
    fx.reset(); // joins the thread
    EXPECT_TRUE(gone.expired());
    EXPECT_LE(total->load(), asked + 1) << "at most the tick under way when it was stopped";
}

TEST(SurfaceEffectThread, StoppingNeverWaitsForATickBlockedOnTheSurfaceLock)
{
    auto s = std::make_shared<TestSurface>(KyRect(0, 0, 10, 10));
    s->setAnimates(true);
    auto fx = std::make_shared<CountingEffect>(s);
    fx->setFps(100);
    std::atomic<bool> inTick{false};
    std::weak_ptr<CountingEffect> gone = fx;
    {
        // The main thread holds the surface lock. The effect's tick runs animate, sets inTick,
        // then blocks trying to take this lock to mark its layer dirty.
        std::lock_guard lock(s->surfaceLock());
        fx->onAnimate = [&] { inTick = true; };
        s->addCoreElementOnLayer(fx, 1);
        // The tick now waits for the lock this thread holds (to mark its layer dirty).
        ASSERT_TRUE(eventually([&] { return inTick.load(); }));
        // Removal must stop the effect without joining its thread. Joining here would wait on a
        // tick that waits on this lock.
        s->removeCoreElement(fx);
        fx.reset(); // the thread holds the last reference until its tick ends
    }
    // Once the lock is released, the blocked tick finishes and its thread drops the last
    // reference.
    EXPECT_TRUE(eventually([&] { return gone.expired(); }));
    s->prepareEnd();
}

TEST(SurfaceEffectDeath, CompletesOnceAndIsRemoved)
{
    auto s = std::make_shared<TestSurface>(KyRect(0, 0, 10, 10));
    auto fx = std::make_shared<CountingEffect>(s);
    auto other = std::make_shared<RectElement>(s, "o", Rect(), Color());
    s->addCoreElementOnLayer(other, 1);
    s->addCoreElementOnLayer(fx, 11);
    auto delegate = std::make_shared<CompletionDelegate>();
    fx->setDelegate(delegate);

    // A second request changes nothing: completed stays 1. The delegate is called here on the main
    // thread, while the removal from the surface is queued.
    fx->requestDeath();
    fx->requestDeath();
    EXPECT_EQ(delegate->completed, 1);
    EXPECT_TRUE(fx->isStopped());
    EXPECT_EQ(s->layerNumbers(), (std::vector<int>{1, 11})) << "the removal is queued, not done";
    drainMain();
    EXPECT_EQ(s->layerNumbers(), (std::vector<int>{1}));
    EXPECT_EQ(delegate->completed, 1);
    s->prepareEnd();
}

TEST(SurfaceEffectDeath, FromItsOwnThreadWaitsForTheMainThread)
{
    auto s = std::make_shared<TestSurface>(KyRect(0, 0, 10, 10));
    s->setAnimates(true);
    auto fx = std::make_shared<CountingEffect>(s);
    fx->setFps(100);
    auto delegate = std::make_shared<CompletionDelegate>();
    fx->setDelegate(delegate);
    CountingEffect *raw = fx.get();
    // A raw pointer is captured because a shared_ptr stored in the effect's own onAnimate would
    // keep the effect alive forever.
    fx->onAnimate = [raw] { raw->requestDeath(); };
    s->addCoreElementOnLayer(fx, 2);
    std::weak_ptr<CountingEffect> gone = fx;
    fx.reset();
    // The death is requested on the effect's thread. Both the removal and the delegate call need
    // the main queue, which eventually drains.
    ASSERT_TRUE(eventually([&] { return s->layerNumbers().empty(); }));
    EXPECT_EQ(delegate->completed, 1);
    EXPECT_TRUE(eventually([&] { return gone.expired(); }));
    s->prepareEnd();
}

TEST(SurfaceRefreshThread, ThrottledRequestsBecomeOneDisplayWhileActive)
{
    auto s = std::make_shared<TestSurface>(KyRect(0, 0, 10, 10));
    TestRefresh refresh(s.get());
    // While inactive, a tick drops the request instead of keeping it for later.
    refresh.setShouldRefresh();
    EXPECT_TRUE(refresh.tick());
    EXPECT_FALSE(s->needsDisplay()) << "inactive: the request is dropped";
    refresh.setActive(true);
    EXPECT_TRUE(refresh.tick());
    EXPECT_FALSE(s->needsDisplay()) << "not even after it becomes active";
    refresh.setShouldRefresh();
    EXPECT_TRUE(refresh.tick());
    EXPECT_TRUE(s->needsDisplay());
    // After stop, tick answers false, ending the loop.
    refresh.stop();
    EXPECT_FALSE(refresh.tick());
    drainMain();
}

TEST(SurfaceRefreshThread, ThrottledSurfaceRedrawsThroughItsRefreshThread)
{
    auto s = std::make_shared<TestSurface>(KyRect(0, 0, 10, 10));
    // With throttling on and animation running, the full redraw request reaches needsDisplay
    // through the refresh thread, not right away.
    s->setThrottle(true);
    s->setAnimates(true);
    s->setNeedsDisplayInternal();
    EXPECT_TRUE(eventually([&] { return s->needsDisplay(); }));
    s->setAnimates(false);
    EXPECT_FALSE(s->animates());
    drainMain();
}
