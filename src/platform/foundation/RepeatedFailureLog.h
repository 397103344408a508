#pragma once
// When to log a write that fails again and again (a disk that stays full, tried every few
// seconds): the first failure, a change of its reason at once, and while the same reason goes on
// one line a minute at most, which counts the failures left out since the last line. Clock: the
// current Scheduler.
//
// Thread safety: every method may be called from any thread.
#include "platform/foundation/Scheduler.h"

#include <cstddef>
#include <mutex>
#include <string>

namespace vistrel {

class RepeatedFailureLog {
public:
    struct Line {
        bool log = false;            // log this failure
        std::size_t leftOut = 0;     // failures not logged since the last line (when logged)
    };
    // Notes a failure for `reason`: whether to log it.
    Line failed(const std::string &reason);
    // Notes a success: true when a failure was logged since the last success (the caller then says
    // that the writes go through again). The next failure is logged as a first one.
    bool succeeded();

private:
    std::mutex mutex_;
    bool failing_ = false;
    std::string reason_;
    Scheduler::TimePoint loggedAt_{};
    std::size_t leftOut_ = 0;
};

} // namespace vistrel
