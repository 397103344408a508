#pragma once
// The editor's document commands: saving the current photo set as a backup document
// ("saveDocument:"), opening one ("openDocument:"), exporting the wallpaper ("exportImage:") and the selected photo
// ("exportPhoto:"). Each command asks for its target in a save panel with its accessory view
// (SavePanelAccessories); the work itself is in the *To functions the test interface calls with
// the panel's answers. Failures are told to the user in a message on the editor window.
//
// Opening and saving a backup and exporting the wallpaper are jobs of the editor's queue
// (EditorJobs): each begins when the long work before it has ended, runs its reading and writing
// on a worker while the window keeps drawing and answering, shows its progress on the wait sheet
// and tells its end to the one who asked. A quit cancels them: the set an open began, at any stage
// of the open, a save's new folder or a wallpaper's temporary files are removed.
//
// Threads: main thread only.
#include "editor/documents/EditorExport.h"
#include "library/PhotoSetBackup.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace vistrel {

class EditorViewController;

class EditorDocuments {
public:
    // Registers the three commands with the controller; `window` carries the panels and sheets.
    EditorDocuments(std::shared_ptr<EditorViewController> controller, QWidget *window);
    ~EditorDocuments();
    EditorDocuments(const EditorDocuments &) = delete;
    EditorDocuments &operator=(const EditorDocuments &) = delete;

    void saveDocument();
    // Asks for backup documents (folders named "*.photoset") and opens each.
    void openDocument();
    void exportImage();
    void exportPhoto();

    // The work after the panel answered. A failure is told in a message on the window (which does
    // not wait) and in the log; the result tells it too.
    //
    // The backup is saved in turn: what is at `path` is looked at on a worker, and the backup
    // replaces only what is there then (what the user agreed to replace: asked first when
    // `askBeforeReplacing` and something is there), and only a regular file or an earlier backup;
    // anything else is refused. `saved` (when given) has the result once the save has ended, also
    // when it was cancelled or never begun (a quit).
    using Saved = std::function<void(const ExportResult &result)>;
    void saveBackupTo(const std::string &path, Saved saved = {}, bool askBeforeReplacing = false);
    // The wallpaper is exported in turn, drawn and written on a worker (EditorExport::writeWallpaper);
    // a quit stops it and nothing is written. `exported` (when given) has the result once it has
    // ended, also when it was cancelled or never begun.
    void exportWallpaperTo(const std::string &path, const WallpaperOptions &options, Saved exported = {});
    ExportResult exportPhotoTo(const std::string &path, const PhotoExportOptions &options);
    // Opens a backup document as a new photo set and shows it; false for another kind of file (or
    // when the queue takes no more work). The open runs in turn: the document is read and restored
    // on a worker, the set then built on the canvas; the wait sheet shows the progress of the whole
    // open, to its end when the canvas has drawn the set. `opened` (when given) then has whether it
    // was opened; a backup that cannot be read or a store that cannot be written is told in a
    // message.
    using Opened = std::function<void(bool opened)>;
    bool openFile(const std::string &path, Opened opened = {});
    // Quitting: the queue's work (a backup being saved or opened, a wallpaper being exported, what
    // waits) is cancelled (EditorJobs::cancelAll). Nothing opens afterwards.
    void cancelLongWork();

    // For tests: called on the restore's worker before each photo with the photos restored so far
    // (set before the open begins, cleared after it has ended).
    static void setRestoreHookForTesting(std::function<void(std::size_t restored)> hook);
    // For tests: called on the main loop when an open's restore has ended (Restored), and once the
    // canvas has begun to build the set (Building).
    enum class OpenStage { Restored, Building };
    static void setOpenStageHookForTesting(std::function<void(OpenStage)> hook);

    // The share of an open's bar for the reading and the restore, which take most of its time
    // (each photo's copies written and its small copy made); the rest is the canvas built,
    // composed and drawn.
    static constexpr double kRestoreShare = 0.9;
    // The steps of the wait sheet's bar while a backup opens.
    static constexpr int kOpenSteps = 1000;

private:
    class OpenJob;
    class SaveJob;
    class WallpaperJob;

    std::shared_ptr<EditorViewController> controller_;
    QWidget *window_;
};

} // namespace vistrel
