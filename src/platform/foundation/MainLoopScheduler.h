#pragma once
// The scheduler of the running programs: timers fire on the Qt main loop (a QTimer on the
// application's thread, armed for the earliest fire date) and "now" is the steady clock, counted
// from the first time any main-loop scheduler was asked.
//
// Timers fire while the main loop runs (QCoreApplication::exec, a nested event loop or
// processEvents). Timers may be scheduled and moved from any thread; changes made off the main
// thread reach the QTimer through a queued call. Without a QCoreApplication nothing fires until
// the queue next changes while one exists.
#include "platform/foundation/Scheduler.h"

#include <memory>

namespace vistrel {

class MainLoopScheduler : public Scheduler {
public:
    MainLoopScheduler();
    ~MainLoopScheduler() override;

    TimePoint now() const override;

protected:
    void queueChanged() override;

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace vistrel
