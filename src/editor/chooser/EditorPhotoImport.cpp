#include "editor/chooser/EditorPhotoImport.h"

#include "editor/canvas/EditorViewController.h"
#include "editor/EditorJobs.h"
#include "editor/EditorWindow.h"
#include "platform/camera/KyCoreSequenceGrabber.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "toolbox/KyCoreUtils.h"
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "photo/CorePhoto.h"
#include "photo/PhotoRecord.h"
#include "photo/Utils.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/ScreenSource.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreWaterDropEffect.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>

namespace vistrel {

namespace {

// A draw u in [0, 1).
double uniform() { return static_cast<double>(Random::next()) / 2147483648.0; }

// Batches of more than this many photos are stored and announced once, at their end.
constexpr size_t kLargestAnnouncedDrop = 5;

struct Imported {
    std::string source;
    std::string caption;
    Value details;
};

Imported importedFrom(const ImportFileDescriptor &result)
{
    const Value &caption = result.info.get(ImportFileDescriptor::kCaption);
    return {result.targetFileName(), caption.isString() ? caption.string() : std::string(),
            result.info.get(ImportFileDescriptor::kDetails)};
}

// The crop a chooser detail asks for, through the photo's setters.
void applyDetails(CorePhoto &photo, const Value &details)
{
    if (!details.isDictionary())
        return;
    if (details["_zoom"].isNumber())
        photo.setZoom(details["_zoom"].floatValue());
    if (details["_panX"].isNumber())
        photo.setPanX(details["_panX"].floatValue());
    if (details["_panY"].isNumber())
        photo.setPanY(details["_panY"].floatValue());
}

// The same crop written into a record that is not on the canvas, by the photo setters' rules.
void applyDetails(Value &record, const Value &details)
{
    if (!details.isDictionary())
        return;
    for (const auto &[detail, key] : {std::pair{"_zoom", "zoom"}, {"_panX", "panX"}, {"_panY", "panY"}}) {
        if (details[detail].isNumber())
            record.set(key, Value(PhotoRecord::setterValue(key, details[detail].floatValue())));
    }
}

// The copies an import made that no record will name (its photo became a template): they go.
void dropUnusedCopies(const ImportFileDescriptor &result)
{
    const std::string base = result.targetFileName();
    if (!base.empty())
        StoreFiles::removeImageFiles(base, {"-200.jpg", "-600.jpg"});
}

QString importerText(const char *text) { return QString::fromStdString(Localization::localizedString(text, "importer")); }

// What the user is told for one of Importer's reasons: for a picture that cannot be read, the
// reason its reader gave, as the log gives it, when it gave one.
QString reasonText(const std::string &reason, const std::string &detail)
{
    if (reason == Importer::kFileMissing)
        return importerText("the file is missing");
    if (reason == Importer::kFolder)
        return importerText("it is a folder");
    if (reason == Importer::kFileEmpty)
        return importerText("the file is empty");
    if (reason == Importer::kNotSupported)
        return importerText("its format is not supported");
    if (reason == Importer::kTooLarge)
        return importerText("it is too large");
    if (reason == Importer::kTruncated)
        return importerText("the file is truncated");
    if (reason == Importer::kNoMemory)
        return importerText("not enough memory to decode it");
    if (!detail.empty())
        return QString::fromStdString(detail);
    return importerText("it cannot be read");
}

// A name from outside as one short line: controls become spaces, and a long name is cut.
QString shownName(const std::string &name)
{
    constexpr int kLongest = 60;
    QString shown = QString::fromStdString(name);
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    if (shown.size() > kLongest) {
        int cut = kLongest - 1;
        if (shown.at(cut - 1).isHighSurrogate())
            --cut;
        shown = shown.left(cut) + QChar(0x2026);
    }
    return shown;
}

// The name the user chose a picture by: its file's name, else its caption (a camera picture has
// neither).
std::string chosenName(const ImportFileDescriptor &descriptor)
{
    const Value &file = descriptor.info.get(ImportFileDescriptor::kSourceFileName);
    if (file.isString() && !file.string().empty())
        return QFileInfo(QFile::decodeName(QByteArray::fromStdString(file.string()))).fileName().toStdString();
    const Value &caption = descriptor.info.get(ImportFileDescriptor::kCaption);
    return caption.isString() ? caption.string() : std::string();
}

std::string targetSetOf(const ImportFileDescriptor &result, const std::string &current)
{
    const Value &target = result.info.get(ImportFileDescriptor::kTargetPhotoSetId);
    return target.isString() ? target.string() : current;
}

// One camera snapshot: counts the frames on the capture thread and hands the chosen one, mirrored
// and cleaned up, to `deliver` (still on the capture thread). The grabber is stopped there and let
// go on the main thread.
struct FlashCapture : KySequenceGrabberDelegate {
    std::unique_ptr<KyCoreSequenceGrabber> grabber = std::make_unique<KyCoreSequenceGrabber>(640);
    std::atomic<int> frames{0};
    std::atomic<bool> done{false};
    std::function<void(const Image &picture)> deliver;

    void sequenceGrabberReceivedFrame(KyCoreSequenceGrabber &g, const CameraFrame &frame) override
    {
        if (done || frame.isNull() || ++frames < EditorPhotoImport::kSnapshotFrame)
            return;
        done = true;
        const Image picture =
            Utils::postProcessCapturedImage(KyCoreUtils::flipVertically(Image::fromQImage(frame.image()), false));
        g.stop();
        deliver(picture);
    }
};

} // namespace

struct EditorPhotoImport::Private {
    explicit Private(EditorViewController &c) : controller(c) {}

    EditorViewController &controller;
    Importer importer;
    std::shared_ptr<ImportProgressSink> sheet;
    bool addingNew = false;
    // Chooser choices that started the import of a new photo or of a photo's new picture.
    int choicesTaken = 0;
    std::shared_ptr<FlashCapture> flash;
    std::shared_ptr<Timer> flashTimeout;

    void endFlash()
    {
        if (flash) {
            flash->done = true;
            flash->grabber->stop();
            flash.reset();
        }
        if (flashTimeout) {
            flashTimeout->invalidate();
            flashTimeout.reset();
        }
    }

    static ImportFileDescriptor descriptor(const std::string &caption, bool fullResolution)
    {
        ImportFileDescriptor d;
        d.info.set(ImportFileDescriptor::kCaption, caption);
        d.info.set(ImportFileDescriptor::kImportFullResolution, fullResolution);
        d.info.set(ImportFileDescriptor::kTargetPhotoSetId, PhotoSet::currentPhotoSetId().value_or("Default"));
        return d;
    }

    enum class Kind { Panel, Flash, Drop };

    KyRect bounds() const { return controller.coreSurface()->surfaceBounds(); }

    std::shared_ptr<CorePhoto> makePhoto(const Value &record, bool isTemplate, const Value &details)
    {
        auto photo = std::make_shared<CorePhoto>(record, controller.coreSurface());
        photo->setIsTemplate(isTemplate);
        applyDetails(*photo, details);
        photo->setDelegate(std::weak_ptr<KyCoreElementDelegate>(controller.weak_from_this()));
        return photo;
    }

    // Stores a photo whose batch was started for a set that is no longer current into that set,
    // for the present screens; drops it when the set is gone.
    void storeInOtherSet(const std::string &setId, Value record, const ImportFileDescriptor &result, const Value &details)
    {
        const std::vector<std::string> ids = PhotoSet::photoSetIds();
        if (std::find(ids.begin(), ids.end(), setId) == ids.end()) {
            Log::logf("Import for photo set %s ended after the set was removed: photo dropped", setId.c_str());
            return;
        }
        std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString());
        if (!set) {
            Log::logf("Import for photo set %s could not be stored: photo dropped", setId.c_str());
            return;
        }
        if (set->smart()) {
            record.set("photosource", Value("smart"));
            dropUnusedCopies(result);
        }
        applyDetails(record, details);
        {
            std::lock_guard lock(set->mutex());
            set->photos().push_back(std::move(record));
        }
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        Log::logf("Import for photo set %s ended after another set was made current: stored in its own set",
                  setId.c_str());
    }
};

EditorPhotoImport::EditorPhotoImport(EditorViewController &controller) : d(std::make_unique<Private>(controller)) {}

EditorPhotoImport::~EditorPhotoImport() { d->endFlash(); }

Importer &EditorPhotoImport::importer() { return d->importer; }

void EditorPhotoImport::setImportSheet(std::shared_ptr<ImportProgressSink> sheet) { d->sheet = std::move(sheet); }

void EditorPhotoImport::importFileDescriptors(std::vector<ImportFileDescriptor> descriptors, Completion completion,
                                              Purpose purpose, std::vector<UnusablePicture> refused)
{
    startBatch(std::move(descriptors), true, purpose, std::move(refused), std::move(completion));
}

// A batch as a job of the editor's queue. The batch runs on the job's worker (owned and joined by
// the queue); its progress is shown on the sheet (when the batch has one) from the main loop, and
// its results come back to the main loop as the worker's follow-up, which places the photos. The
// sheet stays until the photos are on the canvas and drawn.
class EditorPhotoImport::ImportJob : public EditorJobs::Job, public std::enable_shared_from_this<ImportJob> {
public:
    // `import` belongs to the controller that owns the queue: it outlives the job's run.
    ImportJob(EditorPhotoImport &import, std::function<std::optional<Batch>()> make)
        : Job("an import"), import_(import), make_(std::move(make))
    {
    }

protected:
    void start() override
    {
        std::optional<Batch> batch = make_();
        make_ = nullptr;
        if (!batch)
            return finish();
        if (batch->descriptors.empty()) {
            import_.tellUnusable(batch->purpose, batch->refused, batch->refused.size());
            return finish();
        }
        if (batch->showProgress)
            sheet_ = import_.d->sheet;
        if (sheet_)
            sheet_->importBegan(Importer::progressText(batch->descriptors.size()));
        const bool showProgress = batch->showProgress;
        std::weak_ptr<ImportJob> self = weak_from_this();
        Importer::Completion done = import_.batchCompletion(*batch, [self, showProgress] {
            if (const std::shared_ptr<ImportJob> job = self.lock())
                job->placed(showProgress);
        });
        auto descriptors = std::make_shared<const Results>(std::move(batch->descriptors));
        auto results = std::make_shared<Results>();
        running_ = true;
        onWorker(
            [descriptors, results, progress = Progress(self), importer = import_.d->importer]() mutable {
                *results = importer.importFileDescriptors(*descriptors, &progress);
            },
            [this, results, done = std::move(done)] { batchEnded(*results, done); });
    }
    void cancel() override
    {
        // While the worker runs, the batch ends at the quit's cancel of every batch
        // (Importer::cancelRunningBatches) and its follow-up ends the job; once it has ended,
        // nothing is left to wait for: the photos it brought are stored already.
        if (!running_)
            end();
    }

private:
    // The batch's progress, told on the worker and shown from the main loop.
    struct Progress : ImportProgressSink {
        explicit Progress(std::weak_ptr<ImportJob> job) : job(std::move(job)) {}
        void importProgressed(double value) override
        {
            runOnMain(
                [job = job, value] {
                    if (const std::shared_ptr<ImportJob> j = job.lock(); j && j->sheet_ && !j->finished())
                        j->sheet_->importProgressed(value * kImportedShare);
                },
                false);
        }
        std::weak_ptr<ImportJob> job;
    };
    // The bar's share of the copies made; the rest is the photos put on the canvas and drawn.
    static constexpr double kImportedShare = 0.9;

    // The worker has ended (main loop): its results are placed, unless the editor quits, which
    // keeps nothing of them.
    void batchEnded(const Results &results, const Importer::Completion &done)
    {
        running_ = false;
        if (cancelRequested() || Importer::batchesCancelled()) {
            Importer::removeCopies(results);
            return end();
        }
        done(results);
    }
    void placed(bool waitForCanvas)
    {
        if (finished())
            return;
        if (!waitForCanvas)
            return end();
        if (sheet_)
            sheet_->importProgressed(kImportedShare);
        std::weak_ptr<ImportJob> self = weak_from_this();
        import_.d->controller.whenCanvasDrawn([self] {
            if (const std::shared_ptr<ImportJob> job = self.lock())
                job->end();
        });
    }
    void end()
    {
        if (finished())
            return;
        if (sheet_) {
            sheet_->importProgressed(1.0);
            sheet_->importEnded();
        }
        finish();
    }

    EditorPhotoImport &import_;
    std::function<std::optional<Batch>()> make_;
    std::shared_ptr<ImportProgressSink> sheet_;
    bool running_ = false;
};

void EditorPhotoImport::importInTurn(std::function<std::optional<Batch>()> make)
{
    d->controller.jobs().add(std::make_shared<ImportJob>(*this, std::move(make)));
}

void EditorPhotoImport::startBatch(std::vector<ImportFileDescriptor> descriptors, bool showProgress, Purpose purpose,
                                   std::vector<UnusablePicture> refused, Completion completion)
{
    if (descriptors.empty()) {
        tellUnusable(purpose, refused, refused.size());
        return;
    }
    auto batch = std::make_shared<Batch>(
        Batch{std::move(descriptors), showProgress, purpose, std::move(refused), std::move(completion)});
    importInTurn([batch]() -> std::optional<Batch> { return std::move(*batch); });
}

Importer::Completion EditorPhotoImport::batchCompletion(Batch &batch, std::function<void()> placed)
{
    const size_t chosen = batch.descriptors.size() + batch.refused.size();
    // The user waits on these pictures: one that cannot be read is left out, never replaced.
    for (ImportFileDescriptor &descriptor : batch.descriptors)
        descriptor.info.set(ImportFileDescriptor::kRefuseUnreadable, true);
    std::weak_ptr<EditorViewController> controller = d->controller.weak_from_this();
    return [this, controller, purpose = batch.purpose, chosen, refused = std::move(batch.refused),
            completion = std::move(batch.completion), placed = std::move(placed)](const Results &results) {
        // The controller (and this object with it) may have gone while the worker ran.
        if (!controller.lock())
            return;
        // A photo whose copies could not be written is not added (the user was told why); one
        // whose source could not be read is told here.
        Results imported;
        std::vector<UnusablePicture> unusable = refused;
        size_t unwritten = 0;
        for (const ImportFileDescriptor &r : results) {
            if (r.imported())
                imported.push_back(r);
            else if (const std::string reason = r.unreadable(); !reason.empty())
                unusable.push_back({chosenName(r), reason, r.unreadableReason()});
            else
                ++unwritten;
        }
        if (unwritten > 0)
            Log::logf("%zu of %zu imported photos were left out: their pictures could not be written", unwritten,
                      results.size());
        if (completion)
            completion(imported);
        tellUnusable(purpose, unusable, chosen);
        placed();
    };
}

void EditorPhotoImport::tellUnusable(Purpose purpose, const std::vector<UnusablePicture> &unusable, size_t chosen)
{
    if (unusable.empty())
        return;
    chosen = std::max(chosen, unusable.size());
    QString title;
    if (unusable.size() < chosen) {
        // Some of the pictures were used.
        title = (purpose == Purpose::AddPhotos ? importerText("%1 of %2 pictures could not be added.")
                                               : importerText("%1 of %2 pictures could not be used."))
                    .arg(unusable.size())
                    .arg(chosen);
    } else if (purpose == Purpose::AddPhotos) {
        title = chosen == 1 ? importerText("The picture could not be added.")
                            : importerText("None of the %1 pictures could be added.").arg(chosen);
    } else if (purpose == Purpose::ChangePicture) {
        title = importerText("The photo keeps its picture: the new one could not be used.");
    } else if (purpose == Purpose::Background) {
        title = importerText("The background stays as it was: the picture could not be used.");
    } else {
        title = importerText("The snapshot could not be added.");
    }
    QStringList lines;
    for (size_t i = 0; i < unusable.size() && i < kNamedUnusable; ++i) {
        const UnusablePicture &u = unusable[i];
        const QString name = u.name.empty() ? importerText("The camera picture")
                                            : QStringLiteral("\u201c%1\u201d").arg(shownName(u.name));
        lines << importerText("%1: %2").arg(name, reasonText(u.reason, u.detail));
    }
    if (unusable.size() > kNamedUnusable)
        lines << importerText("and %1 more.").arg(unusable.size() - kNamedUnusable);
    d->controller.mainWindow().showAlert(title.toStdString(), lines.join(QLatin1Char('\n')).toStdString());
}

void EditorPhotoImport::importedFromPanel(const Results &results)
{
    if (results.empty())
        return;
    const std::string current = PhotoSet::currentPhotoSetId().value_or("");
    const std::string target = targetSetOf(results.front(), current);
    // A template or a picture is decided by the set the import was started for: a set made
    // current meanwhile decides nothing (storeInOtherSet asks the target set itself).
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    const bool smart = target == current && set && set->smart();
    Imported first = importedFrom(results.front());
    const float x = static_cast<float>(0.5 + 0.2 * uniform() - 0.1);
    const float y = static_cast<float>(0.5 + 0.2 * uniform() - 0.1);
    if (smart) {
        first.source = "smart";
        dropUnusedCopies(results.front());
    }

    Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(first.source, first.caption,
                                                                                 KyPoint(x, y));
    Utils::applyPrototypeToProperties(Utils::kPrototypePhoto, record);

    if (target != current) {
        d->storeInOtherSet(target, std::move(record), results.front(), first.details);
        return;
    }
    std::shared_ptr<CorePhoto> photo = d->makePhoto(record, smart, first.details);
    addCorePhoto(photo);
    const KyRect bounds = d->bounds();
    waterDropAt(KyPoint(x * bounds.width(), y * bounds.height()));
    d->controller.coreSurface()->coreElementRequestSelection(photo);
    d->controller.notifier().photoAdded(photo->properties());
}

void EditorPhotoImport::importedFromFlash(const Results &results)
{
    if (!results.empty()) {
        const std::string current = PhotoSet::currentPhotoSetId().value_or("");
        const Imported first = importedFrom(results.front());
        float x = static_cast<float>(0.4 + 0.2 * uniform());
        float y = static_cast<float>(0.4 + 0.2 * uniform());
        if (KyMultiMonitor::screenSource()->screens().size() > 1) {
            x = static_cast<float>(0.1 + 0.2 * uniform());
            y = static_cast<float>(0.1 + 0.2 * uniform());
        }
        Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(first.source, first.caption,
                                                                                     KyPoint(x, y));
        Utils::applyPrototypeToProperties(Utils::kPrototypeSnapshot, record);
        record.set("showCaption", Value(false));

        const std::string target = targetSetOf(results.front(), current);
        if (target != current) {
            d->storeInOtherSet(target, std::move(record), results.front(), Value());
        } else {
            std::shared_ptr<CorePhoto> photo = d->makePhoto(record, false, Value());
            addCorePhoto(photo);
            const KyRect bounds = d->bounds();
            waterDropAt(KyPoint(x * bounds.width(), y * bounds.height()));
            d->controller.coreSurface()->coreElementRequestSelection(photo);
            d->controller.notifier().photoAdded(photo->properties());
        }
    }
    d->controller.setFlashing(0);
}

void EditorPhotoImport::importedBackgroundFromPanel(const Results &results)
{
    if (results.empty())
        return;
    const std::string current = PhotoSet::currentPhotoSetId().value_or("");
    const std::string target = targetSetOf(results.front(), current);
    const std::string base = results.front().targetFileName();
    if (target == current) {
        if (std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet())
            set->setBackgroundPhoto(base);
        d->controller.photosetBackgroundChanged();
        return;
    }
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    if (std::find(ids.begin(), ids.end(), target) == ids.end()) {
        Log::logf("Background for photo set %s arrived after the set was removed: dropped", target.c_str());
        return;
    }
    if (std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(target, KyMultiMonitor::displaySetString())) {
        set->setBackgroundPhoto(base);
        PhotoSet::storePendingChanges();
    }
}

void EditorPhotoImport::doneDropImporting(const Results &results, KyPoint dropPoint)
{
    if (results.empty())
        return;
    const std::string current = PhotoSet::currentPhotoSetId().value_or("");
    const bool batch = results.size() > kLargestAnnouncedDrop;
    // Photos of this drop that stay on the canvas (the set is still current): stored together.
    std::vector<std::shared_ptr<CorePhoto>> onCanvas;
    if (batch)
        d->controller.setApplyAllUpdatePending(true);
    const KyRect bounds = d->bounds();
    for (const ImportFileDescriptor &result : results) {
        const Imported imported = importedFrom(result);
        const float jx = static_cast<float>(0.1 * uniform() - 0.05);
        const float jy = static_cast<float>(0.1 * uniform() - 0.05);
        const float x = dropPoint.x / bounds.width() + jx;
        const float y = dropPoint.y / bounds.height() + jy;
        Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(imported.source, imported.caption,
                                                                                     KyPoint(x, y));
        Utils::applyPrototypeToProperties(Utils::kPrototypePhoto, record);

        const std::string target = targetSetOf(result, current);
        if (target != current) {
            d->storeInOtherSet(target, std::move(record), result, imported.details);
            continue;
        }
        onCanvas.push_back(d->makePhoto(record, false, imported.details));
    }
    addCorePhotos(onCanvas);
    if (!batch)
        for (const std::shared_ptr<CorePhoto> &photo : onCanvas)
            d->controller.notifier().photoAdded(photo->properties());
    if (!onCanvas.empty())
        waterDropAt(dropPoint);
    if (batch)
        d->controller.setApplyAllUpdatePending(false);
}

void EditorPhotoImport::waterDropAt(KyPoint origin)
{
    if (!d->controller.effectsEnabled())
        return;
    const std::shared_ptr<KyCoreSurface> &surface = d->controller.coreSurface();
    auto drop = std::make_shared<KyCoreWaterDropEffect>(surface);
    surface->addCoreElementOnLayer(drop, EditorViewController::kEffectLayer);
    drop->setEffectOrigin(origin);
    drop->setRadius(50);
    drop->startEffectWithDelay(0.5);
}

void EditorPhotoImport::addCorePhoto(const std::shared_ptr<CorePhoto> &photo) { addCorePhotos({photo}); }

void EditorPhotoImport::addCorePhotos(const std::vector<std::shared_ptr<CorePhoto>> &photos)
{
    if (photos.empty())
        return;
    // The set is written once for all of them: each write of a large set reads and writes it whole.
    PhotoSet::storePendingChanges();
    const std::string setId = PhotoSet::currentPhotoSetId().value_or("Default");
    if (std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString())) {
        {
            std::lock_guard lock(set->mutex());
            for (const std::shared_ptr<CorePhoto> &photo : photos)
                set->photos().push_back(photo->properties());
        }
        set->storePhotoSet();
    }
    PhotoSet::storePendingChanges();
    for (const std::shared_ptr<CorePhoto> &photo : photos) {
        photo->setUseLowQualitySource(true);
        d->controller.coreSurface()->addCoreElementOnLayer(photo, EditorViewController::kPhotoLayer);
    }
}

} // namespace vistrel

namespace vistrel {

bool EditorPhotoImport::addingNew() const { return d->addingNew; }

void EditorPhotoImport::setAddingNew() { d->addingNew = true; }

int EditorPhotoImport::choicesTaken() const { return d->choicesTaken; }

namespace {

// Before a chooser opens: nothing selected, and the editor window shown.
void prepareForChooser(EditorViewController &c)
{
    if (c.selectedPhoto())
        c.coreSurface()->coreElementRequestSelection(nullptr);
    if (!c.mainWindow().isVisible())
        c.showDesktop();
}

bool currentSetHasBackground()
{
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    return set && set->backgroundPhoto().has_value();
}

} // namespace

void EditorPhotoImport::addPhoto()
{
    EditorViewController &c = d->controller;
    prepareForChooser(c);
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (set && set->smart()) {
        // The desktop application fills the template at its next check.
        set->clearLastSmartUpdate();
        ImportFileDescriptor smart;
        smart.info.set(ImportFileDescriptor::kCaption, "smart");
        importedFromPanel({smart});
        return;
    }
    d->addingNew = true;
    if (EditorPhotoChooser *chooser = c.photoChooser())
        chooser->runForDelegate(*this);
}

void EditorPhotoImport::setPhotosetBackground()
{
    EditorViewController &c = d->controller;
    prepareForChooser(c);
    if (EditorPhotoChooser *chooser = c.photoChooser())
        chooser->runBackgroundForDelegate(*this, currentSetHasBackground());
}

void EditorPhotoImport::photoChooserWantsToClearBackground()
{
    EditorViewController &c = d->controller;
    c.clearPhotosetBackground();
    if (EditorPhotoChooser *chooser = c.photoChooser())
        chooser->setCanClearBackground(currentSetHasBackground());
}

void EditorPhotoImport::changePhoto()
{
    if (!d->controller.selectedPhoto())
        return;
    d->addingNew = false;
    if (EditorPhotoChooser *chooser = d->controller.photoChooser())
        chooser->runForDelegate(*this);
}

void EditorPhotoImport::replacePhotoSource(const std::shared_ptr<CorePhoto> &photo,
                                           std::vector<ImportFileDescriptor> descriptors, bool showProgress,
                                           std::vector<UnusablePicture> refused)
{
    if (!photo)
        return;
    if (descriptors.empty()) {
        tellUnusable(Purpose::ChangePicture, refused, refused.size());
        return;
    }
    // What the photo held when the change began: its old copies are its own only when it imported
    // them itself (a template's "smart" names no copy of its own).
    const Value before = photo->properties();
    const bool ownCopies = before["imported"].boolValue() && !photo->isTemplate();
    const std::string oldSource = before["photosource"].stringValue();
    std::weak_ptr<CorePhoto> weakPhoto = photo;
    std::weak_ptr<EditorViewController> controller = d->controller.weak_from_this();
    Completion done = [this, controller, weakPhoto, ownCopies, oldSource](const Results &results) {
        const std::string newSource = results.empty() ? std::string() : results.front().targetFileName();
        const bool imported = !newSource.empty() && FileUtils::exists(newSource + "-600.jpg");
        std::shared_ptr<CorePhoto> target = weakPhoto.lock();
        if (!controller.lock() || !target || !d->controller.coreSurface()->layerOfCoreElement(target.get())) {
            // The photo left the canvas (removed, or another set was made current): its record
            // keeps its old picture, and the new copies, which nothing names, go.
            Log::write("A new picture arrived after its photo left the canvas: not used");
            if (!newSource.empty())
                StoreFiles::removeImageFiles(newSource, {"-200.jpg", "-600.jpg"});
            return;
        }
        if (!imported) {
            Log::logf("The new picture of photo %lld could not be imported: the photo keeps its picture",
                      static_cast<long long>(target->properties()["id"].intValue()));
            return;
        }
        ValueArray infos;
        for (const ImportFileDescriptor &r : results)
            infos.push_back(r.info);
        target->updateWithImportedPhotoSource(infos);
        if (ownCopies && newSource != oldSource) {
            // The stored record names the new copies before the old ones go.
            PhotoSet::storePendingChanges();
            StoreFiles::removeImageFiles(oldSource, {"-200.jpg", "-600.jpg"});
        }
    };
    startBatch(std::move(descriptors), showProgress, Purpose::ChangePicture, std::move(refused), std::move(done));
}

void EditorPhotoImport::photoChooserChoseFileWithCaptionWithDetails(bool background, const std::string &path,
                                                                   const std::string &caption, const Value &details)
{
    ImportFileDescriptor descriptor = Private::descriptor(caption, background);
    descriptor.info.set(ImportFileDescriptor::kSourceFileName, path);
    descriptor.info.set(ImportFileDescriptor::kDetails, details.isDictionary() ? details : Value::dictionary());
    if (background) {
        importFileDescriptors({std::move(descriptor)}, [this](const Results &results) { importedBackgroundFromPanel(results); },
                              Purpose::Background);
        d->controller.coreSurface()->dropCaches(false);
        return;
    }
    takeChoice(std::move(descriptor));
}

void EditorPhotoImport::photoChooserChoseImageWithCaption(bool background, const Image &image, const std::string &caption)
{
    if (image.isNull() || image.extent().width <= 0 || image.extent().height <= 0) {
        // Never an empty picture as a photo.
        tellUnusable(choicePurpose(background), {{std::string(), Importer::kCannotRead}}, 1);
        return;
    }
    ImportFileDescriptor descriptor = Private::descriptor(caption, background);
    descriptor.sourceImage = image;
    takeChoice(std::move(descriptor));
}

void EditorPhotoImport::photoChooserCouldNotChoose(bool background, const std::string &name, const std::string &reason)
{
    tellUnusable(choicePurpose(background), {{name, reason}}, 1);
}

EditorPhotoImport::Purpose EditorPhotoImport::choicePurpose(bool background) const
{
    if (background)
        return Purpose::Background;
    return d->addingNew || !d->controller.selectedPhoto() ? Purpose::AddPhotos : Purpose::ChangePicture;
}

void EditorPhotoImport::takeChoice(ImportFileDescriptor descriptor)
{
    // A choice adds a photo, or in the "Change photo" mode replaces the selected photo's picture and
    // returns the chooser to adding.
    if (d->addingNew) {
        ++d->choicesTaken;
        importFileDescriptors({std::move(descriptor)}, [this](const Results &results) { importedFromPanel(results); });
    } else if (std::shared_ptr<CorePhoto> selected = d->controller.selectedPhoto()) {
        ++d->choicesTaken;
        replacePhotoSource(selected, {std::move(descriptor)}, false);
        d->addingNew = true;
    }
    d->controller.coreSurface()->dropCaches(false);
}

void EditorPhotoImport::flash()
{
    EditorViewController &c = d->controller;
    if (c.selectedPhoto())
        c.coreSurface()->coreElementRequestSelection(nullptr);
    if (!KyCoreSequenceGrabber::canGrab() || d->flash)
        return;
    c.setFlashing(1);
    auto capture = std::make_shared<FlashCapture>();
    std::weak_ptr<EditorViewController> controller = c.weak_from_this();
    std::weak_ptr<FlashCapture> weakCapture = capture;
    capture->deliver = [this, controller, weakCapture](const Image &picture) {
        runOnMain(
            [this, controller, weakCapture, picture] {
                std::shared_ptr<EditorViewController> owner = controller.lock();
                std::shared_ptr<FlashCapture> current = weakCapture.lock();
                if (!owner || !current || current != d->flash)
                    return; // ended meanwhile
                d->endFlash();
                d->addingNew = true;
                importFileDescriptors({[&] {
                                          ImportFileDescriptor descriptor = Private::descriptor("", false);
                                          descriptor.sourceImage = picture;
                                          return descriptor;
                                      }()},
                                      [this](const Results &results) { importedFromFlash(results); },
                                      Purpose::Snapshot);
                owner->setFlashing(0);
            },
            false);
    };
    d->flash = capture;
    if (!capture->grabber->startWithDelegateAndWindow(capture.get())) {
        d->flash.reset();
        c.setFlashing(0);
        return;
    }
    // A camera that delivers nothing ends the snapshot rather than keeping the editor busy.
    d->flashTimeout = Scheduler::current().scheduleTimer(std::chrono::milliseconds(kSnapshotTimeoutMs), false, [this, controller] {
        if (!controller.lock() || !d->flash)
            return;
        Log::write("The camera gave no picture for the snapshot");
        d->endFlash();
        d->controller.setFlashing(0);
    });
}

} // namespace vistrel
