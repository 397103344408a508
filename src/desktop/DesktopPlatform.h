#pragma once
// What the desktop controller asks of the world around it: windows on the screens, the start-up
// splash, opening the suite's other programs, the update check and the end of the program. The
// program implements it with Qt (QtDesktopPlatform); tests record the calls and drive the fades.
//
// Threads: main thread only.
#include "platform/image/Image.h"
#include "platform/ui/KyScreen.h"

#include <functional>
#include <memory>
#include <string>

namespace vistrel {

class DesktopScreenWindow;
class KyCoreSurface;

class DesktopPlatform {
public:
    virtual ~DesktopPlatform() = default;

    // A hidden window covering `screen` that shows `surface` (transparent, click-through, below all
    // windows, on every workspace, out of the task bar and pager).
    virtual std::unique_ptr<DesktopScreenWindow> makeScreenWindow(const KyScreen &screen,
                                                                  std::shared_ptr<KyCoreSurface> surface) = 0;
    // Shows the picture as the start-up splash; `completed` runs on the main thread once it has ended.
    virtual void showSplash(const Image &picture, std::function<void()> completed) = 0;
    // Reopens the program of the bundle when it runs (it owns `busName`), else starts it detached.
    virtual bool openApplication(const std::string &bundlePath, const std::string &busName) = 0;
    // Starts a silent check of the update feed.
    virtual void checkForUpdates() = 0;
    // Ends the program's event loop.
    virtual void terminate() = 0;
};

} // namespace vistrel
