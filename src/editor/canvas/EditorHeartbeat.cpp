#include "editor/canvas/EditorHeartbeat.h"

#include "platform/foundation/Timer.h"

namespace vistrel {

EditorHeartbeat::EditorHeartbeat(std::function<void()> beat) : beat_(std::move(beat)) {}

EditorHeartbeat::~EditorHeartbeat() { stop(); }

void EditorHeartbeat::start()
{
    if (timer_ || stopped_)
        return;
    // A repeating timer every 5 s whose first firing is moved to 9 s from now.
    timer_ = Scheduler::current().scheduleTimer(kInterval, true, [this] {
        if (!stopped_ && beat_)
            beat_();
    });
    timer_->setFireDateFromNow(kFirstBeat);
}

void EditorHeartbeat::stop()
{
    stopped_ = true;
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

bool EditorHeartbeat::isRunning() const { return timer_ && timer_->isValid(); }

} // namespace vistrel
