#pragma once
// EditorHeartbeat: while the editor runs it tells the desktop application that it is alive, the
// first time 9 s after start, then every 5 s, until it is stopped at quit (an editor that quits
// within 9 s sends none). The beats come from a repeating timer of the current Scheduler on the
// main loop, so a test drives them with a fake clock, and a stopped heartbeat never beats again.
//
// Threads: main thread (the scheduler's thread).
#include "platform/foundation/Scheduler.h"

#include <functional>
#include <memory>

namespace vistrel {

class Timer;

class EditorHeartbeat {
public:
    static constexpr Scheduler::Duration kFirstBeat = std::chrono::seconds(9);
    static constexpr Scheduler::Duration kInterval = std::chrono::seconds(5);

    explicit EditorHeartbeat(std::function<void()> beat);
    ~EditorHeartbeat();
    EditorHeartbeat(const EditorHeartbeat &) = delete;
    EditorHeartbeat &operator=(const EditorHeartbeat &) = delete;

    // Starts the beats on the current scheduler; nothing when running already or once stopped.
    void start();
    // Ends the beats for good.
    void stop();
    bool isRunning() const;

private:
    std::function<void()> beat_;
    std::shared_ptr<Timer> timer_;
    bool stopped_ = false;
};

} // namespace vistrel
