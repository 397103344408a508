// The editor controller's answers to drags over the canvas: which drags it takes, the water-drop
// pointer while one hovers, and what a drop does (a new picture for a photo, new photos on empty
// canvas).
#include "editor/chooser/EditorPhotoImport.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/canvas/EditorHeartbeat.h"
#include "editor/canvas/EditorViewControllerPrivate.h"
#include "editor/EditorJobs.h"
#include "editor/EditorWindow.h"
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/PhotoRecord.h"
#include "library/sources/SourceFileSystem.h"
#include "photo/CorePhoto.h"
#include "platform/base/Log.h"
#include "platform/imagecore/PictureContent.h"
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreWaterDropPointer.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace vistrel {

namespace {

constexpr float kDropPointerTimeFactor = 2.0f;

// A path another program handed over that may be imported: absolute, an existing readable image.
// When not, `reason` (when given) tells why.
bool importablePath(const Value &path, std::string *reason = nullptr)
{
    if (!path.isString() || !QDir::isAbsolutePath(QString::fromStdString(path.string()))) {
        if (reason)
            *reason = Importer::kCannotRead;
        return false;
    }
    return Importer::importableFile(path.string(), reason);
}

// A path another program handed over that names a picture, readable or not: absolute, a regular
// file whose first bytes tell a picture format, or whose type is an image type.
bool picturePath(const Value &path)
{
    if (!path.isString() || !QDir::isAbsolutePath(QString::fromStdString(path.string())))
        return false;
    const QString file = QString::fromStdString(path.string());
    // The type may be read from the content: never from the kernel's files, which can block.
    if (!QFileInfo(file).isFile() || SourceFileSystem::isSystemPath(path.string()))
        return false;
    return pictureContentOfFile(path.string()) != PictureContent::Unknown ||
           QMimeDatabase().mimeTypeForFile(file).name().startsWith(QLatin1String("image/"));
}

// A path another program handed over that names a folder: no picture, but a drop of one is taken
// so that the user is told it is a folder.
bool folderPath(const Value &path)
{
    if (!path.isString() || !QDir::isAbsolutePath(QString::fromStdString(path.string())))
        return false;
    return QFileInfo(QString::fromStdString(path.string())).isDir();
}

// Adds a file of a drop that is not imported to `refused`: named by its file name, with the reason
// the check that refused it gave.
void refuse(std::vector<UnusablePicture> *refused, const std::string &path, std::string reason)
{
    if (!refused)
        return;
    refused->push_back({QFileInfo(QString::fromStdString(path)).fileName().toStdString(), std::move(reason)});
}

} // namespace

std::vector<ImportFileDescriptor> EditorViewController::importFileDescriptorsForDrop(const Value &item,
                                                                                      const std::string &type,
                                                                                      const std::string &photoSetId,
                                                                                      std::vector<UnusablePicture> *refused)
{
    std::vector<ImportFileDescriptor> descriptors;
    if (type == KyCoreDrag::VLPhotoType) {
        std::string reason;
        if (!item.isDictionary() || !importablePath(item["filename"], &reason)) {
            Log::write("Refusing a dropped photo without a readable image file");
            if (item.isDictionary() && item["filename"].isString())
                refuse(refused, item["filename"].string(), reason);
            return descriptors;
        }
        ImportFileDescriptor d = ImportFileDescriptor::withFile(item["filename"].string(), photoSetId);
        // The caption becomes the new photo's: held to the size of one from outside.
        d.info.set(ImportFileDescriptor::kCaption,
                   Value(item["caption"].isString()
                             ? PhotoRecord::boundedCaption(item["caption"].string())
                             : std::string()));
        if (item["details"].isDictionary())
            d.info.set(ImportFileDescriptor::kDetails, item["details"]);
        descriptors.push_back(std::move(d));
    } else if (type == KyCoreDrag::FileNamesType && item.isArray()) {
        for (const Value &path : item.asArray()) {
            std::string reason;
            if (!importablePath(path, &reason)) {
                if (path.isString())
                    refuse(refused, path.string(), reason);
                continue;
            }
            ImportFileDescriptor d = ImportFileDescriptor::withFile(path.string(), photoSetId);
            d.info.set(ImportFileDescriptor::kCaption,
                       QFileInfo(QString::fromStdString(path.string())).completeBaseName().toStdString());
            descriptors.push_back(std::move(d));
        }
    }
    return descriptors;
}

bool EditorViewController::surfaceShouldAcceptType(KyCoreSurface &, const Value &item, const std::string &type)
{
    // Under a sheet nothing is dropped, but for the sheet of long work: its drop waits its turn.
    if (d->window.hasAttachedSheet() && !d->jobs->busy())
        return false;
    // The set shown takes the drop: the current set, or while a large set is built the set shown
    // before it.
    if (d->photoLoad.shownBefore.empty()) {
        if (std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet(); set && set->smart())
            return false;
    } else if (d->shownSetSmart) {
        return false;
    }
    if (type == KyCoreDrag::FileNamesType) {
        if (!item.isArray())
            return false;
        for (const Value &path : item.asArray()) {
            if (importablePath(path) || picturePath(path) || folderPath(path))
                return true;
        }
        return false;
    }
    return type == KyCoreDrag::VLPhotoType;
}

bool EditorViewController::acceptsWaitingDrag(const KyCoreDrag &drag)
{
    const auto item = drag.item();
    return item && drag.allowsCopy && surfaceShouldAcceptType(*d->coreSurface, item->first, item->second);
}

void EditorViewController::dropWhenFree(const KyCoreDrag &drag)
{
    const auto item = drag.item();
    if (!item || !drag.allowsCopy)
        return;
    // The pictures go to the set shown now, whatever is shown when their turn comes.
    const std::string setId = d->shownSetId.empty() ? PhotoSet::currentPhotoSetId().value_or("") : d->shownSetId;
    const std::size_t pictures = item->second == KyCoreDrag::FileNamesType ? item->first.size() : 1;
    d->dropsWaiting += pictures;
    Log::logf("A drop waits for the long work under way: its pictures are added to the photo set shown now (%s) "
              "when that has ended",
              setId.c_str());
    d->photoImport->importInTurn([self = weakSelf(), item = *item, location = drag.location, setId,
                                  pictures]() -> std::optional<EditorPhotoImport::Batch> {
        std::shared_ptr<EditorViewController> s = self.lock();
        if (!s)
            return std::nullopt;
        s->d->dropsWaiting -= std::min(s->d->dropsWaiting, pictures);
        // Around the point dropped on: on the canvas when the set is still shown, else stored in
        // its own set (or, when that set has gone, left out with a log line).
        EditorPhotoImport::Batch batch;
        batch.descriptors = importFileDescriptorsForDrop(item.first, item.second, setId, &batch.refused);
        s->d->photoImport->setAddingNew();
        const KyPoint point = s->d->coreSurface->surfaceQualityUpdatedPoint(location);
        s->d->dropPoint = point;
        EditorPhotoImport *import = s->d->photoImport.get();
        batch.completion = [import, point](const EditorPhotoImport::Results &results) {
            import->doneDropImporting(results, point);
        };
        return batch;
    });
}

std::size_t EditorViewController::dropsWaiting() const { return d->dropsWaiting; }

void EditorViewController::surfaceCouldReceiveDropAtElement(KyCoreSurface &, const std::shared_ptr<KyCoreElement> &)
{
    if (effectsEnabled())
        setDropPointer();
}

void EditorViewController::surfaceEndedReceiveDrop(KyCoreSurface &) { clearPointer(); }

void EditorViewController::setDropPointer()
{
    clearPointer();
    auto pointer = std::make_shared<KyCoreWaterDropPointer>(d->coreSurface);
    pointer->setTimeFactor(kDropPointerTimeFactor);
    d->coreSurface->addCoreElementOnLayer(pointer, kPointerLayer);
    d->pointer = pointer;
}

void EditorViewController::clearPointer()
{
    if (std::shared_ptr<KyCoreEffect> pointer = d->pointer.lock())
        pointer->requestDeath();
    d->pointer.reset();
}

void EditorViewController::surfaceReceivedDropOfItemTypeOnElementAtPoint(KyCoreSurface &, const Value &item,
                                                                         const std::string &type,
                                                                         const std::shared_ptr<KyCoreElement> &element,
                                                                         KyPoint point)
{
    clearPointer();
    const std::string setId = PhotoSet::currentPhotoSetId().value_or("");
    std::vector<UnusablePicture> refused;
    std::vector<ImportFileDescriptor> descriptors = importFileDescriptorsForDrop(item, type, setId, &refused);
    auto photo = std::dynamic_pointer_cast<CorePhoto>(element);
    if (descriptors.empty()) {
        d->photoImport->tellUnusable(photo ? EditorPhotoImport::Purpose::ChangePicture
                                           : EditorPhotoImport::Purpose::AddPhotos,
                                     refused, refused.size());
        return;
    }
    // A drop returns the chooser to adding: an open "Change photo" chooser adds its next choice.
    d->photoImport->setAddingNew();

    if (!photo) {
        d->dropPoint = point;
        d->photoImport->importFileDescriptors(
            std::move(descriptors),
            [this, point](const EditorPhotoImport::Results &results) { d->photoImport->doneDropImporting(results, point); },
            EditorPhotoImport::Purpose::AddPhotos, std::move(refused));
        return;
    }

    // A new picture for the photo.
    d->photoImport->replacePhotoSource(photo, std::move(descriptors), true, std::move(refused));
}

} // namespace vistrel
