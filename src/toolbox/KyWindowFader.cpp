/*
 * Steps a target's fades from timers of the current Scheduler. begin() and splash() set the first
 * alpha and visibility, then schedule a repeating timer whose callback (step or stepSplash)
 * computes alpha from the time elapsed since the start. On finishing, the callback invalidates its
 * timer, drops its record and queues the completion. fade_ holds one fade in or out; splashes sit
 * in a list, each timer capturing its own element. The destructor stops every running timer and
 * queues the completions still pending.
 */
#include "toolbox/KyWindowFader.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/Timer.h"

#include <chrono>

namespace vistrel {

namespace {

// Converts StepInterval seconds into the scheduler's duration unit through duration_cast.
Scheduler::Duration stepDuration()
{
    return std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(KyWindowFader::StepInterval));
}

} // namespace

KyWindowFader::KyWindowFader(KyFadeTarget &target) : target_(target) {}

KyWindowFader::~KyWindowFader()
{
    if (fade_) {
        fade_->timer->invalidate();
        queue(std::move(fade_->completion));
    }
    for (Splash &s : splashes_) {
        s.timer->invalidate();
        queue(std::move(s.completion));
    }
}

void KyWindowFader::queue(Completion completion)
{
    // Empty completions are dropped; the others are handed to runOnMain, never called here, so
    // they do not run inside the call that ended the fade.
    if (completion)
        runOnMain(std::move(completion), false);
}

float KyWindowFader::secondsSince(Scheduler::TimePoint start)
{
    return std::chrono::duration<float>(Scheduler::current().now() - start).count();
}

void KyWindowFader::fadeIn(float duration, Completion completion)
{
    begin(Kind::In, duration, std::move(completion));
}

void KyWindowFader::fadeOut(float duration, Completion completion)
{
    begin(Kind::Out, duration, std::move(completion));
}

void KyWindowFader::begin(Kind kind, float duration, Completion completion)
{
    if (fade_) {
        // Replaced: it stops where it is; its caller still hears that it is over.
        fade_->timer->invalidate();
        Completion replaced = std::move(fade_->completion);
        fade_.reset();
        queue(std::move(replaced));
    }
    if (kind == Kind::In) {
        // Hiding first makes a fade in start from hidden at 0.05 even when the window is already
        // showing.
        target_.hideForFade();
        target_.setFadeAlpha(0.05);
        target_.showForFade();
    } else {
        target_.setFadeAlpha(1.0);
        target_.showForFade();
    }
    Scheduler &scheduler = Scheduler::current();
    fade_ = Fade{kind, duration, scheduler.now(), nullptr, std::move(completion)};
    fade_->timer = scheduler.scheduleTimer(stepDuration(), true, [this] { step(); });
}

void KyWindowFader::step()
{
    if (!fade_)
        return;
    const float elapsed = secondsSince(fade_->start);
    // A zero or negative duration gives progress 1, ending the fade at its first step. Example:
    // duration 0.5 s and 0.2 s elapsed give alpha 0.4 fading in, 0.6 fading out.
    const float progress = fade_->duration > 0 ? elapsed / fade_->duration : 1.0f;
    if (fade_->kind == Kind::In) {
        if (progress < 1) {
            target_.setFadeAlpha(progress);
            return;
        }
        target_.setFadeAlpha(1.0);
    } else {
        const float a = 1.0f - progress;
        if (a > 0) {
            target_.setFadeAlpha(a);
            return;
        }
        target_.hideForFade();
        target_.setFadeAlpha(1.0);
    }
    fade_->timer->invalidate();
    Completion done = std::move(fade_->completion);
    fade_.reset(); // no longer fading before the completion is handed on
    queue(std::move(done));
}

void KyWindowFader::splash(float hold, Completion completion)
{
    target_.setFadeAlpha(0.05);
    target_.showForFade();
    Scheduler &scheduler = Scheduler::current();
    splashes_.push_back(Splash{0, hold, scheduler.now(), nullptr, std::move(completion)});
    // A std::list iterator stays valid while other splashes are erased, so each timer lambda can
    // keep its own.
    auto it = std::prev(splashes_.end());
    it->timer = scheduler.scheduleTimer(stepDuration(), true, [this, it] { stepSplash(it); });
}

void KyWindowFader::stepSplash(std::list<Splash>::iterator it)
{
    Splash &s = *it;
    Scheduler &scheduler = Scheduler::current();
    if (s.phase == 0) {
        // Example: 0.1 s after the start gives alpha 0.4.
        const float a = secondsSince(s.start) / 0.25f;
        if (a < 1) {
            target_.setFadeAlpha(a);
            return;
        }
        target_.setFadeAlpha(1.0);
        s.phase = 1;
        // The repeating step timer gives way to a one-shot timer for the hold; a negative hold
        // counts as zero.
        s.timer->invalidate();
        const auto hold = std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(std::max(0.0f, s.hold)));
        s.timer = scheduler.scheduleTimer(hold, false, [this, it] { stepSplash(it); });
        return;
    }
    if (s.phase == 1) {
        s.phase = 2;
        // The clock restarts so the 0.5 s fade out is measured from the end of the hold.
        s.start = scheduler.now();
        s.timer = scheduler.scheduleTimer(stepDuration(), true, [this, it] { stepSplash(it); });
        return;
    }
    const float a = 1.0f - secondsSince(s.start) / 0.5f;
    if (a > 0) {
        target_.setFadeAlpha(a);
        return;
    }
    target_.hideForFade();
    target_.setFadeAlpha(1.0);
    s.timer->invalidate();
    Completion done = std::move(s.completion);
    // The completion is moved out before the element is erased, and queued only after.
    splashes_.erase(it);
    queue(std::move(done));
}

} // namespace vistrel
