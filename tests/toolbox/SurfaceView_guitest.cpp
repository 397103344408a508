// The raster widget and the windows under Qt's offscreen platform: a surface shows its frame,
// takes clicks and drops, follows the widget's size; windows fade on the main loop.
#include "platform/foundation/FakeScheduler.h"
#include "support/SurfaceTestElements.h"
#include "toolbox/KyBorderlessWindow.h"
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreSurfaceView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace vistrel;
using namespace vistrel::test;
using namespace std::chrono_literals;

// Uses a plain KyCoreSurface, not TestSurface, shown in a real widget.
TEST(SurfaceView, ShowsTheComposedFrameAndPassesClicksAndDrops)
{
    auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 40, 30));
    auto delegate = std::make_shared<RecordingDelegate>();
    surface->setDelegate(delegate);
    surface->setAcceptFileNameDrop(true);
    surface->setBackgroundImage(Image::constantColor(Color(1, 1, 1, 1)));
    auto red = std::make_shared<RectElement>(surface, "red", Rect(0, 0, 10, 10), Color(1, 0, 0, 1));
    surface->addCoreElementOnLayer(red, 1);
    {
        // A titled mask is asked for, yet the window is frameless.
        KyBorderlessWindow window(KyRect(0, 0, 40, 30), KyWindow::TitledWindowMask);
        EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint) << "borderless whatever is asked";
        // setCentralWidget hands the raw view to the window, which deletes it when the block ends.
        auto *view = new KyCoreSurfaceView(surface);
        window.setCentralWidget(view);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Lets the draw that exposure queued on the main loop run before grabbing.
        drainMain();

        const QImage shot = view->grab().toImage();
        // The view is 30 tall and flips y, so render y 2 inside the red 0..10 square lands at view
        // row 27.
        EXPECT_EQ(shot.pixelColor(2, 27), QColor(255, 0, 0)) << "render (0,0) is the view's lower left";
        EXPECT_EQ(shot.pixelColor(30, 5), QColor(255, 255, 255));

        delegate->log.clear();
        // View (5, 25) is render (5, 5) in the 30-tall view, inside red, so the click selects it.
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 25));
        drainMain();
        EXPECT_TRUE(red->isSelected());
        EXPECT_EQ(delegate->log.front(), "select(red)");

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/tmp/photo.jpg")});
        // The file URL drag is accepted because setAcceptFileNameDrop is on. The drop logs type
        // text/uri-list, one item, at render (5, 5), with "none" as the element even though red
        // lies there.
        QDragEnterEvent enter(QPoint(5, 25), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 25), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &drop);
        EXPECT_EQ(delegate->log.back(), "drop(text/uri-list,none,1)(5,5)");

        // The surface's bounds follow the window's new 80 by 60 size once the main loop runs.
        window.resize(80, 60);
        drainMain();
        EXPECT_EQ(surface->surfaceBounds(), KyRect(0, 0, 80, 60));
    }
    // After the window and its view are destroyed the surface has no presenter left.
    EXPECT_EQ(surface->presenter(), nullptr);
    surface->prepareEnd();
}

namespace {
// A 40x40 surface with a red 10x10 square at its lower left, shown in a view of that size.
std::unique_ptr<KyCoreSurfaceView> redSquareShown(int quality, bool seeThrough)
{
    // Returns nullptr when the view is never exposed; each caller asserts on it.
    auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 40, 40));
    surface->setCoreSurfaceQuality(quality);
    surface->setUsesOpenGLTransparancy(seeThrough);
    surface->addCoreElementOnLayer(
        std::make_shared<RectElement>(surface, "red", Rect(0, 0, 10, 10), Color(1, 0, 0, 1)), 1);
    auto view = std::make_unique<KyCoreSurfaceView>(surface);
    view->resize(40, 40);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    drainMain();
    return view;
}
} // namespace

TEST(SurfaceView, LowerQualityIsStretchedOverTheView)
{
    const auto view = redSquareShown(1, false);
    ASSERT_TRUE(view);
    // Quality 1 composes at half size, 20 by 20, and the result is stretched over the 40 by 40
    // view. The red 10 by 10 square thus covers view x 0..20 and, with y flipped, rows 20..40.
    EXPECT_EQ(view->shownPixels().size(), QSize(20, 20));
    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 35), QColor(255, 0, 0)) << "render (0..10) covers view (0..20)";
    EXPECT_EQ(shot.pixelColor(30, 35), QColor(0, 0, 0)) << "an opaque view shows black where nothing is";
    view->surface()->prepareEnd();
}

// A see-through surface shows clear pixels where nothing is drawn, or its backdrop when it has one
// (what a window that cannot be see-through shows instead).
TEST(SurfaceView, ClearPixelsShowTheBackdropWhenThereIsOne)
{
    const auto view = redSquareShown(0, true);
    ASSERT_TRUE(view);
    // With nothing drawn at the top right, the see-through view leaves that pixel fully clear.
    EXPECT_EQ(view->grab().toImage().pixelColor(30, 5).alpha(), 0);

    // The 20 by 20 backdrop is smaller than the view, which shows it stretched.
    QImage under(20, 20, QImage::Format_RGB32);
    under.fill(QColor(0, 0, 255));
    view->setBackdrop(under);
    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.pixelColor(30, 5), QColor(0, 0, 255)) << "stretched over the whole view";
    EXPECT_EQ(shot.pixelColor(5, 35), QColor(255, 0, 0)) << "the frame lies over it";
    view->surface()->prepareEnd();
}

TEST(SurfaceWindow, FadesOnTheMainLoopAndPanelsNeverBecomeMain)
{
    FakeScheduler clock;
    // Installs the fake scheduler as current for this scope, so the fade's steps run only when
    // advance is called.
    Scheduler::ScopedCurrent use(clock);
    KyWindow window(KyRect(0, 0, 50, 50), KyWindow::TitledWindowMask | KyWindow::ResizableWindowMask);
    bool completed = false;
    window.fadeInDelegateSelector(0.5f, [&] { completed = true; });
    EXPECT_TRUE(window.isVisible());
    // A fade in makes the window visible at once at about 5 percent opacity.
    EXPECT_NEAR(window.windowOpacity(), 0.05, 0.01);
    clock.advance(600ms);
    EXPECT_NEAR(window.windowOpacity(), 1.0, 0.01);
    // The completion is queued on the main loop, so it has run only after drainMain.
    drainMain();
    EXPECT_TRUE(completed);

    completed = false;
    window.fadeOutDelegateSelector(0.5f, [&] { completed = true; });
    clock.advance(600ms);
    drainMain();
    EXPECT_FALSE(window.isVisible());
    // The fade out ends hidden, with opacity back at 1 for the next show.
    EXPECT_NEAR(window.windowOpacity(), 1.0, 0.01);
    EXPECT_TRUE(completed);

    EXPECT_TRUE(window.canBecomeMainWindow());
    // A panel can no longer become the main window.
    window.setIsPanel(true);
    EXPECT_FALSE(window.canBecomeMainWindow());
    // setTransparant switches the translucent-background attribute on and off.
    window.setTransparant(true);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    window.setTransparant(false);
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));
}
