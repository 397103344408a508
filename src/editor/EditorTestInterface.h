#pragma once
// A window onto the running editor for end-to-end tests, served on the session bus only when the
// environment says VISTREL_TEST=1: object "/org/vistrel/Vistrel/Test", interface
// "org.vistrel.Vistrel.Test", on the program's own bus connection.
//
//   State()                      an XML property list: EditorViewController::stateDescription,
//                                "photoSets": the sets in the list's order, each {"id", "name",
//                                "smart", "current"}, and "longWork": {"running" (what runs, or
//                                ""), "waiting" (how many jobs wait), "sheet" (the wait or import
//                                sheet shown: {"value", "maximum"}, absent when none shows)}
//   Perform(action)              sends a controller action ("shufflePhotoSet:"); false when it is
//                                disabled or unknown
//   SelectPhoto(id)              selects the photo with that id on the canvas (as a click does);
//                                id 0 clears the selection; false when no such photo is shown
//   UpdatePhoto(id, properties)  applies an XML property-list dictionary to the photo with that id
//                                through its setters (as the inspector or a drag does), so every
//                                change is stored and announced; false when the photo or the
//                                dictionary is missing
//   Snapshot()                   a PNG of the canvas, drawn now
//   PhotoSources(includeCamera, includeAllCollections)
//                                an XML property-list array: the photo sources that discovery finds,
//                                in order, each {"name", "displayName", "type", "albumId",
//                                "parentId", "depth", "photoCount"}; both discoveries run on the
//                                discovery thread, the call waiting while the event loop turns
//   PhotoSourcePhotos(albumId)   an XML property-list array: the photos of the source with that
//                                album id in a fresh discovery (no camera, with All Collections),
//                                each {"image" (absent when there is none), "caption"}; empty when
//                                there is no such source
//   DropFiles(paths)             drags those files onto the canvas centre and drops them there
//                                (entering, moving, dropping, as a drag from another program);
//                                false when the canvas refuses the drag. While long work runs the
//                                drop waits its turn, as one the window takes then
//   ExportWallpaper(path, perScreen, width, height)
//                                the wallpaper export as after its save panel: perScreen (or a
//                                zero size) takes the present screens, else width x height; the
//                                files written, as an XML property-list array (empty on failure),
//                                answered when the export has ended (a reply sent later)
//   ExportPhoto(path)            the selected photo as a PNG with the panel's stored options
//   SaveBackup(path)             the current set as a backup document; answered when the save
//                                has ended (a reply sent later: the main loop goes on meanwhile)
//   OpenBackup(path)             opens a backup document as a new set; answered when the open has
//                                ended (the canvas drawn), false when declined or not opened
//   ChooserPick(albumId, photoIndex)
//                                picks photo n of the source with that album id in the normal
//                                chooser, as a double-click on its cell does; a closed chooser is
//                                first opened by the toolbar's add command. True only when the pick
//                                started adding a photo or replacing the selected one's picture;
//                                false when there is no such source or photo, no chooser, or the
//                                current set is smart
//   ClickPreference(name)        clicks the button of that object name in the shown preferences
//                                window, as the user does; false when the window is not shown or
//                                has no such enabled button
//
// Threads: main thread (bus calls arrive there).
#include <QByteArray>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace vistrel {

class EditorDocuments;
class EditorViewController;
class Preferences;

class EditorTestInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vistrel.Vistrel.Test")
public:
    static constexpr const char *kPath = "/org/vistrel/Vistrel/Test";
    static constexpr const char *kInterface = "org.vistrel.Vistrel.Test";

    // True when VISTREL_TEST is "1".
    static bool enabled();

    EditorTestInterface(std::shared_ptr<EditorViewController> controller, QObject *parent = nullptr);
    // Serves the interface on the session bus; false without one.
    bool registerOnBus();
    // The document commands (saving and opening backups, exports); not owned.
    void setDocuments(EditorDocuments *documents) { documents_ = documents; }
    // The preferences window; not owned.
    void setPreferences(Preferences *preferences) { preferences_ = preferences; }

public slots:
    QByteArray State();
    bool Perform(const QString &action);
    bool SelectPhoto(qlonglong photoId);
    bool UpdatePhoto(qlonglong photoId, const QByteArray &properties);
    QByteArray Snapshot();
    QByteArray PhotoSources(bool includeCamera, bool includeAllCollections);
    QByteArray PhotoSourcePhotos(int albumId);
    bool DropFiles(const QStringList &paths);
    QByteArray ExportWallpaper(const QString &path, bool perScreen, int width, int height);
    bool ExportPhoto(const QString &path);
    bool SaveBackup(const QString &path);
    bool OpenBackup(const QString &path);
    bool ChooserPick(int albumId, int photoIndex);
    bool ClickPreference(const QString &name);

private:
    std::shared_ptr<EditorViewController> controller_;
    EditorDocuments *documents_ = nullptr;
    Preferences *preferences_ = nullptr;
};

} // namespace vistrel
