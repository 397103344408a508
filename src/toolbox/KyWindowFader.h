#pragma once
// The fades of a KyWindow, apart from the window: fade in, fade out and splash (fade in, hold,
// fade out), each stepping the target's alpha every 1/30 s from a timer of the current
// Scheduler on the main thread, each alpha computed from the time elapsed since the fade began
// (a late step never lengthens a fade). Tests drive it with a FakeScheduler and a fake target.
//
// Completions are queued for the main thread (never run inside the call that asked for the fade)
// after the last alpha change, and every completion runs exactly once:
//   - a fade in or fade out asked for while another one runs replaces it: the running one stops
//     where it is and its completion is queued at once; the new one starts from its own first
//     state (fade in: hidden, alpha 0.05, shown; fade out: alpha 1, shown);
//   - a splash runs alongside anything (its alpha and the fade's both write; the last one wins);
//   - when the fader goes, the completions of its unfinished fades are queued.
// isFading() is true from an accepted fade in or out until its final alpha (and, fading out, the
// hiding) is set, before its completion is queued, so a completion may start the next fade.
//
// Threads: main thread only (the scheduler's thread).
#include "platform/foundation/Scheduler.h"

#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace vistrel {

class Timer;

// What a fader changes: the window's alpha and visibility.
class KyFadeTarget {
public:
    virtual ~KyFadeTarget() = default;
    virtual void setFadeAlpha(double alpha) = 0;
    virtual void showForFade() = 0;
    virtual void hideForFade() = 0;
};

class KyWindowFader {
public:
    using Completion = std::function<void()>;
    // Seconds between two alpha steps.
    static constexpr double StepInterval = 0.03333335;

    // `target` must outlive the fader.
    explicit KyWindowFader(KyFadeTarget &target);
    ~KyWindowFader();
    KyWindowFader(const KyWindowFader &) = delete;
    KyWindowFader &operator=(const KyWindowFader &) = delete;

    // From alpha 0.05 (shown at once) to 1 over `duration` seconds (0: at the first step).
    void fadeIn(float duration, Completion completion = {});
    // From alpha 1 to 0 over `duration`, then hidden with alpha 1 again.
    void fadeOut(float duration, Completion completion = {});
    // Fade in over 0.25 s, stay `hold` seconds, fade out over 0.5 s, hidden with alpha 1.
    void splash(float hold, Completion completion = {});
    bool isFading() const { return fade_.has_value(); }

private:
    enum class Kind { In, Out };
    struct Fade {
        Kind kind;
        float duration;
        Scheduler::TimePoint start;
        std::shared_ptr<Timer> timer;
        Completion completion;
    };
    struct Splash {
        int phase = 0; // 0 fading in, 1 holding, 2 fading out
        float hold;
        Scheduler::TimePoint start;
        std::shared_ptr<Timer> timer;
        Completion completion;
    };

    void begin(Kind kind, float duration, Completion completion);
    void step();
    void stepSplash(std::list<Splash>::iterator it);
    static void queue(Completion completion);
    static float secondsSince(Scheduler::TimePoint start);

    KyFadeTarget &target_;
    std::optional<Fade> fade_;
    std::list<Splash> splashes_;
};

} // namespace vistrel
