#pragma once
// A scheduler for tests: its clock starts at zero and moves only when the test says so.
//
//     FakeScheduler clock;
//     Scheduler::ScopedCurrent use(clock);
//     ... code under test schedules timers through Scheduler::current() ...
//     clock.advance(5s);   // fires everything due within the next 5 s, in fire-date order
//
// advance() steps the clock to each due timer's fire date in turn and fires it there, so a callback
// sees now() equal to its fire date, and timers that callbacks create or move within the advanced
// span fire in the same call. Callbacks run on the thread that calls advance().
#include "platform/foundation/Scheduler.h"

#include <atomic>

namespace vistrel {

class FakeScheduler : public Scheduler {
public:
    FakeScheduler() = default;

    TimePoint now() const override { return TimePoint(Duration(nowMs_.load())); }

    // Moves the clock forward by `by` (a negative span counts as zero), firing due timers on the way.
    void advance(Duration by);
    // Fires the timers due at the current time without moving the clock.
    void runDue() { advance(Duration::zero()); }
    // The fire date of the next scheduled timer, if any.
    std::optional<TimePoint> nextFireDate() const { return Scheduler::nextFireDate(); }

private:
    std::atomic<std::int64_t> nowMs_{0};
};

} // namespace vistrel
