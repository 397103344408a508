// PhotosetsController: the photo-set sheet and the smart photo-set sheet, creating and editing
// sets, turning one kind into the other, and the editor's own fill of a smart set's templates.
#include "editor/canvas/EditorViewController.h"
#include "editor/PanelPlacement.h"
#include "editor/chooser/PhotoBookTableView.h"
#include "editor/sets/PhotosetsController.h"
#include "editor/sets/PhotosetsControllerPrivate.h"
#include "editor/chooser/SourceDiscovery.h"
#include "library/CorePhotoUtils.h"
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/SmartPicks.h"
#include "library/SmartRefill.h"
#include "photo/Utils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Random.h"
#include "platform/ui/KyMultiMonitor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vistrel {

namespace {

// Refill intervals in minutes, in the same order as kIntervalTitles and the refresh combo's rows.
// Index 5, the new sheet's default, is 60 minutes, which is stored as 3600 seconds.
constexpr std::array<int, 13> kIntervalMinutes = {1, 3, 5, 15, 30, 60, 120, 180, 240, 360, 480, 600, 720};
// Template photo counts, in the same order as the rows of the how-many combo.
constexpr std::array<int, 6> kTemplateCounts = {3, 5, 8, 10, 15, 20};
constexpr const char *kIntervalTitles[] = {"Every minute",   "Every 3 minutes", "Every 5 minutes", "Every 15 minutes",
                                           "Every 30 minutes", "Every hour",     "Every 2 hours",   "Every 3 hours",
                                           "Every 4 hours",   "Every 6 hours",   "Every 8 hours",   "Every 10 hours",
                                           "Every 12 hours"};
// The book type of the "Other..." row: it is always a top-level row and never gets children in the
// outline.
constexpr int kOtherType = PhotoBook::kChooserEntry;
// How long after opening a sheet it asks once more to be the active window.
constexpr int kSheetActivationMs = 50;
// The check column holds the tick box. The cell column holds the name, the icon, and, under
// Qt::UserRole, the row's index into `photoBooks` (-1 for the waiting row).
constexpr int kCheckColumn = 0;
constexpr int kCellColumn = 1;
// The album id of the library's own album of all its photos.
constexpr int kMainLibraryAlbumId = 999000;

// Closes an outline item and everything inside it (the outline's own items: a finite tree).
void collapseAll(QTreeWidgetItem *item)
{
    // Children are closed first, then the item itself.
    for (int i = 0; i < item->childCount(); ++i)
        collapseAll(item->child(i));
    item->setExpanded(false);
}

// Every "%@" in the translated text is replaced by `arg`.
std::string format1(const char *key, const std::string &arg)
{
    QString text = photosetText(key);
    text.replace(QLatin1String("%@"), QString::fromStdString(arg));
    return text.toStdString();
}

// Matches by isEqualToPhotoBook, not by pointer, and skips null entries.
bool containsBook(const PhotoBookList &list, const PhotoBook &book)
{
    for (const auto &b : list) {
        if (b && b->isEqualToPhotoBook(book))
            return true;
    }
    return false;
}

// Answers the first entry of `list` that is equal to `book`, or null.
std::shared_ptr<PhotoBook> equalBook(const PhotoBookList &list, const PhotoBook &book)
{
    for (const auto &b : list) {
        if (b && b->isEqualToPhotoBook(book))
            return b;
    }
    return nullptr;
}

} // namespace

int PhotosetsController::Sheet::placementRow() const
{
    // The first checked button wins; with none checked the answer is row 0.
    for (int i = 0; i < 3; ++i) {
        if (createSmartPanelPlacementRows[i]->isChecked())
            return i;
    }
    return 0;
}

// An out-of-range row is clamped: 5 checks the corner row (2), and -1 checks row 0.
void PhotosetsController::Sheet::setPlacementRow(int row) { createSmartPanelPlacementRows[std::clamp(row, 0, 2)]->setChecked(true); }

PhotosetsController::Sheet &PhotosetsController::sheet() const { return d->sheet; }
QDialog *PhotosetsController::createPanel() const { return d->sheet.createPanel; }
QDialog *PhotosetsController::createSmartPanel() const { return d->sheet.createSmartPanel; }

// ── Tables ──────────────────────────────────────────────────────────────────────────────────────

int PhotosetsController::intervalSecondsForIndex(int index)
{
    // An out-of-range index falls back to one minute, which is 60 seconds.
    const int minutes = index >= 0 && size_t(index) < kIntervalMinutes.size() ? kIntervalMinutes[size_t(index)] : 1;
    return minutes * 60;
}

std::optional<int> PhotosetsController::intervalIndexForSeconds(double seconds)
{
    // Truncating division: 3600 s gives 60 min, which is index 5. 3599 s gives 59 min, which
    // matches nothing and answers none, so editPhotoSet leaves the combo where it was.
    const int minutes = int(seconds) / 60;
    for (size_t i = 0; i < kIntervalMinutes.size(); ++i) {
        if (kIntervalMinutes[i] == minutes)
            return int(i);
    }
    return std::nullopt;
}

int PhotosetsController::templateCountForIndex(int index)
{
    // An out-of-range index answers the first count, 3.
    return index >= 0 && size_t(index) < kTemplateCounts.size() ? kTemplateCounts[size_t(index)] : kTemplateCounts[0];
}

std::string PhotosetsController::smartDescription(const std::vector<std::string> &names, const std::string &interval,
                                                  bool replace, int placementRow, int corner)
{
    // With no sources the description is a single prompt line, with no second line.
    if (names.empty())
        return photosetText("Please select a collection to use for this photoset.").toStdString();
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        // A comma separates the names and the translated " and " comes before the last one, so {A,
        // B, C} gives 'A', 'B' and 'C', and {A, B} gives 'A' and 'B'.
        if (i > 0)
            joined += i + 1 == names.size() ? photosetText(" and ").toStdString() : ", ";
        joined += "'" + names[i] + "'";
    }
    const std::string line1 = format1("This photoset will use a collection of photos found at %@.", joined);
    const char *key = nullptr;
    // Replace wins over any placement. Only row 2 looks at the corner, and any corner other than 0
    // to 2 reads as bottom right.
    if (replace)
        key = "%@ the contents of each photo will be replaced, without changing the layout.";
    else if (placementRow == 0)
        key = "%@ new photos will be made and placed all over the Desktop.";
    else if (placementRow == 1)
        key = "%@ new photos will be made and placed in the center of the Desktop.";
    else if (corner == 0)
        key = "%@ new photos will be made and placed in the top-left corner of the Desktop.";
    else if (corner == 1)
        key = "%@ new photos will be made and placed in the top-right corner of the Desktop.";
    else if (corner == 2)
        key = "%@ new photos will be made and placed in the bottom-left corner of the Desktop.";
    else
        key = "%@ new photos will be made and placed in the bottom-right corner of the Desktop.";
    // The interval title fills the "%@" of the second line, for example "Every hour new photos
    // will be made...".
    return line1 + "\n" + format1(key, interval);
}

// ── Building the sheets ─────────────────────────────────────────────────────────────────────────

void PhotosetsController::buildSheets()
{
    Sheet &s = d->sheet;
    // Each sheet is a child of the editor window and modal to that window only.
    auto makePanel = [this](const char *name) {
        auto *panel = new QDialog(d->parentWindow, Qt::Sheet);
        panel->setObjectName(QString::fromLatin1(name));
        panel->setWindowModality(Qt::WindowModal);
        panel->setWindowTitle(photosetText("Photoset"));
        return panel;
    };

    // The photo-set sheet.
    s.createPanel = makePanel("createPanel");
    s.createPanelName = new QLineEdit;
    s.createPanelName->setObjectName(QStringLiteral("createPanelName"));
    s.createPanelCopyButton = new QCheckBox(photosetText("Copy the photos of the current photoset"));
    s.createPanelCreateButton = new QPushButton;
    s.createPanelCreateButton->setObjectName(QStringLiteral("createPanelCreateButton"));
    // Default button, so Return confirms the sheet.
    s.createPanelCreateButton->setDefault(true);
    s.createPanelCloseButton = new QPushButton(photosetText("Cancel"));
    s.convertToSmart = new QPushButton(photosetText("Make Smart"));
    {
        auto *form = new QFormLayout;
        form->addRow(photosetText("Name:"), s.createPanelName);
        form->addRow(QString(), s.createPanelCopyButton);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(s.convertToSmart);
        buttons->addStretch();
        buttons->addWidget(s.createPanelCloseButton);
        buttons->addWidget(s.createPanelCreateButton);
        auto *layout = new QVBoxLayout(s.createPanel);
        layout->addLayout(form);
        layout->addLayout(buttons);
    }
    connect(s.createPanelCreateButton, &QPushButton::clicked, this, [this] { createPanelCreate(); });
    connect(s.createPanelCloseButton, &QPushButton::clicked, this, [this] { createPanelClose(); });
    connect(s.convertToSmart, &QPushButton::clicked, this, [this] { convertToSmart(); });
    // Closing the dialog by Escape or the window goes through the same path as Cancel.
    connect(s.createPanel, &QDialog::rejected, this, [this] { createPanelClose(); });

    // The smart sheet.
    s.createSmartPanel = makePanel("createSmartPanel");
    s.createSmartPanel->resize(560, 560);
    s.createSmartPanelName = new QLineEdit;
    s.createSmartPanelName->setObjectName(QStringLiteral("createSmartPanelName"));
    s.createSmartPanelMultiCollections = new QTreeWidget;
    s.createSmartPanelMultiCollections->setColumnCount(2);
    s.createSmartPanelMultiCollections->setHeaderHidden(true);
    s.createSmartPanelMultiCollections->header()->setStretchLastSection(true);
    // The narrow first column holds only the tick box; the library cell delegate draws the name
    // column.
    s.createSmartPanelMultiCollections->setColumnWidth(kCheckColumn, 60);
    s.createSmartPanelMultiCollections->setItemDelegateForColumn(
        kCellColumn, new PhotoChooserLibraryCell(s.createSmartPanelMultiCollections));
    // The tree's indentation goes with the names: in the narrow check column it would push the
    // boxes of nested sources (albums, events, faces, moments) out of sight.
    s.createSmartPanelMultiCollections->setTreePosition(kCellColumn);
    s.createSmartPanelWhenButton = new QComboBox;
    // The combo rows follow kIntervalTitles, so the combo index is also the index into
    // kIntervalMinutes.
    for (const char *title : kIntervalTitles)
        s.createSmartPanelWhenButton->addItem(photosetText(title));
    s.createSmartPanelPlacementButton = new QButtonGroup(s.createSmartPanel);
    const char *rows[] = {"All over the Desktop", "In the center of the Desktop", "In a corner:"};
    for (int i = 0; i < 3; ++i) {
        s.createSmartPanelPlacementRows[i] = new QRadioButton(photosetText(rows[i]));
        // The group id equals the row index that placementRow and setPlacementRow use.
        s.createSmartPanelPlacementButton->addButton(s.createSmartPanelPlacementRows[i], i);
    }
    s.createSmartPanelPlacementCornerButton = new QComboBox;
    for (const char *corner : {"Top left", "Top right", "Bottom left", "Bottom right"})
        s.createSmartPanelPlacementCornerButton->addItem(photosetText(corner));
    s.createSmartPanelReplaceButton = new QCheckBox(photosetText("Replace the contents of each photo, keeping the layout"));
    s.createSmartPanelTemplate = new QCheckBox(photosetText("Create template photos"));
    s.createSmartPanelHowManyButton = new QComboBox;
    // The combo rows follow kTemplateCounts, so templateCountForIndex can map the combo index
    // straight to a count.
    for (int n : kTemplateCounts)
        s.createSmartPanelHowManyButton->addItem(QString::number(n));
    s.createSmartPanelHowManyText = new QLabel(photosetText("photos"));
    s.createSmartDescription = new QLabel;
    s.createSmartDescription->setWordWrap(true);
    s.createSmartDescription->setObjectName(QStringLiteral("createSmartDescription"));
    s.createSmartPanelCreateButton = new QPushButton;
    s.createSmartPanelCreateButton->setObjectName(QStringLiteral("createSmartPanelCreateButton"));
    s.createSmartPanelCreateButton->setDefault(true);
    s.createSmartPanelCloseButton = new QPushButton(photosetText("Cancel"));
    s.convertToRegular = new QPushButton(photosetText("Make Regular"));
    {
        auto *form = new QFormLayout;
        form->addRow(photosetText("Name:"), s.createSmartPanelName);
        auto *layout = new QVBoxLayout(s.createSmartPanel);
        layout->addLayout(form);
        layout->addWidget(new QLabel(photosetText("Use photos from:")));
        layout->addWidget(s.createSmartPanelMultiCollections, 1);
        auto *when = new QFormLayout;
        when->addRow(photosetText("Refresh:"), s.createSmartPanelWhenButton);
        layout->addLayout(when);
        layout->addWidget(s.createSmartPanelReplaceButton);
        for (int i = 0; i < 2; ++i)
            layout->addWidget(s.createSmartPanelPlacementRows[i]);
        auto *corner = new QHBoxLayout;
        corner->addWidget(s.createSmartPanelPlacementRows[2]);
        corner->addWidget(s.createSmartPanelPlacementCornerButton);
        corner->addStretch();
        layout->addLayout(corner);
        auto *templates = new QHBoxLayout;
        templates->addWidget(s.createSmartPanelTemplate);
        templates->addWidget(s.createSmartPanelHowManyButton);
        templates->addWidget(s.createSmartPanelHowManyText);
        templates->addStretch();
        layout->addLayout(templates);
        layout->addWidget(s.createSmartDescription);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(s.convertToRegular);
        buttons->addStretch();
        buttons->addWidget(s.createSmartPanelCloseButton);
        buttons->addWidget(s.createSmartPanelCreateButton);
        layout->addLayout(buttons);
    }
    connect(s.createSmartPanelCreateButton, &QPushButton::clicked, this, [this] { createSmartPanelCreate(); });
    connect(s.createSmartPanelCloseButton, &QPushButton::clicked, this, [this] { createSmartPanelClose(); });
    connect(s.convertToRegular, &QPushButton::clicked, this, [this] { convertToRegular(); });
    connect(s.createSmartPanel, &QDialog::rejected, this, [this] { createSmartPanelClose(); });
    // Every setting change rebuilds the description and the enabled states.
    auto changed = [this] { createSmartSettingChanged(); };
    connect(s.createSmartPanelWhenButton, &QComboBox::currentIndexChanged, this, changed);
    connect(s.createSmartPanelPlacementCornerButton, &QComboBox::currentIndexChanged, this, changed);
    connect(s.createSmartPanelPlacementButton, &QButtonGroup::idClicked, this, changed);
    connect(s.createSmartPanelReplaceButton, &QCheckBox::toggled, this, changed);
    connect(s.createSmartPanelTemplate, &QCheckBox::toggled, this, changed);
    // The outline's own rebuilds also set check states; the fillingOutline guard keeps them from
    // being fed back as user ticks. The index check skips the waiting row, whose index is -1.
    connect(s.createSmartPanelMultiCollections, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (d->fillingOutline || column != kCheckColumn)
            return;
        const int index = item->data(kCellColumn, Qt::UserRole).toInt();
        if (index >= 0 && size_t(index) < d->photoBooks.size())
            setSourceChecked(d->photoBooks[size_t(index)], item->checkState(kCheckColumn) == Qt::Checked);
    });
    // While sources load, top-level row 0 is the waiting row, so a click on it does nothing.
    connect(s.createSmartPanelMultiCollections, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item, int) {
        // Row 0, "Other...": ask for a folder.
        if (d->loadingSources || d->sheet.createSmartPanelMultiCollections->indexOfTopLevelItem(item) != 0)
            return;
        // No folder question set, or the question cancelled: nothing is added, but the outline is
        // still rebuilt below.
        if (const std::optional<std::string> folder = d->folderQuestion ? d->folderQuestion() : std::nullopt)
            addFolderSource(*folder);
        reloadOutline();
        createSmartSettingChanged();
        // The selection is cleared so that "Other..." does not stay highlighted after the
        // question.
        d->sheet.createSmartPanelMultiCollections->clearSelection();
    });
}

// The default folder question. It answers none when the dialog is cancelled or when it comes back
// with no path, and otherwise the first selected path.
std::optional<std::string> PhotosetsController::Private::askForFolder()
{
    QFileDialog dialog(sheet.createSmartPanel, photosetText("Select a folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    showPanelMessage(dialog, photosetText("Please select a folder to use as a photo collection."));
    startInPicturesFolder(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void PhotosetsController::setEditMode(bool editing)
{
    // createPanelCreate and createSmartPanelCreate branch on this flag, so every opening path sets
    // it before it shows a sheet.
    d->editingMode = editing;
    Sheet &s = d->sheet;
    // Copying and templates apply only to a new set, so those controls are hidden while editing.
    s.createPanelCopyButton->setVisible(!editing);
    s.createSmartPanelHowManyButton->setVisible(!editing);
    s.createSmartPanelHowManyText->setVisible(!editing);
    s.createSmartPanelTemplate->setVisible(!editing);
    const QString title = photosetText(editing ? "Apply" : "Create Photoset");
    s.createPanelCreateButton->setText(title);
    s.createSmartPanelCreateButton->setText(title);
}

void PhotosetsController::beginSheet(QDialog *panel, QLineEdit *name)
{
    // The name field takes the keys, its text selected: the user types over it. A reopened
    // dialog would otherwise give them to whatever had the focus when it last closed.
    name->setFocus(Qt::OtherFocusReason);
    // open() does not block: the opening methods return at once, and the result comes later
    // through the buttons' handlers.
    panel->open();
    panel->raise();
    panel->activateWindow();
    // Opened from a menu, the sheet can be given the keyboard by the window manager while the
    // menu's grab ends, which the toolkit does not take as an activation: keys typed at once would
    // go to the blocked editor window. Once the sheet is up, it asks again to be the active window.
    QTimer::singleShot(kSheetActivationMs, panel, [panel, name] {
        if (!panel->isVisible() || panel->isActiveWindow())
            return;
        if (QWindow *window = panel->windowHandle())
            window->requestActivate();
        // Nothing was typed into it yet: the user still types over the name.
        name->setFocus(Qt::OtherFocusReason);
        name->selectAll();
    });
}

void PhotosetsController::endSheet(QDialog *panel)
{
    // The panel's signals are blocked while it hides.
    const QSignalBlocker block(panel);
    panel->hide();
}

// ── Opening ─────────────────────────────────────────────────────────────────────────────────────

void PhotosetsController::addPhotoSet()
{
    Sheet &s = d->sheet;
    // Copying the photos of a smart set is not offered: the box is disabled, and createPanelCreate
    // copies only when the box is both checked and enabled.
    setEditMode(false);
    s.createPanelName->setText(photosetText("New Photoset"));
    s.createPanelName->selectAll();
    s.createPanelCopyButton->setChecked(false);
    const std::shared_ptr<PhotoSet> current = PhotoSet::currentPhotoSet();
    s.createPanelCopyButton->setEnabled(!(current && current->smart()));
    // Turning a set into a smart set applies only to an existing set.
    s.convertToSmart->hide();
    beginSheet(s.createPanel, s.createPanelName);
}

void PhotosetsController::addSmartPhotoSet()
{
    Sheet &s = d->sheet;
    setEditMode(false);
    // Ticks left from an earlier sheet are dropped before the sources are discovered.
    d->selectedSmartBooks.clear();
    s.createSmartPanelName->setText(photosetText("New Smart Photoset"));
    s.createSmartPanelName->selectAll();
    s.createSmartPanelTemplate->setChecked(true);
    s.setPlacementRow(0);
    s.createSmartPanelReplaceButton->setChecked(false);
    // Index 5: every hour.
    s.createSmartPanelWhenButton->setCurrentIndex(5);
    s.convertToRegular->hide();
    // If the sheet is reopened before this discovery answers, the newer generation makes
    // takeSourcesAnswer drop this answer.
    const int generation = showSourcesLoading();
    SourceDiscovery::run<PhotoBookList>(
        this, [] { return SourceDiscovery::discover(false, false); },
        [this, generation](PhotoBookList library) {
            if (!takeSourcesAnswer(generation))
                return;
            // A new set has no stored folders, so there are no extra sources.
            refillMultiCollections({}, library);
            // The main library opens one level: its own sources show, each of them closed.
            Sheet &s = d->sheet;
            // Only the first row whose source has the main library album id is handled: its
            // subtree is closed and only that row is opened.
            for (QTreeWidgetItemIterator it(s.createSmartPanelMultiCollections); *it; ++it) {
                const int index = (*it)->data(kCellColumn, Qt::UserRole).toInt();
                // The waiting row and stale indices are skipped.
                if (index < 0 || size_t(index) >= d->photoBooks.size() ||
                    d->photoBooks[size_t(index)]->albumId() != kMainLibraryAlbumId)
                    continue;
                collapseAll(*it);
                (*it)->setExpanded(true);
                break;
            }
            createSmartSettingChanged();
        });
    // Called now, while loading, so the description shows and the create button stays disabled
    // until the answer comes.
    createSmartSettingChanged();
    beginSheet(s.createSmartPanel, s.createSmartPanelName);
}

void PhotosetsController::editPhotoSet()
{
    Sheet &s = d->sheet;
    setEditMode(true);
    // With no selected row the edit mode is still set, but no sheet opens.
    if (selectedRow() < 0)
        return;
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (!set)
        return;
    // A regular set gets the plain sheet, with "Make Smart" offered.
    if (!set->smart()) {
        s.createPanelName->setText(QString::fromStdString(set->name()));
        s.createPanelName->selectAll();
        s.convertToSmart->show();
        beginSheet(s.createPanel, s.createPanelName);
        return;
    }
    s.createSmartPanelName->setText(QString::fromStdString(set->name()));
    s.createSmartPanelName->selectAll();
    d->selectedSmartBooks.clear();
    PhotoBookList extra;
    // Each stored folder path becomes a ticked folder source. Paths that are not strings, or are
    // empty, are skipped. `extra` is checked here against the previous outline's list, and
    // refillMultiCollections filters it again against the discovered library.
    if (const std::optional<ValueArray> paths = set->smartPaths()) {
        for (const Value &path : *paths) {
            if (!path.isString() || path.string().empty())
                continue;
            auto book = PhotoBook::makeWithNameAndType(path.string(), PhotoBook::kFolder);
            d->selectedSmartBooks.push_back(book);
            if (!containsBook(d->photoBooks, *book))
                extra.push_back(book);
        }
    }
    std::vector<int> ids;
    // Only numeric stored ids are kept; other values are skipped.
    if (const std::optional<ValueArray> stored = set->smartBookIds()) {
        for (const Value &id : *stored) {
            if (id.isNumber())
                ids.push_back(int(id.intValue()));
        }
    }
    // The sources and the ticked library sources are found on the discovery thread.
    struct Found {
        PhotoBookList library;
        PhotoBookList ticked;
    };
    const int generation = showSourcesLoading();
    SourceDiscovery::run<Found>(
        this,
        [ids] {
            Found found;
            found.library = SourceDiscovery::discover(false, false);
            for (int id : ids) {
                auto book = PhotoBook::photoBookWithStoredIdFromPhotoBookSet(id, found.library);
                if (!book)
                    book = PhotoBook::photoBookWithIdOrPath(id, std::nullopt);
                if (book)
                    found.ticked.push_back(book);
            }
            return found;
        },
        [this, generation, extra](Found found) {
            if (!takeSourcesAnswer(generation))
                return;
            // The resolved library sources are ticked after the folder sources; the refill then
            // swaps each of them for the equal entry of the new list.
            d->selectedSmartBooks.insert(d->selectedSmartBooks.end(), found.ticked.begin(), found.ticked.end());
            refillMultiCollections(extra, found.library);
            createSmartSettingChanged();
        });
    // An interval that is not in the table leaves the combo at its last index.
    if (const std::optional<int> index = intervalIndexForSeconds(set->smartInterval()))
        s.createSmartPanelWhenButton->setCurrentIndex(*index);
    s.createSmartPanelReplaceButton->setChecked(set->smartReplace());
    const int placement = set->smartPlacement();
    // Placement is stored as 0 for all over, 1 for centre and 2 + corner for a corner. 4 gives row
    // 2 and bottom left; 2 gives row 2 and top left; 9 gives row 2 and a corner clamped to 3,
    // bottom right.
    s.setPlacementRow(placement < 3 ? placement : 2);
    s.createSmartPanelPlacementCornerButton->setCurrentIndex(placement > 2 ? std::min(placement - 2, 3) : 0);
    createSmartSettingChanged();
    s.convertToRegular->show();
    beginSheet(s.createSmartPanel, s.createSmartPanelName);
}

// ── The source outline ──────────────────────────────────────────────────────────────────────────

// Empties the outline to one waiting row while the sources are discovered; the sheet cannot be
// confirmed before they come. Answers the generation the coming answer must carry.
int PhotosetsController::showSourcesLoading()
{
    // photoBooks is emptied with the outline, so no row index can point at a stale source while
    // loading.
    d->loadingSources = true;
    d->photoBooks.clear();
    QTreeWidget *outline = d->sheet.createSmartPanelMultiCollections;
    d->fillingOutline = true;
    outline->clear();
    auto *waiting = new QTreeWidgetItem(outline);
    waiting->setText(kCellColumn, photosetText("Loading available collections..."));
    // Index -1: the tick and click handlers ignore this row.
    waiting->setData(kCellColumn, Qt::UserRole, -1);
    // Enabled only: the waiting row can neither be selected nor ticked.
    waiting->setFlags(Qt::ItemIsEnabled);
    d->fillingOutline = false;
    outline->setEnabled(false);
    return ++d->sourcesGeneration;
}

// True, the outline usable again, when `generation` is that of the latest discovery.
bool PhotosetsController::takeSourcesAnswer(int generation)
{
    // False for a stale generation, and also for a second answer once loading has ended.
    if (!d->loadingSources || generation != d->sourcesGeneration)
        return false;
    d->loadingSources = false;
    d->sheet.createSmartPanelMultiCollections->setEnabled(true);
    return true;
}

void PhotosetsController::refillMultiCollections(const PhotoBookList &extra, const PhotoBookList &library)
{
    // The new list takes fresh row indices, so any old selection is cleared first.
    d->sheet.createSmartPanelMultiCollections->clearSelection();
    PhotoBookList books;
    // "Other..." is always at index 0 and is the first top-level row, which the click handler
    // relies on.
    books.push_back(PhotoBook::makeWithNameAndType(photosetText("Other...").toStdString(), kOtherType));
    // Stored folders that discovery also found keep the library's entry, so no source shows twice.
    for (const auto &book : extra) {
        if (book && !containsBook(library, *book))
            books.push_back(book);
    }
    books.insert(books.end(), library.begin(), library.end());
    d->photoBooks = std::move(books);
    // The ticked sources become those of the new set where it has an equal one.
    for (auto &ticked : d->selectedSmartBooks) {
        if (auto same = equalBook(d->photoBooks, *ticked))
            ticked = same;
    }
    reloadOutline();
}

// One filling of the outline: the sources by parent id, in set order, and those that have a row.
// Each source gets one row, so ids that make a source its own descendant cannot make it grow.
struct PhotosetsController::OutlineWalk {
    // Keyed by parent id. Each list keeps the order of photoBooks, so children appear in source
    // order.
    std::unordered_map<int, PhotoBookList> childrenOf;
    std::unordered_set<const PhotoBook *> shown;
};

void PhotosetsController::addOutlineChildren(QTreeWidgetItem *parent, const std::shared_ptr<PhotoBook> &book, int depth,
                                             OutlineWalk &walk)
{
    // The insert fails for a source that already has a row; this stops both cycles and a second
    // row for a source that would also qualify as top level.
    if (!walk.shown.insert(book.get()).second)
        return;
    auto *item = new QTreeWidgetItem;
    // The row's index is found by pointer in photoBooks, which is the index the tick handler reads
    // back.
    const auto index = int(std::find(d->photoBooks.begin(), d->photoBooks.end(), book) - d->photoBooks.begin());
    item->setData(kCellColumn, Qt::UserRole, index);
    item->setText(kCellColumn, QString::fromStdString(book->displayName()));
    const QImage icon = book->icon();
    if (!icon.isNull())
        item->setIcon(kCellColumn, QIcon(QPixmap::fromImage(icon)));
    // Only sources that have photos get a tick box; the others show no box at all.
    if (book->photoCount() > 0) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(kCheckColumn, containsBook(d->selectedSmartBooks, *book) ? Qt::Checked : Qt::Unchecked);
    }
    if (parent)
        parent->addChild(item);
    else
        d->sheet.createSmartPanelMultiCollections->addTopLevelItem(item);
    // Children are added only up to depth 16, and "Other..." never has any.
    if (depth <= 16 && book->bookType() != kOtherType) {
        if (const auto children = walk.childrenOf.find(book->albumId()); children != walk.childrenOf.end()) {
            for (const auto &child : children->second) {
                // A source listed as its own child and "Other..." entries are never nested.
                if (child != book && child->bookType() != kOtherType)
                    addOutlineChildren(item, child, depth + 1, walk);
            }
        }
    }
    // A ticked source is shown open, with every source above it.
    if (containsBook(d->selectedSmartBooks, *book)) {
        // The ticked row itself is opened along with all its ancestors.
        for (QTreeWidgetItem *p = item; p; p = p->parent())
            p->setExpanded(true);
    }
}

void PhotosetsController::reloadOutline()
{
    d->fillingOutline = true;
    QTreeWidget *tree = d->sheet.createSmartPanelMultiCollections;
    tree->clear();
    // Every album id in the list, used to tell whether a source's parent is present.
    std::set<int> albumIds;
    OutlineWalk walk;
    for (const auto &book : d->photoBooks) {
        albumIds.insert(book->albumId());
        walk.childrenOf[book->parentId()].push_back(book);
    }
    // A source whose parent is present is not placed here; it is added only under that parent.
    for (const auto &book : d->photoBooks) {
        // A source whose parent is not in the set stands at the top.
        if (book->bookType() == kOtherType || !albumIds.count(book->parentId()) || book->parentId() == book->albumId())
            addOutlineChildren(nullptr, book, 0, walk);
    }
    d->fillingOutline = false;
}

void PhotosetsController::setSourceChecked(const std::shared_ptr<PhotoBook> &book, bool checked)
{
    // A null source changes nothing.
    if (!book)
        return;
    auto &ticked = d->selectedSmartBooks;
    // Unticking removes every equal entry. Ticking adds a source only when it has photos and is
    // not already ticked. The outline's boxes are not touched; only the description and the
    // buttons are refreshed.
    if (!checked)
        ticked.erase(std::remove_if(ticked.begin(), ticked.end(),
                                    [&](const auto &b) { return b && b->isEqualToPhotoBook(*book); }),
                     ticked.end());
    else if (book->photoCount() > 0 && !containsBook(ticked, *book))
        ticked.push_back(book);
    createSmartSettingChanged();
}

void PhotosetsController::addFolderSource(const std::string &path)
{
    auto book = PhotoBook::makeWithNameAndType(path, PhotoBook::kFolder);
    PhotoBookList books = d->photoBooks;
    // The folder goes at index 1, just after "Other...", or at index 0 if the list is empty; every
    // later row index moves up by one, so the outline is rebuilt.
    books.insert(books.begin() + std::min<std::ptrdiff_t>(1, std::ptrdiff_t(books.size())), book);
    d->photoBooks = std::move(books);
    // Ticked before the rebuild, so its row comes back checked and opened.
    setSourceChecked(book, true);
    reloadOutline();
}

void PhotosetsController::createSmartSettingChanged()
{
    Sheet &s = d->sheet;
    std::vector<std::string> names;
    // Names are listed in tick order.
    for (const auto &book : d->selectedSmartBooks)
        names.push_back(book->displayName());
    const bool replace = s.createSmartPanelReplaceButton->isChecked();
    const int row = s.placementRow();
    s.createSmartDescription->setText(QString::fromStdString(
        smartDescription(names, s.createSmartPanelWhenButton->currentText().toStdString(), replace, row,
                         s.createSmartPanelPlacementCornerButton->currentIndex())));
    s.createSmartPanelHowManyButton->setEnabled(s.createSmartPanelTemplate->isChecked());
    // Confirming needs finished discovery and at least one ticked source.
    s.createSmartPanelCreateButton->setEnabled(!d->loadingSources && !d->selectedSmartBooks.empty());
    // Replacing keeps the layout, so all placement choices are disabled; the corner combo applies
    // only to the corner row.
    for (QRadioButton *b : s.createSmartPanelPlacementRows)
        b->setEnabled(!replace);
    s.createSmartPanelPlacementCornerButton->setEnabled(!replace && row == 2);
}

// ── Confirming and closing ──────────────────────────────────────────────────────────────────────

void PhotosetsController::createPanelCreate()
{
    Sheet &s = d->sheet;
    // The sheet is hidden before the store is changed.
    endSheet(s.createPanel);
    const std::string name = s.createPanelName->text().toStdString();
    const std::string displaySet = KyMultiMonitor::displaySetString();
    if (d->editingMode) {
        // Editing only renames the current set.
        if (const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet())
            set->setName(name);
    } else if (s.createPanelCopyButton->isChecked() && s.createPanelCopyButton->isEnabled()) {
        // The source is found by the selected row's position in the store's order of ids, which is
        // the order the list shows.
        const int row = selectedRow();
        const std::vector<std::string> ids = PhotoSet::photoSetIds();
        std::shared_ptr<PhotoSet> source;
        if (row >= 0 && size_t(row) < ids.size())
            source = PhotoSet::photoSetWithIdAndDisplaySet(ids[size_t(row)], displaySet);
        // The new set is created even when no source is found; it then stays empty.
        const std::shared_ptr<PhotoSet> set = PhotoSet::createPhotoSetWithNameAndDisplaySet(name, displaySet);
        if (source) {
            // Every copy has its own id and its own pictures, so the two sets never share a file.
            Importer importer;
            ValueArray copies;
            for (const Value &record : source->photosCopy()) {
                Value copy = record;
                // Each copy gets a new photo id.
                copy.set("id", Value(CorePhotoUtils::newId()));
                const Value &old = record["photosource"];
                // Records with no source or with the "smart" source are copied as they are. For
                // the others, the source's "-600.jpg" picture is imported into the new set, and
                // the photosource is replaced only when the import answers a name.
                if (old.isString() && old.string() != "smart" && !old.string().empty()) {
                    const std::string base = importer.importFileTargetPhotoSetId(old.string() + "-600.jpg", set->photoSetId());
                    if (!base.empty()) {
                        copy.set("photosource", Value(base));
                        copy.set("imported", Value(true));
                    }
                }
                copies.push_back(std::move(copy));
            }
            {
                // All imports finish before the lock is taken; the lock guards only the appends to
                // the set's photos.
                std::lock_guard lock(set->mutex());
                for (Value &c : copies)
                    set->photos().push_back(std::move(c));
            }
            // The set is stored first, then the store's pending changes.
            set->storePhotoSet();
            PhotoSet::storePendingChanges();
        }
    } else {
        PhotoSet::createPhotoSetWithNameAndDisplaySet(name, displaySet);
    }
    createEnded();
}

void PhotosetsController::createSmartPanelCreate()
{
    // Before its sources come the sheet does not know which of them are ticked.
    if (d->loadingSources)
        return;
    Sheet &s = d->sheet;
    endSheet(s.createSmartPanel);
    const int seconds = intervalSecondsForIndex(s.createSmartPanelWhenButton->currentIndex());
    const bool replace = s.createSmartPanelReplaceButton->isChecked();
    const int row = s.placementRow();
    // The reverse of the placement encoding: the corner row with corner 3 gives 5.
    const int placement = row < 2 ? row : 2 + s.createSmartPanelPlacementCornerButton->currentIndex();
    ValueArray paths;
    ValueArray albumIds;
    // Folder sources are stored by path and all other sources by album id.
    for (const auto &book : d->selectedSmartBooks) {
        if (book->bookType() == PhotoBook::kFolder)
            paths.push_back(Value(book->name()));
        else
            albumIds.push_back(Value(book->albumId()));
    }
    const std::string name = s.createSmartPanelName->text().toStdString();
    if (d->editingMode) {
        if (const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet()) {
            set->resetPrefetch();
            set->setName(name);
            PhotoSet::updateSmartPhotoSetReplacePlacementSecondsSmartPathsAndSmartBooks(set->photoSetId(), replace, placement,
                                                                                       seconds, paths, albumIds);
        }
    } else {
        const std::shared_ptr<PhotoSet> set =
            PhotoSet::createSmartPhotoSetWithNameAndDisplaySetReplacePlacementSecondsSmartPathsAndSmartBooks(
                name, KyMultiMonitor::displaySetString(), replace, placement, seconds, paths, albumIds);
        if (s.createSmartPanelTemplate->isChecked()) {
            const int count = templateCountForIndex(s.createSmartPanelHowManyButton->currentIndex());
            ValueArray templates;
            for (int i = 0; i < count; ++i) {
                const double r1 = double(Random::next());
                const double r2 = double(Random::next());
                // Each coordinate is 0.3 plus 0.4 times the draw divided by 2^31, so a draw below
                // 2^31 places the template between 0.3 and 0.7 of the way across.
                const KyPoint at(float(0.3 + 0.4 * r1 / 2147483648.0), float(0.3 + 0.4 * r2 / 2147483648.0));
                // Template records carry the "smart" source, which updateSmartPhotoSetIfNecessary
                // later fills with pictures.
                Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation("smart", "smart", at);
                Utils::applyPrototypeToProperties("prototypePhoto", record);
                templates.push_back(std::move(record));
            }
            {
                std::lock_guard lock(set->mutex());
                for (Value &t : templates)
                    set->photos().push_back(std::move(t));
            }
        }
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
    }
    createEnded();
}

// The list shows the change; an edited set is shown again, a new one (the last row) becomes current.
void PhotosetsController::createEnded()
{
    // The list is reloaded first so that the new last row exists before it is selected.
    reloadTable();
    if (d->editingMode) {
        d->controller.photosetAddOrEditEnded();
        d->controller.photoSetUpdated();
    } else {
        // A set was just created, so the count is at least 1; selecting the last row makes the new
        // set current.
        selectRow(int(PhotoSet::photoSetIds().size()) - 1);
    }
}

void PhotosetsController::createPanelClose()
{
    endSheet(d->sheet.createPanel);
    // Cancelling also has the editor show the current set again.
    d->controller.photoSetUpdated();
}

void PhotosetsController::createSmartPanelClose()
{
    endSheet(d->sheet.createSmartPanel);
    d->controller.photoSetUpdated();
}

// ── Turning one kind into the other ─────────────────────────────────────────────────────────────

void PhotosetsController::convertToSmart()
{
    // The typed name is read before the sheet hides. editPhotoSet reopens the set, now smart, as
    // the smart sheet and fills in its stored name, which is then overwritten with the typed one.
    // With no selected row, no sheet opens.
    const QString name = d->sheet.createPanelName->text();
    endSheet(d->sheet.createPanel);
    if (const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet())
        set->setSmart(true);
    editPhotoSet();
    d->sheet.createSmartPanelName->setText(name);
    reloadTable();
}

void PhotosetsController::convertToRegular()
{
    const QString name = d->sheet.createSmartPanelName->text();
    endSheet(d->sheet.createSmartPanel);
    // The templates are filled with pictures while the set is still smart, so the regular set
    // keeps real photos.
    updateSmartPhotoSetIfNecessary();
    if (const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet())
        set->setSmart(false);
    editPhotoSet();
    d->sheet.createPanelName->setText(name);
    reloadTable();
}

void PhotosetsController::updateSmartPhotoSetIfNecessary()
{
    // Pending changes are stored before the templates are filled.
    PhotoSet::storePendingChanges();
    if (const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet())
        SmartRefill::fillTemplates(*set);
}

} // namespace vistrel
