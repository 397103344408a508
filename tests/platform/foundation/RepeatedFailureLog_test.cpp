// A write that fails every few seconds is logged at its first failure, at once when the reason
// changes, a minute at most apart while it stays, and anew after a success.
#include "platform/foundation/FakeScheduler.h"
#include "platform/foundation/RepeatedFailureLog.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace std::chrono_literals;

TEST(RepeatedFailureLog, LogsTheFirstFailureAChangeOfReasonAndAMinuteApartMeanwhile)
{
    FakeScheduler clock;
    Scheduler::ScopedCurrent use(clock);
    RepeatedFailureLog log;
    const struct {
        Scheduler::Duration after; // since the step before
        const char *reason;        // null: a success
        bool logged;
        std::size_t leftOut;
    } steps[] = {
        {0s, "full", true, 0},       // the first failure
        {0s, "full", false, 0},      // the other files of the same try
        {10s, "full", false, 0},     // tries while it stays full
        {40s, "full", false, 0},
        {10s, "full", true, 3},      // a minute after the first line
        {10s, "read-only", true, 0}, // another reason, at once
        {10s, "read-only", false, 0},
        {0s, nullptr, true, 0},      // saved after all: the caller says so
        {0s, nullptr, false, 0},     // and says it once
        {1s, "full", true, 0},       // a new failure is a first one again
    };
    int i = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(i++);
        clock.advance(s.after);
        if (!s.reason) {
            EXPECT_EQ(log.succeeded(), s.logged);
            continue;
        }
        const RepeatedFailureLog::Line line = log.failed(s.reason);
        EXPECT_EQ(line.log, s.logged);
        EXPECT_EQ(line.leftOut, s.leftOut);
    }
}
