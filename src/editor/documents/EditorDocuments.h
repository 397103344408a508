#pragma once
// The editor's document commands: saving the current photo set as a backup document
// ("saveDocument:"), opening one ("openDocument:"), exporting the wallpaper ("exportImage:") and the selected photo
// ("exportPhoto:"). Each command asks for its target in a save panel with its accessory view
// (SavePanelAccessories); the work itself is in the *To functions the test interface calls with
// the panel's answers. Failures are told to the user in a message on the editor window.
//
// Threads: main thread only.
#include "editor/documents/EditorExport.h"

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
    // not wait) and in the log; the result tells it too. A backup replaces only what is at `path`
    // when it is called (what the user agreed to replace), and only a regular file or an earlier
    // backup; anything else is refused.
    ExportResult saveBackupTo(const std::string &path);
    ExportResult exportWallpaperTo(const std::string &path, const WallpaperOptions &options);
    ExportResult exportPhotoTo(const std::string &path, const PhotoExportOptions &options);
    // Opens a backup document as a new photo set and shows it; false for another kind of file, and
    // false with a message for a backup that cannot be read or a store that cannot be written. The
    // document is read on a worker while the window keeps drawing and the wait sheet shows the
    // progress; the call returns when it is done.
    bool openFile(const std::string &path);
    // Quitting: a backup being saved or opened is cancelled (its temporary folder, or the set it
    // began, removed); returns when the worker has ended.
    void cancelLongWork();

private:
    // Fills the template photos of the current set when it is smart, before it is saved or drawn.
    void fillTemplatePhotos();

    // Runs `job` on a worker and returns when it has ended, the main loop running meanwhile; with a
    // progress text the wait sheet shows the job's progress.
    struct Work;
    std::shared_ptr<Work> runOnWorker(std::function<void(Work &)> job, const QString &progressText);
    std::shared_ptr<Work> work_;

    void tell(const QString &title, const std::string &detail) const;

    std::shared_ptr<EditorViewController> controller_;
    QWidget *window_;
};

} // namespace vistrel
