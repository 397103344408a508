/*
 * Implements the editor's platform hooks on Qt, mostly by handing each request to one helper: the
 * sequence grabber, the splash window, the single-instance launcher, the desktop URL handler or
 * the update controller. The clipboard's photo answer is the one piece of shared state:
 * clipboardHasPhoto fills it and connects its own reset to the clipboard's change signal, and
 * setClipboardPhoto clears it too. Launching the other programs and failing to open them are only
 * logged, never reported to the caller.
 */
#include "editor/QtEditorPlatform.h"

#include "library/ApplicationStartup.h"
#include "library/UpdateController.h"
#include "platform/camera/KyCoreSequenceGrabber.h"
#include "platform/base/Log.h"
#include "platform/system/KySystemUtils.h"
#include "platform/ui/SingleInstance.h"
#include "toolbox/KyCoreSplashWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace vistrel {

QtEditorPlatform::QtEditorPlatform(Bundle bundle, std::function<void()> terminate)
    : bundle_(std::move(bundle)), terminate_(std::move(terminate))
{
}

// The watch's lambda captures this, so it is cut here to keep a later clipboard change from
// resetting a member of a destroyed object.
QtEditorPlatform::~QtEditorPlatform() { QObject::disconnect(clipboardWatch_); }

bool QtEditorPlatform::canGrab() { return KyCoreSequenceGrabber::canGrab(); }

// Hiding the other applications has no counterpart here and its preference is not offered: it is
// skipped without a word.
void QtEditorPlatform::hideOtherApplications() {}

void QtEditorPlatform::showSplash(const Image &picture, std::function<void()> completed)
{
    if (picture.isNull()) {
        // Nothing to show: the start-up goes on as after a splash.
        QTimer::singleShot(0, qApp, std::move(completed));
        return;
    }
    // Held in a member so the completion stays reachable while the splash runs; a later splash
    // replaces it.
    splashDelegate_ = std::make_shared<KyCoreSplashCompletion>(std::move(completed));
    KyCoreSplashWindow *splash = KyCoreSplashWindow::splashWithCoreImage(picture);
    splash->setDelegate(splashDelegate_);
    splash->splash();
}

void QtEditorPlatform::showAbout(const Image &picture)
{
    if (picture.isNull())
        return;
    KyCoreSplashWindow::splashWithClickWaitWithCoreImage(true, picture)->splash();
}

bool QtEditorPlatform::isDesktopApplicationRunning() { return KySystemUtils::isAppRunning("Vistrel"); }

void QtEditorPlatform::openDesktopApplication()
{
    const std::string path = bundle_.desktopApplicationPath();
    // The program is found by its bus name and started from its bundle's executable; a failure is
    // only written to the log.
    if (!SingleInstance::openApplication(kDesktopBusName, Bundle(path).executablePath()))
        Log::logf("Could not open %s", path.c_str());
}

void QtEditorPlatform::openSetupAssistant()
{
    const std::string path = bundle_.resourcePath() + "/" + Bundle::kSetupAssistantBundleName;
    if (!SingleInstance::openApplication(kSetupBusName, Bundle(path).executablePath()))
        Log::logf("Could not open %s", path.c_str());
}

void QtEditorPlatform::openScreenSaver()
{
    Log::write("Not installing the screen saver: not available on this system");
}

void QtEditorPlatform::openUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
        return;
    QDesktopServices::openUrl(url);
}

void QtEditorPlatform::checkForUpdates(bool silent) { UpdateController::instance().check(silent); }

bool QtEditorPlatform::canCheckForUpdates() { return UpdateController::isAvailable(); }

bool QtEditorPlatform::clipboardHasPhoto()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // Connected once, on the first question, so an editor that never asks never watches the
    // clipboard.
    if (!clipboardWatch_) {
        // Each change of the clipboard (another program took it, or this one set it) forgets the
        // answer; the next question asks the clipboard again.
        clipboardWatch_ = QObject::connect(clipboard, &QClipboard::dataChanged, clipboard,
                                           [this] { clipboardHasPhoto_.reset(); });
    }
    if (!clipboardHasPhoto_) {
        // Counted only when the clipboard itself is read; answers served from the kept value leave
        // the count unchanged.
        ++clipboardQueries_;
        const QMimeData *data = clipboard->mimeData();
        clipboardHasPhoto_ = data && data->hasFormat(kClipboardPhotoType);
    }
    return *clipboardHasPhoto_;
}

void QtEditorPlatform::setClipboardPhoto(const QByteArray &data)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    auto *mime = new QMimeData;
    mime->setData(kClipboardPhotoType, data);
    clipboard->setMimeData(mime);
    // Forgotten here as well, so the next question reads the clipboard again rather than trusting
    // the old answer.
    clipboardHasPhoto_.reset();
}

QByteArray QtEditorPlatform::clipboardPhoto()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData() : nullptr;
    // With no clipboard or no data the result is an empty array.
    return data ? data->data(kClipboardPhotoType) : QByteArray();
}

void QtEditorPlatform::observeClipboard(std::function<void()> changed)
{
    // Each call adds a further connection, and this class never disconnects them.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, std::move(changed));
}

std::optional<QCursor> QtEditorPlatform::canvasCursor()
{
    const std::string path = bundle_.pathForResource("Arrow", "tif");
    QPixmap pixmap;
    // An empty resource path or a file that will not load gives nullopt; otherwise the cursor's
    // hot spot is the pixmap's top-left corner.
    if (path.empty() || !pixmap.load(QString::fromStdString(path)))
        return std::nullopt;
    return QCursor(pixmap, 0, 0);
}

bool QtEditorPlatform::anyWindowVisible()
{
    // Any visible top-level widget counts, panels and splash windows as well as the editor window.
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return true;
    }
    return false;
}

void QtEditorPlatform::fixLoginItem() { ApplicationStartup::fixAndSetStartAtLoginInEditor(); }

void QtEditorPlatform::terminate()
{
    // Without a quit function, nothing happens.
    if (terminate_)
        terminate_();
}

} // namespace vistrel
