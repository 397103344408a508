#pragma once
// The editor's document commands: saving the current photo set as a backup document
// ("saveDocument:"), opening one ("openDocument:"), exporting the wallpaper ("exportImage:") and the selected photo
// ("exportPhoto:"). Each command asks for its target in a save panel with its accessory view
// (SavePanelAccessories); the work itself is in the *To functions the test interface calls with
// the panel's answers. Failures are told to the user in a message on the editor window.
//
// Threads: main thread only.
#include "editor/documents/EditorExport.h"
#include "library/PhotoSetBackup.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;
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
    // not wait) and in the log; the result tells it too. A backup replaces only what is at `path`
    // when it is called (what the user agreed to replace), and only a regular file or an earlier
    // backup; anything else is refused. `found`: what the save panel found at `path`
    // (PhotoSetBackup::existingAt), which the save takes instead of looking again; without it the
    // save looks once, off the main thread.
    ExportResult saveBackupTo(const std::string &path,
                              const std::optional<PhotoSetBackup::Existing> &found = std::nullopt);
    ExportResult exportWallpaperTo(const std::string &path, const WallpaperOptions &options);
    ExportResult exportPhotoTo(const std::string &path, const PhotoExportOptions &options);
    // Opens a backup document as a new photo set and shows it; false for another kind of file, and
    // false with a message for a backup that cannot be read or a store that cannot be written. The
    // document is read on a worker while the window keeps drawing and the wait sheet shows the
    // progress of the whole open (the restore, then the canvas built); the call returns when it is
    // done. One document opens at a time: one given while another is opened or a backup saved
    // waits its turn (true: taken), and opens from the main loop once that has ended.
    bool openFile(const std::string &path);
    // The documents waiting their turn (at most kMaxWaitingOpens; more are refused, logged).
    std::size_t waitingOpens() const { return waiting_.size(); }
    static constexpr std::size_t kMaxWaitingOpens = 64;
    // Quitting: a backup being saved or opened is cancelled (its temporary folder, or the set it
    // began, removed), a canvas being built for an opened set is left unfinished (the set is
    // stored whole already) and the documents waiting are dropped; returns when the worker has
    // ended. Nothing opens afterwards.
    void cancelLongWork();

private:
    // Fills the template photos of the current set when it is smart, before it is saved or drawn.
    void fillTemplatePhotos();

    // Runs `job` on a worker and returns when it has ended, the main loop running meanwhile and
    // `progress` (when given) told the job's progress each turn.
    struct Work;
    using Progress = std::function<void(std::size_t done, std::size_t total)>;
    std::shared_ptr<Work> runOnWorker(std::function<void(Work &)> job, const Progress &progress);
    // The steps of the wait sheet's bar while a backup opens.
    static constexpr int kOpenSteps = 1000;
    std::shared_ptr<Work> work_;
    // What lies at a path a backup is saved to, looked at on a worker, the window drawing meanwhile.
    PhotoSetBackup::Existing lookAt(const std::string &path);
    // The open itself (openFile), and the next document waiting, started from the main loop.
    bool open(const std::string &path);
    void openWaitingLater();
    bool opening_ = false;
    bool quitting_ = false;
    std::deque<std::string> waiting_;
    std::unique_ptr<QTimer> nextOpen_;

    void tell(const QString &title, const std::string &detail) const;

    std::shared_ptr<EditorViewController> controller_;
    QWidget *window_;
};

} // namespace vistrel
