// The screen window's make-up (offscreen: the Qt flags and properties that the X11 platform turns
// into a desktop window) and the desktop picture under the photos.
#include "desktop/DesktopFrameGroup.h"
#include "desktop/DesktopSurfaceView.h"
#include "desktop/DesktopWindow.h"
#include "toolbox/KyCoreElement.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

using namespace vistrel;

namespace {

// A red square of 100 x 100 at (50, 50) of render space.
class RedSquare : public KyCoreElement {
public:
    using KyCoreElement::KyCoreElement;
    Image render() override
    {
        return KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(50, 50, 100, 100), Color(1, 0, 0, 1));
    }
};

KyScreen primaryScreen()
{
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    return KyScreen{1, KyRect(0, 0, float(g.width()), float(g.height())), KyRect(0, 0, float(g.width()), float(g.height())),
                    QGuiApplication::primaryScreen()->name().toStdString()};
}

} // namespace

TEST(DesktopWindow, IsABorderlessClickThroughDesktopWindowBelowTheOthers)
{
    const KyScreen screen = primaryScreen();
    auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, screen.frame.width(), screen.frame.height()));
    surface->setUsesOpenGLTransparancy(true);
    DesktopWindow window(screen, surface);

    const Qt::WindowFlags flags = window.windowFlags();
    for (Qt::WindowType f : {Qt::FramelessWindowHint, Qt::WindowStaysOnBottomHint, Qt::WindowTransparentForInput,
                             Qt::WindowDoesNotAcceptFocus})
        EXPECT_TRUE(flags.testFlag(f)) << f;
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(window.testAttribute(Qt::WA_QuitOnClose));
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->property(DesktopWindow::kXcbWindowTypeProperty).toInt(), 0x2);
    EXPECT_EQ(window.geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.surfaceView()->surface(), surface);

    window.fadeInDelegateSelector(0.0f);
    EXPECT_TRUE(window.isVisible());
}

TEST(DesktopWindow, PaintsTheDesktopPictureUnderThePhotos)
{
    const KyScreen screen = primaryScreen();
    auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 200, 200));
    surface->setUsesOpenGLTransparancy(true);
    surface->addCoreElementOnLayer(std::make_shared<RedSquare>(surface), 1);
    DesktopSurfaceView view(surface);
    view.resize(200, 200);

    QImage backdrop(200, 200, QImage::Format_RGB32);
    backdrop.fill(QColor(0, 0, 255));
    view.setBackdrop(backdrop);
    QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(100, 100), QColor(255, 0, 0)); // the photo
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(0, 0, 255));   // the desktop picture around it

    // With a compositor there is no backdrop: the window stays transparent around the photos.
    view.setBackdrop(QImage());
    shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(100, 100), QColor(255, 0, 0));
    EXPECT_EQ(qAlpha(shown.pixel(10, 10)), 0);
    surface->prepareEnd();
}

namespace {

// One screen of a test: a small surface of one colour in a shown view.
struct Screen {
    Screen()
    {
        view->resize(64, 64);
        view->show();
        // Only a window the system exposes is painted, and so waited for.
        exposed = QTest::qWaitForWindowExposed(view.get());
        paint(Qt::blue);
    }
    ~Screen()
    {
        view.reset();
        surface->prepareEnd();
    }
    // The surface draws a frame of `colour`.
    void paint(QColor colour)
    {
        surface->setBackgroundImage(KyCoreUtils::emptyCoreImageWithExtentAndColor(
            Rect(0, 0, 64, 64), Color(colour.redF(), colour.greenF(), colour.blueF(), 1)));
        surface->display();
    }
    // What the view shows.
    QColor shown() const
    {
        const QImage &pixels = view->shownPixels();
        return pixels.isNull() ? QColor() : pixels.pixelColor(32, 32);
    }

    std::shared_ptr<KyCoreSurface> surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 64, 64));
    std::unique_ptr<DesktopSurfaceView> view = std::make_unique<DesktopSurfaceView>(surface);
    bool exposed = false;
};

} // namespace

// The screens of a load keep their frames until every screen shown has drawn its new one; then all
// change in one step, on the main loop's next turn (not within the last screen's draw pass).
TEST(DesktopFrameGroup, TheScreensOfALoadChangeInOneStepOnceEveryShownScreenHasDrawn)
{
    Screen a, b, c;
    ASSERT_TRUE(a.exposed && b.exposed && c.exposed);
    std::vector<std::vector<QColor>> steps; // what the screens showed at each step
    DesktopFrameGroup::setAfterShowForTesting([&](std::size_t) { steps.push_back({a.shown(), b.shown(), c.shown()}); });
    const std::shared_ptr<void> unhook(nullptr, [](void *) { DesktopFrameGroup::setAfterShowForTesting({}); });
    const QColor blue(Qt::blue), red(Qt::red), green(Qt::green), white(Qt::white);

    // a and b show the load; c is not in it.
    auto group = std::make_shared<DesktopFrameGroup>();
    a.view->holdNextFrame(group);
    b.view->holdNextFrame(group);
    a.paint(red);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(a.shown(), blue) << "the first screen changed before the second had drawn";
    b.paint(red);
    EXPECT_EQ(b.shown(), blue) << "the last screen changed within its own draw pass";
    EXPECT_TRUE(steps.empty());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], (std::vector<QColor>{red, red, blue}));
    EXPECT_TRUE(group->ended());
    // Once shown, the next frames show at once.
    a.paint(green);
    EXPECT_EQ(a.shown(), green);

    // A screen hidden meanwhile is not waited for.
    group = std::make_shared<DesktopFrameGroup>();
    a.view->holdNextFrame(group);
    b.view->holdNextFrame(group);
    a.paint(white);
    b.view->hide();
    EXPECT_EQ(a.shown(), green);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(a.shown(), white);

    // A group given up (a newer load) holds nothing: its screens show their frames at once.
    group = std::make_shared<DesktopFrameGroup>();
    a.view->holdNextFrame(group);
    c.view->holdNextFrame(group);
    group->abandon();
    a.paint(red);
    EXPECT_EQ(a.shown(), red);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(steps.size(), 2u);
}
