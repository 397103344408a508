/*
 * Timer methods reach the Core through a weak pointer and act on their Private state under its
 * mutex; once the Core is gone they do nothing or return what they last held. Changes that move or
 * invalidate a timer call the owner's queueChanged after unlocking.
 */
#include "platform/foundation/Timer.h"

#include "platform/foundation/SchedulerCore.h"

namespace vistrel {

Timer::Timer(std::unique_ptr<Private> p) : d(std::move(p)) {}

Timer::~Timer() = default;

Timer::TimePoint Timer::fireDate() const
{
    auto core = d->core.lock();
    if (!core)
        return d->fireDate;
    std::lock_guard lock(core->mutex);
    return d->fireDate;
}

void Timer::setFireDate(TimePoint date)
{
    auto core = d->core.lock();
    if (!core)
        return;
    // The queue holds the timer by shared pointer. self keeps it alive between the dequeue, which
    // may drop the last reference, and the enqueue; this needs the timer to be owned by a
    // shared_ptr, as scheduleTimer makes it.
    auto self = shared_from_this();
    Scheduler *owner;
    {
        std::lock_guard lock(core->mutex);
        // An invalidated timer, or one whose scheduler is gone, keeps its date.
        if (!d->valid || !core->owner)
            return;
        core->dequeueLocked(*this);
        core->enqueueLocked(self, date);
        owner = core->owner;
    }
    owner->queueChanged();
}

void Timer::setFireDateFromNow(Duration delay)
{
    auto core = d->core.lock();
    if (!core)
        return;
    Scheduler *owner;
    {
        std::lock_guard lock(core->mutex);
        owner = core->owner;
    }
    // setFireDate checks validity and the owner again under the lock.
    if (owner)
        setFireDate(owner->now() + delay);
}

Timer::Duration Timer::interval() const
{
    return d->interval;
}

bool Timer::repeats() const
{
    return d->repeats;
}

bool Timer::isValid() const
{
    auto core = d->core.lock();
    if (!core)
        return false;
    std::lock_guard lock(core->mutex);
    return d->valid;
}

void Timer::invalidate()
{
    auto core = d->core.lock();
    if (!core)
        return;
    auto self = shared_from_this();
    std::shared_ptr<Scheduler::Callback> released;
    Scheduler *owner;
    {
        std::lock_guard lock(core->mutex);
        if (!d->valid)
            return;
        released = core->invalidateLocked(*this);
        owner = core->owner;
    }
    // The callback, and whatever it captured, is destroyed here with no lock held.
    released.reset();
    if (owner)
        owner->queueChanged();
}

// Runs the callback at once without touching the queue: a repeating timer keeps its fire date, and
// a one-shot timer is invalidated after the callback returns.
void Timer::fire()
{
    auto core = d->core.lock();
    if (!core)
        return;
    auto self = shared_from_this();
    std::shared_ptr<Scheduler::Callback> callback;
    {
        std::lock_guard lock(core->mutex);
        if (!d->valid)
            return;
        callback = d->callback;
    }
    if (callback && *callback)
        (*callback)(*this);
    if (!d->repeats)
        invalidate();
}

} // namespace vistrel
