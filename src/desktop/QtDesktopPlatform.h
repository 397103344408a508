#pragma once
// The desktop controller's world in the running program: DesktopWindow per screen with the desktop
// picture under it (followed while the program runs: a new wallpaper, a compositor that starts or
// stops), the splash window, the suite's programs through their bus names, the update
// check and the Qt event loop.
//
// Threads: main thread only.
#include "desktop/DesktopPlatform.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <optional>
#include <vector>

namespace vistrel {

class DesktopPictureWatcher;
class DesktopWindow;
class KyCoreSplashWindowDelegate;

class QtDesktopPlatform : public DesktopPlatform {
public:
    QtDesktopPlatform();
    ~QtDesktopPlatform() override;

    std::unique_ptr<DesktopScreenWindow> makeScreenWindow(const KyScreen &screen,
                                                          std::shared_ptr<KyCoreSurface> surface) override;
    void showSplash(const Image &picture, std::function<void()> completed) override;
    bool openApplication(const std::string &bundlePath, const std::string &busName) override;
    void checkForUpdates() override;
    void terminate() override;

    // The screen windows of the controller now, in screen order. The platform must outlive the
    // controller's windows.
    std::vector<DesktopWindow *> windows() const;

    // What to paint under the photos of `screen`: nothing with a compositing manager (the
    // windows' transparent pixels show the desktop); else the desktop picture, else the root's
    // colour read while none of the windows covers it, else `known` (never black when a picture
    // was known before).
    QImage backdropFor(const KyScreen &screen, const QImage &known);

private:
    // The desktop picture or the compositor changed: every window's backdrop again.
    void desktopPictureChanged();

    std::vector<QPointer<DesktopWindow>> windows_;
    std::unique_ptr<DesktopPictureWatcher> pictureWatcher_;
    std::optional<QColor> rootColour_;
    std::shared_ptr<KyCoreSplashWindowDelegate> splashDelegate_;
};

} // namespace vistrel
