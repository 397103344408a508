#pragma once
// Internal to the scheduler and its timers (Scheduler.cpp, Timer.cpp): the shared timer queue and
// the per-timer state it guards. Not for use elsewhere.
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vistrel {

struct Timer::Private {
    std::weak_ptr<Scheduler::Core> core;
    Duration interval{0};
    bool repeats = false;

    // Guarded by the core's mutex.
    TimePoint fireDate{};
    std::uint64_t sequence = 0; // breaks ties between equal fire dates: first set, first fired
    bool valid = true;
    bool queued = false;
    // Held through a shared pointer so that a callback that invalidates its own timer keeps
    // running on the copy its caller holds.
    std::shared_ptr<Scheduler::Callback> callback;
};

struct Scheduler::Core {
    using Key = std::pair<TimePoint, std::uint64_t>;

    std::mutex mutex;
    Scheduler *owner = nullptr; // null once the scheduler is gone
    std::map<Key, std::shared_ptr<Timer>> queue;
    std::uint64_t nextSequence = 0;

    // The following expect the mutex to be held.
    void enqueueLocked(const std::shared_ptr<Timer> &timer, TimePoint date)
    {
        Timer::Private &t = *timer->d;
        t.fireDate = date;
        t.sequence = nextSequence++;
        t.queued = true;
        queue.emplace(Key{date, t.sequence}, timer);
    }
    void dequeueLocked(Timer &timer)
    {
        Timer::Private &t = *timer.d;
        if (t.queued) {
            queue.erase(Key{t.fireDate, t.sequence});
            t.queued = false;
        }
    }
    // Marks the timer invalid and hands back its callback, to be released once the mutex is free
    // (what the callback holds may use timers when it goes).
    std::shared_ptr<Scheduler::Callback> invalidateLocked(Timer &timer)
    {
        dequeueLocked(timer);
        timer.d->valid = false;
        return std::move(timer.d->callback);
    }
};

} // namespace vistrel
