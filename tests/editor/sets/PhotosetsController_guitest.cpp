// The photo-set list and sheets under the offscreen platform, against a real store: sets made in
// the sheets become current and last, copies get their own ids and pictures, smart sets get their
// settings and template photos, rows move by dragging within the list, and removing never leaves
// the store empty.
#include "editor/sets/PhotosetsController.h"
#include "editor/sets/PhotosetsControllerPrivate.h"
#include "editor/chooser/SourceDiscovery.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "library/sources/PhotoBook.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"

#include "support/EditorControllerTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QSemaphore>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>
#include <vector>

using namespace vistrel;

namespace {

// Each test starts with a started editor controller, the list controller built on it and parented
// to parent_, and exactly one stored set, current, whose id is first_.
class PhotosetsControllerTest : public EditorControllerTest {
protected:
    void SetUp() override
    {
        EditorControllerTest::SetUp();
        // The store already holds this set, made current, before the editor controller starts and
        // before the list controller is built, so the list opens with one row.
        first_ = makeCurrentSet({photo(1)});
        start();
        // The list controller keeps a reference to *controller_, so start() has to run first to
        // create it.
        sets_ = std::make_unique<PhotosetsController>(*controller_, &parent_);
        // The list's start-up step runs here, before any test touches the table, the sheets or
        // their widgets.
        sets_->awakeFromNib();
    }
    void TearDown() override
    {
        // No discovery of this test may reach into the next one's home.
        SourceDiscovery::thread().waitForDone();
        // The list controller goes before the base TearDown resets controller_, which it still
        // refers to.
        sets_.reset();
        EditorControllerTest::TearDown();
    }

    std::vector<std::string> ids() const { return PhotoSet::photoSetIds(); }
    // No current set gives an empty string, so a comparison with a real id fails instead of
    // throwing.
    std::string current() const { return PhotoSet::currentPhotoSetId().value_or(""); }
    std::shared_ptr<PhotoSet> setWithId(const std::string &id) const
    {
        // Sets are looked up under the display set of the single 1920×1200 screen that the base
        // fixture installs.
        return PhotoSet::photoSetWithIdAndDisplaySet(id, KyMultiMonitor::displaySetString());
    }
    PhotosetsController::Sheet &sheet() { return sets_->sheet(); }
    // The smart sheet's sources, discovered on the discovery thread, have come.
    bool sourcesCame() const
    {
        // This gives up after 120000 ms and then returns false, so callers wrap it in ASSERT_TRUE.
        return QTest::qWaitFor([&] { return !sets_->loadingSources(); }, 120000);
    }
    std::vector<std::string> outlineTexts() const
    {
        std::vector<std::string> texts;
        // The iterator visits every item, children included, whether or not they are expanded.
        // Column 1 holds the row names the tests compare, such as "Holiday" or the waiting row.
        for (QTreeWidgetItemIterator it(sets_->sheet().createSmartPanelMultiCollections); *it; ++it)
            texts.push_back((*it)->text(1).toStdString());
        return texts;
    }
    // A folder of `n` pictures.
    std::string pictureFolder(int n)
    {
        // Every call uses the same folder under the private home, so the sheet shows its last
        // part, 'Holiday', as the collection name.
        const std::string folder = home_.str() + "/Pictures/Holiday";
        FileUtils::makeDirectories(folder);
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        // Each picture is a solid 64×48 JPEG named h0.jpg, h1.jpg and so on. A failed save is not
        // checked here.
        for (int i = 0; i < n; ++i)
            picture.save(QString::fromStdString(folder + "/h" + std::to_string(i) + ".jpg"), "JPEG");
        return folder;
    }

    // Declared before sets_, so it is destroyed after the controller even without the reset in
    // TearDown.
    QWidget parent_;
    std::string first_;
    std::unique_ptr<PhotosetsController> sets_;
};

TEST_F(PhotosetsControllerTest, ANewSetFromTheSheetIsLastAndCurrent)
{
    sets_->addPhotoSet();
    EXPECT_TRUE(sets_->createPanel()->isVisible());
    EXPECT_EQ(sheet().createPanelName->text(), "New Photoset");
    EXPECT_EQ(sheet().createPanelCreateButton->text(), "Create Photoset");
    sheet().createPanelName->setText("Trip");
    sets_->createPanelCreate();
    EXPECT_FALSE(sets_->createPanel()->isVisible());
    // Two ids: first_ from SetUp, and the new set appended at the end of the order.
    ASSERT_EQ(ids().size(), 2u);
    EXPECT_EQ(current(), ids().back());
    EXPECT_EQ(setWithId(ids().back())->name(), "Trip");
    EXPECT_TRUE(setWithId(ids().back())->photosCopy().empty());
    // The selection follows the new current set to row 1, the last row.
    EXPECT_EQ(sets_->tableView()->selectionModel()->selectedRows().front().row(), 1);

    // Renaming in place and editing through the sheet.
    sets_->tableView()->model()->setData(sets_->tableView()->model()->index(1, PhotosetsController::kTitleColumn), "Trip 2");
    EXPECT_EQ(setWithId(ids().back())->name(), "Trip 2");
    // The renamed row stays selected: the remove button and the sheet act on it.
    ASSERT_EQ(sets_->tableView()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(sets_->tableView()->selectionModel()->selectedRows().front().row(), 1);
    // Editing reuses the plain sheet, labelled Apply and without the copy option. Confirming
    // renames the selected set instead of adding one, so ids().back() still names the same set.
    sets_->editPhotoSet();
    EXPECT_EQ(sheet().createPanelCreateButton->text(), "Apply");
    EXPECT_TRUE(sheet().createPanelCopyButton->isHidden());
    sheet().createPanelName->setText("Trip 3");
    sets_->createPanelCreate();
    EXPECT_EQ(setWithId(ids().back())->name(), "Trip 3");
}

TEST_F(PhotosetsControllerTest, TheSheetsOpenWithTheNameReadyToType)
{
    // Each case pairs a way to open a sheet with that sheet's dialog, name field and confirm
    // button, and with the call that closes it without confirming.
    struct Case {
        const char *what;
        std::function<void()> open;
        QDialog *panel;
        QLineEdit *name;
        QPushButton *confirm;
        std::function<void()> close;
    };
    const std::vector<Case> cases = {
        {"new", [&] { sets_->addPhotoSet(); }, sheet().createPanel, sheet().createPanelName,
         sheet().createPanelCreateButton, [&] { sets_->createPanelClose(); }},
        {"new smart", [&] { sets_->addSmartPhotoSet(); }, sheet().createSmartPanel, sheet().createSmartPanelName,
         sheet().createSmartPanelCreateButton, [&] { sets_->createSmartPanelClose(); }},
        {"edit", [&] { sets_->editPhotoSet(); }, sheet().createPanel, sheet().createPanelName,
         sheet().createPanelCreateButton, [&] { sets_->createPanelClose(); }},
    };
    for (const Case &c : cases) {
        // Opened twice: the second time after the confirm button had the focus.
        for (int round = 0; round < 2; ++round) {
            c.open();
            ASSERT_TRUE(c.panel->isVisible()) << c.what;
            // The name field must get the focus again even in round 1, and its whole text must be
            // selected, so typing replaces the default name.
            EXPECT_EQ(c.panel->focusWidget(), c.name) << c.what << " round " << round;
            EXPECT_EQ(c.name->selectedText(), c.name->text()) << c.what;
            // Moving the focus to the confirm button before closing sets up round 1, which checks
            // that reopening takes the focus back.
            c.confirm->setFocus();
            c.close();
        }
    }
}

TEST_F(PhotosetsControllerTest, ACopyHasItsOwnIdsAndPictures)
{
    // The current set's photo with its picture.
    auto source = setWithId(first_);
    // Pictures sit in the set's support folder as PhotoSet-<id>/Image-1 with -600 and -200
    // suffixes. The photo's "photosource" holds the base path without a suffix.
    const std::string base = Paths::supportFolder() + "/PhotoSet-" + first_ + "/Image-1";
    QImage picture(80, 60, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(QString::fromStdString(base + "-600.jpg"), "JPEG");
    picture.save(QString::fromStdString(base + "-200.jpg"), "JPEG");
    {
        // The photo records are edited under the set's mutex, as makeCurrentSet also does.
        std::lock_guard lock(source->mutex());
        source->photos()[0].set("photosource", base);
        source->photos()[0].set("imported", true);
        source->photos()[0].set("caption", "Red");
    }
    // The set is stored and the pending changes flushed before the sheet copies it.
    source->storePhotoSet();
    PhotoSet::storePendingChanges();

    sets_->addPhotoSet();
    // With the copy option ticked, the new set takes copies of the current set's photos instead of
    // starting empty.
    sheet().createPanelCopyButton->setChecked(true);
    sets_->createPanelCreate();
    const std::string copyId = ids().back();
    const ValueArray copies = setWithId(copyId)->photosCopy();
    ASSERT_EQ(copies.size(), 1u);
    // The copied photo gets a new id (not 1) but keeps its caption.
    EXPECT_NE(copies[0]["id"], Value(1));
    EXPECT_EQ(copies[0]["caption"], Value("Red"));
    const std::string copyBase = copies[0]["photosource"].stringValue();
    // rfind(prefix, 0) == 0 tests for a prefix: the copy's picture base must lie inside the copy's
    // own support folder.
    EXPECT_EQ(copyBase.rfind(Paths::supportFolder() + "/PhotoSet-" + copyId + "/", 0), 0u) << copyBase;

    // Removing the original leaves the copy whole.
    sets_->tableView()->selectionModel()->select(sets_->tableView()->model()->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Row 0, the original set, is removed. The copy's picture files must still exist afterwards,
    // so the copy cannot have shared them.
    sets_->removePhotoSet();
    EXPECT_EQ(ids(), std::vector<std::string>{copyId});
    EXPECT_TRUE(FileUtils::exists(copyBase + "-600.jpg"));
    EXPECT_TRUE(FileUtils::exists(copyBase + "-200.jpg"));
}

TEST_F(PhotosetsControllerTest, ASmartSetFromTheSheet)
{
    const std::string folder = pictureFolder(3);
    sets_->addSmartPhotoSet();
    // The sheet's sources are discovered asynchronously, so nothing is checked until they arrive.
    ASSERT_TRUE(sourcesCame());
    // The interval list opens at index 5, which SheetTables ties to 3600 seconds.
    EXPECT_EQ(sheet().createSmartPanelWhenButton->currentIndex(), 5);
    EXPECT_FALSE(sheet().createSmartPanelCreateButton->isEnabled()); // no source yet
    EXPECT_EQ(sheet().createSmartDescription->text(), "Please select a collection to use for this photoset.");

    // A source without photos is never ticked.
    const std::string empty = home_.str() + "/Pictures/Empty";
    FileUtils::makeDirectories(empty);
    sets_->addFolderSource(empty);
    EXPECT_TRUE(sets_->selectedSmartBooks().empty());

    // The folder holds three pictures, so adding it ticks it, and that enables Create.
    sets_->addFolderSource(folder);
    ASSERT_EQ(sets_->selectedSmartBooks().size(), 1u);
    EXPECT_TRUE(sheet().createSmartPanelCreateButton->isEnabled());
    // Index 12 is 43200 seconds, which the description reads as "Every 12 hours".
    sheet().createSmartPanelWhenButton->setCurrentIndex(12);
    // Placement row 2 with corner 1 reads as the top-right corner and is stored as placement 3.
    // How-many index 2 produces the eight templates checked below.
    sheet().createSmartPanelPlacementRows[2]->click();
    sheet().createSmartPanelPlacementCornerButton->setCurrentIndex(1);
    sheet().createSmartPanelHowManyButton->setCurrentIndex(2);
    EXPECT_EQ(sheet().createSmartDescription->text(),
              "This photoset will use a collection of photos found at 'Holiday'.\n"
              "Every 12 hours new photos will be made and placed in the top-right corner of the Desktop.");
    // Choosing replace disables every placement control, since only the photos' contents change.
    // It is unticked again so the set is created with its placement.
    sheet().createSmartPanelReplaceButton->setChecked(true);
    EXPECT_FALSE(sheet().createSmartPanelPlacementRows[0]->isEnabled());
    EXPECT_FALSE(sheet().createSmartPanelPlacementCornerButton->isEnabled());
    sheet().createSmartPanelReplaceButton->setChecked(false);

    sets_->createSmartPanelCreate();
    const auto set = setWithId(ids().back());
    EXPECT_EQ(current(), set->photoSetId());
    EXPECT_TRUE(set->smart());
    // 43200 = 12 × 3600, the seconds for index 12.
    EXPECT_EQ(set->smartInterval(), 43200);
    EXPECT_EQ(set->smartPlacement(), 3);
    EXPECT_EQ(*set->smartPaths(), ValueArray{Value(folder)});
    const ValueArray templates = set->photosCopy();
    // Each template is a placeholder marked "smart" in source and caption, with x and y both
    // between 0.3 and 0.7.
    ASSERT_EQ(templates.size(), 8u);
    for (const Value &t : templates) {
        EXPECT_EQ(t["photosource"], Value("smart"));
        EXPECT_EQ(t["caption"], Value("smart"));
        EXPECT_GE(t["x"].doubleValue(), 0.3);
        EXPECT_LE(t["x"].doubleValue(), 0.7);
        EXPECT_GE(t["y"].doubleValue(), 0.3);
        EXPECT_LE(t["y"].doubleValue(), 0.7);
    }

    // Editing shows the stored settings; turning it regular fills the templates first.
    sets_->editPhotoSet();
    ASSERT_TRUE(sourcesCame());
    EXPECT_EQ(sheet().createSmartPanelWhenButton->currentIndex(), 12);
    EXPECT_TRUE(sheet().createSmartPanelPlacementRows[2]->isChecked());
    EXPECT_EQ(sheet().createSmartPanelPlacementCornerButton->currentIndex(), 1);
    ASSERT_EQ(sets_->selectedSmartBooks().size(), 1u);
    // Converting opens the plain sheet and stores the set as regular. Its templates now point at
    // Image- files inside the set's own support folder.
    sets_->convertToRegular();
    EXPECT_TRUE(sets_->createPanel()->isVisible());
    const auto regular = setWithId(set->photoSetId());
    EXPECT_FALSE(regular->smart());
    for (const Value &r : regular->photosCopy())
        EXPECT_EQ(r["photosource"].stringValue().rfind(Paths::supportFolder() + "/PhotoSet-" + set->photoSetId() + "/Image-", 0), 0u);
    sets_->createPanelClose();

    // Turned smart again and closed: smart, with the sources it had.
    sets_->editPhotoSet();
    // After converting back and closing the smart sheet without confirming, the set is still smart
    // and keeps its sources.
    sets_->convertToSmart();
    EXPECT_TRUE(sets_->createSmartPanel()->isVisible());
    ASSERT_TRUE(sourcesCame());
    sets_->createSmartPanelClose();
    EXPECT_TRUE(setWithId(set->photoSetId())->smart());
}

// The library's album of all its photos (id 999000) opens one level; a ticked source opens with
// every source above it.
TEST_F(PhotosetsControllerTest, TheSourceOutlineOpensOnTheMainLibraryAndOnTickedSources)
{
    const std::string library = home_.str() + "/Pictures/iPhoto Library";
    const std::string image = library + "/Masters/beach.jpg";
    FileUtils::makeDirectories(library + "/Masters");
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(image), "JPEG"));
    // The library's property list has one master image under key "7", listed by both the
    // all-photos album 999000 and a regular album 12 named "Summer".
    ASSERT_TRUE(PropertyList::writeFile(
        library + "/AlbumData.xml",
        Value::dictionary(
            {{"Master Image List", Value::dictionary({{"7", Value::dictionary({{"ImagePath", image}})}})},
             {"List of Albums",
              Value::array({Value::dictionary({{"AlbumId", 999000}, {"Master", true}, {"KeyList", Value::array({"7"})}}),
                            Value::dictionary({{"AlbumId", 12},
                                               {"AlbumName", "Summer"},
                                               {"Album Type", "Regular"},
                                               {"KeyList", Value::array({"7"})}})})}})));
    QTreeWidget *tree = sheet().createSmartPanelMultiCollections;
    // Column 1's UserRole holds an index into photoBooks(). Rows whose index is negative or out of
    // range (rows that are not books) are skipped.
    auto item = [&](int albumId) -> QTreeWidgetItem * {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            const int index = (*it)->data(1, Qt::UserRole).toInt();
            if (index >= 0 && size_t(index) < sets_->photoBooks().size() && sets_->photoBooks()[size_t(index)]->albumId() == albumId)
                return *it;
        }
        return nullptr;
    };

    sets_->addSmartPhotoSet();
    ASSERT_TRUE(sourcesCame());
    QTreeWidgetItem *main = item(999000);
    ASSERT_TRUE(main);
    ASSERT_GT(main->childCount(), 0);
    // Only the main library itself is expanded; every child row below it stays collapsed.
    EXPECT_TRUE(main->isExpanded());
    for (int i = 0; i < main->childCount(); ++i)
        EXPECT_FALSE(main->child(i)->isExpanded()) << main->child(i)->text(1).toStdString();

    // Ticked, and the outline made again (as adding a folder does): the library is open itself.
    const auto books = sets_->photoBooks();
    for (const auto &b : books)
        if (b->albumId() == 999000)
            sets_->setSourceChecked(b, true);
    ASSERT_EQ(sets_->selectedSmartBooks().size(), 1u);
    const std::string empty = home_.str() + "/Empty";
    FileUtils::makeDirectories(empty);
    // Adding a folder rebuilds the outline, so the library row is looked up again with item()
    // instead of reusing main.
    sets_->addFolderSource(empty);
    ASSERT_TRUE(item(999000));
    EXPECT_TRUE(item(999000)->isExpanded());
    sets_->createSmartPanelClose();
}

// Every source with photos offers its tick box in sight, however deep it lies (albums and events
// below their groups below the library); a set made from an event stores the event, not the album
// of the same number.
TEST_F(PhotosetsControllerTest, NestedSourcesOfferTheirTickBoxes)
{
    Value photos = Value::dictionary();
    // Three photos under keys 1 to 3; their paths need not exist for the outline.
    for (const char *key : {"1", "2", "3"})
        photos.set(key, Value::dictionary({{"ImagePath", std::string("/p/") + key + ".jpg"}}));
    auto album = [](int id, const char *name, Value keys) {
        return Value::dictionary({{"AlbumId", id}, {"AlbumName", name}, {"Album Type", "Regular"}, {"KeyList", keys}});
    };
    // This sets up a master album (id 1) with all three photos, album 8 "Test Album" with photo 3,
    // and a roll (event) also numbered 8, "Import", with photos 1 and 2.
    ASSERT_TRUE(PropertyList::writeFile(
        home_.str() + "/Pictures/iPhoto Library/AlbumData.xml",
        Value::dictionary(
            {{"Master Image List", photos},
             {"List of Albums", Value::array({Value::dictionary({{"AlbumId", 1},
                                                                 {"Master", true},
                                                                 {"KeyList", Value::array({"1", "2", "3"})}}),
                                              album(8, "Test Album", Value::array({"3"}))})},
             {"List of Rolls", Value::array({Value::dictionary({{"RollID", 8},
                                                                {"RollName", "Import"},
                                                                {"KeyList", Value::array({"1", "2"})}})})}})));

    sets_->addSmartPhotoSet();
    ASSERT_TRUE(sourcesCame());
    QTreeWidget *tree = sheet().createSmartPanelMultiCollections;
    // Everything is expanded and the events processed, so visualRect gives laid-out geometry for
    // every row.
    tree->expandAll();
    QApplication::processEvents();
    const int indicator = tree->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    QTreeWidgetItem *event = nullptr;
    int boxes = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem *item = *it;
        if (!item->data(0, Qt::CheckStateRole).isValid()) // no box: a source without photos
            continue;
        ++boxes;
        // Making the item current points currentIndex at its column 0. That cell must be at least
        // as wide as a tick box, or the box is cut off.
        tree->setCurrentItem(item, 0);
        EXPECT_GE(tree->visualRect(tree->currentIndex()).width(), indicator) << item->text(1).toStdString();
        if (item->text(1) == "Import")
            event = item;
    }
    EXPECT_EQ(boxes, 3); // the library, the album, the event
    ASSERT_TRUE(event);
    event->setCheckState(0, Qt::Checked);
    ASSERT_EQ(sets_->selectedSmartBooks().size(), 1u);
    sets_->createSmartPanelCreate();
    // The stored id is 8 with PhotoBook::kEventBit set, which tells the event apart from album 8.
    EXPECT_EQ(*setWithId(ids().back())->smartBookIds(), ValueArray{Value(8 | PhotoBook::kEventBit)});
}

// The sources are discovered on the discovery thread: while it is busy the sheet shows a waiting
// row and cannot be confirmed, the event loop keeps turning, and only the latest opening's answer
// fills the outline.
TEST_F(PhotosetsControllerTest, TheSmartSheetFillsItsOutlineWhileTheEventLoopTurns)
{
    const std::string folder = pictureFolder(2);
    // The semaphore starts with no permits, so the queued task blocks in acquire() until release.
    QSemaphore release;
    // This occupies the discovery thread, so the discoveries started by both openings wait behind
    // it.
    SourceDiscovery::thread().start([&release] { release.acquire(); });
    // The guard releases in its destructor, so a failed ASSERT that leaves early still frees the
    // thread, and TearDown's waitForDone() returns.
    struct Release {
        QSemaphore &semaphore;
        ~Release() { semaphore.release(); }
    } releaseOnExit{release};

    sets_->addSmartPhotoSet();
    EXPECT_TRUE(sets_->createSmartPanel()->isVisible());
    sets_->addSmartPhotoSet(); // opened again while the first discovery still waits
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A 5 ms timer counts ticks. Five ticks arriving proves the event loop is not blocked by the
    // waiting discovery.
    timer.start(5);
    // The loop turns on its own while discovery waits: five ticks come, however loaded the machine.
    while (ticks < 5)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(sets_->loadingSources());
    // While sources load, the outline holds only the waiting row, and both the tree and Create are
    // disabled.
    EXPECT_EQ(outlineTexts(), std::vector<std::string>{"Loading available collections..."});
    EXPECT_FALSE(sheet().createSmartPanelMultiCollections->isEnabled());
    EXPECT_FALSE(sheet().createSmartPanelCreateButton->isEnabled());
    sets_->createSmartPanelCreate(); // not before the sources come
    EXPECT_EQ(ids().size(), 1u);

    // The release lets both queued discoveries run. Only the second opening's answer is expected
    // to fill the outline.
    release.release();
    ASSERT_TRUE(sourcesCame());
    EXPECT_TRUE(sheet().createSmartPanelMultiCollections->isEnabled());
    const std::vector<std::string> texts = outlineTexts();
    // Exactly one "Other..." and one "Holiday" row, so the outline was not filled twice.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Other..."), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Holiday"), 1);
    // The answer of the first opening, coming later, changes nothing.
    SourceDiscovery::thread().waitForDone();
    // Posted events are delivered so the first opening's late answer reaches the controller before
    // the outline is compared.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(outlineTexts(), texts);

    const auto books = sets_->photoBooks();
    for (const auto &b : books)
        if (b->name() == folder)
            sets_->setSourceChecked(b, true);
    ASSERT_EQ(sets_->selectedSmartBooks().size(), 1u);
    sets_->createSmartPanelCreate();
    EXPECT_EQ(*setWithId(ids().back())->smartPaths(), ValueArray{Value(folder)});
}

TEST_F(PhotosetsControllerTest, SheetTables)
{
    EXPECT_EQ(PhotosetsController::intervalSecondsForIndex(12), 43200);
    // Index 40 is 60 seconds.
    EXPECT_EQ(PhotosetsController::intervalSecondsForIndex(40), 60);
    EXPECT_EQ(PhotosetsController::intervalIndexForSeconds(3600), 5);
    EXPECT_EQ(PhotosetsController::intervalIndexForSeconds(90), 0);
    // 90 seconds maps to index 0, while 100000 seconds has no index at all.
    EXPECT_EQ(PhotosetsController::intervalIndexForSeconds(100000), std::nullopt);
    EXPECT_EQ(PhotosetsController::templateCountForIndex(5), 20);
    // Three names become 'a', 'b' and 'c'. With replace on, the sentence speaks of replacing
    // contents, whatever the placement arguments are.
    EXPECT_EQ(PhotosetsController::smartDescription({"a", "b", "c"}, "Every hour", true, 0, 0),
              "This photoset will use a collection of photos found at 'a', 'b' and 'c'.\n"
              "Every hour the contents of each photo will be replaced, without changing the layout.");
    // Two names are joined by " and ". With replace off, placement 1 and corner 0 read as the
    // center.
    EXPECT_EQ(PhotosetsController::smartDescription({"a", "b"}, "Every hour", false, 1, 0),
              "This photoset will use a collection of photos found at 'a' and 'b'.\n"
              "Every hour new photos will be made and placed in the center of the Desktop.");
}

TEST_F(PhotosetsControllerTest, DraggingMovesASetAndMakesItCurrent)
{
    // Three more sets are created directly in the store, and externallyUpdated() makes the list
    // read them.
    for (const char *name : {"B", "C", "D"})
        PhotoSet::createPhotoSetWithNameAndDisplaySet(name, KyMultiMonitor::displaySetString());
    sets_->externallyUpdated();
    const std::vector<std::string> before = ids();
    ASSERT_EQ(before.size(), 4u);

    EXPECT_TRUE(sets_->acceptDrop(0, 3)); // row 0 to between rows 2 and 3
    EXPECT_EQ(ids(), (std::vector<std::string>{before[1], before[2], before[0], before[3]}));
    // The moved set becomes current.
    EXPECT_EQ(current(), before[0]);
    // Row 3 still holds before[3], which the first move left in place; now it moves to the top.
    EXPECT_TRUE(sets_->acceptDrop(3, 0));
    EXPECT_EQ(ids().front(), before[3]);
    EXPECT_EQ(current(), before[3]);
    // Row 9 is out of range for four rows, so the drop is refused.
    EXPECT_FALSE(sets_->acceptDrop(9, 0));

    // On the table: before a row near its top edge, after it near its bottom edge, refused onto
    // it; below the last row, at the end. A 22-point row from 44 to 65 has 4-point edge bands.
    const struct {
        int y, row;
        std::optional<int> drop;
    } drops[] = {{44, 2, 2}, {47, 2, 2}, {48, 2, std::nullopt}, {55, 2, std::nullopt}, {61, 2, std::nullopt},
                 {62, 2, 3}, {65, 2, 3}, {90, -1, 4}};
    // Arguments are (y, row under y, row top 44, row bottom 65, band 4). y = 47 = 44 + 3 lies in
    // the top band, giving 2. y = 48 is the first point outside it and is refused, up to 61. From
    // 62 = 65 − 3 the drop goes after the row, giving 3. Below the last row (row −1) the drop goes
    // to 4, the end of four sets.
    for (const auto &k : drops)
        EXPECT_EQ(PhotosetsController::dropRowAt(k.y, k.row, 44, 65, 4), k.drop) << k.y;
}

TEST_F(PhotosetsControllerTest, RemovingNeverLeavesTheStoreEmpty)
{
    PhotoSet::createPhotoSetWithNameAndDisplaySet("B", KyMultiMonitor::displaySetString());
    sets_->externallyUpdated();
    // The last row of several: row 0 becomes current.
    sets_->tableView()->selectionModel()->select(sets_->tableView()->model()->index(1, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The removal question answers yes without showing a dialog.
    sets_->setRemoveQuestion([] { return true; });
    // Row 1, set B, is removed, leaving first_ as the only set and current.
    sets_->confirmRemovePhotoSet();
    EXPECT_EQ(ids(), std::vector<std::string>{first_});
    EXPECT_EQ(current(), first_);

    // The only set: the default set takes its place.
    sets_->removePhotoSet();
    ASSERT_EQ(ids().size(), 1u);
    EXPECT_NE(ids()[0], first_);
    EXPECT_EQ(current(), ids()[0]);
    // The removed set's support folder is deleted along with its entry.
    EXPECT_FALSE(FileUtils::exists(Paths::supportFolder() + "/PhotoSet-" + first_));

    // Answering no removes nothing.
    sets_->setRemoveQuestion([] { return false; });
    sets_->confirmRemovePhotoSet();
    EXPECT_EQ(ids().size(), 1u);
}

} // namespace
