#pragma once
// What the editor's controller asks of the system around it: the camera check, the splash and
// About pictures, the other programs of the suite, the user's browser and mail program, the update
// check, the clipboard, the canvas cursor, the login item and the end of the program. The program
// implements it with Qt (QtEditorPlatform); tests record the calls.
//
// Threads: main thread only.
#include "platform/image/Image.h"

#include <QByteArray>
#include <QCursor>
#include <QUrl>

#include <functional>
#include <optional>

namespace vistrel {

class EditorPlatform {
public:
    virtual ~EditorPlatform() = default;

    // A camera can be opened.
    virtual bool canGrab() = 0;
    // Hides the other applications (where the system offers it).
    virtual void hideOtherApplications() = 0;
    // Plays the start-up splash; `completed` runs on the main thread when it has ended.
    virtual void showSplash(const Image &picture, std::function<void()> completed) = 0;
    // The About window: the splash picture held until clicked.
    virtual void showAbout(const Image &picture) = 0;

    virtual bool isDesktopApplicationRunning() = 0;
    // Opens the desktop application (reopens it when it runs, else starts it), not waiting.
    virtual void openDesktopApplication() = 0;
    virtual void openSetupAssistant() = 0;
    virtual void openScreenSaver() = 0;
    // Opens a web or mail address in the user's program for it.
    virtual void openUrl(const QUrl &url) = 0;

    // Starts a check of the update feed (silent: show nothing unless an update exists).
    virtual void checkForUpdates(bool silent) = 0;
    // An update host is set, so that a check can reach a feed at all.
    virtual bool canCheckForUpdates() = 0;
    // The clipboard holds a photo of the editor ("KyCorePhoto").
    virtual bool clipboardHasPhoto() = 0;
    // Puts `data` on the clipboard as "KyCorePhoto", the only type offered.
    virtual void setClipboardPhoto(const QByteArray &data) = 0;
    // The clipboard's "KyCorePhoto" data; empty when it holds none.
    virtual QByteArray clipboardPhoto() = 0;
    // `changed` runs on the main thread whenever the clipboard's content changes (also after
    // setClipboardPhoto).
    virtual void observeClipboard(std::function<void()> changed) = 0;
    // The cursor over the canvas ("Arrow.tif", hot spot at its corner); none when it cannot be read.
    virtual std::optional<QCursor> canvasCursor() = 0;
    // Some window of the editor is visible (the editor window, the preferences, a panel).
    virtual bool anyWindowVisible() = 0;
    // Makes the desktop application's login item match the preference "startAtLogin".
    virtual void fixLoginItem() = 0;
    // Asks the application to quit; the quit goes through the controller's terminate questions.
    virtual void terminate() = 0;
};

} // namespace vistrel
