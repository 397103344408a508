/*
 * Lets tests drive the editor over the message bus when VISTREL_TEST is "1": each method either
 * reads the controller's state or acts as a user would, through the same controller, surface and
 * document calls that the window uses. Answers are XML property lists (made by xmlBytes), PNG
 * bytes or booleans. The saves, exports and opens that run as long work answer later through a
 * BusDoor::laterReply() sent from their completion callback, while the main loop continues. Calls
 * that need the documents or preferences object answer false or empty while it is null.
 */
#include "editor/EditorTestInterface.h"

#include "editor/EditorCommands.h"
#include "editor/EditorJobs.h"
#include "editor/EditorSheet.h"
#include "editor/documents/EditorDocuments.h"
#include "editor/chooser/EditorPhotoChooser.h"
#include "editor/chooser/EditorPhotoImport.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/documents/Preferences.h"
#include "editor/documents/SavePanelAccessories.h"
#include "editor/chooser/SourceDiscovery.h"
#include "library/PhotoSet.h"
#include "library/sources/PhotoBook.h"
#include "platform/ui/KyMultiMonitor.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/PropertyList.h"
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"
#include "platform/ui/BusDoor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QProgressBar>

#include <memory>
#include <optional>

namespace vistrel {

namespace {

// Searches the photo layer and then the selected layer, and returns the first photo whose "id"
// property equals `photoId`; returns null when none matches.
std::shared_ptr<CorePhoto> photoWithId(const EditorViewController &controller, qlonglong photoId)
{
    for (int layer : {EditorViewController::kPhotoLayer, EditorViewController::kSelectedLayer}) {
        for (const KyCoreElementPtr &e : controller.coreSurface()->coreElementsOnLayer(layer)) {
            auto photo = std::dynamic_pointer_cast<CorePhoto>(e);
            if (photo && photo->properties()["id"].intValue() == photoId)
                return photo;
        }
    }
    return nullptr;
}

QByteArray xmlBytes(const Value &value)
{
    const std::string xml = PropertyList::toXml(value);
    return QByteArray(xml.data(), qsizetype(xml.size()));
}

} // namespace

// Only the exact value "1" enables it; "true" or "yes" do not.
bool EditorTestInterface::enabled() { return qgetenv("VISTREL_TEST") == "1"; }

EditorTestInterface::EditorTestInterface(std::shared_ptr<EditorViewController> controller, QObject *parent)
    : QObject(parent), controller_(std::move(controller))
{
}

bool EditorTestInterface::registerOnBus()
{
    // Its calls are judged where the bus is read: one it would refuse never reaches the main thread.
    return BusDoor::registerObject(QString::fromLatin1(kPath), this);
}

QByteArray EditorTestInterface::State()
{
    // The controller's own description is extended here with the photo sets and the long work.
    Value state = controller_->stateDescription();
    // The photo-set list: every set in the store's order, its name, kind and whether it is current.
    ValueArray sets;
    const std::optional<std::string> current = PhotoSet::currentPhotoSetId();
    for (const std::string &id : PhotoSet::photoSetIds()) {
        PhotoSet set(id, KyMultiMonitor::displaySetString(), true);
        sets.push_back(Value::dictionary({{"id", Value(id)},
                                          {"name", Value(set.name())},
                                          {"smart", Value(set.smart())},
                                          {"current", Value(current && *current == id)}}));
    }
    state.set("photoSets", Value(std::move(sets)));
    // The long work: what runs, what waits, and the sheet that shows it.
    const EditorJobs &jobs = controller_->jobs();
    // With no current job, "running" is an empty string. "waiting" is the number of jobs queued
    // behind it.
    Value work = Value::dictionary({{"running", Value(jobs.current() ? jobs.current()->what() : std::string())},
                                    {"waiting", Value(static_cast<long long>(jobs.waiting()))}});
    // Every top-level window is checked. When more than one shows a sheet with a bar, the last one
    // in the list wins. A sheet without a bar adds no "sheet" key.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const QWidget *sheet = EditorSheet::shownOn(w);
        if (auto *bar = sheet ? sheet->findChild<QProgressBar *>() : nullptr)
            work.set("sheet", Value::dictionary({{"value", Value(bar->value())}, {"maximum", Value(bar->maximum())}}));
    }
    state.set("longWork", std::move(work));
    return xmlBytes(state);
}

bool EditorTestInterface::Perform(const QString &action) { return controller_->perform(action.toStdString()); }

bool EditorTestInterface::SelectPhoto(qlonglong photoId)
{
    // Id 0 stands for no photo and clears the selection.
    if (photoId == 0) {
        controller_->coreSurface()->coreElementRequestSelection(nullptr);
        return true;
    }
    std::shared_ptr<CorePhoto> photo = photoWithId(*controller_, photoId);
    // Returns false both for an unknown id and when the surface refuses the selection.
    return photo && controller_->coreSurface()->coreElementRequestSelection(photo);
}

bool EditorTestInterface::UpdatePhoto(qlonglong photoId, const QByteArray &properties)
{
    std::shared_ptr<CorePhoto> photo = photoWithId(*controller_, photoId);
    if (!photo)
        return false;
    std::optional<Value> record =
        PropertyList::parse(std::string_view(properties.constData(), size_t(properties.size())), "test interface");
    // An unparsable body, or one that is not a dictionary, leaves the photo untouched.
    if (!record || !record->isDictionary())
        return false;
    // Only the keys that were sent are replaced. For example, {x: 5} merged into {id: 7, x: 1, y:
    // 2} gives {id: 7, x: 5, y: 2}.
    Value merged = photo->properties();
    for (const auto &[key, value] : record->asDict())
        merged.set(key, value);
    photo->updateWithProperties(merged);
    return true;
}

bool EditorTestInterface::DropFiles(const QStringList &paths)
{
    const std::shared_ptr<KyCoreSurface> &surface = controller_->coreSurface();
    KyCoreDrag drag;
    drag.allowsCopy = true;
    const KyRect frame = surface->frame();
    // The drop lands at the centre of the surface: a 400 × 300 frame gives (200, 150).
    drag.location = KyPoint(frame.width() / 2, frame.height() / 2);
    Value files = Value::array();
    for (const QString &path : paths)
        files.append(Value(path.toStdString()));
    // With no paths, fileNames is left as it was rather than set to an empty array.
    if (files.size() > 0)
        drag.fileNames = files;
    // While long work runs the window takes the drop, without asking the canvas.
    if (controller_->jobs().busy()) {
        if (!controller_->acceptsWaitingDrag(drag))
            return false;
        controller_->dropWhenFree(drag);
        return true;
    }
    // Entered, updated, then performed, in the order a real drag takes. Any answer from
    // draggingEntered other than 1 refuses the drop.
    if (surface->draggingEntered(drag) != 1)
        return false;
    surface->draggingUpdated(drag);
    return surface->performDragOperation(drag);
}

QByteArray EditorTestInterface::Snapshot()
{
    // The surface's render is encoded as PNG into memory; the bytes are the answer.
    const QImage picture = KyCoreUtils::imageFromCoreImage(controller_->coreSurface()->renderSnapShot());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

QByteArray EditorTestInterface::PhotoSources(bool includeCamera, bool includeAllCollections)
{
    ValueArray sources;
    // Each book that discovery returns becomes one dictionary; the flags choose whether the camera
    // and all collections are included.
    for (const auto &book : SourceDiscovery::await(includeCamera, includeAllCollections)) {
        sources.push_back(Value::dictionary({{"name", book->name()},
                                             {"displayName", book->displayName()},
                                             {"type", book->bookType()},
                                             {"albumId", book->albumId()},
                                             {"parentId", book->parentId()},
                                             {"depth", book->depth()},
                                             {"photoCount", book->photoCount()}}));
    }
    return xmlBytes(Value(std::move(sources)));
}

QByteArray EditorTestInterface::PhotoSourcePhotos(int albumId)
{
    // Discovery runs without the camera but with all collections, so that an album id can be found
    // among them.
    const PhotoBookList all = SourceDiscovery::await(false, true);
    ValueArray photos;
    // An unknown album id gives an empty array.
    if (const auto book = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(albumId, all)) {
        for (int n = 0; n < book->photoCount(); ++n) {
            Value photo = Value::dictionary();
            // A missing image or caption leaves its key out but still adds the entry, so array
            // index n is always photo n of the book.
            if (const std::optional<std::string> image = book->imageAt(n))
                photo.set("image", *image);
            if (const std::optional<std::string> caption = book->captionAt(n))
                photo.set("caption", *caption);
            photos.push_back(std::move(photo));
        }
    }
    return xmlBytes(Value(std::move(photos)));
}

// ── Documents ───────────────────────────────────────────────────────────────────────────────────

QByteArray EditorTestInterface::ExportWallpaper(const QString &path, bool perScreen, int width, int height)
{
    if (!documents_)
        return xmlBytes(Value::array());
    // A per-screen export passes a zero size; otherwise the requested width and height are used.
    const KySize size = perScreen ? KySize(0, 0) : KySize(float(width), float(height));
    // Answered when the export has ended, as SaveBackup is; the main loop goes on meanwhile.
    documents_->exportWallpaperTo(path.toStdString(), {size, std::nullopt},
                                  [reply = BusDoor::laterReply()](const ExportResult &result) mutable {
                                      Value written = Value::array();
                                      for (const std::string &file : result.written)
                                          written.append(Value(file));
                                      // The written files, as an XML array, are what the caller
                                      // actually receives.
                                      reply.send(xmlBytes(written));
                                  });
    return {};
}

bool EditorTestInterface::ExportPhoto(const QString &path)
{
    return documents_ &&
           documents_->exportPhotoTo(path.toStdString(), SavePanelAccessories::instance().photoOptions()).ok();
}

bool EditorTestInterface::SaveBackup(const QString &path)
{
    if (!documents_)
        return false;
    // Answered when the save's job has ended; the main loop goes on meanwhile.
    documents_->saveBackupTo(path.toStdString(),
                             [reply = BusDoor::laterReply()](const ExportResult &result) mutable { reply.send(result.ok()); });
    // This return value is not the answer; the reply from the callback carries the save's result.
    return false;
}

bool EditorTestInterface::OpenBackup(const QString &path)
{
    if (!documents_)
        return false;
    // Answered when the open has ended (the canvas drawn), as SaveBackup is; at once when declined.
    BusDoor::Reply reply = BusDoor::laterReply();
    // The reply is copied into the callback. When openFile declines at once, false is sent here
    // instead, so the caller always gets an answer.
    if (!documents_->openFile(path.toStdString(), [reply](bool opened) mutable { reply.send(opened); }))
        reply.send(false);
    return false;
}

bool EditorTestInterface::ChooserPick(int albumId, int photoIndex)
{
    EditorPhotoChooser *chooser = controller_->photoChooser();
    if (!chooser)
        return false;
    // A closed chooser is opened as the toolbar's add command opens it (in a smart set that command
    // adds a template instead, so nothing is picked there).
    if (!chooser->stateDescription()["open"].boolValue()) {
        const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
        if ((set && set->smart()) || !controller_->perform(EditorCommands::kAddPhoto))
            return false;
    }
    EditorPhotoImport &import = controller_->photoImport();
    // A pick counts only if the import's count of choices taken grew, not just if pick() returned
    // true.
    const int before = import.choicesTaken();
    return chooser->pick(albumId, photoIndex, import) && import.choicesTaken() > before;
}

bool EditorTestInterface::ClickPreference(const QString &name)
{
    if (!preferences_ || !preferences_->visible())
        return false;
    auto *button = qobject_cast<QAbstractButton *>(preferences_->control(name));
    // As for a user, a hidden or disabled control cannot be clicked, and a control that is not a
    // button returns false.
    if (!button || !button->isVisible() || !button->isEnabled())
        return false;
    button->click();
    return true;
}

} // namespace vistrel
