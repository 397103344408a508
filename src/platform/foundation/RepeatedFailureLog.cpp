/*
 * Decides, under one mutex, whether each failure is logged. It keeps the reason and time of the
 * last line and a count of the failures skipped since then.
 */
#include "platform/foundation/RepeatedFailureLog.h"

#include <chrono>

namespace vistrel {

namespace {
constexpr auto kInterval = std::chrono::minutes(1);
}

RepeatedFailureLog::Line RepeatedFailureLog::failed(const std::string &reason)
{
    const Scheduler::TimePoint now = Scheduler::current().now();
    std::lock_guard lock(mutex_);
    Line line;
    if (!failing_ || reason != reason_ || now - loggedAt_ >= kInterval) {
        line.log = true;
        // The count is reported only when the same reason goes on. With a failure every 5 s, the
        // line at 60 s reports 11 left out.
        line.leftOut = failing_ && reason == reason_ ? leftOut_ : 0;
        failing_ = true;
        reason_ = reason;
        loggedAt_ = now;
        leftOut_ = 0;
    } else {
        ++leftOut_;
    }
    return line;
}

bool RepeatedFailureLog::succeeded()
{
    std::lock_guard lock(mutex_);
    const bool was = failing_;
    failing_ = false;
    leftOut_ = 0;
    return was;
}

} // namespace vistrel
