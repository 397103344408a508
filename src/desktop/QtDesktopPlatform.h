#pragma once
// The desktop controller's world in the running program: DesktopWindow per screen with the desktop
// picture under it, the splash window, the suite's programs through their bus names, the update
// check and the Qt event loop.
//
// Threads: main thread only.
#include "desktop/DesktopPlatform.h"

#include <QPointer>
#include <vector>

namespace vistrel {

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

private:
    std::vector<QPointer<DesktopWindow>> windows_;
    std::shared_ptr<KyCoreSplashWindowDelegate> splashDelegate_;
};

} // namespace vistrel
