/*
 * Holds the state that the list code and the sheet code of PhotosetsController share through `d`:
 * the list's widgets, the two sheets' widgets in `Sheet`, and the smart sheet's working data.
 * `photoBooks` is the outline's source list, and each outline row stores its index into that list.
 * `selectedSmartBooks` holds the ticked sources, which outlive a refill of the outline.
 * `loadingSources` and `sourcesGeneration` together decide which discovery answer is taken.
 */
#pragma once
// The state of PhotosetsController, shared by its list and sheet sources. Not for use elsewhere.
#include "editor/sets/PhotosetsController.h"

#include <QString>

class QButtonGroup;

namespace vistrel {

// A text of the table "photoset" (the key is the fallback).
QString photosetText(const char *key);

struct PhotosetsController::Sheet {
    QDialog *createPanel = nullptr;
    QLineEdit *createPanelName = nullptr;
    QCheckBox *createPanelCopyButton = nullptr;
    QPushButton *createPanelCreateButton = nullptr;
    QPushButton *createPanelCloseButton = nullptr;
    QPushButton *convertToSmart = nullptr;

    QDialog *createSmartPanel = nullptr;
    QLineEdit *createSmartPanelName = nullptr;
    QPushButton *createSmartPanelCreateButton = nullptr;
    QPushButton *createSmartPanelCloseButton = nullptr;
    QComboBox *createSmartPanelWhenButton = nullptr;
    // The three placement radio buttons, in row order: all over, centre, corner. Their button ids
    // in the group are the same indices 0 to 2.
    QRadioButton *createSmartPanelPlacementRows[3] = {};
    QButtonGroup *createSmartPanelPlacementButton = nullptr;
    QCheckBox *createSmartPanelReplaceButton = nullptr;
    QComboBox *createSmartPanelPlacementCornerButton = nullptr;
    QComboBox *createSmartPanelHowManyButton = nullptr;
    QLabel *createSmartPanelHowManyText = nullptr;
    QCheckBox *createSmartPanelTemplate = nullptr;
    QLabel *createSmartDescription = nullptr;
    QTreeWidget *createSmartPanelMultiCollections = nullptr;
    QPushButton *convertToRegular = nullptr;

    // The first checked placement row, or 0 when none is checked; `setPlacementRow` clamps its
    // argument to 0..2.
    int placementRow() const;
    void setPlacementRow(int row);
};

struct PhotosetsController::Private {
    Private(EditorViewController &c, QWidget *w) : controller(c), parentWindow(w) {}

    void connectSelection(PhotosetsController &q);
    std::optional<std::string> askForFolder();

    EditorViewController &controller;
    QWidget *parentWindow;
    QWidget *listWidget = nullptr;
    QTableView *table = nullptr;
    PhotoSetListModel *model = nullptr;
    QMenu *photoSetMenu = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *autoSetChangerButton = nullptr;
    bool awoken = false;

    Sheet sheet;
    bool editingMode = false;
    PhotoBookList photoBooks;
    PhotoBookList selectedSmartBooks;
    // Set while the code itself rebuilds the outline, so the outline's item-changed handler
    // ignores the check states it writes.
    bool fillingOutline = false;
    // The smart sheet waits for its sources; only the answer of the latest discovery is taken.
    bool loadingSources = false;
    // Bumped by each showSourcesLoading; an answer carrying an older number is dropped.
    int sourcesGeneration = 0;
    // When empty, a click on "Other..." asks nothing.
    std::function<std::optional<std::string>()> folderQuestion;
    std::function<bool()> removeQuestion;
};

} // namespace vistrel
