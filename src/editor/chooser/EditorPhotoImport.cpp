#include "editor/chooser/EditorPhotoImport.h"

#include "editor/canvas/EditorViewController.h"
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
#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/ScreenSource.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreWaterDropEffect.h"

#include <algorithm>
#include <atomic>
#include <iterator>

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

void EditorPhotoImport::importFileDescriptors(std::vector<ImportFileDescriptor> descriptors, Completion completion)
{
    if (descriptors.empty())
        return;
    std::weak_ptr<EditorViewController> controller = d->controller.weak_from_this();
    d->importer.importFileDescriptorsOnWindowDelegateSelector(
        std::move(descriptors), d->sheet,
        [controller, completion = std::move(completion)](const Results &results) {
            // The controller (and this object with it) may have gone while the worker ran.
            if (!controller.lock() || !completion)
                return;
            // A photo whose copies could not be written is not added (the user was told why).
            Results imported;
            std::copy_if(results.begin(), results.end(), std::back_inserter(imported),
                         [](const ImportFileDescriptor &r) { return r.imported(); });
            if (imported.size() < results.size())
                Log::logf("%zu of %zu imported photos were left out: their pictures could not be written",
                          results.size() - imported.size(), results.size());
            completion(imported);
        });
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
    // Photos of this drop that stay on the canvas (the set is still current).
    bool onCanvas = false;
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
        std::shared_ptr<CorePhoto> photo = d->makePhoto(record, false, imported.details);
        addCorePhoto(photo);
        onCanvas = true;
        if (!batch)
            d->controller.notifier().photoAdded(photo->properties());
    }
    if (onCanvas)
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

void EditorPhotoImport::addCorePhoto(const std::shared_ptr<CorePhoto> &photo)
{
    PhotoSet::storePendingChanges();
    const std::string setId = PhotoSet::currentPhotoSetId().value_or("Default");
    if (std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString())) {
        {
            std::lock_guard lock(set->mutex());
            set->photos().push_back(photo->properties());
        }
        set->storePhotoSet();
    }
    PhotoSet::storePendingChanges();
    photo->setUseLowQualitySource(true);
    d->controller.coreSurface()->addCoreElementOnLayer(photo, EditorViewController::kPhotoLayer);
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
                                           std::vector<ImportFileDescriptor> descriptors, bool showProgress)
{
    if (!photo || descriptors.empty())
        return;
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
    if (showProgress) {
        importFileDescriptors(std::move(descriptors), std::move(done));
    } else {
        d->importer.importFileDescriptorsDelegateSelector(
            std::move(descriptors), [controller, done = std::move(done)](const Results &results) {
                if (controller.lock())
                    done(results);
            });
    }
}

void EditorPhotoImport::photoChooserChoseFileWithCaptionWithDetails(bool background, const std::string &path,
                                                                   const std::string &caption, const Value &details)
{
    ImportFileDescriptor descriptor = Private::descriptor(caption, background);
    descriptor.info.set(ImportFileDescriptor::kSourceFileName, path);
    descriptor.info.set(ImportFileDescriptor::kDetails, details.isDictionary() ? details : Value::dictionary());
    if (background) {
        importFileDescriptors({std::move(descriptor)}, [this](const Results &results) { importedBackgroundFromPanel(results); });
        d->controller.coreSurface()->dropCaches(false);
        return;
    }
    takeChoice(std::move(descriptor));
}

void EditorPhotoImport::photoChooserChoseImageWithCaption(bool background, const Image &image, const std::string &caption)
{
    if (image.isNull() || image.extent().width <= 0 || image.extent().height <= 0)
        return; // never an empty picture as a photo
    ImportFileDescriptor descriptor = Private::descriptor(caption, background);
    descriptor.sourceImage = image;
    takeChoice(std::move(descriptor));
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
                                      [this](const Results &results) { importedFromFlash(results); });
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
