#include "editor/documents/EditorDocuments.h"

#include "editor/EditorAlert.h"
#include "editor/EditorCommands.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/documents/DocumentFolderDialog.h"
#include "editor/documents/SavePanelAccessories.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"
#include "library/SmartRefill.h"
#include "platform/base/Log.h"
#include "platform/ui/KyMultiMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace vistrel {

// Long work on a worker thread (a backup saved or opened); the main thread polls it.
struct EditorDocuments::Work {
    std::thread worker;
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> total{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    bool ok = false;   // written by the worker before `finished`
    std::string error; // the same
};

EditorDocuments::EditorDocuments(std::shared_ptr<EditorViewController> controller, QWidget *window)
    : nextOpen_(std::make_unique<QTimer>()), controller_(std::move(controller)), window_(window)
{
    nextOpen_->setSingleShot(true);
    // The next document waiting opens from the main loop; while another open or a save still runs,
    // its end starts this again.
    QObject::connect(nextOpen_.get(), &QTimer::timeout, [this] {
        if (waiting_.empty() || opening_ || work_ || quitting_)
            return;
        const std::string path = std::move(waiting_.front());
        waiting_.pop_front();
        openFile(path);
    });
    controller_->registerAction(EditorCommands::kSaveDocument, [this] { saveDocument(); });
    controller_->registerAction(EditorCommands::kOpenDocument, [this] { openDocument(); });
    controller_->registerAction(EditorCommands::kExportImage, [this] { exportImage(); });
    controller_->registerAction(EditorCommands::kExportPhoto, [this] { exportPhoto(); });
}

EditorDocuments::~EditorDocuments()
{
    cancelLongWork();
    for (const char *action : {EditorCommands::kSaveDocument, EditorCommands::kOpenDocument, EditorCommands::kExportImage,
                               EditorCommands::kExportPhoto})
        controller_->registerAction(action, nullptr);
}

void EditorDocuments::tell(const QString &title, const std::string &detail) const
{
    showEditorAlert(window_, title, detail);
}

void EditorDocuments::fillTemplatePhotos()
{
    // A template photo has no picture to save or draw: a smart set's templates are filled first,
    // and the canvas and the desktop show the filled set.
    PhotoSet::storePendingChanges();
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (!set || !set->smart() || SmartRefill::fillTemplates(*set) == 0)
        return;
    controller_->reloadPhotos();
    controller_->photosetAddOrEditEnded();
}

void EditorDocuments::saveDocument()
{
    // What the panel finds at the chosen path goes with the save, which does not look again.
    std::optional<std::pair<std::string, PhotoSetBackup::Existing>> found;
    SavePanelAccessories &panels = SavePanelAccessories::instance();
    const std::optional<std::string> path =
        panels.runSavePanel(window_, panels.backupView(), {PhotoSetBackup::kExtension},
                            savePanelText("Please select where you want to save the Photoset backup."), {},
                            SavePanelAccessories::FolderDocuments{
                                QLatin1String(PhotoSetBackup::kExtension), savePanelText("Photoset Backup"),
                                [this, &found](const std::string &chosen) {
                                    found.emplace(chosen, lookAt(chosen));
                                    return found->second.replaceable();
                                }});
    if (path)
        saveBackupTo(*path, found && found->first == *path ? std::optional(found->second) : std::nullopt);
}

PhotoSetBackup::Existing EditorDocuments::lookAt(const std::string &path)
{
    // A look at a bounded part of one file, but on a disk that may be slow or asleep: on a worker,
    // as any long work, so that a document handed over meanwhile waits its turn.
    PhotoSetBackup::Existing found;
    runOnWorker([&found, path](Work &) { found = PhotoSetBackup::existingAt(path); }, nullptr);
    openWaitingLater();
    return found;
}

void EditorDocuments::openDocument()
{
    // A backup document is a folder: the chooser picks folders and shows the backups among them as
    // documents, which it takes when the user opens them instead of going into them.
    DocumentFolderDialog dialog(window_, savePanelText("Please select the Photoset backup to open."),
                                QLatin1String(PhotoSetBackup::kExtension), savePanelText("Photoset Backup"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setDirectory(QDir::home());
    dialog.setNameFilter(QStringLiteral("PHOTOSET (*.%1)").arg(QLatin1String(PhotoSetBackup::kExtension)));
    dialog.setAcceptLabel(savePanelText("Open"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (const QString &path : dialog.chosenFiles()) {
        if (!PhotoSetBackup::hasBackupExtension(path.toStdString()))
            tell(savePanelText("The photo set backup could not be opened."),
                 savePanelText("\"%@\" is not a photo set backup (a folder named \"*.photoset\").", path.toStdString()));
        else
            openFile(path.toStdString());
    }
}

ExportResult EditorDocuments::saveBackupTo(const std::string &path,
                                           const std::optional<PhotoSetBackup::Existing> &found)
{
    ExportResult result;
    if (work_ || opening_) {
        result.error = savePanelText("Another backup is being saved or opened.").toStdString();
        tell(savePanelText("The backup could not be saved."), result.error);
        return result;
    }
    // A backup is saved under a name of its own: a path ending in a slash names the inside of a
    // folder, which is told rather than taken for a missing one.
    if (path.ends_with('/')) {
        result.error = savePanelText(
            "\"%@\" ends with a slash, which names the inside of a folder. A backup is saved under a name of its "
            "own: give the name without the slash.",
            path);
        tell(savePanelText("The backup could not be saved."), result.error);
        return result;
    }
    // What the user agreed to replace, as the panel found it (or as it is now): only that is
    // replaced, and only when it is a file or an earlier backup.
    const PhotoSetBackup::Existing existing = found ? *found : lookAt(path);
    if (quitting_) {
        result.error = "cancelled";
        return result;
    }
    if (!existing.replaceable()) {
        result.error = savePanelText(
            "\"%@\" is neither a file nor a photo set backup, so it was not replaced. Choose another name.", path);
        tell(savePanelText("The backup could not be saved."), result.error);
        return result;
    }
    SavePanelAccessories &panels = SavePanelAccessories::instance();
    panels.showWaitText(window_, savePanelText("Please wait while the backup is created."));
    fillTemplatePhotos();
    PhotoSet::storePendingChanges();
    // A large set takes a while to read and write: that runs on a worker, and quitting cancels it
    // (the document's temporary folder goes, whatever was at `path` stays).
    const std::string displaySet = KyMultiMonitor::displaySetString();
    const std::shared_ptr<Work> work = runOnWorker(
        [displaySet, path, existing](Work &w) {
            w.ok = PhotoSetBackup::writeDocument(PhotoSetBackup::currentPhotoSetFileWrapper(displaySet), path, &w.error,
                                                 [&w] { return w.cancelled.load(); }, existing);
        },
        nullptr);
    panels.hideWaitText();
    openWaitingLater();
    if (work->ok)
        result.written.push_back(path);
    else
        result.error = work->error.empty() ? "cancelled" : work->error;
    if (!work->ok && !work->cancelled)
        tell(savePanelText("The backup could not be saved."), result.error);
    return result;
}

void EditorDocuments::exportImage()
{
    if (EditorExport::wallpaperRunning())
        return;
    SavePanelAccessories &panels = SavePanelAccessories::instance();
    panels.updateResolutions();
    const auto options = [&panels] {
        return WallpaperOptions{panels.selectedWallpaperResolution(), panels.selectedWallpaperColor()};
    };
    // With one image per screen the files written are the per-screen names, not the chosen one.
    const std::optional<std::string> path = panels.runSavePanel(
        window_, panels.wallPaperView(), {"jpg", "JPG", "jpeg", "JPEG", "jpe", "JPE"},
        savePanelText("Please select where you want to save the wallpaper."), [&options](const std::string &chosen) {
            return EditorExport::wallpaperPaths(chosen, EditorExport::wallpaperCount(options()));
        });
    if (path)
        exportWallpaperTo(*path, options());
}

ExportResult EditorDocuments::exportWallpaperTo(const std::string &path, const WallpaperOptions &options)
{
    SavePanelAccessories &panels = SavePanelAccessories::instance();
    panels.showWaitText(window_, savePanelText("Please wait while creating a wallpaper."));
    fillTemplatePhotos();
    const ExportResult result = EditorExport::exportWallpaper(*controller_, path, options, [&](int i) {
        // The number goes in by hand: the text comes from the texts table and is never a format.
        QString text = savePanelText("Please wait while creating a wallpaper for screen %d.");
        const qsizetype at = text.indexOf(QLatin1String("%d"));
        if (at >= 0)
            text.replace(at, 2, QString::number(i + 1));
        panels.showWaitText(window_, text);
    });
    panels.hideWaitText();
    if (!result.ok() && !result.cancelled)
        tell(savePanelText("The wallpaper could not be saved."), result.error);
    return result;
}

void EditorDocuments::exportPhoto()
{
    if (!controller_->selectedPhoto())
        return;
    SavePanelAccessories &panels = SavePanelAccessories::instance();
    panels.updateResolutions();
    const std::optional<std::string> path = panels.runSavePanel(window_, panels.photoView(), {"png", "PNG"},
                                                                savePanelText("Please select where you want to save the photo."));
    if (path)
        exportPhotoTo(*path, panels.photoOptions());
}

ExportResult EditorDocuments::exportPhotoTo(const std::string &path, const PhotoExportOptions &options)
{
    const ExportResult result = EditorExport::exportPhoto(*controller_, path, options);
    if (!result.ok())
        tell(savePanelText("The photo could not be saved."), result.error);
    return result;
}

std::shared_ptr<EditorDocuments::Work> EditorDocuments::runOnWorker(std::function<void(Work &)> job,
                                                                    const Progress &progress)
{
    auto work = std::make_shared<Work>();
    work_ = work;
    work->worker = std::thread([work, job = std::move(job)] {
        job(*work);
        work->finished = true;
    });
    // The window keeps drawing and answering meanwhile; the wait sheet shows the progress.
    while (!work->finished) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
        if (progress)
            progress(work->done, work->total);
    }
    if (work->worker.joinable())
        work->worker.join();
    work_.reset();
    return work;
}

bool EditorDocuments::openFile(const std::string &path)
{
    if (!PhotoSetBackup::hasBackupExtension(path) || quitting_)
        return false;
    if (opening_ || work_) {
        // A document handed over meanwhile (a second start, while the sheet is up) waits its
        // turn: the open running is never entered again from its own wait.
        if (waiting_.size() >= kMaxWaitingOpens) {
            Log::logf("Backup: \"%s\" is not opened: %zu documents wait to be opened already", path.c_str(),
                      waiting_.size());
            return false;
        }
        waiting_.push_back(path);
        return true;
    }
    opening_ = true;
    const bool opened = open(path);
    opening_ = false;
    openWaitingLater();
    return opened;
}

void EditorDocuments::openWaitingLater()
{
    // From the main loop, so that the open that ended has returned to its caller first.
    if (!waiting_.empty() && !quitting_ && !nextOpen_->isActive())
        nextOpen_->start(0);
}

bool EditorDocuments::open(const std::string &path)
{
    SavePanelAccessories &panels = SavePanelAccessories::instance();
    const QString waitText = savePanelText("Please wait while the photo set backup is opened.");
    panels.showWaitText(window_, waitText);
    PhotoSet::storePendingChanges();

    // The sheet's bar counts the whole open: each photo restored, then each put on the canvas,
    // so it moves on through the canvas's build as through the restore.
    auto showProgress = [&, shown = -1](std::size_t done, std::size_t total) mutable {
        if (const int step = total ? int(std::min(done, total) * kOpenSteps / total) : 0; step != shown) {
            shown = step;
            panels.showWaitText(window_, waitText, kOpenSteps, shown);
        }
    };
    // A large document takes a while: it is read and restored on a worker. Quitting cancels it and
    // the set it began goes (cancelLongWork).
    const std::string displaySet = KyMultiMonitor::displaySetString();
    const std::shared_ptr<Work> work = runOnWorker(
        [path, displaySet](Work &w) {
            std::optional<PhotoSetBackupDocument> document = PhotoSetBackup::readDocument(path, &w.error);
            // A quit asked while the document was read ends the open before the restore begins.
            if (!document || w.cancelled)
                return;
            const auto progress = [&w](std::size_t done, std::size_t total) {
                w.done = done;
                w.total = total;
                return !w.cancelled.load();
            };
            w.ok = PhotoSetBackup::addPhotoSetFromFileWrapper(*document, displaySet, progress, &w.error);
        },
        [&](std::size_t done, std::size_t total) { showProgress(done, 2 * total); });
    if (work->cancelled || !work->ok) {
        panels.hideWaitText();
        if (!work->cancelled)
            tell(savePanelText("The photo set backup could not be opened."),
                 work->error.empty() ? savePanelText("\"%@\" holds no readable photo set.", path) : work->error);
        return false;
    }
    controller_->photoSetAddedFromBackup();
    // The canvas is built a slice at a time; the sheet stays and shows how far it got, the window
    // answering meanwhile. A quit asked meanwhile ends it: the set is stored whole already.
    while (controller_->photosLoading() && !quitting_) {
        const auto [built, total] = controller_->photosLoaded();
        showProgress(total + built, 2 * total);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    panels.hideWaitText();
    return true;
}

void EditorDocuments::cancelLongWork()
{
    if (EditorExport::wallpaperRunning()) {
        Log::write("Quitting while a wallpaper is exported: it stops and writes nothing");
        EditorExport::cancelWallpaper();
    }
    quitting_ = true;
    nextOpen_->stop();
    if (!waiting_.empty())
        Log::logf("Quitting while %zu backup documents wait to be opened: they are not opened", waiting_.size());
    waiting_.clear();
    std::shared_ptr<Work> work = work_;
    if (!work) {
        if (opening_)
            Log::write("Quitting while an opened backup is put on the canvas: the set is stored whole already");
        return;
    }
    Log::write("Quitting while a backup is saved or opened: it is cancelled and what it began removed");
    work->cancelled = true;
    if (work->worker.joinable())
        work->worker.join();
}

} // namespace vistrel
