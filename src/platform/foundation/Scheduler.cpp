/*
 * Keeps each scheduler's timer queue in a Core shared with its timers, fires due timers in date
 * order, and chooses the process-wide scheduler. A timer holds the Core only weakly. The Core's
 * owner pointer lets timers call back into queueChanged, and it is cleared when the scheduler
 * goes, after which timer operations find no owner or no Core. Callbacks are copied under the
 * mutex and run without it, and callbacks released by invalidation are destroyed after the lock is
 * dropped.
 */
#include "platform/foundation/Scheduler.h"

#include "platform/foundation/MainLoopScheduler.h"
#include "platform/foundation/SchedulerCore.h"
#include "platform/foundation/Timer.h"

#include <atomic>
#include <vector>

namespace vistrel {

namespace {

// Null means there is no override, and current() then gives the main-loop scheduler.
std::atomic<Scheduler *> currentOverride{nullptr};

Scheduler &mainLoopScheduler()
{
    // Never destroyed: timers may be touched by other static objects' destructors at exit.
    static Scheduler *scheduler = new MainLoopScheduler;
    return *scheduler;
}

} // namespace

Scheduler::Scheduler() : core_(std::make_shared<Core>())
{
    core_->owner = this;
}

Scheduler::~Scheduler()
{
    // Whatever is still scheduled can never fire now: invalidate it, as a run loop that goes away
    // takes its timers with it.
    std::vector<std::shared_ptr<Callback>> released;
    std::vector<std::shared_ptr<Timer>> timers;
    {
        std::lock_guard lock(core_->mutex);
        // Cleared first, so that timers held elsewhere no longer call into this scheduler.
        core_->owner = nullptr;
        for (auto &[key, timer] : core_->queue) {
            timers.push_back(timer);
            timer->d->queued = false;
            timer->d->valid = false;
            released.push_back(std::move(timer->d->callback));
        }
        core_->queue.clear();
    }
}

std::shared_ptr<Timer> Scheduler::scheduleTimer(Duration interval, bool repeats, Callback callback)
{
    if (interval < Duration::zero())
        interval = Duration::zero();
    // A repeating timer with a zero interval would divide by zero in fireNext's skip computation,
    // so it gets at least 1 ms.
    if (repeats && interval < Duration(1))
        interval = Duration(1);
    auto p = std::make_unique<Timer::Private>();
    p->core = core_;
    p->interval = interval;
    p->repeats = repeats;
    p->callback = std::make_shared<Callback>(std::move(callback));
    std::shared_ptr<Timer> timer(new Timer(std::move(p)));
    const TimePoint date = now() + interval;
    {
        std::lock_guard lock(core_->mutex);
        core_->enqueueLocked(timer, date);
    }
    // Runs after the lock is released, so an implementation may read the queue through
    // nextFireDate, which takes the same mutex.
    queueChanged();
    return timer;
}

std::shared_ptr<Timer> Scheduler::scheduleTimer(Duration interval, bool repeats, std::function<void()> callback)
{
    // An empty function becomes a callback that does nothing.
    return scheduleTimer(interval, repeats, Callback([callback = std::move(callback)](Timer &) {
                             if (callback)
                                 callback();
                         }));
}

std::optional<Scheduler::TimePoint> Scheduler::nextFireDate() const
{
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty())
        return std::nullopt;
    // The map is ordered by (fire date, sequence), so its first entry is the earliest, and among
    // equal dates the one set first.
    return core_->queue.begin()->first.first;
}

bool Scheduler::fireNext(TimePoint until)
{
    std::shared_ptr<Timer> timer;
    std::shared_ptr<Callback> callback;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->queue.empty() || core_->queue.begin()->first.first > until)
            return false;
        timer = core_->queue.begin()->second;
        core_->queue.erase(core_->queue.begin());
        Timer::Private &t = *timer->d;
        t.queued = false;
        // The timer is requeued before its callback runs, so a setFireDate or invalidate from the
        // callback acts on the new entry.
        if (t.repeats) {
            // The next period after the one that is due now; periods already missed are skipped.
            TimePoint next = t.fireDate + t.interval;
            const TimePoint current = now();
            if (next <= current)
                next = t.fireDate + t.interval * ((current - t.fireDate) / t.interval + 1);
            core_->enqueueLocked(timer, next);
        }
        callback = t.callback;
    }
    if (callback && *callback)
        (*callback)(*timer);
    // Invalidation takes the lock again, so it is done outside the block above.
    if (!timer->repeats())
        timer->invalidate();
    return true;
}

Scheduler &Scheduler::current()
{
    if (Scheduler *s = currentOverride.load())
        return *s;
    return mainLoopScheduler();
}

Scheduler *Scheduler::setCurrent(Scheduler *scheduler)
{
    Scheduler *previous = currentOverride.exchange(scheduler);
    // With no override, the previous scheduler was the main-loop one, and that is returned instead
    // of null.
    return previous ? previous : &mainLoopScheduler();
}

Scheduler::ScopedCurrent::ScopedCurrent(Scheduler &scheduler) : previous_(currentOverride.exchange(&scheduler)) {}

Scheduler::ScopedCurrent::~ScopedCurrent()
{
    // previous_ may be null, which restores the main-loop scheduler.
    currentOverride.store(previous_);
}

} // namespace vistrel
