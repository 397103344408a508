#pragma once
// PhotosetsController: the photo-set list in the editor's drawer and the two photo-set sheets.
//
// The list shows every set of the store in its order, one row each (columns "icon", "title",
// "wallpaper"; the title is the second and is renamed in place). It reads the store on every call
// and keeps no rows of its own. Choosing a row makes that set current and the editor shows it;
// rows are reordered by dragging (only drags that started in this list, between rows); a
// double-click on the title renames, elsewhere opens the edit sheet; the buttons add a set, remove
// the selected one (after the editor's question) and open the changer preferences.
//
// The sheets, modal to the editor window:
//   photo-set sheet   name, "copy the current set's photos" (new set, current set not smart),
//                     "Make smart" while editing
//   smart sheet       name, sources (a tree with a check column; row 0 "Other..." asks for a
//                     folder), refill interval, placement (all over, centre, a corner) or
//                     "replace the contents", template photos (new set) and a two-line description;
//                     "Make regular" while editing; the sources are discovered on the discovery
//                     thread, the outline showing a waiting row (and the sheet unable to confirm)
//                     until they come
// Confirming creates the set (which becomes current, last in the list) or changes the current
// one. A copied set gets new photo ids and its own copies of every picture, so removing either set
// never breaks the other.
//
// updateSmartPhotoSetIfNecessary fills the template photos of the current smart set with pictures
// drawn from its sources, imported in this process.
//
// Actions registered with the editor controller: "addPhotoSet:", "addSmartPhotoSet:",
// "editPhotoSet:", "removePhotoSet:".
//
// Ownership: the controller and the window must outlive it; it unplugs itself when it goes.
// Threads: main thread only; discovery alone runs on the discovery thread and hands its answer back.
#include "editor/sets/EditorPhotoSetList.h"
#include "library/sources/PhotoBook.h"
#include "platform/foundation/Value.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace vistrel {

class EditorViewController;
class PhotoSetListModel;

class PhotosetsController : public QObject, public EditorPhotoSetList {
    Q_OBJECT
public:
    static constexpr const char *kPasteboardType = "PhotosetName";
    static constexpr int kTitleColumn = 1;

    // `parentWindow`: the editor window the sheets belong to.
    PhotosetsController(EditorViewController &controller, QWidget *parentWindow);
    ~PhotosetsController() override;

    // The drawer's content (the list and its buttons); the caller places it.
    QWidget *listWidget() const;
    QTableView *tableView() const;

    // ── The list ──
    void awakeFromNib();
    void externallyUpdated() override;
    // The selection change; `fromTable` false for the controller's own calls, which always reload.
    void tableViewSelectionDidChange(bool fromTable);
    // Moves the set dragged from `sourceRow` to between rows (before `dropRow`); false when refused.
    bool acceptDrop(int sourceRow, int dropRow);
    // The drop row of a drop at `y` on row `row`, whose rectangle spans `top` to `bottom`
    // (inclusive): before the row near its top edge, after it near its bottom edge; none in
    // between, where the drop would fall onto the row. Row -1 (no row there): after the last row,
    // `rowCount`.
    static std::optional<int> dropRowAt(int y, int row, int top, int bottom, int rowCount);
    void tableViewDoubleAction(int row, int column);
    void removePhotoSet();
    // Asks, then removes the selected set (the editor's "removePhotoSet:").
    void confirmRemovePhotoSet();

    // ── The sheets ──
    void addPhotoSet();
    void addSmartPhotoSet();
    void editPhotoSet();
    void createPanelCreate();
    void createPanelClose();
    void createSmartPanelCreate();
    void createSmartPanelClose();
    void createSmartSettingChanged();
    void convertToSmart();
    void convertToRegular();
    void updateSmartPhotoSetIfNecessary();
    // Ticks (or unticks) a source of the smart sheet; a source without photos is never ticked.
    void setSourceChecked(const std::shared_ptr<PhotoBook> &book, bool checked);
    // Adds a folder source right after "Other..." and ticks it (what the folder question does).
    void addFolderSource(const std::string &path);

    // The sheets' widgets (for the program's layout and for tests).
    struct Sheet;
    Sheet &sheet() const;
    QDialog *createPanel() const;
    QDialog *createSmartPanel() const;
    bool editingMode() const;
    const PhotoBookList &photoBooks() const;
    const PhotoBookList &selectedSmartBooks() const;
    // True while the smart sheet waits for its sources.
    bool loadingSources() const;

    // The tables of the smart sheet.
    static int intervalSecondsForIndex(int index);
    static std::optional<int> intervalIndexForSeconds(double seconds);
    static int templateCountForIndex(int index);
    // Line 1 and 2 of the description, joined by a newline.
    static std::string smartDescription(const std::vector<std::string> &sourceNames, const std::string &intervalTitle,
                                        bool replace, int placementRow, int corner);

    // How the sheets ask for a folder (by default a folder dialog); none: cancelled.
    void setFolderQuestion(std::function<std::optional<std::string>()> ask);
    // How the removal is confirmed (by default a question on the editor window).
    void setRemoveQuestion(std::function<bool()> ask);

private:
    void buildList();
    void buildSheets();
    void setEditMode(bool editing);
    void createEnded();
    void refillMultiCollections(const PhotoBookList &extra, const PhotoBookList &library);
    int showSourcesLoading();
    bool takeSourcesAnswer(int generation);
    void reloadOutline();
    struct OutlineWalk;
    void addOutlineChildren(QTreeWidgetItem *parent, const std::shared_ptr<PhotoBook> &book, int depth,
                            OutlineWalk &walk);
    void beginSheet(QDialog *panel, QLineEdit *name);
    void endSheet(QDialog *panel);
    void reloadTable();
    void selectRow(int row);
    int selectedRow() const;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
