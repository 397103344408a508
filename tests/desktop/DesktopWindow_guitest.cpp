// The screen window's make-up (offscreen: the Qt flags and properties that the X11 platform turns
// into a desktop window) and the desktop picture under the photos.
#include "desktop/DesktopSurfaceView.h"
#include "desktop/DesktopWindow.h"
#include "toolbox/KyCoreElement.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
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
