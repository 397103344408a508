#pragma once
// SavePanelAccessories: the option views shown beside the editor's save panels (layout
// "SavePanelAccessories": the backup view, the wallpaper view, the photo view), their option
// readers, the save panel itself and the wait sheet. One shared object, made on first use.
//
// The controls keep their values in the user defaults ("savePanelPhotoSource", "...PhotoShadow",
// "...PhotoStraighten", "...PhotoBackground", "...PhotoBackgroundColor", "...PhotoSize",
// "savePanelWallPaperResolution", "...WallPaperBackground", "savePanelWallPaperColor"): read when a
// panel opens, written as the user changes them.
//
// Threads: main thread only.
#include "editor/documents/EditorExport.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;
class QProgressDialog;
class QWidget;

namespace Ui {
class SavePanelAccessories;
}

namespace vistrel {

class UserDefaults;

// The text of `key` in the export and backup panels' table ("savepanel").
QString savePanelText(const char *key);
// The same with "%@" in the text replaced by `argument`.
std::string savePanelText(const char *key, const std::string &argument);

class SavePanelAccessories : public QObject {
    Q_OBJECT
public:
    static SavePanelAccessories &instance();
    ~SavePanelAccessories() override;

    QWidget *backupView() const;
    QWidget *wallPaperView() const;
    QWidget *photoView() const;

    // Item 0 tells the present screens ("1920 x 1200 (current resolution)", or every screen's size
    // and "current setup"); the other items their fixed sizes.
    void updateResolutions();
    // The size of the selected item; zero for item 0 and anything unknown.
    static KySize wallpaperResolutionForItem(int item);
    KySize selectedWallpaperResolution() const;
    std::optional<Color> selectedWallpaperColor() const;
    PhotoExportOptions photoOptions() const;

    // The files an export writes for the chosen path (read after the panel closed, so the
    // accessory's choices count).
    using Targets = std::function<std::vector<std::string>(const std::string &path)>;
    // Documents that are folders: named "*.<extension>", told in the panel's list as `kind`.
    struct FolderDocuments {
        QString extension, kind;
    };
    // Runs a modal save panel on `parent` with `accessory` below the file view, offering only
    // `suffixes` (the first is added to a name without one). With `folderDocuments` such folders
    // are chosen as documents, not entered (DocumentFolderDialog). Once the names are complete, the
    // user is asked before any existing file of `targets` (empty: the chosen path itself) is
    // replaced, unless `askBeforeReplacing` is false: the caller then asks (askToReplace) once it
    // has looked at what is there. The chosen path, or nullopt when cancelled or not agreed.
    std::optional<std::string> runSavePanel(QWidget *parent, QWidget *accessory, const QStringList &suffixes,
                                            const QString &message, const Targets &targets = {},
                                            const std::optional<FolderDocuments> &folderDocuments = std::nullopt,
                                            bool askBeforeReplacing = true);
    // Asks, over `parent` and without waiting, before `names` (file names that exist) are replaced,
    // as the save panel does; `answer` follows with whether the user agreed.
    static void askToReplace(QWidget *parent, const QString &message, const QStringList &names,
                             std::function<void(bool agreed)> answer);

    // The wait sheet: a sheet of long work on `parent`'s window (EditorSheet: it goes only with
    // its work) with the text (and, when `steps` > 0, a progress bar of that many steps);
    // showWaitText again changes the text. It stands at the top of the window, centred, as a part
    // of it.
    void showWaitText(QWidget *parent, const QString &text, int steps = 0, int step = 0);
    void hideWaitText();
    // The sheet while it is shown (for tests), else null.
    QWidget *waitSheet() const;

private:
    SavePanelAccessories();
    // The question before `names` are replaced.
    static std::unique_ptr<QMessageBox> replaceQuestion(QWidget *parent, const QString &message,
                                                        const QStringList &names);
    void readDefaults();
    void bindDefaults();

    std::unique_ptr<QWidget> container_;
    std::unique_ptr<Ui::SavePanelAccessories> ui_;
    QProgressDialog *wait_ = nullptr;
    QPointer<QWidget> waitWindow_; // the window the sheet stands on
    // The shared defaults as they are now (a test starts them anew; the panels outlive that).
    static UserDefaults &defaults();
};

} // namespace vistrel
