#pragma once
// The editor's platform on Qt and the suite's stand-ins: the camera through the sequence grabber,
// splash and About through KyCoreSplashWindow, the other programs through their bundles and the
// single-instance bus names, the browser and mail program through the desktop's URL handler, the
// update check through UpdateController, the clipboard through QClipboard ("KyCorePhoto" data).
// Whether the clipboard holds a photo is asked of the clipboard once and kept until it changes:
// the X server tells of every change of the clipboard's owner (Qt follows its selection events),
// so the command state, refreshed on every menu and toolbar check, never asks the X server.
// Hiding the other applications and installing the screen saver have no counterpart on Linux:
// both are logged and skipped.
//
// Threads: main thread only.
#include "editor/EditorPlatform.h"
#include "platform/foundation/Bundle.h"

#include <QMetaObject>

#include <functional>
#include <memory>
#include <optional>

namespace vistrel {

class KyCoreSplashWindowDelegate;

class QtEditorPlatform : public EditorPlatform {
public:
    static constexpr const char *kClipboardPhotoType = "KyCorePhoto";
    static constexpr const char *kDesktopBusName = "org.vistrel.Vistrel.desktop";
    static constexpr const char *kSetupBusName = "org.vistrel.Vistrel.setup";

    // `terminate` asks the application to quit (EditorApplication::requestQuit).
    QtEditorPlatform(Bundle bundle, std::function<void()> terminate);
    ~QtEditorPlatform() override;

    bool canGrab() override;
    void hideOtherApplications() override;
    void showSplash(const Image &picture, std::function<void()> completed) override;
    void showAbout(const Image &picture) override;
    bool isDesktopApplicationRunning() override;
    void openDesktopApplication() override;
    void openSetupAssistant() override;
    void openScreenSaver() override;
    void openUrl(const QUrl &url) override;
    void checkForUpdates(bool silent) override;
    bool canCheckForUpdates() override;
    bool clipboardHasPhoto() override;
    void setClipboardPhoto(const QByteArray &data) override;
    QByteArray clipboardPhoto() override;
    void observeClipboard(std::function<void()> changed) override;
    std::optional<QCursor> canvasCursor() override;
    bool anyWindowVisible() override;
    void fixLoginItem() override;
    void terminate() override;

    // How often the clipboard's content was asked for whether it holds a photo (for tests: an
    // idle editor asks nothing).
    int clipboardQueries() const { return clipboardQueries_; }

private:
    Bundle bundle_;
    std::function<void()> terminate_;
    std::shared_ptr<KyCoreSplashWindowDelegate> splashDelegate_;
    // What the clipboard held when last asked; unknown after each change of the clipboard.
    std::optional<bool> clipboardHasPhoto_;
    QMetaObject::Connection clipboardWatch_;
    int clipboardQueries_ = 0;
};

} // namespace vistrel
