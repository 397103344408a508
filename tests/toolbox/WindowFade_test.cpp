// Window fades on the fake clock: the alpha steps, the final states, and the rule that a fade
// asked for during another replaces it while every completion still runs exactly once.
#include "platform/foundation/FakeScheduler.h"
#include "support/SurfaceTestElements.h"
#include "toolbox/KyWindowFader.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vistrel;
using namespace vistrel::test;
using namespace std::chrono_literals;

namespace {

// A fade target that records the last alpha, how many alpha steps arrived, and the order of shows
// and hides.
struct FakeWindow : KyFadeTarget {
    void setFadeAlpha(double a) override
    {
        alpha = a;
        ++steps;
    }
    void showForFade() override
    {
        visible = true;
        log += "show ";
    }
    void hideForFade() override
    {
        visible = false;
        log += "hide ";
    }
    double alpha = 1;
    bool visible = false;
    int steps = 0;
    std::string log;
};

class WindowFade : public ::testing::Test {
protected:
    FakeScheduler clock;
    Scheduler::ScopedCurrent use{clock};
    FakeWindow window;
    // Declared after the clock and its ScopedCurrent, so the fake scheduler is current when the
    // fader is built. Members go in reverse order, so the fader goes before the window it refers
    // to.
    std::unique_ptr<KyWindowFader> fader = std::make_unique<KyWindowFader>(window);
    std::string done; // completions in the order they ran

    // Makes a completion that appends its name, so done shows the order completions ran in.
    KyWindowFader::Completion note(const std::string &name)
    {
        return [this, name] { done += name + " "; };
    }
};

} // namespace

TEST_F(WindowFade, FadeInStartsVisibleAtFivePercentAndCompletesOnTheMainLoop)
{
    fader->fadeIn(1.0f, note("in"));
    // A fade in first hides, then shows, and sets 5 percent alpha before any step.
    EXPECT_EQ(window.log, "hide show ");
    EXPECT_DOUBLE_EQ(window.alpha, 0.05);
    EXPECT_TRUE(fader->isFading());

    clock.advance(500ms);
    // Half-way through a 1 s fade the alpha is near 0.5; the tolerance allows for the step size.
    EXPECT_NEAR(window.alpha, 0.5, 0.034);
    clock.advance(600ms);
    EXPECT_DOUBLE_EQ(window.alpha, 1.0);
    EXPECT_FALSE(fader->isFading());
    EXPECT_EQ(done, "") << "queued, not run inside the step";
    drainMain();
    EXPECT_EQ(done, "in ");
    // Once the fade has ended no further steps arrive, however far the clock moves.
    const int steps = window.steps;
    clock.advance(1s);
    EXPECT_EQ(window.steps, steps) << "the timer is gone";
}

TEST_F(WindowFade, FadeOutEndsHiddenWithFullAlphaBeforeItsCompletion)
{
    window.visible = true;
    fader->fadeOut(0.5f, [this] {
        EXPECT_FALSE(window.visible);
        done += "out ";
    });
    clock.advance(250ms);
    // 250 ms into a 0.5 s fade out the alpha is near one half.
    EXPECT_NEAR(window.alpha, 0.5, 0.07);
    clock.advance(300ms);
    EXPECT_FALSE(window.visible);
    // The window is hidden, then its alpha set back to 1, before the completion runs; the
    // completion checks visible itself.
    EXPECT_DOUBLE_EQ(window.alpha, 1.0);
    drainMain();
    EXPECT_EQ(done, "out ");
}

TEST_F(WindowFade, ANewFadeReplacesTheRunningOneAndNoCompletionIsLost)
{
    fader->fadeIn(1.0f, note("in"));
    clock.advance(300ms);
    fader->fadeOut(0.5f, note("out"));
    EXPECT_TRUE(fader->isFading());
    // Replacing the fade in sets the fade out's starting alpha of 1 at once.
    EXPECT_DOUBLE_EQ(window.alpha, 1.0) << "the fade out starts from its own first state";
    drainMain();
    EXPECT_EQ(done, "in ") << "the replaced fade's caller hears at once";
    clock.advance(600ms);
    EXPECT_FALSE(window.visible);
    drainMain();
    EXPECT_EQ(done, "in out ");

    // Three in a row: each completion exactly once.
    fader->fadeIn(1.0f, note("a"));
    // Each new fade replaces the one before it, yet a, b and c all complete, in the order they
    // were asked for.
    fader->fadeIn(1.0f, note("b"));
    fader->fadeOut(1.0f, note("c"));
    clock.advance(2s);
    drainMain();
    EXPECT_EQ(done, "in out a b c ");
}

TEST_F(WindowFade, ACompletionMayStartTheNextFade)
{
    window.visible = true;
    fader->fadeOut(0.5f, [this] {
        done += "out ";
        // Starting a fade from inside a completion works: after the next drainMain the new fade in
        // is running and the window is visible.
        fader->fadeIn(0.5f, note("in"));
    });
    clock.advance(600ms);
    drainMain();
    EXPECT_TRUE(fader->isFading());
    EXPECT_TRUE(window.visible);
    clock.advance(600ms);
    drainMain();
    EXPECT_EQ(done, "out in ");
    EXPECT_DOUBLE_EQ(window.alpha, 1.0);
}

TEST_F(WindowFade, ZeroDurationEndsAtTheFirstStepAndNoCompletionIsFine)
{
    // A zero duration ends at the first step, reached by 34 ms. Passing no completion is allowed.
    fader->fadeIn(0.0f);
    EXPECT_TRUE(fader->isFading());
    clock.advance(34ms);
    EXPECT_FALSE(fader->isFading());
    EXPECT_DOUBLE_EQ(window.alpha, 1.0);
    drainMain();
}

TEST_F(WindowFade, SplashRunsAlongsideFadesAndEndsHidden)
{
    fader->fadeIn(0.1f, note("in"));
    // The splash does not touch isFading; the fade in still answers it.
    fader->splash(2.0f, note("splash"));
    EXPECT_TRUE(fader->isFading()) << "the splash neither reads nor changes isFading";
    clock.advance(300ms);
    EXPECT_DOUBLE_EQ(window.alpha, 1.0);
    clock.advance(2400ms); // 2.7 s: fading out
    EXPECT_TRUE(window.visible);
    clock.advance(100ms); // 2.8 s: 0.25 + 2 + 0.5 are over
    EXPECT_FALSE(window.visible);
    EXPECT_DOUBLE_EQ(window.alpha, 1.0);
    drainMain();
    EXPECT_EQ(done, "in splash ");
}

TEST_F(WindowFade, FaderThatGoesMidFadeStillCompletes)
{
    fader->fadeOut(1.0f, note("out"));
    fader->splash(1.0f, note("splash"));
    clock.advance(100ms);
    // Destroying the fader mid-fade still leaves both completions to run on the main loop.
    fader.reset();
    drainMain();
    EXPECT_EQ(done, "out splash ");
}
