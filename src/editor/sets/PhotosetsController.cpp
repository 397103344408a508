// The photo-set list of the editor's drawer: its model over the store, the table that drags rows
// only within itself, the selection that makes a set current, renaming, removing and the buttons.
// The sheets are in PhotosetsSheets.cpp.
#include "editor/sets/PhotosetsController.h"

#include "editor/EditorCommands.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/sets/PhotosetsControllerPrivate.h"
#include "library/ApplicationStartup.h"
#include "library/PhotoSet.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/AlertBox.h"
#include "platform/ui/KyMultiMonitor.h"

#include <QAbstractTableModel>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vistrel {

// Looks the key up in the "photoset" string table and hands the result to Qt as a QString; the
// list's tooltips and menu titles all go through it.
QString photosetText(const char *key) { return QString::fromStdString(Localization::localizedString(key, "photoset")); }

namespace {

// The columns as the model numbers them, matching its columnCount of 3: the set's kind icon, then
// the title (the only editable and stretching column), then the background-photo marker.
enum Column { kIconColumn = 0, kTitleColumn = 1, kWallpaperColumn = 2 };

// Maps a table row to the set at that position in the store's current id order, resolved for the
// current display set. Any row outside the ids, such as the -1 of an invalid index, gives nullptr.
std::shared_ptr<PhotoSet> setOfRow(int row)
{
    // The ids are read again on every call, so the row numbers always follow the store's present
    // order and the model keeps no copy of it.
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    if (row < 0 || size_t(row) >= ids.size())
        return nullptr;
    return PhotoSet::photoSetWithIdAndDisplaySet(ids[size_t(row)], KyMultiMonitor::displaySetString());
}

// Small pictures of the list, drawn once: a print, a print with a spark (smart), a landscape.
QIcon drawnIcon(int kind)
{
    // Each icon is painted on a 16×16 transparent pixmap. Kind 2 returns early with the landscape;
    // any other kind draws the print, and kind 1 adds the orange spark over its corner.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Kind 2 is the background-photo marker used by the third column.
    if (kind == 2) {
        p.setBrush(QColor(90, 150, 220));
        p.setPen(QColor(40, 70, 120));
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        p.setBrush(QColor(80, 160, 80));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(2, 12), QPointF(7, 7), QPointF(14, 12)}));
        return QIcon(pixmap);
    }
    // The print is two overlapping sheets, the back one first. The half-pixel offsets put the
    // one-pixel antialiased pen on whole pixels.
    p.setPen(QColor(110, 110, 110));
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(QRectF(3.5, 1.5, 10, 12));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(1.5, 3.5, 10, 11));
    if (kind == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 170, 20));
        p.drawEllipse(QPointF(11.5, 11.5), 3.5, 3.5);
    }
    return QIcon(pixmap);
}

} // namespace

// ── The model: the store's sets in order, read afresh on every call ─────────────────────────────

class PhotoSetListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Only the invisible root has rows, since the list is flat, and their count is taken from the
    // store each time it is asked.
    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(PhotoSet::photoSetIds().size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 3; }

    // Every role is answered by a fresh store lookup; a row the store no longer has yields an
    // empty QVariant in every column.
    QVariant data(const QModelIndex &index, int role) const override
    {
        const std::shared_ptr<PhotoSet> set = setOfRow(index.row());
        if (!set)
            return {};
        // Without a background photo the third column returns nothing at all, so it shows as blank
        // rather than as a placeholder.
        const bool background = set->backgroundPhoto().has_value();
        switch (index.column()) {
        case kIconColumn:
            if (role == Qt::DecorationRole)
                return drawnIcon(set->smart() ? 1 : 0);
            if (role == Qt::ToolTipRole)
                return photosetText(set->smart() ? "This is a smart photoset" : "This is a regular photoset");
            break;
        case kWallpaperColumn:
            if (role == Qt::DecorationRole && background)
                return drawnIcon(2);
            if (role == Qt::ToolTipRole && background)
                return photosetText("This photoset has a background photo");
            break;
        case kTitleColumn:
            // The title answers EditRole too, so the inline editor opens holding the set's current
            // name.
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return QString::fromStdString(set->name());
            break;
        default:
            break;
        }
        return {};
    }

    // Only a title edit is accepted. The new name goes straight into the set through setName, and
    // returning false for anything else leaves the cell showing its old text.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::EditRole || index.column() != kTitleColumn)
            return false;
        const std::shared_ptr<PhotoSet> set = setOfRow(index.row());
        if (!set)
            return false;
        set->setName(value.toString().toStdString());
        // Only the row's texts change: a reset here would drop the selection (and with it the
        // row the buttons act on) and the editor still committing the name.
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount({}) - 1));
        return true;
    }

    // Only the invalid index, meaning the space between or below rows, takes drops, so the toolkit
    // never offers a drop onto a cell. Every cell can start a drag, but only the title can be
    // edited.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (!index.isValid())
            return f | Qt::ItemIsDropEnabled; // between rows only
        f |= Qt::ItemIsDragEnabled;
        if (index.column() == kTitleColumn)
            f |= Qt::ItemIsEditable;
        return f;
    }

    QStringList mimeTypes() const override { return {QString::fromLatin1(PhotosetsController::kPasteboardType)}; }

    // Encodes only the first index's row, as decimal text: for example row 3 becomes the bytes
    // "3". Whole-row single selection puts all dragged indexes on one row. An empty list or a row
    // the store no longer has returns nullptr, and the view then starts no drag.
    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        if (indexes.isEmpty())
            return nullptr;
        const int row = indexes.front().row();
        if (row < 0 || size_t(row) >= PhotoSet::photoSetIds().size())
            return nullptr;
        // The drag that the view builds takes ownership of this object.
        auto *mime = new QMimeData;
        mime->setData(QString::fromLatin1(PhotosetsController::kPasteboardType), QByteArray::number(row));
        return mime;
    }

    // Moves only: a drag can never copy a set.
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

    // An empty reset: since the model holds nothing, the views simply ask the store again for
    // every row and cell. A reset also clears the selection, which is why callers reselect
    // afterwards.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
};

// ── The table: drops only from itself, between rows ─────────────────────────────────────────────

class PhotoSetTableView : public QTableView {
public:
    // Holds the controller by reference, so the controller must outlive the table.
    PhotoSetTableView(PhotosetsController &controller) : controller_(controller) {}

protected:
    // A drag is acceptable only when it started in this very table and carries the list's own
    // pasteboard type; drags from other widgets or applications are refused.
    bool ownDrag(const QDropEvent *event) const
    {
        return event->source() == this && event->mimeData()->hasFormat(PhotosetsController::kPasteboardType);
    }
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (ownDrag(event))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    // Where a drop at `pos` goes; none onto a row.
    std::optional<int> dropRow(QPoint pos) const
    {
        // The index under the point. Over the empty area below the rows it is invalid, its row is
        // passed as -1, and dropRowAt then answers rowCount, meaning after the last set.
        const QModelIndex at = indexAt(pos);
        const QRect r = at.isValid() ? visualRect(at) : QRect();
        return PhotosetsController::dropRowAt(pos.y(), at.isValid() ? at.row() : -1, r.top(), r.bottom(),
                                              model()->rowCount());
    }
    // Only a position inside a row's edge band reaches the base class, which draws the drop
    // indicator. The action is then forced to a move. Over a row's middle the event is ignored, so
    // the cursor shows that no drop is possible.
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (ownDrag(event) && dropRow(event->position().toPoint())) {
            QTableView::dragMoveEvent(event);
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
    }
    // The base class's dropEvent is never called, so the model is never asked to insert the
    // dropped data.
    void dropEvent(QDropEvent *event) override
    {
        if (!ownDrag(event)) {
            event->ignore();
            return;
        }
        bool ok = false;
        // The source row comes back from the decimal text; ok stays false when the data is not a
        // number.
        const int source = event->mimeData()->data(PhotosetsController::kPasteboardType).toInt(&ok);
        const std::optional<int> row = dropRow(event->position().toPoint());
        if (!row) {
            event->ignore(); // onto a row: refused
            return;
        }
        // The table itself moves nothing: the store's order is changed and the table reloads.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        // A malformed source row is still accepted as a drop, but nothing moves. The bool result
        // of acceptDrop is not used here.
        if (ok)
            controller_.acceptDrop(source, *row);
    }

private:
    PhotosetsController &controller_;
};

// ── The controller ──────────────────────────────────────────────────────────────────────────────

PhotosetsController::PhotosetsController(EditorViewController &controller, QWidget *parentWindow)
    : d(std::make_unique<Private>(controller, parentWindow))
{
    // The default folder question goes to the Private's own dialog; setFolderQuestion can replace
    // it.
    d->folderQuestion = [this]() -> std::optional<std::string> { return d->askForFolder(); };
    // The default removal question is a modal warning. It answers true only when Remove was the
    // button clicked; Cancel, or closing the box any other way, gives false.
    d->removeQuestion = [this] {
        auto text = [](const char *key) { return QString::fromStdString(Localization::localizedString(key, "savepanel")); };
        const QString question = text("Are you sure you want to remove this Photoset ?");
        AlertBox box(QMessageBox::Warning, question, question, QMessageBox::NoButton, d->parentWindow);
        box.setInformativeText(text("You cannot undo this action."));
        QPushButton *remove = box.addButton(text("Remove"), QMessageBox::AcceptRole);
        box.addButton(text("Cancel"), QMessageBox::RejectRole);
        // Remove is the default button, so Return confirms the removal.
        box.setDefaultButton(remove);
        box.exec();
        return box.clickedButton() == remove;
    };
    // The widgets are built first, then the list is plugged into the controller and the four
    // actions are registered, so nothing can call in before the table and model exist.
    buildList();
    buildSheets();
    d->controller.setPhotoSetList(this);
    // The + button's menu and the − button reach these methods through controller.perform under
    // these same names, while the context menu calls the methods directly.
    d->controller.registerAction(EditorCommands::kAddPhotoSet, [this] { addPhotoSet(); });
    d->controller.registerAction(EditorCommands::kAddSmartPhotoSet, [this] { addSmartPhotoSet(); });
    d->controller.registerAction(EditorCommands::kEditPhotoSet, [this] { editPhotoSet(); });
    d->controller.registerAction(EditorCommands::kRemovePhotoSet, [this] { confirmRemovePhotoSet(); });
}

// Mirrors the constructor: unplugs the list and registers nullptr under each of the four names it
// registered, since every one of those lambdas captures this.
PhotosetsController::~PhotosetsController()
{
    d->controller.setPhotoSetList(nullptr);
    for (const char *action : {EditorCommands::kAddPhotoSet, EditorCommands::kAddSmartPhotoSet,
                               EditorCommands::kEditPhotoSet, EditorCommands::kRemovePhotoSet})
        d->controller.registerAction(action, nullptr);
}

QWidget *PhotosetsController::listWidget() const { return d->listWidget; }
QTableView *PhotosetsController::tableView() const { return d->table; }

// The list widget is made without a parent. The model, table and menus are its children, and the
// buttons become children once the layout is installed, so all of them go with the widget.
void PhotosetsController::buildList()
{
    auto *widget = new QWidget;
    d->listWidget = widget;
    d->model = new PhotoSetListModel(widget);
    auto *table = new PhotoSetTableView(*this);
    d->table = table;
    table->setParent(widget);
    table->setModel(d->model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Selection stays off until awakeFromNib turns on single selection and picks the current set.
    table->setSelectionMode(QAbstractItemView::NoSelection); // until the list is awake
    // No click or key starts editing; renaming starts only from a double-click on the title,
    // through tableViewDoubleAction.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setDragEnabled(true);
    table->setAcceptDrops(true);
    table->setDropIndicatorShown(true);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    // With overwrite off, drops fall between rows, matching the flags and dropRowAt.
    table->setDragDropOverwriteMode(false);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
    table->setColumnWidth(kIconColumn, 22);
    table->setColumnWidth(kWallpaperColumn, 22);
    table->horizontalHeader()->setSectionResizeMode(kIconColumn, QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(kWallpaperColumn, QHeaderView::Fixed);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setObjectName(QStringLiteral("photoSetList"));

    connect(table, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { tableViewDoubleAction(index.row(), index.column()); });
    // The menu is created further down, but the lambda only reads it when a context menu is
    // requested, by which time it exists.
    connect(table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { d->photoSetMenu->popup(d->table->viewport()->mapToGlobal(pos)); });
    // This must follow setModel, which creates the selection model being connected to; a later
    // setModel would replace it and lose the connection.
    d->connectSelection(*this);

    d->photoSetMenu = new QMenu(widget);
    d->photoSetMenu->addAction(photosetText("Edit Photoset…"), this, [this] { editPhotoSet(); });
    d->photoSetMenu->addAction(photosetText("New Photoset…"), this, [this] { addPhotoSet(); });
    d->photoSetMenu->addAction(photosetText("New Smart Photoset…"), this, [this] { addSmartPhotoSet(); });
    d->photoSetMenu->addSeparator();
    d->photoSetMenu->addAction(photosetText("Remove Photoset…"), this, [this] { confirmRemovePhotoSet(); });
    d->photoSetMenu->addAction(photosetText("Photoset Changer…"), this,
                               [this] { d->controller.perform(EditorCommands::kOpenAutoSetChanger); });

    d->addButton = new QPushButton(QStringLiteral("+"));
    d->addButton->setToolTip(photosetText("Add a photoset"));
    d->addButton->setObjectName(QStringLiteral("addButton"));
    auto *addMenu = new QMenu(d->addButton);
    addMenu->addAction(photosetText("New Photoset…"), this, [this] { d->controller.perform(EditorCommands::kAddPhotoSet); });
    addMenu->addAction(photosetText("New Smart Photoset…"), this,
                       [this] { d->controller.perform(EditorCommands::kAddSmartPhotoSet); });
    d->addButton->setMenu(addMenu);
    d->removeButton = new QPushButton(QStringLiteral("−"));
    d->removeButton->setToolTip(photosetText("Remove the photoset"));
    connect(d->removeButton, &QPushButton::clicked, this, [this] { d->controller.perform(EditorCommands::kRemovePhotoSet); });
    d->autoSetChangerButton = new QPushButton(photosetText("Changer…"));
    connect(d->autoSetChangerButton, &QPushButton::clicked, this,
            [this] { d->controller.perform(EditorCommands::kOpenAutoSetChanger); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(d->addButton);
    buttons->addWidget(d->removeButton);
    buttons->addStretch();
    buttons->addWidget(d->autoSetChangerButton);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(table);
    layout->addLayout(buttons);
}

// Every selectionChanged that is not blocked, whether from the user or from selectRow, reaches
// tableViewSelectionDidChange(true). Reloads block the signal and make that call themselves with
// false.
void PhotosetsController::Private::connectSelection(PhotosetsController &q)
{
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, &q,
                     [&q] { q.tableViewSelectionDidChange(true); });
}

// Selects the store's current set. If there is no current id, or it is not among the ids, nothing
// is selected. The selection signal is not blocked here, but tableViewSelectionDidChange(true)
// returns early because that set is already current.
void PhotosetsController::awakeFromNib()
{
    d->awoken = true;
    d->table->setSelectionMode(QAbstractItemView::SingleSelection);
    const std::optional<std::string> current = PhotoSet::currentPhotoSetId();
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    for (size_t i = 0; current && i < ids.size(); ++i) {
        if (ids[i] == *current) {
            selectRow(int(i));
            break;
        }
    }
}

// The table is reloaded, then the current set's row is selected again, so the store's current set
// takes the place of whatever the old selection held.
void PhotosetsController::externallyUpdated()
{
    reloadTable();
    awakeFromNib();
}

// The row number, not the set, is restored. After the store's order changes it may point at
// another set, and a number past the new end selects nothing. The blocker keeps this restore from
// making a set current.
void PhotosetsController::reloadTable()
{
    // A reset keeps no selection; the rows are selected again by whoever reloads.
    const int row = selectedRow();
    const QSignalBlocker block(d->table->selectionModel());
    d->model->reload();
    if (row >= 0 && row < d->model->rowCount({}))
        d->table->selectionModel()->select(d->model->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Selects the whole row through column 0, then moves the current index to the title without
// touching the selection. Out-of-range rows are ignored.
void PhotosetsController::selectRow(int row)
{
    if (row < 0 || row >= d->model->rowCount({}))
        return;
    d->table->selectionModel()->select(d->model->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    d->table->selectionModel()->setCurrentIndex(d->model->index(row, kTitleColumn), QItemSelectionModel::NoUpdate);
}

// Gives -1 when nothing is selected.
int PhotosetsController::selectedRow() const
{
    const QModelIndexList rows = d->table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// Pending set changes are stored first, before any early return. With no selection, row 0 is used;
// an empty store returns with nothing changed. A table-driven call stops when the set is already
// current; a call with false always sets it and notifies the controller.
void PhotosetsController::tableViewSelectionDidChange(bool fromTable)
{
    PhotoSet::storePendingChanges();
    int row = selectedRow();
    if (row < 0 || row >= d->model->rowCount({}))
        row = 0;
    const std::optional<std::string> current = PhotoSet::currentPhotoSetId();
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    if (size_t(row) >= ids.size())
        return;
    if (fromTable && current && ids[size_t(row)] == *current)
        return;
    PhotoSet::setCurrentPhotoSetId(ids[size_t(row)]);
    d->controller.photoSetUpdated();
}

// A pure function of the row's pixel span: rows below the last append at rowCount. For example, a
// row spanning top 44 to bottom 65 is 22 px, 22 / 5.5 = 4, so y 46 drops before the row, y 63
// after it (row + 1), and y 55 nowhere. An 8 px row still gets 2 px bands and a 100 px row at most
// 12.
std::optional<int> PhotosetsController::dropRowAt(int y, int row, int top, int bottom, int rowCount)
{
    if (row < 0)
        return rowCount;
    // The bands along the edges are as wide as the toolkit's own drop indicator makes them.
    const int margin = std::clamp(int(std::lround((bottom - top + 1) / 5.5)), 2, 12);
    if (y - top < margin)
        return row;
    if (bottom - y < margin)
        return row + 1;
    return std::nullopt;
}

// dropRow is a gap in the old numbering (0 to rowCount), and the target is the index once the
// source is taken out. For example, with 5 sets, row 1 dropped at gap 4 goes to 3 and row 3
// dropped at gap 1 goes to 1; row 2 dropped at gap 2 or 3 stays at 2.
bool PhotosetsController::acceptDrop(int sourceRow, int dropRow)
{
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    if (sourceRow < 0 || size_t(sourceRow) >= ids.size() || dropRow < 0)
        return false;
    const std::string id = ids[size_t(sourceRow)];
    const int target = dropRow > sourceRow ? dropRow - 1 : dropRow;
    PhotoSet::movePhotoSetToIndex(id, target);
    {
        // The reload and reselection are silent; the explicit call with false then makes the moved
        // set current and notifies the controller, even if it was current already.
        const QSignalBlocker block(d->table->selectionModel());
        d->model->reload();
        selectRow(target);
    }
    tableViewSelectionDidChange(false);
    return true;
}

// Out-of-range rows are ignored. The title cell opens its inline editor, the only way to rename
// since no edit trigger is set; the icon columns open the edit sheet instead.
void PhotosetsController::tableViewDoubleAction(int row, int column)
{
    if (row < 0 || row >= d->model->rowCount({}))
        return;
    if (column == kTitleColumn)
        d->table->edit(d->model->index(row, kTitleColumn));
    else
        editPhotoSet();
}

// An empty removal question, set through setRemoveQuestion, makes this do nothing. The add-or-edit
// end is reported only after an actual removal.
void PhotosetsController::confirmRemovePhotoSet()
{
    if (d->removeQuestion && d->removeQuestion()) {
        removePhotoSet();
        d->controller.photosetAddOrEditEnded();
    }
}

// Acts on the selected row; with none, nothing is removed. When the store is left with no ids,
// ApplicationStartup::createDefaultPhotoSet is called. The same row number is then reselected, so
// the next set moves up into it, but removing the last row selects row 0: for example, removing
// row 3 of 4 leaves 3 rows and selects row 0.
void PhotosetsController::removePhotoSet()
{
    const int row = selectedRow();
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    if (row < 0 || size_t(row) >= ids.size())
        return;
    PhotoSet::removePhotoSetWithId(ids[size_t(row)]);
    if (PhotoSet::photoSetIds().empty())
        ApplicationStartup::createDefaultPhotoSet();
    {
        const QSignalBlocker block(d->table->selectionModel());
        d->model->reload();
        const int rows = d->model->rowCount({});
        selectRow(row < rows ? row : 0);
    }
    tableViewSelectionDidChange(false);
    d->controller.photoSetUpdated();
}

bool PhotosetsController::editingMode() const { return d->editingMode; }
const PhotoBookList &PhotosetsController::photoBooks() const { return d->photoBooks; }
const PhotoBookList &PhotosetsController::selectedSmartBooks() const { return d->selectedSmartBooks; }
bool PhotosetsController::loadingSources() const { return d->loadingSources; }
// Both setters replace the questions installed by the constructor.
void PhotosetsController::setFolderQuestion(std::function<std::optional<std::string>()> ask) { d->folderQuestion = std::move(ask); }
void PhotosetsController::setRemoveQuestion(std::function<bool()> ask) { d->removeQuestion = std::move(ask); }

} // namespace vistrel
