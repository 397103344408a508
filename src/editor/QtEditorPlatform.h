#pragma once
// The editor's platform on Qt and the suite's stand-ins: the camera through the sequence grabber,
// splash and About through KyCoreSplashWindow, the other programs through their bundles and the
// single-instance bus names, the browser and mail program through the desktop's URL handler, the
// update check through UpdateController, the clipboard through QClipboard ("KyCorePhoto" data).
// Hiding the other applications and installing the screen saver have no counterpart on Linux:
// both are logged and skipped.
//
// Threads: main thread only.
#include "editor/EditorPlatform.h"
#include "platform/foundation/Bundle.h"

#include <functional>
#include <memory>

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

private:
    Bundle bundle_;
    std::function<void()> terminate_;
    std::shared_ptr<KyCoreSplashWindowDelegate> splashDelegate_;
};

} // namespace vistrel
