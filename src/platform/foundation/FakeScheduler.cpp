#include "platform/foundation/FakeScheduler.h"

#include <algorithm>

namespace vistrel {

void FakeScheduler::advance(Duration by)
{
    const TimePoint target = now() + std::max(by, Duration::zero());
    for (;;) {
        const auto next = Scheduler::nextFireDate();
        if (!next || *next > target)
            break;
        // A fire date already in the past fires at the current time; the clock never goes back.
        if (*next > now())
            nowMs_ = next->time_since_epoch().count();
        fireNext(now());
    }
    nowMs_ = target.time_since_epoch().count();
}

} // namespace vistrel
