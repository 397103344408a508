#pragma once
// The desktop application put together: the controller with its Qt platform, the update panels,
// the program's bus name (Reopen and Quit), the watch on the screens and, under VISTREL_TEST=1,
// the test interface. DesktopMain makes one after the shared start-up check has said to run.
//
// Threads: main thread only.
#include <QObject>

#include <memory>
#include <string>

class QScreen;

namespace vistrel {

class DesktopViewController;

class DesktopApplication : public QObject {
    Q_OBJECT
public:
    DesktopApplication();
    ~DesktopApplication() override;

    // Claims "org.vistrel.Vistrel.desktop": Reopen opens the editor, Quit ends the program (after
    // the windows have faded out). False when another process owns the name or there is no bus.
    bool claimBusName();
    // The controller's start-up, the screen watch and the test interface.
    void start();

    DesktopViewController &controller();

    // Tells the user that the program the start-up had to hand over to could not be started.
    static void showCannotOpenAlert(const std::string &bundlePath);

private:
    void watchScreen(QScreen *screen);
    void screensChanged();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
