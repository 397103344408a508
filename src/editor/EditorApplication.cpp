#include "editor/EditorApplication.h"

#include "editor/canvas/DistributedNotificationSink.h"
#include "editor/documents/EditorDocuments.h"
#include "editor/EditorJobs.h"
#include "editor/EditorMainWindow.h"
#include "editor/EditorTestInterface.h"
#include "editor/chooser/ImportSheet.h"
#include "editor/chooser/EditorPhotoImport.h"
#include "editor/chooser/PhotoChooser.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/documents/Preferences.h"
#include "editor/sets/PhotosetsController.h"
#include "editor/QtEditorPlatform.h"
#include "editor/photoinfo/QtPhotoInfo.h"
#include "library/Importer.h"
#include "library/PhotoSetBackup.h"
#include "library/UpdateController.h"
#include "panels/UpdatePanels.h"
#include "platform/foundation/Bundle.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/ui/DesktopPicture.h"
#include "platform/ui/DestroyedWindows.h"
#include "platform/ui/SessionEnd.h"
#include "platform/ui/SingleInstance.h"
#include "toolbox/KyCoreDrag.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace vistrel {

struct EditorApplication::Private {
    std::unique_ptr<EditorPlatform> platform;
    DistributedNotificationSink sink;
    std::unique_ptr<EditorMainWindow> window;
    std::shared_ptr<EditorViewController> controller;
    std::unique_ptr<QtPhotoInfo> photoInfo;
    std::unique_ptr<PhotosetsController> photoSets;
    std::unique_ptr<EditorDocuments> documents;
    std::unique_ptr<PhotoChooserHost> chooser;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<UpdatePanels> updatePanels;
    std::unique_ptr<DesktopPictureWatcher> pictureWatcher;
    // Quitting: decided (the window fading out done), then ended (the last duties done).
    bool quitDecided = false;
    bool quitting = false;
    // The wait for long work to undo itself before the last duties: one, and bounded.
    QTimer longWorkDeadline;
};

EditorApplication::EditorApplication() : d(std::make_unique<Private>())
{
    d->platform = std::make_unique<QtEditorPlatform>(Bundle::main(), [this] { requestQuit(); });
}

EditorApplication::EditorApplication(std::unique_ptr<EditorPlatform> platform) : d(std::make_unique<Private>())
{
    d->platform = std::move(platform);
}

EditorApplication::~EditorApplication()
{
    if (d->updatePanels)
        UpdateController::instance().setPresenter(nullptr);
    if (d->controller) {
        d->controller->setPhotoInfo(nullptr);
        d->controller->setPhotoChooser(nullptr);
    }
    PhotoChooser::destroyInstances();
    d->chooser.reset();
    d->photoInfo.reset();
    d->photoSets.reset();
    d->documents.reset();
    if (d->controller)
        d->controller->setPreferences(nullptr);
    d->preferences.reset();
    d->controller.reset();
    d->window.reset();
}

bool EditorApplication::claimBusName()
{
    if (!SingleInstance::claim(
            kBusName, [this] { reopen(); }, [this] { requestQuit(); }))
        return false;
    // Documents given to a second start: the caller has its answer at once, the work follows.
    SingleInstance::setOpenHandler([this](const std::vector<std::string> &paths) {
        QTimer::singleShot(0, this, [this, paths] { openFiles(paths); });
    });
    return true;
}

void EditorApplication::start()
{
    d->updatePanels = std::make_unique<UpdatePanels>([] { UpdateController::instance().download(); });
    UpdateController::instance().setPresenter(d->updatePanels.get());

    d->window = std::make_unique<EditorMainWindow>();
    d->controller = std::make_shared<EditorViewController>(*d->platform, *d->window, d->sink, UserDefaults::standard());

    // The product's web page and the feedback address are settings of the bundle.
    const Value &info = Bundle::main().infoDictionary();
    d->controller->setAddresses({info["VistrelSiteURL"].stringValue(), info["VistrelFeedbackAddress"].stringValue()});

    d->photoInfo = std::make_unique<QtPhotoInfo>(*d->controller, *d->window, UserDefaults::standard());
    d->controller->setPhotoInfo(d->photoInfo.get());
    d->photoSets = std::make_unique<PhotosetsController>(*d->controller, d->window.get());
    d->window->setDrawerContent(d->photoSets->listWidget());
    d->photoSets->awakeFromNib();
    d->chooser = std::make_unique<PhotoChooserHost>(d->window.get());
    d->controller->setPhotoChooser(d->chooser.get());
    d->controller->photoImport().setImportSheet(std::make_shared<ImportSheet>(d->window.get()));

    d->documents = std::make_unique<EditorDocuments>(d->controller, d->window.get());
    d->preferences = std::make_unique<Preferences>(
        *d->controller, d->sink, UserDefaults::standard(), [this] { return d->platform->canGrab(); },
        [this] { d->platform->fixLoginItem(); }, d->window.get());
    d->controller->setPreferences(d->preferences.get());

    EditorViewController *controller = d->controller.get();
    d->window->setHandlers({
        [controller](std::string_view a) { return controller->validateSelector(a); },
        [controller](std::string_view a) { controller->perform(a); },
        [this, controller] {
            // Closed during long work: the work is cancelled and the editor ends, as at a quit.
            if (controller->jobs().busy())
                requestQuit();
            else
                controller->windowShouldClose();
        },
        [this] { requestQuit(); },
        [controller] { controller->windowDidChangeScreen(); },
        [controller] { return controller->jobs().busy(); },
        [controller](const KyCoreDrag &drag) { return controller->acceptsWaitingDrag(drag); },
        [controller](const KyCoreDrag &drag) { controller->dropWhenFree(drag); },
    });
    // The commands follow the long work's sheets.
    connect(&d->controller->jobs(), &EditorJobs::busyChanged, d->window.get(), [this] {
        if (d->window && d->window->isVisible())
            d->window->validateActions();
    });

    if (EditorTestInterface::enabled()) {
        auto *test = new EditorTestInterface(d->controller, this);
        test->setDocuments(d->documents.get());
        test->setPreferences(d->preferences.get());
        if (!test->registerOnBus())
            Log::write("The test interface could not be registered on the session bus");
    }

    watchScreens();
    // The canvas shows the desktop's picture: a new wallpaper shows there too.
    d->pictureWatcher = std::make_unique<DesktopPictureWatcher>();
    connect(d->pictureWatcher.get(), &DesktopPictureWatcher::changed, this, [this] {
        if (d->controller)
            d->controller->desktopPictureChanged();
    });
    connect(qGuiApp, &QGuiApplication::lastWindowClosed, this, [this] {
        if (d->controller && d->controller->applicationShouldTerminateAfterLastWindowClosed())
            requestQuit();
    });
    // Logout, shutdown and the signals that end a program go the way of the Quit command.
    SessionEnd::install([this] { requestQuit(true); });
    // A window destroyed from outside no longer counts as shown.
    DestroyedWindows::install();
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // The event loop ends for another reason (the session ends): the last duties still run once.
        if (d->quitting)
            return;
        cancelLongWork();
        // A backup's restore or write ends at its next step, undoing what it began; an import's
        // batch at its next picture or its decode's next row (its copies are removed at the next
        // start). The worker is waited for once, here; nothing of it runs after main returns.
        if (d->controller)
            d->controller->jobs().waitForWorker();
        endWork();
    });

    d->controller->awakeFromNib();
}

void EditorApplication::watchScreens()
{
    auto changed = [this] {
        if (d->controller)
            d->controller->windowDidChangeScreen();
    };
    auto watch = [this, changed](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, changed);
        connect(screen, &QScreen::availableGeometryChanged, this, changed);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [watch, changed](QScreen *screen) {
        watch(screen);
        changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, changed);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, changed);
}

void EditorApplication::reopen()
{
    if (d->controller)
        d->controller->applicationShouldHandleReopen();
}

void EditorApplication::requestQuit(bool promptly)
{
    if (d->quitting || d->quitDecided)
        return;
    // Long work under way (a backup opened or saved, an import, a large canvas built) is cancelled
    // at once, and the editor ends as at a signal: the window goes without its fade.
    if (d->controller && d->controller->jobs().busy())
        promptly = true;
    cancelLongWork();
    if (d->controller && !d->controller->applicationShouldTerminate(promptly))
        return; // the window fades out first; its end asks again
    d->quitDecided = true;
    // The last save sees a whole store: the long work ends first, undoing what it began (a backup
    // being opened or saved, an import), its hand-overs taken by the main loop meanwhile. That
    // wait is the only one, and bounded.
    EditorJobs *jobs = d->controller ? &d->controller->jobs() : nullptr;
    if (!jobs || !jobs->busy())
        return endWork();
    connect(jobs, &EditorJobs::idle, this, [this] { endWork(); });
    d->longWorkDeadline.setSingleShot(true);
    connect(&d->longWorkDeadline, &QTimer::timeout, this, [this] { endWork(); });
    d->longWorkDeadline.start(kLongWorkWaitMs);
}

bool EditorApplication::quitting() const { return d->quitting; }

void EditorApplication::cancelLongWork()
{
    if (d->documents)
        d->documents->cancelLongWork();
    else if (d->controller)
        d->controller->jobs().cancelAll();
    // An import's batch stops before its next picture, its copies removed; the picture it decodes
    // meanwhile (a large progressive JPEG inside the JPEG library, say) stops at its next row or
    // scan, so a quit need not wait for its end. Only the quit paths come here: the stop is final.
    Importer::cancelRunningBatches();
    stopDecoding();
}

void EditorApplication::endWork()
{
    if (d->quitting)
        return;
    d->quitting = true;
    d->longWorkDeadline.stop();
    if (d->controller) {
        if (const std::shared_ptr<EditorJobs::Job> &job = d->controller->jobs().current())
            Log::logf("Quitting while %s still runs: what it began is removed at the next start", job->what().c_str());
        d->controller->applicationWillTerminate();
    }
    // Every loop ends, whatever windows are still shown: QCoreApplication::quit() would first try
    // to close them, and one that puts off its close (a panel fading out) would cancel the quit.
    SessionEnd::quitApplication(0);
}

bool EditorApplication::openFile(const std::string &path) { return d->documents && d->documents->openFile(path); }

void EditorApplication::openFiles(const std::vector<std::string> &paths)
{
    if (d->quitting || d->quitDecided || !d->controller)
        return;
    reopen();
    for (const std::string &path : paths) {
        if (PhotoSetBackup::hasBackupExtension(path))
            openFile(path);
        else
            Log::logf("Not a photo set backup, not opened: %s", path.c_str());
    }
}

EditorViewController *EditorApplication::controller() const { return d->controller.get(); }

EditorMainWindow *EditorApplication::window() const { return d->window.get(); }

} // namespace vistrel
