// The splash window and its wave effect on a manual clock: the window's size and place, the
// phases of the animation, the hold for a click, and the teardown that tells the delegate.
#include "toolbox/KyCoreSplashWindow.h"
#include "toolbox/KyCoreSplashWindowWaveAnimatingEffect.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"
#include "toolbox/KyTimeSource.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>

using namespace vistrel;

namespace {

Image picture(double w, double h)
{
    return KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, w, h), Color(0.2, 0.4, 0.8, 1));
}

struct Recorder : KyCoreSplashWindowDelegate {
    void splashCompleted(KyCoreSplashWindow &w) override
    {
        ++completions;
        closedWhenTold = !w.isVisible();
    }
    int completions = 0;
    bool closedWhenTold = false;
};

struct Silent : KyCoreSplashWindowDelegate {
    bool respondsToSplashCompleted() const override { return false; }
    void splashCompleted(KyCoreSplashWindow &) override { ++completions; }
    int completions = 0;
};

template <typename Condition>
bool waitFor(Condition condition, int ms = 3000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

// One draw pass of the splash's surface now.
void drawFrame(KyCoreSplashWindow *w)
{
    if (w->surface())
        w->surface()->display();
}

} // namespace

TEST(KyCoreSplashWindow, IsHalfThePictureCentredOnTheScreen)
{
    KyManualTime clock(1000);
    QPointer<KyCoreSplashWindow> w = KyCoreSplashWindow::splashWithCoreImage(picture(1600, 1200));
    EXPECT_EQ(w->size(), QSize(800, 600));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(w->geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(w->geometry().center().y() - area.center().y()), 1);
    // Without a click wait the clicks go through to what lies beneath.
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_FALSE(w->isVisible());
    // The picture fills the surface, centred.
    EXPECT_EQ(w->effect()->destination().extent(), Rect(0, 0, 800, 600));
    w->surfaceDidBecomeEmpty(); // ends it without showing
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));
}

TEST(KyCoreSplashWindow, RipplesInAndOutThenClosesAndTellsItsDelegate)
{
    KyManualTime clock(1000);
    auto delegate = std::make_shared<Recorder>();
    QPointer<KyCoreSplashWindow> w = KyCoreSplashWindow::splashWithCoreImage(picture(400, 300));
    w->setDelegate(delegate);
    auto effect = w->effect();
    EXPECT_EQ(effect->start(), KyCoreSplashWindowWaveAnimatingEffect::kPrepared);
    w->splash();
    EXPECT_TRUE(w->isVisible());

    // The first frame shows phase 0; the clock starts with the next.
    drawFrame(w);
    drawFrame(w);
    EXPECT_EQ(effect->start(), 1000);
    clock.advance(1.0);
    EXPECT_TRUE(effect->animate());
    drawFrame(w);
    EXPECT_FALSE(effect->startedOut());
    clock.advance(1.5);
    drawFrame(w);
    EXPECT_TRUE(effect->startedOut()); // rippling out
    EXPECT_FALSE(effect->deathRequested());
    clock.advance(2.0);
    drawFrame(w);
    EXPECT_TRUE(effect->deathRequested());

    ASSERT_TRUE(waitFor([&] { return delegate->completions == 1; }));
    EXPECT_TRUE(delegate->closedWhenTold);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));
}

TEST(KyCoreSplashWindow, WithClickWaitHoldsThePictureUntilClicked)
{
    KyManualTime clock(1000);
    auto delegate = std::make_shared<Silent>();
    QPointer<KyCoreSplashWindow> w = KyCoreSplashWindow::splashWithClickWaitWithCoreImage(true, picture(400, 300));
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowTransparentForInput));
    w->setDelegate(delegate);
    w->splash();
    auto effect = w->effect();
    drawFrame(w);
    drawFrame(w);
    clock.advance(30);
    drawFrame(w);
    // Holding: the picture stays and no new frames are asked for.
    EXPECT_FALSE(effect->animate());
    EXPECT_FALSE(effect->deathRequested());
    EXPECT_FALSE(effect->startedOut());

    effect->mouseDown(KyPoint(10, 10));
    EXPECT_EQ(effect->waitTillClick(), 2);
    EXPECT_TRUE(effect->animate());
    clock.advance(1.0);
    drawFrame(w);
    EXPECT_TRUE(effect->startedOut());
    clock.advance(1.0);
    drawFrame(w);
    EXPECT_TRUE(effect->deathRequested());
    // A delegate that does not answer hears nothing; the window still goes.
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));
    EXPECT_EQ(delegate->completions, 0);
}

TEST(KyCoreSplashWindow, WaitingForAClickAsksForNoFrames)
{
    KyManualTime clock(1000);
    QPointer<KyCoreSplashWindow> w = KyCoreSplashWindow::splashWithClickWaitWithCoreImage(true, picture(400, 300));
    w->splash();
    auto effect = w->effect();
    drawFrame(w);
    drawFrame(w);
    clock.advance(30);
    drawFrame(w); // the still picture
    EXPECT_FALSE(effect->requiresRendering());

    // The effect ticks at its frame rate on its own thread; while it holds, none of those ticks
    // may bring a pass: after more than a second of waiting the surface's frame rate is 0.
    QElapsedTimer real;
    real.start();
    qint64 seen = 0;
    while (real.elapsed() < 1300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        w->surface()->displayIfNeeded();
        const qint64 now = real.elapsed();
        clock.advance(double(now - seen) / 1000.0);
        seen = now;
        QThread::msleep(2);
    }
    EXPECT_EQ(w->surface()->fps(), 0.f);
    EXPECT_FALSE(effect->deathRequested());
    w->surfaceDidBecomeEmpty();
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));
}

TEST(KyCoreSplashWindow, AClickDuringTheRippleInStartsTheRippleOut)
{
    KyManualTime clock(1000);
    QPointer<KyCoreSplashWindow> w = KyCoreSplashWindow::splashWithClickWaitWithCoreImage(true, picture(400, 300));
    w->splash();
    auto effect = w->effect();
    drawFrame(w);
    drawFrame(w);
    clock.advance(1.0);
    effect->mouseDown(KyPoint(0, 0));
    EXPECT_EQ(effect->start(), 999.0);
    drawFrame(w);
    EXPECT_TRUE(effect->startedOut());
    clock.advance(2.0);
    drawFrame(w);
    EXPECT_TRUE(effect->deathRequested());
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));
}
