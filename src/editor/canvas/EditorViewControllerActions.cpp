// The editor controller's commands on the photos and the current set: remove, push to back,
// shuffle, straighten, align, clear the background; and the clipboard: copy, cut, paste,
// duplicate.
#include "editor/EditorCommands.h"
#include "editor/chooser/EditorPhotoImport.h"
#include "editor/sets/EditorPhotoSetList.h"
#include "editor/EditorPlatform.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/canvas/EditorHeartbeat.h"
#include "editor/canvas/EditorViewControllerPrivate.h"
#include "editor/photoinfo/PhotoInfo.h"
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "photo/CorePhoto.h"
#include "photo/PhotoRecord.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreSurface.h"

#include <algorithm>

namespace vistrel {

namespace {

// A draw u in [0, 1).
double uniform() { return static_cast<double>(Random::next()) / 2147483648.0; }

// A coordinate moved by -0.025 to 0.025 and kept on the canvas.
float nudged(float value)
{
    const double moved = static_cast<double>(value) + (0.05 * uniform() - 0.025);
    return static_cast<float>(std::clamp(moved, 0.0, 1.0));
}

QByteArray xmlOf(const Value &record)
{
    const std::string xml = PropertyList::toXml(record);
    return QByteArray(xml.data(), qsizetype(xml.size()));
}

// The source of a template photo, which has no picture of its own.
constexpr const char *kTemplateSource = "smart";

bool isTemplateSource(const Value &source) { return source == Value(kTemplateSource); }

// The record on the clipboard, checked as any record from another program (bounded, its known
// keys intact, its picture in the support folder or a template photo); one that names no picture
// cannot be pasted. None otherwise (logged).
std::optional<Value> clipboardRecord(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    // The clipboard is filled by any program: it is held to the same bound as a dragged photo.
    if (data.size() > KyCoreDrag::MaxPropertyListBytes) {
        Log::logf("Refusing a clipboard photo of %lld bytes", static_cast<long long>(data.size()));
        return std::nullopt;
    }
    const std::optional<Value> parsed =
        PropertyList::parse(std::string_view(data.constData(), size_t(data.size())), "clipboard");
    if (!parsed)
        return std::nullopt;
    std::optional<Value> record = PhotoRecord::fromOtherProgram(*parsed, "clipboard");
    if (record && !(*record)["photosource"].isString()) {
        Log::write("Paste refused: the clipboard's photo names no picture");
        return std::nullopt;
    }
    return record;
}

// Whether the clipboard holds the photo of `record` as a paste would take it: its copies must stay
// while it does.
bool clipboardHoldsPhoto(EditorPlatform &platform, const Value &record)
{
    const std::optional<Value> onClipboard = clipboardRecord(platform.clipboardPhoto());
    return onClipboard && (*onClipboard)["photosource"] == record["photosource"];
}

} // namespace

void EditorViewController::registerCanvasActions()
{
    registerAction(EditorCommands::kRemovePhoto, [this] { removePhoto(); });
    registerAction(EditorCommands::kPushToBack, [this] { pushToBack(); });
    registerAction(EditorCommands::kShufflePhotoSet, [this] { shufflePhotoSet(); });
    registerAction(EditorCommands::kStraightenPhotoSet, [this] { straightenPhotoSet(); });
    registerAction(EditorCommands::kAlignPhotoSet, [this] { alignPhotoSet(); });
    registerAction(EditorCommands::kClearPhotosetBackground, [this] { clearPhotosetBackground(); });
    registerAction(EditorCommands::kCopy, [this] { copy(); });
    registerAction(EditorCommands::kCut, [this] { cut(); });
    registerAction(EditorCommands::kPaste, [this] { paste(); });
    registerAction(EditorCommands::kDuplicate, [this] { duplicate(); });
}

// ── Photo and set commands ──────────────────────────────────────────────────────────────────────

void EditorViewController::removePhoto()
{
    std::shared_ptr<CorePhoto> photo = selectedPhoto();
    if (!photo)
        return;
    const Value record = photo->properties();
    const Value id = record["id"];
    if (d->photoInfo)
        d->photoInfo->setSelectedPhoto(nullptr);
    d->coreSurface->removeCoreElement(photo);

    // While the clipboard holds this photo its copies stay, so that it can still be pasted.
    const bool onClipboard = clipboardHoldsPhoto(d->platform, record);
    const bool keep = onClipboard && record["imported"].boolValue();
    if (keep) {
        if (!d->observingClipboard) {
            d->observingClipboard = true;
            d->platform.observeClipboard([self = weakSelf()] {
                if (auto s = self.lock())
                    s->releaseKeptCopies(false);
            });
        }
        d->keptCopies.push_back(record["photosource"].string());
        d->keptClipboard = d->platform.clipboardPhoto();
    }
    CorePhotoUtils::removePhotoWithId(id, !keep);
    d->notifier.photoRemoved(id);
}

void EditorViewController::releaseKeptCopies(bool always)
{
    if (d->keptCopies.empty() || (!always && d->platform.clipboardPhoto() == d->keptClipboard))
        return;
    for (const std::string &base : d->keptCopies)
        StoreFiles::removeImageFiles(base, {"-200.jpg", "-600.jpg"});
    d->keptCopies.clear();
    d->keptClipboard.clear();
}

void EditorViewController::pushToBack()
{
    std::shared_ptr<CorePhoto> photo = selectedPhoto();
    if (!photo)
        return;
    const int id = static_cast<int>(photo->properties()["id"].intValue());
    d->coreSurface->coreElementRequestSelection(nullptr);
    CorePhotoUtils::movePhotoOfCurrentPhotoSetToBack(id);
    reloadPhotos();
    d->notifier.rearranged(false);
}

void EditorViewController::shufflePhotoSet()
{
    d->showInProgress = true;
    doShuffle();
}

void EditorViewController::doShuffle()
{
    CorePhotoUtils::shuffleCurrentPhotoSet();
    reloadPhotos();
    d->planRevealAnimation = true;
    d->notifier.rearranged(true);
    d->showInProgress = false;
}

void EditorViewController::straightenPhotoSet()
{
    CorePhotoUtils::straightenCurrentPhotoSet();
    reloadPhotos();
    d->planRevealAnimation = true;
    d->notifier.rearranged(false);
}

void EditorViewController::alignPhotoSet()
{
    CorePhotoUtils::alignCurrentPhotoSet();
    reloadPhotos();
    d->planRevealAnimation = true;
    d->notifier.rearranged(false);
}

void EditorViewController::clearPhotosetBackground()
{
    if (std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet())
        set->setBackgroundPhoto(std::nullopt);
    photosetBackgroundChanged();
}

void EditorViewController::photosetBackgroundChanged()
{
    // Written before the desktop application is told to reload.
    PhotoSet::storePendingChanges();
    reloadPhotos();
    d->planRevealAnimation = true;
    if (d->photoSetList)
        d->photoSetList->externallyUpdated();
    d->notifier.photoSetUpdated(false);
}

// ── Clipboard ───────────────────────────────────────────────────────────────────────────────────

void EditorViewController::copy()
{
    if (std::shared_ptr<CorePhoto> photo = selectedPhoto())
        d->platform.setClipboardPhoto(xmlOf(photo->properties()));
}

void EditorViewController::cut()
{
    copy();
    std::shared_ptr<CorePhoto> photo = selectedPhoto();
    if (!photo)
        return;
    // A cut photo's copies stay while the clipboard holds it. A photo with copies that the
    // clipboard does not hold as a paste would take it stays where it is: removing it would
    // delete its picture with nothing left to paste.
    const Value record = photo->properties();
    if (record["imported"].boolValue() && record["photosource"].isString() &&
        !clipboardHoldsPhoto(d->platform, record)) {
        Log::logf("Cut refused: photo %lld could not be placed on the clipboard; it stays with its picture",
                  static_cast<long long>(record["id"].intValue()));
        return;
    }
    removePhoto();
}

namespace {

// A new record made from `record`: a new id, its own copies of the picture (from the "-600.jpg"
// copy of `record`'s source), a new tilt, and no snapshot mark.
Value newPhotoRecordFrom(Value record, Importer &importer, const std::string &setId, bool reimport)
{
    record.set("id", Value(CorePhotoUtils::newId()));
    record.remove("SpyDate");
    if (reimport) {
        const std::string source = record["photosource"].stringValue() + "-600.jpg";
        const std::vector<ImportFileDescriptor> results =
            importer.importFileDescriptors({ImportFileDescriptor::withFile(source, setId)});
        if (results.front().imported()) {
            record.set("photosource", Value(results.front().targetFileName()));
            record.set("imported", Value(true));
        } else {
            record.set("imported", Value(false)); // no copies of its own: it shows the original's
        }
    } else if (isTemplateSource(record["photosource"])) {
        record.set("imported", Value(false)); // no copies that a removal could delete
    }
    record.set("rotation", Value(CorePhotoUtils::randomTilt()));
    return record;
}

} // namespace

void EditorViewController::addPastedPhoto(const std::shared_ptr<CorePhoto> &photo)
{
    photo->setDelegate(std::weak_ptr<KyCoreElementDelegate>(shared_from_this()));
    d->photoImport->addCorePhoto(photo);
    const KyRect bounds = d->coreSurface->surfaceBounds();
    d->photoImport->waterDropAt(KyPoint(photo->x() * bounds.width(), photo->y() * bounds.height()));
    d->notifier.photoAdded(photo->properties());
    d->coreSurface->coreElementRequestSelection(photo);
}

void EditorViewController::paste()
{
    std::optional<Value> copied = clipboardRecord(d->platform.clipboardPhoto());
    if (!copied)
        return;
    const std::string setId = PhotoSet::currentPhotoSetId().value_or("");
    std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    const bool smartSet = set && set->smart();
    // A template has no copies to import from: in a smart set it is pasted as a template again,
    // which the next refill fills. A set that is not smart is never refilled: there it would stay
    // a photo without a picture, so it is not pasted.
    const bool reimport = !isTemplateSource((*copied)["photosource"]);
    if (!reimport && !smartSet) {
        Log::write("Paste: a template photo has no picture of its own; it is pasted only into smart photo sets");
        return;
    }
    const Value record = newPhotoRecordFrom(*copied, d->photoImport->importer(), setId, reimport);

    auto photo = std::make_shared<CorePhoto>(record, d->coreSurface);
    if (smartSet) {
        photo->setIsTemplate(true);
        photo->setZoom(1.0f);
        photo->setPanX(0);
        photo->setPanY(0);
    }
    addPastedPhoto(photo);
}

void EditorViewController::duplicate()
{
    std::shared_ptr<CorePhoto> selected = selectedPhoto();
    if (!selected)
        return;
    const std::string setId = PhotoSet::currentPhotoSetId().value_or("");
    Value original = selected->properties();
    const bool reimport = !isTemplateSource(original["photosource"]);
    Value record = newPhotoRecordFrom(std::move(original), d->photoImport->importer(), setId, reimport);
    record.set("x", Value(nudged(record["x"].floatValue())));
    record.set("y", Value(nudged(record["y"].floatValue())));

    auto photo = std::make_shared<CorePhoto>(record, d->coreSurface);
    std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (set && set->smart()) {
        photo->setIsTemplate(true);
        set->clearLastSmartUpdate();
    }
    addPastedPhoto(photo);
}

} // namespace vistrel
