/*
 * Runs a photo chooser dialog in two instances, one for photos and one for backgrounds, each with
 * an outline of photo sources on the left and a grid of that source's collections and photos, or a
 * live camera pane, on the right. Sources are discovered on a worker thread behind a wait screen,
 * and every answer is checked against loadGeneration_ so that one overtaken by a newer load or
 * refresh is dropped. libraryDictionary_ always starts with the "Other..." entry, followed by the
 * discovered books, and each outline item refers to a book by its index in that list. The outline
 * selection decides what the right side shows, the grid cell in selected_ decides what the choose
 * button does, and the result of a pick goes to the delegate. PhotoChooserHost is how the editor
 * opens, queries and drives the normal and background choosers.
 */
#include "editor/chooser/PhotoChooser.h"

#include "editor/PanelPlacement.h"
#include "editor/chooser/PhotoTaker.h"
#include "editor/chooser/SourceDiscovery.h"
#include "library/Importer.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfaceView.h"
#include "toolbox/KyCoreUtils.h"
#include "toolbox/KyView2.h"

#include "ui_PhotoChooser.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace vistrel {

namespace {

// Defaults key for the outline row the normal chooser showed last; the background chooser uses the
// next key, so each one restores its own row.
constexpr const char *kRowKey = "photochooser";
constexpr const char *kBackgroundRowKey = "photochooserbackground";
constexpr const char *kWindowedKey = "photoChooserWindowed";
// Set once the album with kFirstRunExpandedAlbumId has been expanded on a load, so that expansion
// happens only the first time the album is found.
constexpr const char *kDidSetupKey = "PhotoChooserLibraryDidSetupDefault";
// Defaults key for an array with one persistentObject value per expanded outline item.
constexpr const char *kExpandedKey = "NSOutlineView Items PhotoChooserLibrary";
constexpr const char *kLastThumbsAccessKey = "lastThumbsAccess";
// Joined with the window's object name, which differs by mode, so the two windows keep separate
// frames.
constexpr const char *kFrameKeyPrefix = "NSWindow Frame ";
constexpr int kFirstRunExpandedAlbumId = 999000;
// Item data role holding the book's index into libraryDictionary_.
constexpr int kBookRole = Qt::UserRole + 1;

// Created on first use and set back to null by the destructor.
PhotoChooser *normalInstance = nullptr;
PhotoChooser *backgroundInstance = nullptr;

// Answers the source's delegate calls for the chooser; the sources hold it weakly.
class BookRelay : public PhotoBookDelegate {
public:
    // Each thumbnail update goes to photoBookUpdated, which ignores any book other than the one
    // shown.
    explicit BookRelay(PhotoChooser &chooser) : chooser_(chooser) {}
    void photoBookUpdatedPhoto(PhotoBook &book, int photo) override { chooser_.photoBookUpdated(book, photo); }

private:
    PhotoChooser &chooser_;
};

} // namespace

struct PhotoChooser::Private {
    // A QPointer, so it reads null once the dialog is deleted, including by a parent it was moved
    // under.
    QPointer<QDialog> window;
    Ui::PhotoChooserLayout ui;
    std::shared_ptr<BookRelay> relay;
    std::shared_ptr<KyCoreSurface> cameraSurface;
    KyCoreSurfaceView *cameraSurfaceView = nullptr;
    QLabel *cameraMessage = nullptr;
    // Single-shot; restarted each time capture starts and stopped when the camera stops.
    QTimer cameraWatchdog;
    // Non-null only while the wait screen is shown; showContent deletes it.
    QWidget *waitScreen = nullptr;
    // The item that was current when a selection was last handled; selectOutlineRow passes it as
    // "previous" when it reruns the handling for the same row.
    QTreeWidgetItem *lastItem = nullptr;
    // True while the outline is cleared or refilled, so selection, expansion and collapse signals
    // from that work are ignored.
    bool selecting = false;
    // Held weakly because the animation deletes itself when it stops.
    QPointer<QPropertyAnimation> fade;
    // The separate window's remembered place; none until it has been placed once.
    std::optional<QPoint> framePosition;
    // True while the code itself resizes or moves the window, so saveFrame does not store those
    // geometries.
    bool placing = false;
};

namespace {

// A stored frame "x y width height" (global points); none when it is not four whole numbers or
// its size is not a window's.
std::optional<QRect> parseFrame(const std::string &text)
{
    // For example, "10 20 800 600" gives four parts, which become QRect(10, 20, 800, 600).
    const QStringList parts = QString::fromStdString(text).split(' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        // Any part that is not an integer, or whose magnitude is above 100000, rejects the whole
        // frame.
        if (!ok || std::abs(v[i]) > 100000)
            return std::nullopt;
    }
    // A width or height under 100 is rejected, so "10 20 80 600" gives none.
    if (v[2] < 100 || v[3] < 100)
        return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

} // namespace

// ── Instances ─────────────────────────────────────────────────────────────────────────────────

PhotoChooser *PhotoChooser::photoChooser()
{
    // Created lazily; the constructor parents the object to qApp.
    if (!normalInstance)
        normalInstance = new PhotoChooser(false);
    return normalInstance;
}

PhotoChooser *PhotoChooser::backgroundPhotoChooser()
{
    if (!backgroundInstance)
        backgroundInstance = new PhotoChooser(true);
    return backgroundInstance;
}

// Looks only at the normal chooser; the background instance is never counted.
bool PhotoChooser::hasInstance() { return normalInstance != nullptr; }

// Each destructor nulls its own static, so a second call deletes nothing.
void PhotoChooser::destroyInstances()
{
    delete normalInstance;
    delete backgroundInstance;
}

// The relay is made before setUp because outline selection handling gives it to the sources.
PhotoChooser::PhotoChooser(bool background) : QObject(qApp), d(std::make_unique<Private>()), backgroundMode_(background)
{
    d->relay = std::make_shared<BookRelay>(*this);
    setUp();
}

PhotoChooser::~PhotoChooser()
{
    // The statics are cleared first so that no later call returns this instance while it is being
    // destroyed.
    if (normalInstance == this)
        normalInstance = nullptr;
    if (backgroundInstance == this)
        backgroundInstance = nullptr;
    // The shown source stops calling back before the relay goes away with Private.
    if (std::shared_ptr<PhotoBook> shown = selectedBook())
        shown->setDelegate({});
    // The taker is dropped before the camera surface is told to end.
    photoTaker_.reset();
    if (d->cameraSurface)
        d->cameraSurface->prepareEnd();
    // The dialog was created with no parent, so it is deleted here; if a parent already deleted
    // it, data() is null and the delete does nothing.
    delete d->window.data();
}

QDialog *PhotoChooser::panel() const { return d->window.data(); }

PhotoBookTableView *PhotoChooser::book() const { return d->ui.book; }

const char *PhotoChooser::rowDefaultsKey() const { return backgroundMode_ ? kBackgroundRowKey : kRowKey; }

// Needs the window, whose object name setUp sets, giving for example "NSWindow Frame
// chooserwindow".
std::string PhotoChooser::frameDefaultsKey() const
{
    return kFrameKeyPrefix + d->window->objectName().toStdString();
}

// The window opens with the size it was left with; the separate window also where it was left.
void PhotoChooser::restoreFrame()
{
    // A missing key reads as an empty string, which parseFrame rejects, so the default size stays.
    const std::optional<QRect> frame = parseFrame(UserDefaults::standard().stringForKey(frameDefaultsKey()).value_or(""));
    if (!frame)
        return;
    d->placing = true;
    // Grown to at least the minimum size; placing keeps the resulting resize from being saved
    // straight back.
    d->window->resize(frame->size().expandedTo(d->window->minimumSize()));
    d->placing = false;
    // Only remembered here; runForWindowAndDelegate moves the window there when it shows it
    // separately.
    d->framePosition = frame->topLeft();
}

// Stores the window's frame as the user leaves it. A sheet sits where its parent puts it, so it
// stores only its size and the separate window's place is kept.
void PhotoChooser::saveFrame()
{
    QDialog *w = d->window;
    // Resizes and moves that the code makes itself, or that happen while the window is hidden, are
    // not stored.
    if (d->placing || !w->isVisible())
        return;
    if (!isSheet())
        d->framePosition = w->pos();
    // A sheet that has never had a separate place stores its current position; a stored value
    // looks like "120 80 760 520".
    const QPoint at = d->framePosition.value_or(w->pos());
    UserDefaults::standard().setObject(frameDefaultsKey(),
                                       Value(formatC("%d %d %d %d", at.x(), at.y(), w->width(), w->height())));
}

// ── Set-up ────────────────────────────────────────────────────────────────────────────────────

void PhotoChooser::setUp()
{
    // Stays true until finishLoad, which suppresses the file panel on row 0, selection on
    // collapse, and re-selection in runForWindowAndDelegate.
    awaking_ = true;
    // Built without a parent; runForWindowAndDelegate moves it under the editor window it is shown
    // for.
    d->window = new QDialog(nullptr, Qt::Dialog);
    Ui::PhotoChooserLayout &ui = d->ui;
    ui.setupUi(d->window);
    d->window->setObjectName(backgroundMode_ ? "chooserwindowbackground" : "chooserwindow");
    // The filter turns a close or Escape into cancel and stores the frame on resize and move.
    d->window->installEventFilter(this);
    // The default size applies when no stored frame passes parseFrame.
    d->window->resize(760, 520);
    restoreFrame();
    // The bars keep their height; the panes take the rest.
    ui.windowLayout->setStretch(1, 1);
    ui.captionBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui.bottomView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui.headerView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui.collectionHeaderView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui.rightLayout->setStretch(1, 1);
    ui.libraryLayout->setStretch(1, 1);

    // Outline.
    ui.library->setIconSize(QSize(16, 16));
    // The cell delegate is parented to the outline, which deletes it.
    ui.library->setItemDelegateForColumn(0, new PhotoChooserLibraryCell(ui.library));
    ui.library->setExpandsOnDoubleClick(false);
    // The previous item is passed along so its book can stop hearing of thumbnails.
    connect(ui.library, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *, QTreeWidgetItem *previous) { outlineSelectionDidChange(previous); });
    connect(ui.library, &QTreeWidget::itemDoubleClicked, this,
            [](QTreeWidgetItem *item) { item->setExpanded(!item->isExpanded()); });
    connect(ui.library, &QTreeWidget::itemExpanded, this, [this] { saveExpandedItems(); });
    // Collapsing hides the rows under the item from outlineRows, so the item itself is made
    // current, except while loading or filling or when it is current already.
    connect(ui.library, &QTreeWidget::itemCollapsed, this, [this, &ui](QTreeWidgetItem *item) {
        saveExpandedItems();
        // A collapsed item becomes the selection.
        if (!awaking_ && !d->selecting && ui.library->currentItem() != item) {
            ui.library->setCurrentItem(item);
            ui.library->scrollToItem(item);
        }
    });

    // Grid.
    ui.book->setGridDelegate(this);

    // Camera pane: its own surface in the layout's place.
    ui.cameraView->setColor(QColor(Qt::white));
    // The surface's first size; the view laid out in the placeholder sets the size it actually
    // shows.
    const QSize place(400, 300);
    d->cameraSurface = std::make_shared<KyCoreSurface>(KyRect(0, 0, float(place.width()), float(place.height())));
    d->cameraSurface->setCoreSurfaceQuality(0);
    d->cameraSurface->setUsesOpenGLTransparancy(false);
    // Retina drawing only when the defaults ask for it and the screen ratio is above 1.
    if (UserDefaults::standard().boolForKey("RetinaSupport") && d->window->devicePixelRatioF() > 1.0)
        d->cameraSurface->setRetina(true);
    d->cameraSurfaceView = new KyCoreSurfaceView(d->cameraSurface, ui.cameraSurfacePlace);
    auto *placeLayout = new QVBoxLayout(ui.cameraSurfacePlace);
    placeLayout->setContentsMargins(0, 0, 0, 0);
    placeLayout->addWidget(d->cameraSurfaceView);
    ui.cameraSurfacePlace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    d->cameraMessage = new QLabel(ui.cameraView);
    d->cameraMessage->setAlignment(Qt::AlignCenter);
    d->cameraMessage->setWordWrap(true);
    d->cameraMessage->hide();
    // The message sits at index 1 of the camera layout and is shown only when the camera fails.
    ui.cameraLayout->insertWidget(1, d->cameraMessage);
    ui.cameraButton->setText(tr("Take photo"));
    ui.cameraCaption->setAttribute(Qt::WA_MacShowFocusRect, false);
    d->cameraWatchdog.setSingleShot(true);
    connect(&d->cameraWatchdog, &QTimer::timeout, this, [this] {
        // No frame in time: the camera is given up, the pane says so and taking is off.
        if (photoTaker_ && !photoTaker_->hasFrame()) {
            photoTaker_->endCapture();
            Log::write("Photo Taker received no frame");
            d->cameraMessage->setText(tr("The camera does not deliver pictures."));
            d->cameraMessage->show();
            d->ui.cameraButton->setEnabled(false);
            bookSelectionDidChange();
        }
    });

    // Split view: the library keeps 100 points, the content 116.
    ui.splitView->setThick(false);
    ui.splitView->setCollapsible(0, true);
    ui.splitView->setCollapsible(1, false);
    ui.splitView->setStretchFactor(1, 1);
    ui.splitView->setSizes({200, 560});
    // For example, a proposed width of 60 becomes 100, while 250 stays 250.
    ui.splitView->setMinimumFirstPaneWidth([](int proposed) { return std::max(proposed, 100); });

    // The background chooser always opens as a sheet, so it has no separate-window box but can
    // clear the background.
    ui.separateWindowButton->setVisible(!backgroundMode_);
    ui.clearBackground->setVisible(backgroundMode_);
    ui.separateWindowButton->setChecked(UserDefaults::standard().boolForKey(kWindowedKey));
    ui.windowCaption->setText(tr("Select a photo"));
    if (backgroundMode_) {
        ui.windowCaption->setText(tr("Select a photo to use as background"));
        ui.photoChooserAdd->setText(tr("Select"));
    }

    // Bars.
    ui.bottomView->setColor(QColor());
    ui.bottomView->setDrawLineAbove(true);
    ui.collectionHeaderView->setDrawLineBelow(true);
    ui.collectionHeaderView->setColor(QColor(237, 237, 237));
    ui.headerView->setDrawLineBelow(true);
    ui.headerView->setColor(QColor(229, 237, 247));
    ui.headerView->setInactiveColor(QColor(237, 237, 237));

    connect(ui.cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(ui.photoChooserAdd, &QPushButton::clicked, this, [this] { photoChooserAdd(); });
    connect(ui.navigateUp, &QToolButton::clicked, this, [this] { navigateUp(); });
    connect(ui.addCollectionButton, &QToolButton::clicked, this, [this] { addCollection(); });
    connect(ui.removeCollectionButton, &QToolButton::clicked, this, [this] { removeCollection(); });
    connect(ui.cameraButton, &QPushButton::clicked, this, [this] { cameraButton(); });
    connect(ui.clearBackground, &QPushButton::clicked, this, [this] { clearBackground(); });
    // The preference is stored before openInWindowChanged reads it to show the window again in the
    // other form.
    connect(ui.separateWindowButton, &QCheckBox::toggled, this, [this](bool on) {
        UserDefaults::standard().setBool(kWindowedKey, on);
        openInWindowChanged();
    });

    // The content views leave the layout; contentView shows one of them at a time.
    ui.contentLayout->removeWidget(ui.bookView);
    ui.contentLayout->removeWidget(ui.cameraView);
    ui.bookView->hide();
    ui.cameraView->hide();

    prepareWaitMode();
    // The delay comes from the stored preference, and the background chooser always uses
    // kLoadDelayMs.
    const bool windowed = UserDefaults::standard().boolForKey(kWindowedKey) && !backgroundMode_;
    scheduleLoad(windowed ? kWindowedLoadDelayMs : kLoadDelayMs, false);
    // Stored as seconds since the epoch, from milliseconds divided by 1000.
    UserDefaults::standard().setDouble(kLastThumbsAccessKey, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

void PhotoChooser::prepareWaitMode()
{
    Ui::PhotoChooserLayout &ui = d->ui;
    // A discovery still running belongs to the list being replaced.
    ++loadGeneration_;
    discovering_ = false;
    refreshing_ = false;
    // Also deletes a wait screen left from an earlier load before a new one is made below.
    showContent(nullptr);
    // Must come before the outline is cleared, because selectedBook reads the current outline row.
    if (std::shared_ptr<PhotoBook> shown = selectedBook())
        shown->setDelegate({});
    libraryDictionary_.clear();
    // Clearing changes the current item, and the flag keeps that change from being handled as a
    // user selection.
    d->selecting = true;
    ui.library->clear();
    d->selecting = false;
    // The item it pointed at was deleted by clear.
    d->lastItem = nullptr;
    ui.book->reloadData();
    // These stay off until finishLoad enables the ones that apply.
    for (QWidget *w : std::initializer_list<QWidget *>{ui.addCollectionButton, ui.removeCollectionButton, ui.cancelButton,
                                                       ui.separateWindowButton, ui.clearBackground})
        w->setEnabled(false);
    ui.selectedBookTitle->setText("");
    ui.selectedBookSubTitle->setText("");
    ui.selectedBookIcon->clear();

    d->waitScreen = new QWidget(ui.contentView);
    auto *layout = new QVBoxLayout(d->waitScreen);
    layout->addStretch();
    auto *spinner = new QProgressBar(d->waitScreen);
    spinner->setRange(0, 0); // turning
    spinner->setFixedSize(120, 12);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *text = new QLabel(tr("Loading available collections..."), d->waitScreen);
    text->setObjectName("loadingLabel");
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
    // The wait screen sits in the content layout until showContent removes it.
    ui.contentLayout->addWidget(d->waitScreen);
    d->waitScreen->show();
}

void PhotoChooser::scheduleLoad(int delayMs, bool selectLast)
{
    // loadNow can run the load early and clears this flag, so the timer then finds nothing to do.
    loadPending_ = true;
    QPointer<PhotoChooser> self(this);
    // After the delay the load is queued once more, so events already waiting run before discovery
    // starts; the QPointer and flag checks drop it if the chooser is gone or the load already ran.
    QTimer::singleShot(delayMs, this, [self, selectLast] {
        QMetaObject::invokeMethod(
            self.data(),
            [self, selectLast] {
                if (self && self->loadPending_)
                    self->loadLibraryWithPreparedWaitScreen(selectLast);
            },
            Qt::QueuedConnection);
    });
}

void PhotoChooser::loadNow()
{
    // A refresh in flight is overtaken: the counter bump drops its answer and the list is
    // discovered here, on the calling thread.
    if (refreshing_) {
        ++loadGeneration_;
        takeRefreshedList(SourceDiscovery::discover(!backgroundMode_, true));
        return;
    }
    // With no load pending and none running, the list is already in place.
    if (!loadPending_ && !discovering_)
        return;
    loadPending_ = false;
    // Also drops the answer of a discovery that is running, since this synchronous one replaces
    // it.
    ++loadGeneration_;
    finishLoad(SourceDiscovery::discover(!backgroundMode_, true), false);
}

void PhotoChooser::loadLibraryWithPreparedWaitScreen(bool selectLast)
{
    // Discovery reads the user's libraries and folders, which can take long: it runs on its own
    // thread while the wait screen turns, and the editor keeps drawing and answering.
    loadPending_ = false;
    discovering_ = true;
    // The value captured here is what the callback compares with later.
    const int generation = ++loadGeneration_;
    const bool includeCamera = !backgroundMode_;
    SourceDiscovery::run<PhotoBookList>(
        this, [includeCamera] { return SourceDiscovery::discover(includeCamera, true); },
        [this, generation, selectLast](PhotoBookList found) {
            // prepareWaitMode clears discovering_ and bumps the counter, so an answer belonging to
            // a replaced list is ignored.
            if (discovering_ && loadGeneration_ == generation)
                finishLoad(std::move(found), selectLast);
        });
}

void PhotoChooser::finishLoad(PhotoBookList discovered, bool selectLast)
{
    discovering_ = false;
    Ui::PhotoChooserLayout &ui = d->ui;
    PhotoBookList set;
    set.reserve(discovered.size() + 1);
    // Index 0 is always the "Other..." entry; restoreExpandedItems, takeRefreshedList and
    // outlineSelectionDidChange all depend on that.
    set.push_back(PhotoBook::makeWithNameAndType(Localization::localizedString("Other...", "photoset"), PhotoBook::kChooserEntry));
    for (auto &b : discovered)
        set.push_back(std::move(b));
    libraryDictionary_ = std::move(set);
    // The grid cell belonged to the old list.
    selected_ = {};
    fillOutline();
    showContent(nullptr);

    UserDefaults &defaults = UserDefaults::standard();
    // Only rows 1 to count minus 1 are kept: with five visible rows, a stored 0 or 7 becomes 1.
    int row = int(defaults.integerForKey(rowDefaultsKey()));
    if (row < 1 || row >= outlineRowCount())
        row = 1;
    // Used after a collection is added, to select the last visible row.
    if (selectLast)
        row = outlineRowCount() - 1;
    // Cleared before the row is selected, so the selection handling runs in full.
    awaking_ = false;
    selectOutlineRow(row);

    if (!defaults.boolForKey(kDidSetupKey)) {
        if (auto first = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(kFirstRunExpandedAlbumId, libraryDictionary_)) {
            expandBook(first, true);
            // Set only when the album exists, so a run where it is not found tries again next
            // time.
            defaults.setBool(kDidSetupKey, true);
        }
    }
    bookSelectionDidChange();
    for (QWidget *w : std::initializer_list<QWidget *>{ui.addCollectionButton, ui.cancelButton, ui.separateWindowButton})
        w->setEnabled(true);
    // canClearBackground_ holds a value given while the buttons were off, and it applies now.
    ui.clearBackground->setEnabled(canClearBackground_);
    ui.removeCollectionButton->setEnabled(canRemoveCollection());
}

namespace {

// Whether two discoveries found the same source: the same place with the same photos, at the same
// place in the tree.
bool sameSource(const std::shared_ptr<PhotoBook> &a, const std::shared_ptr<PhotoBook> &b)
{
    // Used with std::equal to decide whether a refresh found exactly the same list, in the same
    // order.
    return a->bookType() == b->bookType() && a->name() == b->name() && a->subname() == b->subname() &&
           a->albumId() == b->albumId() && a->parentId() == b->parentId() && a->photoIds() == b->photoIds();
}

} // namespace

void PhotoChooser::refreshLibrary()
{
    // Not while a load runs: its answer is as fresh.
    if (awaking_ || loadPending_ || discovering_)
        return;
    refreshing_ = true;
    // A later load, loadNow or refresh bumps the counter again and makes this answer be dropped.
    const int generation = ++loadGeneration_;
    const bool includeCamera = !backgroundMode_;
    SourceDiscovery::run<PhotoBookList>(
        this, [includeCamera] { return SourceDiscovery::discover(includeCamera, true); },
        [this, generation](PhotoBookList found) {
            if (refreshing_ && loadGeneration_ == generation)
                takeRefreshedList(std::move(found));
        });
}

void PhotoChooser::takeRefreshedList(PhotoBookList discovered)
{
    refreshing_ = false;
    // Closed meanwhile: the next showing looks again.
    if (!isOpen())
        return;
    // The dictionary has one more entry than the discovery, for "Other...": three discovered books
    // are compared with entries 1 to 3 of four.
    if (discovered.size() + 1 == libraryDictionary_.size() &&
        std::equal(discovered.begin(), discovered.end(), libraryDictionary_.begin() + 1, sameSource))
        return;
    const std::shared_ptr<PhotoBook> shown = selectedBook();
    // The camera's pane holds a snapshot not yet added: rebuilding would restart the camera and
    // lose it. The next showing looks again.
    if (shown && shown->bookType() == PhotoBook::kCamera)
        return;
    Ui::PhotoChooserLayout &ui = d->ui;
    // The grid cell and both scroll positions are kept so the same view can be put back after the
    // rebuild.
    const GridCell cell = selected_;
    const int gridScroll = ui.book->verticalScrollBar()->value();
    const int outlineScroll = ui.library->verticalScrollBar()->value();
    if (shown)
        shown->setDelegate({});
    // Keeps entry 0, so items that refer to index 0 still mean "Other...".
    libraryDictionary_.resize(1); // "Other..."
    libraryDictionary_.insert(libraryDictionary_.end(), std::make_move_iterator(discovered.begin()),
                              std::make_move_iterator(discovered.end()));
    fillOutline();
    // fillOutline deleted the item it pointed at.
    d->lastItem = nullptr;
    selected_ = {};

    std::shared_ptr<PhotoBook> again;
    if (shown) {
        // A book equal to the one shown before, of the same type, is looked for among the new
        // sources.
        const auto it = std::find_if(libraryDictionary_.begin() + 1, libraryDictionary_.end(),
                                     [&shown](const auto &b) { return b->bookType() == shown->bookType() && *b == *shown; });
        if (it != libraryDictionary_.end())
            again = *it;
    }
    // Row 1 is shown when the source is gone or has no item in the new outline.
    if (!again || !selectBook(again))
        selectOutlineRow(1);
    ui.library->verticalScrollBar()->setValue(outlineScroll);
    if (again && selectedBook() == again) {
        // The old cell is kept only if something is still there in the new grid.
        if (grid().kindAt(cell) != PhotoChooserGrid::Kind::Empty)
            selected_ = cell;
        ui.book->reloadData();
        // Lays the grid out first so that the scroll range fits the new rows before the old value
        // is set.
        ui.book->doItemsLayout();
        ui.book->verticalScrollBar()->setValue(gridScroll);
    }
    bookSelectionDidChange();
    ui.removeCollectionButton->setEnabled(canRemoveCollection());
}

void PhotoChooser::reloadLibrary(bool selectLast)
{
    // Keeps the row-0 panel and re-selection off until the new list is loaded.
    awaking_ = true;
    prepareWaitMode();
    scheduleLoad(0, selectLast);
}

// ── Outline ───────────────────────────────────────────────────────────────────────────────────

std::shared_ptr<PhotoBook> PhotoChooser::bookOfItem(const QTreeWidgetItem *item) const
{
    if (!item)
        return nullptr;
    // Item data that is missing reads as 0, which is the "Other..." entry; an index out of range
    // gives null.
    const int index = item->data(0, kBookRole).toInt();
    return index >= 0 && index < int(libraryDictionary_.size()) ? libraryDictionary_[size_t(index)] : nullptr;
}

void PhotoChooser::fillOutline()
{
    QTreeWidget *library = d->ui.library;
    d->selecting = true;
    library->clear();
    // Pointer-to-index map, so each item can store the index of its book without searching the
    // list.
    std::unordered_map<const PhotoBook *, int> indexOf;
    for (size_t i = 0; i < libraryDictionary_.size(); ++i)
        indexOf.emplace(libraryDictionary_[i].get(), int(i));
    // Each source gets one row, at the first place the walk meets it: ids that make a source its
    // own descendant cannot make the outline grow.
    std::unordered_set<const PhotoBook *> shown;
    // One icon per kind of source, read once: a pictures tree has a thousand folders.
    std::map<std::string, QIcon> icons;
    auto iconOf = [&icons](const PhotoBook &b) {
        // Keyed by icon file name, so each distinct name is read once.
        auto [it, added] = icons.try_emplace(b.iconFileName());
        if (added)
            it->second = QIcon(QPixmap::fromImage(b.largeIcon()));
        return it->second;
    };
    std::function<void(QTreeWidgetItem *, const std::shared_ptr<PhotoBook> &, int)> add =
        [&](QTreeWidgetItem *parent, const std::shared_ptr<PhotoBook> &b, int depth) {
            // A book already placed returns at once, along with everything under it.
            if (!shown.insert(b.get()).second)
                return;
            auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(library);
            item->setText(0, QString::fromStdString(b->displayName()));
            item->setIcon(0, iconOf(*b));
            item->setData(0, kBookRole, indexOf.at(b.get()));
            // "Other..." and the all-collections entry get no children, and nothing is added below
            // kMaxTreeDepth.
            if (b->bookType() == PhotoBook::kChooserEntry || b->bookType() == PhotoBook::kAllCollections ||
                depth >= PhotoBook::kMaxTreeDepth)
                return;
            for (const auto &child : b->childBooksFromPhotoBookSet(libraryDictionary_))
                add(item, child, depth + 1);
        };
    // "Other..." first, then the roots the sources give.
    add(nullptr, libraryDictionary_.front(), 0);
    for (const auto &root : PhotoBook::rootBooksFromPhotoBookSet(libraryDictionary_))
        add(nullptr, root, 0);
    // Still inside the selecting window, so the expansions restored here do not write the defaults
    // back.
    restoreExpandedItems();
    d->selecting = false;
}

namespace {
// Pre-order over expanded items only: the children of a collapsed item are not rows.
void visibleItems(QTreeWidgetItem *item, std::vector<QTreeWidgetItem *> &out)
{
    out.push_back(item);
    if (item->isExpanded()) {
        for (int i = 0; i < item->childCount(); ++i)
            visibleItems(item->child(i), out);
    }
}
// Rows counted in display order, so a stored row number depends on which items were expanded.
std::vector<QTreeWidgetItem *> outlineRows(const QTreeWidget *library)
{
    std::vector<QTreeWidgetItem *> rows;
    for (int i = 0; i < library->topLevelItemCount(); ++i)
        visibleItems(library->topLevelItem(i), rows);
    return rows;
}
// Folders are matched by name, other sources by album id.
Value persistentObject(const PhotoBook &b)
{
    return b.bookType() == PhotoBook::kFolder ? Value(b.name()) : Value(b.albumId());
}
} // namespace

int PhotoChooser::outlineRowCount() const { return int(outlineRows(d->ui.library).size()); }

int PhotoChooser::selectedOutlineRow() const
{
    const auto rows = outlineRows(d->ui.library);
    const auto it = std::find(rows.begin(), rows.end(), d->ui.library->currentItem());
    return it == rows.end() ? -1 : int(it - rows.begin());
}

void PhotoChooser::selectOutlineRow(int row)
{
    const auto rows = outlineRows(d->ui.library);
    if (row < 0 || row >= int(rows.size()))
        return;
    // Setting the same item emits no change, so the handling is called directly.
    if (d->ui.library->currentItem() == rows[size_t(row)]) {
        outlineSelectionDidChange(d->lastItem); // the handling runs again for the same row
        return;
    }
    d->ui.library->setCurrentItem(rows[size_t(row)]);
    d->ui.library->scrollToItem(rows[size_t(row)]);
}

std::shared_ptr<PhotoBook> PhotoChooser::bookAtOutlineRow(int row) const
{
    const auto rows = outlineRows(d->ui.library);
    return row >= 0 && row < int(rows.size()) ? bookOfItem(rows[size_t(row)]) : nullptr;
}

std::shared_ptr<PhotoBook> PhotoChooser::selectedBook() const
{
    const int row = selectedOutlineRow();
    // Row 0 ("Other...") and no selection both give null.
    return row >= 1 ? bookAtOutlineRow(row) : nullptr;
}

QTreeWidgetItem *PhotoChooser::itemForBook(const std::shared_ptr<PhotoBook> &book) const
{
    if (!book)
        return nullptr;
    // A book not in the list gives the list's size as its index, which no item holds, so null is
    // returned.
    const auto index = std::find(libraryDictionary_.begin(), libraryDictionary_.end(), book) - libraryDictionary_.begin();
    for (QTreeWidgetItemIterator it(d->ui.library); *it; ++it) {
        if ((*it)->data(0, kBookRole).toInt() == int(index))
            return *it;
    }
    return nullptr;
}

bool PhotoChooser::selectBook(const std::shared_ptr<PhotoBook> &book)
{
    QTreeWidgetItem *item = itemForBook(book);
    if (!item)
        return false;
    // Opening every ancestor puts the item among the visible rows, so it has a row number.
    for (QTreeWidgetItem *p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    const auto rows = outlineRows(d->ui.library);
    selectOutlineRow(int(std::find(rows.begin(), rows.end(), item) - rows.begin()));
    return true;
}

void PhotoChooser::expandBook(const std::shared_ptr<PhotoBook> &book, bool expand)
{
    if (QTreeWidgetItem *item = itemForBook(book))
        item->setExpanded(expand);
}

bool PhotoChooser::isBookExpanded(const std::shared_ptr<PhotoBook> &book) const
{
    QTreeWidgetItem *item = itemForBook(book);
    return item && item->isExpanded();
}

void PhotoChooser::saveExpandedItems()
{
    // Nothing is written while the outline is being filled or before any list exists.
    if (d->selecting || libraryDictionary_.empty())
        return;
    Value expanded = Value::array();
    for (QTreeWidgetItemIterator it(d->ui.library); *it; ++it) {
        if ((*it)->isExpanded()) {
            if (std::shared_ptr<PhotoBook> b = bookOfItem(*it))
                expanded.append(persistentObject(*b));
        }
    }
    UserDefaults::standard().setObject(kExpandedKey, expanded);
}

void PhotoChooser::restoreExpandedItems()
{
    const std::optional<Value> expanded = UserDefaults::standard().arrayForKey(kExpandedKey);
    if (!expanded)
        return;
    // Each stored value opens only the first book that matches it.
    for (const Value &object : expanded->asArray()) {
        // The "Other..." entry is never matched.
        for (size_t i = 1; i < libraryDictionary_.size(); ++i) {
            const PhotoBook &b = *libraryDictionary_[i];
            if (persistentObject(b) == object) {
                if (QTreeWidgetItem *item = itemForBook(libraryDictionary_[i]))
                    item->setExpanded(true);
                break;
            }
        }
    }
}

void PhotoChooser::outlineSelectionDidChange(QTreeWidgetItem *previous)
{
    if (d->selecting)
        return;
    Ui::PhotoChooserLayout &ui = d->ui;
    // The source shown until now stops hearing of thumbnails.
    if (std::shared_ptr<PhotoBook> before = bookOfItem(previous); before && before != libraryDictionary_.front())
        before->setDelegate({});
    d->lastItem = ui.library->currentItem();
    // The old highlight is repainted before it is cleared.
    ui.book->setCellNeedsDisplay(selected_);
    selected_ = {};
    // updateHeader turns it back on for a custom collection.
    ui.removeCollectionButton->setEnabled(false);

    const int row = selectedOutlineRow();
    // While loading, row 0 can become current without the file panel opening.
    if (row == 0 && !awaking_) {
        // "Other...": a file of the readable image types, then back to the source shown before.
        const int remembered = int(UserDefaults::standard().integerForKey(rowDefaultsKey()));
        // Runs the file panel modally, through openPanel_ when one is set.
        std::optional<std::string> path = runOpenPanel(false);
        std::string reason;
        if (path && !isReadableImageFile(*path, &reason)) {
            // A name typed into the panel passes its filter: what is no image is not picked, and
            // the user hears why.
            Log::logf("Photo Chooser: %s is not a readable image", path->c_str());
            if (delegate_)
                delegate_->photoChooserCouldNotChoose(
                    backgroundMode_, QFileInfo(QString::fromStdString(*path)).fileName().toStdString(), reason);
            path.reset();
        }
        if (path) {
            filename_ = *path;
            caption_ = captionForPickedFile(*path);
            // A sheet closes before the delegate hears of the file.
            if (isSheet())
                cancel();
            if (delegate_)
                delegate_->photoChooserChoseFileWithCaptionWithDetails(backgroundMode_, filename_, caption_, Value());
        }
        // The row goes back to a valid source: a remembered 0 gives 1, and 9 with six rows gives
        // 5.
        selectOutlineRow(remembered < 1 ? 1 : std::min(remembered, outlineRowCount() - 1));
        // A click on the row selects it after this handling has run: once the click is over, the
        // selection goes back to the row shown again.
        QPointer<QTreeWidget> library(ui.library);
        QTimer::singleShot(0, this, [library] {
            if (library && library->currentItem())
                library->setCurrentItem(library->currentItem(), 0, QItemSelectionModel::ClearAndSelect);
        });
        return;
    }
    if (row >= 1) {
        std::shared_ptr<PhotoBook> b = bookAtOutlineRow(row);
        // Held weakly by the source; photoBookUpdated then receives its thumbnail news.
        b->setDelegate(std::weak_ptr<PhotoBookDelegate>(d->relay));
        if (b->bookType() == PhotoBook::kCamera) {
            showCamera();
        } else {
            stopCamera();
            showContent(ui.bookView);
            ui.book->sizeToFit();
            // The first cell is highlighted only when nothing in the window has focus and the grid
            // has rows.
            if (d->window->focusWidget() == nullptr && numberOfRowsInGrid() > 0) {
                selected_ = {0, 0};
                ui.book->setFocus();
            }
        }
        ui.book->reloadData();
        // Only a source row is remembered, never row 0.
        UserDefaults::standard().setInteger(rowDefaultsKey(), row);
        ui.book->scrollToGridRow(0);
    }
    updateHeader();
    bookSelectionDidChange();
}

void PhotoChooser::updateHeader()
{
    Ui::PhotoChooserLayout &ui = d->ui;
    const std::shared_ptr<PhotoBook> b = bookAtOutlineRow(selectedOutlineRow());
    if (!b) {
        ui.selectedBookTitle->setText("");
        ui.selectedBookSubTitle->setText("");
        ui.selectedBookIcon->clear();
        return;
    }
    QFont bold = ui.selectedBookTitle->font();
    bold.setBold(true);
    ui.selectedBookTitle->setFont(bold);
    ui.selectedBookTitle->setText(QString::fromStdString(b->displayName()));
    ui.selectedBookSubTitle->setText(QString::fromStdString(b->displayNameSubTitle()));
    ui.selectedBookIcon->setPixmap(QPixmap::fromImage(b->hugeIcon()));
    // Only custom collections can be removed.
    ui.removeCollectionButton->setEnabled(b->bookType() == PhotoBook::kCustomCollection);
}

void PhotoChooser::showContent(QWidget *view)
{
    Ui::PhotoChooserLayout &ui = d->ui;
    if (d->waitScreen) {
        ui.contentLayout->removeWidget(d->waitScreen);
        // Deleted later, because this can run in handlers that the wait screen's events reach.
        d->waitScreen->deleteLater();
        d->waitScreen = nullptr;
    }
    for (QWidget *w : {static_cast<QWidget *>(ui.bookView), static_cast<QWidget *>(ui.cameraView)}) {
        if (w != view) {
            ui.contentLayout->removeWidget(w);
            w->hide();
        }
    }
    // A view already in the layout is left as it is, so calling again does not add it twice.
    if (view && ui.contentLayout->indexOf(view) < 0) {
        ui.contentLayout->addWidget(view);
        view->show();
    }
}

// ── Camera pane ───────────────────────────────────────────────────────────────────────────────

void PhotoChooser::showCamera()
{
    Ui::PhotoChooserLayout &ui = d->ui;
    showContent(ui.cameraView);
    d->cameraSurface->setAnimates(true);
    // The print lies on the pane's white: a see-through view would show black where no
    // compositor runs, so the surface draws the white itself.
    d->cameraSurface->setUsesOpenGLTransparancy(false);
    d->cameraSurface->setBackgroundImage(Image::constantColor(Color(1, 1, 1, 1)));
    // Each showing gets a new taker, and the old one is dropped before the surface's elements are
    // removed.
    photoTaker_.reset();
    d->cameraSurface->removeAllCoreElements();
    photoTaker_ = std::make_shared<PhotoTaker>(d->cameraSurface);
    d->cameraSurface->addCoreElementOnLayer(photoTaker_, 1);
    d->cameraMessage->hide();
    ui.cameraButton->setEnabled(true);
    // On failure the pane shows why and the take button stays off.
    if (!photoTaker_->startCapture()) {
        Log::write("Photo Taker startCapture failed");
        photoTaker_->endCapture();
        d->cameraMessage->setText(tr("The camera cannot be used."));
        d->cameraMessage->show();
        ui.cameraButton->setEnabled(false);
    } else {
        d->cameraWatchdog.start(kCameraFrameTimeoutMs);
    }
    ui.cameraButton->setText(tr("Take photo"));
}

void PhotoChooser::stopCamera()
{
    d->cameraWatchdog.stop();
    if (photoTaker_)
        photoTaker_->endCapture();
}

// Empty while the message is hidden.
QString PhotoChooser::cameraMessage() const { return d->cameraMessage->isVisible() || !d->cameraMessage->isHidden() ? d->cameraMessage->text() : QString(); }

void PhotoChooser::setCameraCaption(const QString &caption) { d->ui.cameraCaption->setText(caption); }

void PhotoChooser::cameraButton()
{
    Ui::PhotoChooserLayout &ui = d->ui;
    if (!photoTaker_)
        return;
    // Stopping freezes the last frame as the picture, which the choose button can then add;
    // starting again discards it.
    if (photoTaker_->isCapturing()) {
        photoTaker_->endCapture();
        d->cameraWatchdog.stop();
        ui.cameraButton->setText(tr("Retake photo"));
    } else {
        if (photoTaker_->startCapture())
            d->cameraWatchdog.start(kCameraFrameTimeoutMs);
        ui.cameraButton->setText(tr("Take photo"));
    }
    bookSelectionDidChange();
}

// ── Showing and closing ───────────────────────────────────────────────────────────────────────

bool PhotoChooser::isSheet() const { return d->window && d->window->windowModality() == Qt::WindowModal; }

bool PhotoChooser::isOpen() const { return d->window && d->window->isVisible(); }

void PhotoChooser::runForWindowAndDelegate(QWidget *parent, PhotoChooserDelegate *delegate)
{
    QDialog *w = d->window;
    // The background chooser always opens as a sheet.
    const bool windowed = UserDefaults::standard().boolForKey(kWindowedKey) && !backgroundMode_;
    const bool wasOpen = isOpen();
    delegate_ = delegate;
    parent_ = parent;
    {
        // The box shows the preference, which the preferences window may have changed meanwhile.
        const QSignalBlocker quiet(d->ui.separateWindowButton);
        // The blocker keeps this from firing toggled and so re-showing the window.
        d->ui.separateWindowButton->setChecked(windowed);
    }
    if (parent && w->parentWidget() != parent) {
        const QRect geometry = w->geometry();
        // setParent can change the geometry, so the size is put back afterwards.
        w->setParent(parent, Qt::Dialog);
        w->resize(geometry.size());
    }

    // Row 0 would open the file panel, so 1 is used instead.
    int row = int(UserDefaults::standard().integerForKey(rowDefaultsKey()));
    if (row == 0)
        row = 1;
    // Not while the first load runs: finishLoad picks the row then.
    if (!awaking_ && row < outlineRowCount() && row != selectedOutlineRow())
        selectOutlineRow(row);

    if (windowed) {
        w->setWindowModality(Qt::NonModal);
        if (w->isVisible()) {
            w->raise();
            w->activateWindow();
        } else {
            // A window that is not shown yet starts transparent and fades in.
            w->setWindowOpacity(0.0);
            if (d->framePosition) {
                // Without an editor window, the window's own rectangle is what keepOnScreen keeps
                // it against.
                const QRect editor = parent ? parent->geometry() : QRect(*d->framePosition, w->size());
                d->placing = true;
                // placing stops the resulting move from being stored as the user's.
                w->move(keptOnScreen(QRect(*d->framePosition, w->size()), editor));
                d->placing = false;
            }
            w->show();
            d->fade = fadeWindow(w, 0.0, 1.0);
        }
    } else {
        w->setWindowOpacity(1.0);
        w->setWindowModality(Qt::WindowModal);
        // A sheet is centred on the editor window.
        if (parent)
            w->move(parent->geometry().center() - QPoint(w->width() / 2, w->height() / 2));
        w->show();
        w->raise();
        w->activateWindow();
    }
    // Capture is restarted when the camera pane is showing again.
    if (const auto b = selectedBook(); b && b->bookType() == PhotoBook::kCamera && photoTaker_) {
        if (photoTaker_->startCapture())
            d->cameraWatchdog.start(kCameraFrameTimeoutMs);
        d->ui.cameraButton->setText(tr("Take photo"));
    }
    d->ui.book->reloadData();
    bookSelectionDidChange();
    // Folders made since the last showing; the same showing in another form looks no further.
    if (!wasOpen && !inReappear_)
        refreshLibrary();
}

QPropertyAnimation *PhotoChooser::fadeWindow(QWidget *w, double from, double to, std::function<void()> finished)
{
    // The animation is owned by the chooser and deletes itself when it stops; finished runs only
    // when it is given.
    auto *fade = new QPropertyAnimation(w, "windowOpacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(from);
    fade->setEndValue(to);
    if (finished)
        connect(fade, &QPropertyAnimation::finished, this, std::move(finished));
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    return fade;
}

void PhotoChooser::cancel()
{
    QDialog *w = d->window;
    stopCamera();
    // The separate window fades out, then hides and gets its opacity back for the next showing.
    if (!isSheet()) {
        if (w->isVisible()) {
            QPointer<QDialog> window(w);
            fadeWindow(w, w->windowOpacity(), 0.0, [window] {
                if (window) {
                    window->hide();
                    window->setWindowOpacity(1.0);
                }
            });
        }
    } else {
        w->hide();
    }
    // During a switch between forms the caches are kept, since the chooser shows again at once.
    if (!inReappear_)
        releaseResources();
}

void PhotoChooser::releaseResources()
{
    PhotoBook::dropCaches();
    stopCamera();
}

void PhotoChooser::closeIfOpened()
{
    if (isOpen())
        cancel();
}

void PhotoChooser::openInWindowChanged()
{
    // A chooser that is not showing has nothing to move.
    if (!d->window || !d->window->isVisible())
        return;
    QPointer<QWidget> parent = parent_;
    PhotoChooserDelegate *delegate = delegate_;
    const bool windowed = UserDefaults::standard().boolForKey(kWindowedKey);
    // Separate window: hidden at once and shown again in the new form.
    if (windowed) {
        d->window->hide();
        inReappear_ = true;
        runForWindowAndDelegate(parent, delegate);
        inReappear_ = false;
        return;
    }
    // Now a sheet: fade out, close, and show again as a sheet a moment later.
    QPointer<PhotoChooser> self(this);
    // Sheet: fades out, hides, releases, and after 100 ms shows again at 0.9 opacity, then at full
    // opacity.
    fadeWindow(d->window.data(), d->window->windowOpacity(), 0.0, [self, parent, delegate] {
        if (!self)
            return;
        self->d->window->hide();
        self->releaseResources();
        QTimer::singleShot(100, self, [self, parent, delegate] {
            self->d->window->setWindowOpacity(0.9);
            self->inReappear_ = true;
            self->runForWindowAndDelegate(parent, delegate);
            self->inReappear_ = false;
            self->d->window->setWindowOpacity(1.0);
        });
    });
}

void PhotoChooser::setCanClearBackground(bool can)
{
    canClearBackground_ = can;
    // The value is stored so that finishLoad can apply it when the first load ends.
    d->ui.clearBackground->setEnabled(can && !awaking_);
}

// Reports the button's enabled state, which is false while loading even when clearing is allowed.
bool PhotoChooser::canClearBackground() const { return d->ui.clearBackground->isEnabled(); }

void PhotoChooser::photoBookUpdate() { d->ui.book->viewport()->update(); }

void PhotoChooser::clearBackground()
{
    if (delegate_)
        delegate_->photoChooserWantsToClearBackground();
}

bool PhotoChooser::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->window.data()) {
        if (event->type() == QEvent::Close) {
            // The close box hides the chooser; it is never closed.
            event->ignore();
            cancel();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
        // The grid refits its columns to the new width.
        if (event->type() == QEvent::Resize)
            d->ui.book->sizeToFit();
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            saveFrame();
    }
    return QObject::eventFilter(watched, event);
}

// ── Choose button, picking ────────────────────────────────────────────────────────────────────

PhotoChooserGrid PhotoChooser::grid() const
{
    const std::shared_ptr<PhotoBook> b = selectedBook();
    if (!b)
        return {};
    // Collections come first in the grid, then the photos; with no source the grid is empty.
    return {int(b->childBooksFromPhotoBookSet(libraryDictionary_).size()), b->photoCount()};
}

bool PhotoChooser::canChoose() const { return d->ui.photoChooserAdd->isEnabled(); }

QString PhotoChooser::chooseTitle() const { return d->ui.photoChooserAdd->text(); }

bool PhotoChooser::canNavigateUp() const { return d->ui.navigateUp->isEnabled(); }

bool PhotoChooser::canRemoveCollection() const
{
    const std::shared_ptr<PhotoBook> b = selectedBook();
    return b && b->bookType() == PhotoBook::kCustomCollection;
}

void PhotoChooser::bookSelectionDidChange()
{
    Ui::PhotoChooserLayout &ui = d->ui;
    bool enabled = false;
    QString title = tr("Add");
    const std::shared_ptr<PhotoBook> b = selectedBook();
    if (b && b->bookType() == PhotoBook::kCamera) {
        // Camera: only a frozen frame can be added.
        enabled = photoTaker_ && !photoTaker_->isCapturing() && photoTaker_->hasFrame();
    } else if (b) {
        const PhotoChooserGrid g = grid();
        // Rows below the collection rows hold photos, so the cell's index must fall inside the
        // photo count.
        if (selected_.row >= g.collectionRows()) {
            const int i = g.indexAt(selected_);
            enabled = i >= 0 && i < g.photos;
        } else if (selected_.row >= 0) {
            const int j = g.indexAt(selected_);
            if (j >= 0 && j < g.collections) {
                enabled = true;
                // A collection cell turns the button into "Open", which moves into that
                // collection.
                title = tr("Open");
            }
        }
    }
    ui.photoChooserAdd->setEnabled(enabled);
    ui.photoChooserAdd->setText(title);
    // Going up needs a source below the first one; row 1 has nowhere to go.
    ui.navigateUp->setEnabled(selectedOutlineRow() > 1);
}

void PhotoChooser::photoChooserAdd() { addSelectedPhoto(); }

void PhotoChooser::addSelectedPhoto()
{
    const std::shared_ptr<PhotoBook> b = selectedBook();
    if (!b)
        return;
    if (b->bookType() == PhotoBook::kCamera) {
        // The same conditions as the choose button, checked again for calls that do not come
        // through it.
        if (!photoTaker_ || photoTaker_->isCapturing() || !photoTaker_->hasFrame())
            return;
        const Image image = photoTaker_->pickedImage();
        if (image.isNull())
            return;
        const std::string caption = d->ui.cameraCaption->text().toStdString();
        // A sheet closes before the delegate receives the picture.
        if (isSheet())
            cancel();
        if (delegate_)
            delegate_->photoChooserChoseImageWithCaption(backgroundMode_, image, caption);
        return;
    }
    const PhotoChooserGrid g = grid();
    switch (g.kindAt(selected_)) {
    case PhotoChooserGrid::Kind::Photo: {
        const int i = g.indexAt(selected_);
        const std::optional<std::string> path = b->imageAt(i);
        filename_.clear();
        // When the source has no path, the reason stays "file missing"; importableFile replaces it
        // otherwise.
        std::string reason = Importer::kFileMissing;
        if (!path || !Importer::importableFile(*path, &reason)) {
            // No picture to import (its file is gone from the library, or of a type not read, told
            // by its content): nothing is picked, and the user hears why.
            const std::string name = path ? QFileInfo(QString::fromStdString(*path)).fileName().toStdString()
                                          : b->captionAt(i).value_or(std::string());
            Log::logf("Photo Chooser: photo %d of %s cannot be picked: %s", i, b->displayName().c_str(), reason.c_str());
            if (delegate_)
                delegate_->photoChooserCouldNotChoose(backgroundMode_, name, reason);
            return;
        }
        filename_ = *path;
        // Without a caption from the source, the file name is used.
        caption_ = b->captionAt(i).value_or(QFileInfo(QString::fromStdString(*path)).fileName().toStdString());
        const Value details = b->details(i);
        if (isSheet())
            cancel();
        if (delegate_)
            delegate_->photoChooserChoseFileWithCaptionWithDetails(backgroundMode_, filename_, caption_, details);
        return;
    }
    case PhotoChooserGrid::Kind::Collection: {
        const PhotoBookList children = b->childBooksFromPhotoBookSet(libraryDictionary_);
        // Moves into the collection: its parent is opened, then the child is selected and opened.
        const std::shared_ptr<PhotoBook> child = children[size_t(g.indexAt(selected_))];
        if (auto parent = child->parentBookFromList(libraryDictionary_))
            expandBook(parent, true);
        selectBook(child);
        expandBook(child, true);
        return;
    }
    case PhotoChooserGrid::Kind::Empty:
        return;
    }
}

void PhotoChooser::navigateUp()
{
    const std::shared_ptr<PhotoBook> former = selectedBook();
    if (!former)
        return;
    const int parentId = former->parentId();
    // A book whose parent id is 0 goes to the book with album id -6; any other parent id is looked
    // up as it is.
    const auto parent = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(parentId == 0 ? -6 : parentId, libraryDictionary_);
    if (parent) {
        // The book left is collapsed before its parent is selected.
        expandBook(former, false);
        selectBook(parent);
        const PhotoBookList children = parent->childBooksFromPhotoBookSet(libraryDictionary_);
        const auto it = std::find(children.begin(), children.end(), former);
        if (it != children.end()) {
            const int k = int(it - children.begin());
            // The book left is highlighted in its parent's grid with four cells per row: k = 5
            // gives row 1, column 1.
            selected_ = {k / 4, k % 4};
            bookSelectionDidChange();
            d->ui.book->scrollToGridRow(k / 4);
            d->ui.book->setCellNeedsDisplay(selected_);
        }
    }
    d->ui.book->setFocus();
}

std::optional<std::string> PhotoChooser::runOpenPanel(bool directories)
{
    // When openPanel_ is set, it is used in place of the dialog.
    if (openPanel_)
        return openPanel_(directories);
    QString path;
    if (directories) {
        QFileDialog dialog(d->window, tr("Select a folder"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        showPanelMessage(dialog, tr("Select a folder to add to the collections."));
        startInPicturesFolder(dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    } else {
        QStringList patterns;
        for (const std::string &type : imageFileTypes())
            patterns << "*." + QString::fromStdString(type);
        QFileDialog dialog(d->window, tr("Select a photo"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        // The filter lists imageFileTypes, for example "Images (*.png *.jpg)".
        dialog.setNameFilter(tr("Images") + " (" + patterns.join(' ') + ")");
        startInPicturesFolder(dialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

void PhotoChooser::addCollection()
{
    // Row 1 is selected first, so the reload does not start from "Other...".
    selectOutlineRow(1);
    if (std::optional<std::string> path = runOpenPanel(true)) {
        PhotoBook::addCustomCollection(*path);
        // Queued, so the reload runs after the current handling returns; it then selects the last
        // row.
        QMetaObject::invokeMethod(this, [this] { reloadLibrary(true); }, Qt::QueuedConnection);
    }
}

void PhotoChooser::removeCollection()
{
    const std::shared_ptr<PhotoBook> b = selectedBook();
    if (!b || b->bookType() != PhotoBook::kCustomCollection)
        return;
    // Moves away from the collection before it is removed and the list reloaded.
    selectOutlineRow(1);
    PhotoBook::removeCustomCollection(b->name());
    QMetaObject::invokeMethod(this, [this] { reloadLibrary(false); }, Qt::QueuedConnection);
}

const std::vector<std::string> &PhotoChooser::imageFileTypes()
{
    // Built once from the formats the image readers support, with pdf left out.
    static const std::vector<std::string> types = [] {
        std::vector<std::string> t;
        for (const QByteArray &format : QImageReader::supportedImageFormats()) {
            const std::string f = format.toLower().toStdString();
            if (f != "pdf")
                t.push_back(f);
        }
        // Names the readers answer under another word.
        for (const char *alias : {"jpg", "jpeg", "tif", "tiff"}) {
            // Adds each of jpg, jpeg, tif and tiff that is missing, as long as jpeg or tiff is
            // listed.
            if (std::find(t.begin(), t.end(), alias) == t.end() &&
                (std::find(t.begin(), t.end(), "jpeg") != t.end() || std::find(t.begin(), t.end(), "tiff") != t.end()))
                t.push_back(alias);
        }
        return t;
    }();
    return types;
}

bool PhotoChooser::isReadableImageFile(const std::string &path, std::string *reason)
{
    const auto refuse = [reason](const char *why) {
        if (reason)
            *reason = why;
        return false;
    };
    // The content tells the type, whatever the name (Importer::importableFile).
    if (!Importer::importableFile(path, reason))
        return false;
    // The header only: the reader tells by the content whether it can read the file; the rest is
    // told by the import that decodes it.
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return refuse(Importer::kCannotRead);
    // PDF is refused even when a reader can read it, matching imageFileTypes.
    if (reader.format().toLower() == "pdf")
        return refuse(Importer::kNotSupported);
    return true;
}

std::string PhotoChooser::captionForPickedFile(const std::string &path)
{
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    const QStringList parts = name.split('.');
    // Only a name with exactly one dot loses its extension: "beach.jpg" gives "beach", while
    // "a.b.jpg" and "README" stay as they are.
    return (parts.size() == 2 ? parts.first() : name).toStdString();
}

Value PhotoChooser::vlPhotoForPhoto(const PhotoBook &book, int n)
{
    const std::optional<std::string> path = book.imageAt(n);
    // A photo with no path gives a null value, which writeGridDrag refuses.
    if (!path)
        return Value();
    // Caption and details are added only when the source has them.
    Value plist = Value::dictionary({{"filename", *path}});
    if (const std::optional<std::string> caption = book.captionAt(n))
        plist.set("caption", *caption);
    const Value details = book.details(n);
    if (!details.isNull())
        plist.set("details", details);
    return plist;
}

// ── Grid ──────────────────────────────────────────────────────────────────────────────────────

int PhotoChooser::numberOfRowsInGrid() const { return selectedBook() ? grid().rows() : 0; }

std::optional<PhotoChooserCellValue> PhotoChooser::gridObjectValue(int column, int row)
{
    const std::shared_ptr<PhotoBook> b = selectedBook();
    if (!b)
        return std::nullopt;
    const PhotoChooserGrid g = grid();
    const GridCell cell{row, column};
    // The highlight is drawn for the cell in selected_.
    const bool highlighted = cell == selected_;
    switch (g.kindAt(cell)) {
    case PhotoChooserGrid::Kind::Collection: {
        const std::shared_ptr<PhotoBook> child = b->childBooksFromPhotoBookSet(libraryDictionary_)[size_t(g.indexAt(cell))];
        QString label = QString::fromStdString(child->displayName());
        // A non-empty subname goes on a second line of the label.
        if (child->subname() && !child->subname()->empty())
            label += "\n" + QString::fromStdString(*child->subname());
        return PhotoChooserCellValue{child->photoChooserIcon(0), highlighted, label};
    }
    case PhotoChooserGrid::Kind::Photo:
        return PhotoChooserCellValue{b->thumb(g.indexAt(cell)), highlighted, {}};
    case PhotoChooserGrid::Kind::Empty:
        return std::nullopt;
    }
    return std::nullopt;
}

void PhotoChooser::setSelectedCell(GridCell cell)
{
    // Both the old and the new cell are repainted.
    d->ui.book->setCellNeedsDisplay(selected_);
    selected_ = cell;
    bookSelectionDidChange();
    d->ui.book->setCellNeedsDisplay(selected_);
}

void PhotoChooser::bookAction(GridCell clicked)
{
    if (grid().clickMovesHighlight(clicked) && selectedBook())
        setSelectedCell(clicked.row < 0 ? GridCell{} : clicked);
}

void PhotoChooser::bookDoubleAction(GridCell clicked)
{
    const std::shared_ptr<PhotoBook> b = selectedBook();
    // Below the last cell, an empty cell, nothing shown: nothing happens.
    if (!b || grid().kindAt(clicked) == PhotoChooserGrid::Kind::Empty)
        return;
    setSelectedCell(clicked);
    if (grid().kindAt(clicked) == PhotoChooserGrid::Kind::Collection) {
        // Opens up to three levels of ancestors above the collection, then selects and opens it.
        const auto child = b->childBooksFromPhotoBookSet(libraryDictionary_)[size_t(grid().indexAt(clicked))];
        auto p1 = child->parentBookFromList(libraryDictionary_);
        if (p1) {
            auto p2 = p1->parentBookFromList(libraryDictionary_);
            auto p3 = p2 ? p2->parentBookFromList(libraryDictionary_) : nullptr;
            if (p2 && p3)
                expandBook(p3, true);
            if (p2)
                expandBook(p2, true);
            expandBook(p1, true);
            selectBook(child);
            expandBook(child, true);
        }
        return;
    }
    // A photo cell is added just as the choose button would add it.
    addSelectedPhoto();
}

void PhotoChooser::moveHighlight(std::optional<GridCell> to)
{
    if (!to || !selectedBook()) {
        // A move with no cell to go to, or with no source shown, only beeps.
        QApplication::beep();
        return;
    }
    setSelectedCell(*to);
    d->ui.book->scrollToGridRow(to->row);
}

void PhotoChooser::photoBookTableViewMoveUp() { moveHighlight(grid().moveUp(selected_)); }
void PhotoChooser::photoBookTableViewMoveDown()
{
    // With nothing highlighted, the first cell.
    moveHighlight(selected_.row < 0 && grid().rows() > 0 ? std::optional<GridCell>(GridCell{0, 0}) : grid().moveDown(selected_));
}
void PhotoChooser::photoBookTableViewMoveLeft() { moveHighlight(grid().moveLeft(selected_)); }
void PhotoChooser::photoBookTableViewMoveRight() { moveHighlight(grid().moveRight(selected_)); }

int PhotoChooser::rowForPhotoNo(int n) const { return selectedBook() ? grid().rowForPhotoNo(n) : -1; }

// Dragging works only from the separate window, and only from a source's photo cell.
bool PhotoChooser::writeGridDrag(QMimeData &data, GridCell pressed)
{
    const std::shared_ptr<PhotoBook> b = selectedBook();
    if (isSheet() || !b || b->bookType() == PhotoBook::kCamera)
        return false;
    const PhotoChooserGrid g = grid();
    if (g.kindAt(pressed) != PhotoChooserGrid::Kind::Photo)
        return false;
    const Value plist = vlPhotoForPhoto(*b, g.indexAt(pressed));
    if (plist.isNull())
        return false;
    // The drag carries the file URL and the photo dictionary from vlPhotoForPhoto.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(plist["filename"].string()))});
    KyCoreDrag::setVLPhoto(data, plist);
    return true;
}

void PhotoChooser::photoBookUpdated(PhotoBook &updated, int photo)
{
    // New caches are merged on every update, whether or not the book is shown.
    if (PhotoBook::hasNewCaches())
        PhotoBook::addNewCaches();
    const std::shared_ptr<PhotoBook> shown = selectedBook();
    if (shown.get() != &updated)
        return;
    QPointer<PhotoBookTableView> table(d->ui.book);
    // Queued to the table and dropped if the table is gone by then.
    QMetaObject::invokeMethod(
        table.data(),
        [table, photo] {
            if (table)
                table->noteUpdatedThumbForPhoto(photo);
        },
        Qt::QueuedConnection);
}

Value PhotoChooser::screenGeometry() const
{
    const Ui::PhotoChooserLayout &ui = d->ui;
    // Maps a widget-local point to global screen coordinates, given as an [x, y] array.
    auto middle = [](const QWidget *w, QPoint local) {
        const QPoint p = w->mapToGlobal(local);
        return Value::array({Value(p.x()), Value(p.y())});
    };
    Value rows = Value::array();
    // One entry per visible outline row: its text and the global centre of its rectangle.
    for (QTreeWidgetItem *item : outlineRows(ui.library)) {
        const QRect r = ui.library->visualItemRect(item);
        const Value m = middle(ui.library->viewport(), r.center());
        rows.append(Value::dictionary({{"name", item->text(0).toStdString()}, {"x", m.at(0)}, {"y", m.at(1)}}));
    }
    // The grid's global origin plus its row height, from which a cell's position can be worked
    // out.
    const QPoint gridOrigin = ui.book->viewport()->mapToGlobal(QPoint(0, 0));
    return Value::dictionary({
        {"rows", rows},
        {"grid", Value::dictionary({{"x", gridOrigin.x()}, {"y", gridOrigin.y()}, {"cell", ui.book->verticalHeader()->defaultSectionSize()}})},
        {"cameraCaption", middle(ui.cameraCaption, ui.cameraCaption->rect().center())},
        {"cameraButton", middle(ui.cameraButton, ui.cameraButton->rect().center())},
        {"photoChooserAdd", middle(ui.photoChooserAdd, ui.photoChooserAdd->rect().center())},
    });
}

// ── The editor's way in ───────────────────────────────────────────────────────────────────────

void PhotoChooserHost::closeIfOpened()
{
    // Does not create a chooser that was never made.
    if (PhotoChooser::hasInstance())
        PhotoChooser::photoChooser()->closeIfOpened();
}

bool PhotoChooserHost::isPanelVisible() const { return PhotoChooser::hasInstance() && PhotoChooser::photoChooser()->isOpen(); }

void PhotoChooserHost::setPanelAlpha(float alpha)
{
    if (PhotoChooser::hasInstance() && PhotoChooser::photoChooser()->panel())
        PhotoChooser::photoChooser()->panel()->setWindowOpacity(alpha);
}

void PhotoChooserHost::runForDelegate(PhotoChooserDelegate &delegate)
{
    // Always the normal chooser, shown for the host's window.
    PhotoChooser::photoChooser()->runForWindowAndDelegate(window_, &delegate);
}

void PhotoChooserHost::runBackgroundForDelegate(PhotoChooserDelegate &delegate, bool canClearBackground)
{
    PhotoChooser *chooser = PhotoChooser::backgroundPhotoChooser();
    chooser->runForWindowAndDelegate(window_, &delegate);
    // Applied after showing, and finishLoad applies it again if the first load is still running.
    chooser->setCanClearBackground(canClearBackground);
}

void PhotoChooserHost::setCanClearBackground(bool can)
{
    PhotoChooser::backgroundPhotoChooser()->setCanClearBackground(can);
}

Value PhotoChooserHost::stateDescription() const
{
    // Without a chooser, only "open": false is reported.
    Value state = Value::dictionary({{"open", false}});
    if (!PhotoChooser::hasInstance())
        return state;
    PhotoChooser *chooser = PhotoChooser::photoChooser();
    state.set("open", chooser->isOpen());
    state.set("loading", chooser->isLoading());
    state.set("row", chooser->selectedOutlineRow());
    state.set("canChoose", chooser->canChoose());
    // Screen positions are given only while the window is showing.
    if (chooser->isOpen())
        state.set("screen", chooser->screenGeometry());
    if (const auto b = chooser->selectedBook()) {
        state.set("albumId", b->albumId());
        state.set("name", b->displayName());
    }
    return state;
}

bool PhotoChooserHost::pick(int albumId, int photoIndex, PhotoChooserDelegate &delegate)
{
    PhotoChooser *chooser = PhotoChooser::photoChooser();
    if (!chooser->isOpen())
        runForDelegate(delegate);
    // Loads synchronously, so the list exists before the album is looked up.
    chooser->loadNow();
    const auto b = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(albumId, chooser->libraryDictionary());
    // Returns false for an unknown album, an index outside the photos, or a book with no outline
    // item.
    if (!b || photoIndex < 0 || photoIndex >= b->photoCount() || !chooser->selectBook(b))
        return false;
    const PhotoChooserGrid g = chooser->grid();
    // Highlights the photo's cell, for example photo 5 at row rowForPhotoNo(5) and column
    // colForPhotoNo(5), then picks it as the choose button would.
    chooser->setSelectedCell({g.rowForPhotoNo(photoIndex), PhotoChooserGrid::colForPhotoNo(photoIndex)});
    chooser->addSelectedPhoto();
    return true;
}

} // namespace vistrel
