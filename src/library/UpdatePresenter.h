#pragma once
// What the update check shows the user: its three panels and the user's browser.
//
// UpdateController decides what to show and when; a program implements this interface with its
// widgets (the panels of its "Update" window layout) and hands it to the controller. Every call
// arrives on the main thread.
#include <QUrl>

namespace vistrel {

class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;

    // Centres the cannot-check, update and no-update panels on the screen (at every check's start).
    virtual void centerPanels() = 0;
    // The panel that says an update exists and offers the download: raised above ordinary and
    // floating windows (the pop-up-menu level), brought to the front even when the program is not
    // active, and made the key window. Its download button calls UpdateController::download().
    virtual void showUpdatePanel() = 0;
    // Takes the update panel off the screen.
    virtual void hideUpdatePanel() = 0;
    // The panel that says the suite is up to date, brought to the front even when the program is
    // not active.
    virtual void showNoUpdatePanel() = 0;
    // The panel that says the check failed, brought to the front even when the program is not
    // active.
    virtual void showCantUpdatePanel() = 0;

    // Opens a web address in the user's browser. The controller hands over http and https
    // addresses only. The default uses the desktop's URL handler (QDesktopServices).
    virtual void openUrl(const QUrl &url);

    // What the default openUrl does; also used when a program has no presenter.
    static void openInBrowser(const QUrl &url);
};

} // namespace vistrel
