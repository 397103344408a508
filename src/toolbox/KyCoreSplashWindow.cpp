#include "toolbox/KyCoreSplashWindow.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DesktopPicture.h"
#include "toolbox/KyCoreSplashWindowWaveAnimatingEffect.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfaceDelegate.h"
#include "toolbox/KyCoreSurfaceView.h"
#include "toolbox/KyCoreUtils.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace vistrel {

// The window hears from its surface through this small object (surfaces keep delegates weakly).
struct KyCoreSplashWindow::SurfaceDelegate : KyCoreSurfaceDelegate {
    explicit SurfaceDelegate(KyCoreSplashWindow *w) : window(w) {}
    bool respondsTo(Callback c) const override { return c == Callback::SurfaceDidBecomeEmpty; }
    void surfaceDidBecomeEmpty(KyCoreSurface &) override
    {
        if (window)
            window->surfaceDidBecomeEmpty();
    }
    KyCoreSplashWindow *window;
};

namespace {

Qt::WindowFlags splashFlags(bool clickWait)
{
    Qt::WindowFlags f = Qt::SplashScreen | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (!clickWait)
        f |= Qt::WindowTransparentForInput;
    return f;
}

double screenScaleFactor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

KyCoreSplashWindow::KyCoreSplashWindow(KyRect contentRect, bool clickWait)
    : KyBorderlessWindow(contentRect, BorderlessWindowMask, BackingStore::Buffered, false)
{
    setWindowFlags(splashFlags(clickWait));
    setAttribute(Qt::WA_ShowWithoutActivating, !clickWait);
    // Closing the splash never ends the program, even when no other window is shown yet.
    setAttribute(Qt::WA_QuitOnClose, false);
}

KyCoreSplashWindow::~KyCoreSplashWindow()
{
    if (surfaceDelegate_)
        surfaceDelegate_->window = nullptr;
}

KyCoreSplashWindow *KyCoreSplashWindow::splashWithClickWaitWithCoreImage(bool clickWait, const Image &picture)
{
    const Rect extent = picture.extent();
    const KyRect content(0, 0, float(extent.width / 2), float(extent.height / 2));
    auto *window = new KyCoreSplashWindow(content, clickWait);
    window->setTransparant(true);

    auto surface = std::make_shared<KyCoreSurface>(content);
    surface->setUsesOpenGLTransparancy(true);
    if (UserDefaults::standard().boolForKey("RetinaSupport") && screenScaleFactor() > 1.0)
        surface->setRetina(true);
    window->setCentralWidget(new KyCoreSurfaceView(surface));
    window->surface_ = surface;

    auto effect = std::make_shared<KyCoreSplashWindowWaveAnimatingEffect>(surface);
    effect->setFps(60);
    effect->prepareWithImage(KyCoreUtils::scaleImageToFillRect(picture, Rect(surface->surfaceBounds())));
    if (clickWait)
        effect->setWaitTillClick(1);
    window->effect_ = effect;

    surface->addCoreElementOnLayer(effect, 0);
    window->surfaceDelegate_ = std::make_shared<SurfaceDelegate>(window);
    surface->setDelegate(window->surfaceDelegate_);

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    surface->setAnimates(true);
    surface->setPreventFlattening(true);
    if (clickWait)
        surface->setDisableInteraction(false);
    return window;
}

KyCoreSplashWindow *KyCoreSplashWindow::splashWithCoreImage(const Image &picture)
{
    return splashWithClickWaitWithCoreImage(false, picture);
}

void KyCoreSplashWindow::setDelegate(std::weak_ptr<KyCoreSplashWindowDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

void KyCoreSplashWindow::splash()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (surface_)
        surface_->setNeedsDisplayInternal();
    // Without a compositing manager the window cannot be see-through: its clear pixels would show
    // as a black box around the picture and behind its ripples. What the screen shows there now
    // stands in for them.
    if (auto *view = qobject_cast<KyCoreSurfaceView *>(centralWidget()); view && !DesktopPicture::compositorRunning()) {
        if (QScreen *screen = QGuiApplication::screenAt(geometry().center())) {
            const QRect area = geometry().translated(-screen->geometry().topLeft());
            const QPixmap under = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            if (!under.isNull())
                view->setBackdrop(under.toImage());
        }
    }
    show();
    raise();
}

void KyCoreSplashWindow::surfaceDidBecomeEmpty()
{
    if (tornDown_)
        return;
    tornDown_ = true;
    if (surface_) {
        surface_->prepareEnd();
        surface_->dropCaches();
    }
    close();
    // The content view goes with its surface and the effect.
    setCentralWidget(nullptr);
    effect_.reset();
    surface_.reset();
    if (const auto delegate = delegate_.lock()) {
        if (delegate->respondsToSplashCompleted())
            delegate->splashCompleted(*this);
    }
    // The window's own hold ends here; it goes once the main loop is back.
    deleteLater();
}

} // namespace vistrel
