#pragma once
// Timers on the main loop, behind one small interface so that tests can drive time themselves.
//
// A scheduler keeps a queue of timers ordered by fire date (timers due at the same moment fire in
// the order their dates were set). Two implementations exist: MainLoopScheduler, which fires timers
// from a QTimer on the Qt main loop with the steady clock as "now", and FakeScheduler, whose clock
// only moves when a test calls advance().
//
// Code asks Scheduler::current() for the scheduler (the main-loop one unless a test has put another
// in its place) and for its notion of now:
//
//     auto t = Scheduler::current().scheduleTimer(5s, false, [this] { reload(); });
//     t->setFireDate(Scheduler::current().now() + 5s);   // a further event postpones the reload
//
// Thread safety: every member may be called from any thread. Timer callbacks run on the thread
// that drives the scheduler (the main thread for the main-loop scheduler, the thread that calls
// advance() for the fake one), never with a scheduler lock held, so a callback may create, move
// and invalidate timers freely.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vistrel {

class Timer;

// The scheduler's time line: milliseconds since an epoch of the scheduler's choosing (process start
// for the main-loop scheduler, zero for the fake one). Only differences and comparisons between
// time points of the same scheduler mean anything.
struct SchedulerClock {
    using rep = std::int64_t;
    using period = std::milli;
    using duration = std::chrono::milliseconds;
    using time_point = std::chrono::time_point<SchedulerClock>;
    static constexpr bool is_steady = true;
};

class Scheduler {
public:
    using Duration = SchedulerClock::duration;
    using TimePoint = SchedulerClock::time_point;
    using Callback = std::function<void(Timer &)>;

    Scheduler();
    virtual ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    virtual TimePoint now() const = 0;

    // Schedules a timer whose first fire date is now + interval. A repeating timer then fires every
    // interval (at least 1 ms) after its previous fire date, skipping the periods it was too late
    // for; a one-shot timer is invalidated after its callback returns. The scheduler keeps a valid
    // timer alive, so the handle may be dropped (a one-shot timer whose handle is dropped is a
    // delayed call). The callback receives the timer that fired.
    std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Callback callback);
    std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, std::function<void()> callback);

    // The process-wide scheduler: the one last set, else the main-loop scheduler.
    static Scheduler &current();
    // Makes `scheduler` current (nullptr goes back to the main-loop scheduler) and returns the one
    // that was current before. The caller keeps `scheduler` alive while it is current.
    static Scheduler *setCurrent(Scheduler *scheduler);

    // Makes a scheduler current for its lifetime and restores the previous one afterwards.
    class ScopedCurrent {
    public:
        explicit ScopedCurrent(Scheduler &scheduler);
        ~ScopedCurrent();
        ScopedCurrent(const ScopedCurrent &) = delete;
        ScopedCurrent &operator=(const ScopedCurrent &) = delete;

    private:
        Scheduler *previous_;
    };

    struct Core; // the timer queue, shared with the timers (defined in Scheduler.cpp)

protected:
    // Called, with no lock held, whenever the queue changed (a timer was added, moved or
    // invalidated); the main-loop scheduler re-arms its QTimer for the earliest fire date.
    virtual void queueChanged() {}

    // The earliest fire date in the queue, if any timer is scheduled.
    std::optional<TimePoint> nextFireDate() const;
    // Fires the earliest timer when its fire date is not later than `until`; false when none is
    // due. A repeating timer is given its next fire date before its callback runs.
    bool fireNext(TimePoint until);

private:
    friend class Timer;
    std::shared_ptr<Core> core_;
};

} // namespace vistrel
