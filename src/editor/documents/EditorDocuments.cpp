#include "editor/documents/EditorDocuments.h"

#include "editor/EditorAlert.h"
#include "editor/EditorCommands.h"
#include "editor/EditorJobs.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/documents/DocumentFolderDialog.h"
#include "editor/documents/SavePanelAccessories.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"
#include "library/SmartRefill.h"
#include "platform/base/Log.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/KyMultiMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace vistrel {

namespace {

void tell(QWidget *window, const QString &title, const std::string &detail) { showEditorAlert(window, title, detail); }

std::function<void(std::size_t)> &restoreHook()
{
    static std::function<void(std::size_t)> hook;
    return hook;
}

std::function<void(EditorDocuments::OpenStage)> &openStageHook()
{
    static std::function<void(EditorDocuments::OpenStage)> hook;
    return hook;
}

// Fills the template photos of the current set when it is smart, before it is saved or drawn: a
// template photo has no picture to save or draw, so a smart set's templates are filled first, and
// the canvas and the desktop show the filled set. Whether the set is smart is told from the sets'
// settings alone, so that a plain set of thousands of photos is not loaded again here, on the main
// thread, where it would hold up a quit asked at the start of the work.
void fillTemplatePhotos(EditorViewController &controller)
{
    const std::optional<std::string> current = PhotoSet::currentPhotoSetId();
    const std::vector<PhotoSet::Summary> sets = PhotoSet::photoSetSummaries();
    if (!current || std::none_of(sets.begin(), sets.end(), [&](const PhotoSet::Summary &s) {
            return s.smart && s.photoSetId == *current;
        }))
        return;
    PhotoSet::storePendingChanges();
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (!set || !set->smart() || SmartRefill::fillTemplates(*set) == 0)
        return;
    controller.reloadPhotos();
    controller.photosetAddOrEditEnded();
}

// A job on a document shown by the wait sheet on the editor's window, its bar following the work
// (progress_) until the job ends.
class SheetJob : public EditorJobs::Job {
protected:
    SheetJob(std::string what, std::weak_ptr<EditorViewController> controller, QWidget *window, std::string path)
        : Job(std::move(what)), controller_(std::move(controller)), window_(window), path_(std::move(path))
    {
    }

    // Ends the job: the bar at its end first when the work is complete, the sheet gone (when it was
    // shown), then `told` called once the job has finished, so that what it starts comes after.
    void endWithSheet(bool sheetShown, bool complete, const QString &text, int steps, const std::function<void()> &told)
    {
        progress_.stop();
        if (sheetShown) {
            if (complete)
                SavePanelAccessories::instance().showWaitText(window_, text, steps, steps);
            SavePanelAccessories::instance().hideWaitText();
        }
        finish();
        told();
    }

    std::weak_ptr<EditorViewController> controller_;
    QPointer<QWidget> window_;
    const std::string path_;
    QTimer progress_;
};

} // namespace

// ── Opening a backup ────────────────────────────────────────────────────────────────────────────

// The document is read and restored as a new set on a worker; the set is then made current and
// built on the canvas, in slices of the main loop's turns. The wait sheet's bar counts the whole
// open: each photo restored, then the canvas built and composed, at its end once the canvas has
// drawn the set. A quit at any stage undoes the open: during the reading nothing was begun, during
// the restore the set it began is removed, and once the set is restored (the canvas building it)
// the set is taken back and the set current before is current again.
class EditorDocuments::OpenJob final : public SheetJob, public std::enable_shared_from_this<OpenJob> {
public:
    OpenJob(std::weak_ptr<EditorViewController> controller, QWidget *window, std::string path, Opened opened)
        : SheetJob("a backup opened", std::move(controller), window, std::move(path)), opened_(std::move(opened))
    {
    }

protected:
    void start() override
    {
        SavePanelAccessories::instance().showWaitText(window_, waitText(), kOpenSteps, 0);
        PhotoSet::storePendingChanges();
        previousId_ = PhotoSet::currentPhotoSetId();
        // The bar follows the work a few times a second.
        progress_.setInterval(50);
        QObject::connect(&progress_, &QTimer::timeout, [this] { showProgress(); });
        progress_.start();
        const std::string displaySet = KyMultiMonitor::displaySetString();
        onWorker(
            [this, displaySet] {
                std::optional<PhotoSetBackupDocument> document =
                    PhotoSetBackup::readDocument(path_, &error_, [this] { return cancelRequested(); });
                // A quit asked while the document was read ends the open before the restore begins.
                if (!document || cancelRequested())
                    return;
                const auto progress = [this, hook = restoreHook()](std::size_t done, std::size_t total) {
                    restored_ = done;
                    toRestore_ = total;
                    if (hook)
                        hook(done);
                    return !cancelRequested();
                };
                ok_ = PhotoSetBackup::addPhotoSetFromFileWrapper(*document, displaySet, progress, &error_, &restoredId_);
                // A quit asked after the last photo: the set is taken back here already, so that
                // a program ending without its main loop's next turn leaves no set behind.
                if (ok_ && cancelRequested())
                    ok_ = !undo();
            },
            [this] { restoreEnded(); });
    }
    void cancel() override
    {
        // The reading and the restore see the cancel at their next step; the canvas's build ends
        // here, the set restored taken back.
        if (building_) {
            const std::string undone = restoredId_;
            undo();
            if (const std::shared_ptr<EditorViewController> controller = controller_.lock())
                controller->photoSetOpenUndone(undone);
            end(false);
        }
    }
    void drop() override
    {
        if (opened_)
            opened_(false);
    }

private:
    // The sheet's text, with a line for the dropped pictures that wait for the open's end.
    QString waitText() const
    {
        QString text = savePanelText("Please wait while the photo set backup is opened.");
        if (drops_ == 0)
            return text;
        QString drops = QString::fromStdString(Localization::localizedString(
            drops_ == 1 ? "1 dropped photo waits to be added." : "%d dropped photos wait to be added.", "waitsheet"));
        drops.replace(QLatin1String("%d"), QString::number(drops_));
        return text + QLatin1Char('\n') + drops;
    }

    void restoreEnded()
    {
        if (openStageHook())
            openStageHook()(OpenStage::Restored);
        const std::shared_ptr<EditorViewController> controller = controller_.lock();
        // Cancelled once the restore had ended: what it added goes again.
        if (cancelRequested() && ok_)
            undo();
        if (cancelRequested() || !ok_ || !controller) {
            if (!cancelRequested() && controller)
                tell(window_, savePanelText("The photo set backup could not be opened."),
                     error_.empty() ? savePanelText("\"%@\" holds no readable photo set.", path_) : error_);
            return end(false);
        }
        building_ = true;
        controller->photoSetAddedFromBackup();
        if (openStageHook())
            openStageHook()(OpenStage::Building);
        if (finished())
            return;
        controller->whenCanvasDrawn([self = weak_from_this()] {
            if (const std::shared_ptr<OpenJob> job = self.lock())
                job->end(true);
        });
        showProgress();
    }

    // Takes back the set the restore added: the store has the sets it had before the open, the
    // set current then current again. False when there was none (any thread: the store is).
    bool undo()
    {
        if (restoredId_.empty())
            return false;
        // The restore made it current: its name is at hand.
        std::string name;
        if (const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet(); set && set->photoSetId() == restoredId_)
            name = set->name();
        if (PhotoSetBackup::removeRestoredPhotoSet(restoredId_, previousId_))
            Log::logf("The open of \"%s\" is undone: the photo set \"%s\" it added is removed again and the photo "
                      "set current before is current again",
                      path_.c_str(), name.c_str());
        restoredId_.clear();
        return true;
    }

    void showProgress()
    {
        const std::shared_ptr<EditorViewController> controller = controller_.lock();
        double share = 0;
        if (!building_) {
            const std::size_t total = toRestore_;
            share = total ? kRestoreShare * double(std::min<std::size_t>(restored_, total)) / double(total) : 0.0;
        } else if (controller) {
            share = kRestoreShare + (1.0 - kRestoreShare) * controller->canvasProgress();
        }
        // The bar never goes back.
        const int step = std::max(shown_, int(share * kOpenSteps));
        const std::size_t drops = controller ? controller->dropsWaiting() : drops_;
        if (step == shown_ && shown_ >= 0 && drops == drops_)
            return;
        shown_ = step;
        drops_ = drops;
        SavePanelAccessories::instance().showWaitText(window_, waitText(), kOpenSteps, shown_);
    }

    void end(bool opened)
    {
        if (finished())
            return;
        if (opened)
            shown_ = kOpenSteps;
        endWithSheet(true, opened, waitText(), kOpenSteps, [told = std::move(opened_), opened] {
            if (told)
                told(opened);
        });
    }

    Opened opened_;
    int shown_ = -1;
    std::size_t drops_ = 0;
    bool building_ = false;
    // Written by the worker, read on the main loop after its end (and, the counts, meanwhile).
    std::atomic<std::size_t> restored_{0}, toRestore_{0};
    bool ok_ = false;
    std::string error_;
    std::string restoredId_;
    std::optional<std::string> previousId_;
};

void EditorDocuments::setRestoreHookForTesting(std::function<void(std::size_t restored)> hook)
{
    restoreHook() = std::move(hook);
}

void EditorDocuments::setOpenStageHookForTesting(std::function<void(OpenStage)> hook)
{
    openStageHook() = std::move(hook);
}

bool EditorDocuments::openFile(const std::string &path, Opened opened)
{
    if (!PhotoSetBackup::hasBackupExtension(path))
        return false;
    return controller_->jobs().add(std::make_shared<OpenJob>(controller_, window_, path, std::move(opened)));
}

// ── Saving a backup ─────────────────────────────────────────────────────────────────────────────

// What is at the path is looked at on a worker (a bounded part of one file, on a disk that may be
// slow or asleep); the user is asked, when asked for, before it is replaced; the set is then
// written on a worker into a new folder beside the path, which takes its place as a whole. A quit
// cancels the write: the new folder goes, whatever was at the path stays.
class EditorDocuments::SaveJob final : public EditorJobs::Job, public std::enable_shared_from_this<SaveJob> {
public:
    SaveJob(std::weak_ptr<EditorViewController> controller, QWidget *window, std::string path, bool ask, Saved saved)
        : Job("a backup saved"), controller_(std::move(controller)), window_(window), path_(std::move(path)),
          ask_(ask), saved_(std::move(saved))
    {
    }

protected:
    void start() override
    {
        // A backup is saved under a name of its own: a path ending in a slash names the inside of a
        // folder, which is told rather than taken for a missing one.
        if (path_.ends_with('/')) {
            return refuse(savePanelText(
                "\"%@\" ends with a slash, which names the inside of a folder. A backup is saved under a name of its "
                "own: give the name without the slash.",
                path_));
        }
        onWorker([this] { existing_ = PhotoSetBackup::existingAt(path_); }, [this] { looked(); });
    }
    void drop() override { tellSaved(); }
    // While the question is asked, the save ends at once; the look and the write end by themselves.
    void cancel() override
    {
        if (asking_)
            end();
    }

private:
    void looked()
    {
        if (cancelRequested())
            return end();
        if (!existing_.replaceable()) {
            return refuse(savePanelText(
                "\"%@\" is neither a file nor a photo set backup, so it was not replaced. Choose another name.", path_));
        }
        if (!ask_ || existing_.kind == PhotoSetBackup::Existing::Kind::Nothing)
            return write();
        // What the user agreed to replace, as found now: only that is replaced.
        asking_ = true;
        SavePanelAccessories::askToReplace(window_, savePanelText("Please select where you want to save the Photoset backup."),
                                           {QFileInfo(QString::fromStdString(path_)).fileName()},
                                           [self = weak_from_this()](bool agreed) {
                                               const std::shared_ptr<SaveJob> job = self.lock();
                                               if (!job || job->finished())
                                                   return;
                                               if (!agreed || job->cancelRequested())
                                                   return job->end();
                                               job->write();
                                           });
    }

    void write()
    {
        asking_ = false;
        const std::shared_ptr<EditorViewController> controller = controller_.lock();
        if (!controller)
            return end();
        SavePanelAccessories::instance().showWaitText(window_, savePanelText("Please wait while the backup is created."));
        fillTemplatePhotos(*controller);
        PhotoSet::storePendingChanges();
        const std::string displaySet = KyMultiMonitor::displaySetString();
        onWorker(
            [this, displaySet] {
                ok_ = PhotoSetBackup::writeDocument(PhotoSetBackup::currentPhotoSetFileWrapper(displaySet), path_,
                                                    &result_.error, [this] { return cancelRequested(); }, existing_);
            },
            [this] {
                SavePanelAccessories::instance().hideWaitText();
                if (ok_) {
                    result_.written.push_back(path_);
                    result_.error.clear();
                } else if (cancelRequested()) {
                    result_.cancelled = true;
                    result_.error = "cancelled";
                } else {
                    if (result_.error.empty())
                        result_.error = "the backup could not be written";
                    tell(window_, savePanelText("The backup could not be saved."), result_.error);
                }
                end();
            });
    }

    void refuse(const std::string &why)
    {
        result_.error = why;
        tell(window_, savePanelText("The backup could not be saved."), why);
        end();
    }

    void end()
    {
        if (finished())
            return;
        finish();
        tellSaved();
    }

    // Without a file written and without a failure, the save was cancelled (a quit, a question
    // not agreed to).
    void tellSaved()
    {
        if (!ok_ && result_.error.empty()) {
            result_.cancelled = true;
            result_.error = "cancelled";
        }
        if (Saved told = std::move(saved_))
            told(result_);
    }

    std::weak_ptr<EditorViewController> controller_;
    QPointer<QWidget> window_;
    const std::string path_;
    const bool ask_;
    bool asking_ = false;
    Saved saved_;
    // Written by the workers, read on the main loop after their end.
    PhotoSetBackup::Existing existing_;
    bool ok_ = false;
    ExportResult result_;
};

namespace {

// Queues a job that tells `told` its result; one the queue refuses (the editor is ending) is told
// as cancelled at once.
void addJob(EditorJobs &jobs, std::shared_ptr<EditorJobs::Job> job, const EditorDocuments::Saved &told)
{
    if (!jobs.add(std::move(job)) && told) {
        ExportResult refused;
        refused.cancelled = true;
        refused.error = "cancelled";
        told(refused);
    }
}

} // namespace

void EditorDocuments::saveBackupTo(const std::string &path, Saved saved, bool askBeforeReplacing)
{
    addJob(controller_->jobs(), std::make_shared<SaveJob>(controller_, window_, path, askBeforeReplacing, saved), saved);
}

// ── Exporting the wallpaper ─────────────────────────────────────────────────────────────────────

// The layout is taken when the export's turn comes; the wallpaper is then drawn and written on a
// worker, a band of rows at a time, the wait sheet's bar following the bands. A quit stops it before
// its next band or photo: nothing is written, and the temporary files go.
class EditorDocuments::WallpaperJob final : public SheetJob {
public:
    WallpaperJob(std::weak_ptr<EditorViewController> controller, QWidget *window, std::string path,
                 WallpaperOptions options, Saved exported)
        : SheetJob("a wallpaper exported", std::move(controller), window, std::move(path)),
          options_(std::move(options)), exported_(std::move(exported))
    {
    }

protected:
    void start() override
    {
        const std::shared_ptr<EditorViewController> controller = controller_.lock();
        result_.error = controller ? EditorExport::wallpaperSizeError(options_) : std::string("cancelled");
        if (!result_.ok()) {
            if (controller)
                tell(window_, savePanelText("The wallpaper could not be saved."), result_.error);
            return end();
        }
        SavePanelAccessories::instance().showWaitText(window_, waitText(0), kSteps, 0);
        fillTemplatePhotos(*controller);
        // Shared, not copied, with the worker: it holds the set's layout.
        const auto plan = std::make_shared<const WallpaperPlan>(EditorExport::planWallpaper(*controller, options_));
        count_ = plan->count();
        progress_.setInterval(50);
        QObject::connect(&progress_, &QTimer::timeout, [this] { showProgress(); });
        progress_.start();
        onWorker(
            [this, plan] {
                result_ = EditorExport::writeWallpaper(
                    *plan, path_, [this] { return cancelRequested(); },
                    [this](int image, int drawn, int bands) {
                        image_ = image;
                        share_ = bands > 0 ? double(drawn) / bands : 1.0;
                    });
            },
            [this] {
                if (!result_.ok() && !result_.cancelled)
                    tell(window_, savePanelText("The wallpaper could not be saved."), result_.error);
                end();
            });
    }
    void drop() override { end(); }

private:
    static constexpr int kSteps = 1000;

    static QString waitText(int image)
    {
        if (image == 0)
            return savePanelText("Please wait while creating a wallpaper.");
        // The number goes in by hand: the text comes from the texts table and is never a format.
        QString text = savePanelText("Please wait while creating a wallpaper for screen %d.");
        const qsizetype at = text.indexOf(QLatin1String("%d"));
        if (at >= 0)
            text.replace(at, 2, QString::number(image + 1));
        return text;
    }

    void showProgress()
    {
        const int image = image_;
        // The bar never goes back.
        const int step = std::max(shown_, int((image + share_.load()) / std::max(1, count_) * kSteps));
        if (step == shown_ && image == shownImage_)
            return;
        shown_ = step;
        shownImage_ = image;
        SavePanelAccessories::instance().showWaitText(window_, waitText(image), kSteps, step);
    }

    void end()
    {
        if (finished())
            return;
        const bool complete = result_.ok();
        if (result_.ok() && result_.written.empty())
            result_.error = "cancelled";
        if (result_.error == "cancelled")
            result_.cancelled = true;
        endWithSheet(started(), complete, waitText(shownImage_), kSteps, [this, told = std::move(exported_)] {
            if (told)
                told(result_);
        });
    }

    const WallpaperOptions options_;
    Saved exported_;
    int count_ = 1, shown_ = 0, shownImage_ = 0;
    // Written by the worker, read on the main loop meanwhile (the progress) and after its end.
    std::atomic<int> image_{0};
    std::atomic<double> share_{0};
    ExportResult result_;
};

// ── The commands ────────────────────────────────────────────────────────────────────────────────

EditorDocuments::EditorDocuments(std::shared_ptr<EditorViewController> controller, QWidget *window)
    : controller_(std::move(controller)), window_(window)
{
    controller_->registerAction(EditorCommands::kSaveDocument, [this] { saveDocument(); });
    controller_->registerAction(EditorCommands::kOpenDocument, [this] { openDocument(); });
    controller_->registerAction(EditorCommands::kExportImage, [this] { exportImage(); });
    controller_->registerAction(EditorCommands::kExportPhoto, [this] { exportPhoto(); });
}

EditorDocuments::~EditorDocuments()
{
    for (const char *action : {EditorCommands::kSaveDocument, EditorCommands::kOpenDocument, EditorCommands::kExportImage,
                               EditorCommands::kExportPhoto})
        controller_->registerAction(action, nullptr);
}

void EditorDocuments::saveDocument()
{
    // The panel asks nothing: the save looks at what is there first, and asks then.
    SavePanelAccessories &panels = SavePanelAccessories::instance();
    const std::optional<std::string> path = panels.runSavePanel(
        window_, panels.backupView(), {PhotoSetBackup::kExtension},
        savePanelText("Please select where you want to save the Photoset backup."), {},
        SavePanelAccessories::FolderDocuments{QLatin1String(PhotoSetBackup::kExtension), savePanelText("Photoset Backup")},
        false);
    if (path)
        saveBackupTo(*path, {}, true);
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
            tell(window_, savePanelText("The photo set backup could not be opened."),
                 savePanelText("\"%@\" is not a photo set backup (a folder named \"*.photoset\").", path.toStdString()));
        else
            openFile(path.toStdString());
    }
}

void EditorDocuments::exportImage()
{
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

void EditorDocuments::exportWallpaperTo(const std::string &path, const WallpaperOptions &options, Saved exported)
{
    addJob(controller_->jobs(), std::make_shared<WallpaperJob>(controller_, window_, path, options, exported), exported);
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
        tell(window_, savePanelText("The photo could not be saved."), result.error);
    return result;
}

void EditorDocuments::cancelLongWork() { controller_->jobs().cancelAll(); }

} // namespace vistrel
