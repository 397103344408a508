// Timers driven by the fake clock (deterministic), and a few runs on the real main loop.
#include "platform/foundation/FakeScheduler.h"
#include "platform/foundation/MainLoopScheduler.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Timer.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <thread>
#include <vector>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

std::int64_t ms(Scheduler::TimePoint t)
{
    return t.time_since_epoch().count();
}

// Records "name@time" for every firing, as one string for easy comparison.
struct Trace {
    explicit Trace(const FakeScheduler &c) : clock(c) {}
    const FakeScheduler &clock;
    std::string text;
    void add(const std::string &name)
    {
        if (!text.empty())
            text += ' ';
        text += name + "@" + std::to_string(ms(clock.now()));
    }
};

} // namespace

TEST(FakeScheduler, PushedBackOneShotFiresOnceAfterTheLastPush)
{
    // A pending reload that every event postpones by 5 s: events at 0, 3 and 6 s -> one reload at 11 s.
    FakeScheduler clock;
    Trace trace(clock);
    auto timer = clock.scheduleTimer(5s, false, [&] { trace.add("reload"); });
    clock.advance(3s);
    timer->setFireDateFromNow(5s);
    clock.advance(3s);
    timer->setFireDate(clock.now() + 5s);
    EXPECT_EQ(ms(timer->fireDate()), 11000);
    clock.advance(4999ms);
    EXPECT_EQ(trace.text, "");
    EXPECT_TRUE(timer->isValid());
    clock.advance(10s);
    EXPECT_EQ(trace.text, "reload@11000");
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(ms(clock.now()), 20999);
}

TEST(FakeScheduler, FiresInDateOrderIncludingTimersMadeByCallbacks)
{
    FakeScheduler clock;
    Trace trace(clock);
    clock.scheduleTimer(300ms, false, [&] { trace.add("c"); });
    clock.scheduleTimer(100ms, false, [&] {
        trace.add("a");
        // Made inside a callback, due within the same advance: fires in it, in date order.
        clock.scheduleTimer(150ms, false, [&] { trace.add("a+150"); });
        clock.scheduleTimer(0ms, false, [&] { trace.add("a+0"); });
    });
    clock.scheduleTimer(200ms, false, [&] { trace.add("b1"); });
    clock.scheduleTimer(200ms, false, [&] { trace.add("b2"); }); // same date: in the order set
    clock.advance(1s);
    EXPECT_EQ(trace.text, "a@100 a+0@100 b1@200 b2@200 a+150@250 c@300");
    EXPECT_EQ(ms(clock.now()), 1000);
}

TEST(FakeScheduler, RepeatingTimerKeepsItsPeriodAndSkipsMissedOnes)
{
    FakeScheduler clock;
    Trace trace(clock);
    auto timer = clock.scheduleTimer(1s, true, [&](Timer &t) {
        trace.add("tick");
        EXPECT_TRUE(t.repeats());
    });
    clock.advance(3500ms);
    EXPECT_EQ(trace.text, "tick@1000 tick@2000 tick@3000");
    EXPECT_EQ(ms(timer->fireDate()), 4000);

    // A fire date already long past fires once, now; the next firing is the next whole period after
    // that date that lies in the future (3500 -> periods from 500: 1500, 2500, 3500, 4500).
    trace.text.clear();
    timer->setFireDate(Scheduler::TimePoint(500ms));
    clock.runDue();
    EXPECT_EQ(trace.text, "tick@3500");
    EXPECT_EQ(ms(timer->fireDate()), 4500);
    EXPECT_TRUE(timer->isValid());
}

TEST(FakeScheduler, InvalidationFromInsideCallbacks)
{
    FakeScheduler clock;
    Trace trace(clock);
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;

    // A repeating timer that ends itself on its third tick; what its callback holds is released then.
    int ticks = 0;
    clock.scheduleTimer(100ms, true, [&, held = std::move(held)](Timer &t) {
        trace.add("r");
        if (++ticks == 3)
            t.invalidate();
    });
    // One timer invalidating another that is due at the same moment: the second never fires.
    std::shared_ptr<Timer> victim;
    clock.scheduleTimer(1s, false, [&] {
        trace.add("killer");
        victim->invalidate();
    });
    victim = clock.scheduleTimer(1s, false, [&] { trace.add("victim"); });

    clock.advance(2s);
    EXPECT_EQ(trace.text, "r@100 r@200 r@300 killer@1000");
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(victim->isValid());
    EXPECT_FALSE(clock.nextFireDate().has_value());

    // An invalid timer cannot be brought back.
    victim->setFireDate(clock.now());
    victim->fire();
    clock.advance(1s);
    EXPECT_EQ(trace.text, "r@100 r@200 r@300 killer@1000");
}

TEST(FakeScheduler, FireNowAndDroppedHandles)
{
    FakeScheduler clock;
    Trace trace(clock);

    // fire() on a pending one-shot (the "run the pending reload at once" case): it runs now and is
    // gone; its scheduled date no longer fires.
    auto oneShot = clock.scheduleTimer(5s, false, [&] { trace.add("reload"); });
    clock.advance(1s);
    oneShot->fire();
    EXPECT_FALSE(oneShot->isValid());

    // fire() on a repeating timer leaves its schedule alone.
    auto repeating = clock.scheduleTimer(2s, true, [&] { trace.add("tick"); });
    repeating->fire();
    EXPECT_TRUE(repeating->isValid());
    EXPECT_EQ(ms(repeating->fireDate()), 3000);

    // A one-shot whose handle is dropped still fires (a delayed call).
    clock.scheduleTimer(1500ms, false, [&] { trace.add("delayed"); });

    // A callback that drops the last handle to its own timer.
    std::shared_ptr<Timer> self;
    self = clock.scheduleTimer(500ms, false, [&] {
        trace.add("self");
        self.reset();
    });

    clock.advance(6s);
    EXPECT_EQ(trace.text, "reload@1000 tick@1000 self@1500 delayed@2500 tick@3000 tick@5000 tick@7000");
    EXPECT_EQ(self, nullptr);
}

TEST(FakeScheduler, CurrentSchedulerCanBeReplaced)
{
    Scheduler &real = Scheduler::current();
    {
        FakeScheduler clock;
        Scheduler::ScopedCurrent use(clock);
        EXPECT_EQ(&Scheduler::current(), &clock);
        clock.advance(42ms);
        EXPECT_EQ(ms(Scheduler::current().now()), 42);
    }
    EXPECT_EQ(&Scheduler::current(), &real);
}

TEST(FakeScheduler, TimersEndWithTheirScheduler)
{
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    std::shared_ptr<Timer> timer;
    {
        FakeScheduler clock;
        timer = clock.scheduleTimer(1s, true, [held = std::move(held)] {});
    }
    EXPECT_FALSE(timer->isValid());
    EXPECT_TRUE(watch.expired());
    timer->setFireDateFromNow(1s); // harmless
    timer->fire();
}

// The real scheduler: timers fire from the Qt main loop, on the main thread, never before their date.
TEST(MainLoopScheduler, PushedBackTimerFiresOnTheMainLoopAfterItsNewDate)
{
    MainLoopScheduler scheduler;
    bool fired = false;
    bool onMain = false;
    Scheduler::TimePoint firedAt{};
    auto timer = scheduler.scheduleTimer(20ms, false, [&] {
        fired = true;
        onMain = isMainThread();
        firedAt = scheduler.now();
    });
    timer->setFireDateFromNow(80ms);
    const auto wanted = timer->fireDate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 10000));
    EXPECT_TRUE(onMain);
    EXPECT_GE(firedAt, wanted);
    EXPECT_FALSE(timer->isValid());
}

TEST(MainLoopScheduler, TimersScheduledFromAWorkerFireOnTheMainThread)
{
    MainLoopScheduler scheduler;
    std::atomic<int> ticks{0};
    std::atomic<bool> allOnMain{true};
    std::shared_ptr<Timer> repeating;
    std::thread worker([&] {
        repeating = scheduler.scheduleTimer(5ms, true, [&](Timer &t) {
            if (!isMainThread())
                allOnMain = false;
            if (++ticks == 3)
                t.invalidate();
        });
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.load() == 3; }, 10000));
    EXPECT_TRUE(allOnMain);
    EXPECT_FALSE(repeating->isValid());
    QTest::qWait(30);
    EXPECT_EQ(ticks.load(), 3);
}
