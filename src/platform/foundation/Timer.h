#pragma once
// A timer of a Scheduler: one-shot or repeating, with a fire date that can be moved (a pending
// reload that every new event pushes back) and an explicit end (invalidate). Made only by
// Scheduler::scheduleTimer.
//
// Thread safety: every member may be called from any thread; the callback runs on the scheduler's
// thread (see Scheduler.h).
#include "platform/foundation/Scheduler.h"

#include <memory>

namespace vistrel {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Duration = Scheduler::Duration;
    using TimePoint = Scheduler::TimePoint;

    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // The date of the next firing (meaningless once invalid).
    TimePoint fireDate() const;
    // Moves the next firing to `date` (a date in the past fires on the scheduler's next pass). A
    // repeating timer continues every interval from there. Does nothing once the timer is invalid.
    void setFireDate(TimePoint date);
    // setFireDate(scheduler's now + delay).
    void setFireDateFromNow(Duration delay);

    Duration interval() const;
    bool repeats() const;
    bool isValid() const;

    // Takes the timer off its scheduler for good and releases the callback (and what it holds).
    // Safe from inside the timer's own callback.
    void invalidate();

    // Runs the callback now, on the calling thread. A one-shot timer is then invalidated; a
    // repeating one keeps its schedule. Does nothing once the timer is invalid.
    void fire();

private:
    friend class Scheduler;
    struct Private;
    explicit Timer(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace vistrel
