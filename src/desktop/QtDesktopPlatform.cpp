/*
 * Builds one DesktopWindow per screen for the desktop controller and keeps each window's backdrop
 * in step with the desktop picture. makeScreenWindow records the new window in windows_ as a
 * QPointer and returns a QtScreenWindow that forwards fades, hiding, closing and frame holds to
 * it, and drops its entry from windows_ when destroyed. When the picture watcher signals,
 * desktopPictureChanged recomputes every live window's backdrop through backdropFor, with the old
 * backdrop as fallback. The remaining methods hand straight on to the splash window,
 * single-instance launcher, update controller and session end.
 */
#include "desktop/QtDesktopPlatform.h"

#include "desktop/DesktopScreenWindow.h"
#include "desktop/DesktopSurfaceView.h"
#include "desktop/DesktopWindow.h"
#include "library/UpdateController.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/DesktopPicture.h"
#include "platform/ui/SessionEnd.h"
#include "platform/ui/SingleInstance.h"
#include "toolbox/KyCoreSplashWindow.h"

#include <QCoreApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace vistrel {

namespace {

// The controller's handle on one DesktopWindow. The widget is deleted on the main loop's next turn
// when the handle goes, so a rebuild started from inside a window's own event never deletes it
// under its feet.
class QtScreenWindow : public DesktopScreenWindow {
public:
    using Registry = std::vector<QPointer<DesktopWindow>>;
    // window_ is a QPointer, so once the widget is gone every forwarding method below sees null
    // and does nothing; registry_ is the platform's windows_, which must outlive this handle.
    QtScreenWindow(DesktopWindow *window, Registry &registry) : window_(window), registry_(registry) {}
    ~QtScreenWindow() override
    {
        // The entry goes before deleteLater, so windows() and backdropFor stop seeing the window
        // during the turn before it is deleted; with window_ already null this also drops every
        // other null entry.
        registry_.erase(std::remove(registry_.begin(), registry_.end(), window_), registry_.end());
        if (window_)
            window_->deleteLater();
    }

    void fadeIn(float seconds, Completion completion) override
    {
        if (window_)
            window_->fadeInDelegateSelector(seconds, std::move(completion));
    }
    void fadeOut(float seconds, Completion completion) override
    {
        if (window_)
            window_->fadeOutDelegateSelector(seconds, std::move(completion));
    }
    void orderOut() override
    {
        if (window_)
            window_->hide();
    }
    bool isVisible() const override { return window_ && window_->isVisible(); }
    double backingScaleFactor() const override
    {
        if (!window_)
            return 1.0;
        // The native window's ratio once one exists, else the widget's own, so a window never
        // shown still reports a scale.
        if (const QWindow *w = window_->windowHandle())
            return w->devicePixelRatio();
        return window_->devicePixelRatioF();
    }
    void close() override
    {
        if (window_)
            window_->close();
    }
    void holdNextFrame(const std::shared_ptr<DesktopFrameGroup> &group) override
    {
        if (window_)
            window_->surfaceView()->holdNextFrame(group);
    }

private:
    QPointer<DesktopWindow> window_;
    Registry &registry_;
};

} // namespace

QtDesktopPlatform::QtDesktopPlatform() : pictureWatcher_(std::make_unique<DesktopPictureWatcher>())
{
    QObject::connect(pictureWatcher_.get(), &DesktopPictureWatcher::changed, pictureWatcher_.get(),
                     [this] { desktopPictureChanged(); });
}

QtDesktopPlatform::~QtDesktopPlatform() = default;

std::unique_ptr<DesktopScreenWindow> QtDesktopPlatform::makeScreenWindow(const KyScreen &screen,
                                                                         std::shared_ptr<KyCoreSurface> surface)
{
    auto *window = new DesktopWindow(screen, std::move(surface));
    // A new window has no earlier backdrop, so an empty known image is passed; with neither
    // picture nor root colour it starts with none.
    window->surfaceView()->setBackdrop(backdropFor(screen, QImage()));
    windows_.emplace_back(window);
    return std::make_unique<QtScreenWindow>(window, windows_);
}

QImage QtDesktopPlatform::backdropFor(const KyScreen &screen, const QImage &known)
{
    if (DesktopPicture::compositorRunning())
        return QImage();
    double ratio = 1.0;
    // deviceRectOf also sets ratio; for an empty device rectangle the logical frame is scaled by
    // it, e.g. a 1920×1080 frame at ratio 2 asks for a 3840×2160 picture.
    const QRect deviceRect = DesktopPicture::deviceRectOf(screen, &ratio);
    const QSize deviceSize = deviceRect.isEmpty()
                                 ? QSize(int(screen.frame.width() * ratio), int(screen.frame.height() * ratio))
                                 : deviceRect.size();
    QImage picture = DesktopPicture::pictureFor(screen, deviceSize);
    if (picture.isNull()) {
        if (!known.isNull())
            return known;
        // The root shows its own colour only while none of the windows is on the screen.
        const bool covered = std::any_of(windows_.begin(), windows_.end(),
                                         [](const QPointer<DesktopWindow> &w) { return w && w->isVisible(); });
        // The root colour is read once and then kept for every screen, and only while no window
        // covers the root; until it is read, a screen without a picture gets no backdrop.
        if (!rootColour_ && !covered)
            rootColour_ = DesktopPicture::rootColourAt(deviceRect);
        if (!rootColour_)
            return QImage();
        // A device-sized image filled with the root colour.
        picture = QImage(deviceSize, QImage::Format_RGB32);
        picture.fill(*rootColour_);
    }
    // The ratio lets the view draw the device-sized image at the screen's logical size.
    picture.setDevicePixelRatio(ratio);
    return picture;
}

void QtDesktopPlatform::desktopPictureChanged()
{
    for (const QPointer<DesktopWindow> &w : windows_) {
        if (w)
            w->surfaceView()->setBackdrop(backdropFor(w->screen(), w->surfaceView()->backdrop()));
    }
}

void QtDesktopPlatform::showSplash(const Image &picture, std::function<void()> completed)
{
    // The delegate is held here so it outlives this call; a later splash replaces the one held.
    splashDelegate_ = std::make_shared<KyCoreSplashCompletion>(std::move(completed));
    KyCoreSplashWindow *splash = KyCoreSplashWindow::splashWithCoreImage(picture);
    splash->setDelegate(splashDelegate_);
    splash->splash();
}

bool QtDesktopPlatform::openApplication(const std::string &bundlePath, const std::string &busName)
{
    return SingleInstance::openApplication(busName, Bundle(bundlePath).executablePath());
}

void QtDesktopPlatform::checkForUpdates()
{
    UpdateController::instance().check(true);
}

void QtDesktopPlatform::terminate()
{
    SessionEnd::quitApplication();
}

std::vector<DesktopWindow *> QtDesktopPlatform::windows() const
{
    // Only windows whose widget still exists; entries of deleted widgets are skipped, not removed,
    // since this method is const.
    std::vector<DesktopWindow *> live;
    for (const QPointer<DesktopWindow> &w : windows_) {
        if (w)
            live.push_back(w.data());
    }
    return live;
}

} // namespace vistrel
