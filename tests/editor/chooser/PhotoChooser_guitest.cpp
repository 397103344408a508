// The photo chooser over a private home: loading and the stored row, picking from a sheet and from
// a separate window, the file panel of "Other..." and the folder the file panels open in, opening a
// collection and going up, drags out of the grid, harmless double-clicks, the camera pane's take,
// retake and pick, and the background chooser's clear button.
#include "editor/chooser/PhotoChooser.h"
#include "editor/chooser/PhotoTaker.h"
#include "library/Importer.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "toolbox/KyCoreDrag.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QIcon>
#include <QPixmap>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using namespace vistrel;

namespace {

struct Pick {
    std::string path, caption;
    Value details;
    Image image;
    bool chooserOpen = false;
};

struct RecordingDelegate : PhotoChooserDelegate {
    std::vector<Pick> picks;
    // The picks refused, as "name: reason".
    std::vector<std::string> refused;
    PhotoChooser *chooser = nullptr;
    void photoChooserCouldNotChoose(bool, const std::string &name, const std::string &reason) override
    {
        refused.push_back(name + ": " + reason);
    }
    void photoChooserChoseFileWithCaptionWithDetails(bool, const std::string &path, const std::string &caption,
                                                    const Value &details) override
    {
        picks.push_back({path, caption, details, {}, chooser && chooser->isOpen()});
    }
    void photoChooserChoseImageWithCaption(bool, const Image &image, const std::string &caption) override
    {
        picks.push_back({{}, caption, {}, image, chooser && chooser->isOpen()});
    }
};

void writePhoto(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path, "JPG"));
}

// A photo whose upper half is red and lower half blue: shown upside down, it reads the other way.
void writeRedOverBluePhoto(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, 64, 32, Qt::red);
    ASSERT_TRUE(image.save(path, "PNG"));
}

bool isRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90; }
bool isBlue(QRgb c) { return qBlue(c) > 180 && qGreen(c) < 90 && qRed(c) < 90; }

template <typename Done> bool waitFor(Done done, int ms = 10000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

class PhotoChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        pictures_ = home_.path() + "/Pictures";
        for (int i = 0; i < 6; ++i)
            writePhoto(pictures_ + QString("/photo%1.jpg").arg(i));
        writePhoto(pictures_ + "/Trips/beach.jpg");
        qputenv("VISTREL_CAMERA_PIPELINE", "videotestsrc ! videoconvert ! appsink name=sink");
        parent_.resize(800, 600);
        parent_.show();
    }
    void TearDown() override
    {
        PhotoChooser::destroyInstances();
        qunsetenv("VISTREL_CAMERA_PIPELINE");
        UserDefaults::resetStandard();
    }
    PhotoChooser *open(bool windowed = false)
    {
        UserDefaults::standard().setBool("photoChooserWindowed", windowed);
        PhotoChooser *c = PhotoChooser::photoChooser();
        delegate_.chooser = c;
        c->runForWindowAndDelegate(&parent_, &delegate_);
        c->loadNow();
        return c;
    }
    // The chooser's camera book (the last one listed); null when there is no camera.
    static std::shared_ptr<PhotoBook> cameraBook(PhotoChooser &c)
    {
        std::shared_ptr<PhotoBook> camera;
        for (const auto &b : c.libraryDictionary())
            if (b->bookType() == PhotoBook::kCamera)
                camera = b;
        return camera;
    }
    void showPictures(PhotoChooser &c)
    {
        auto pictures = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-3, c.libraryDictionary());
        ASSERT_TRUE(pictures && c.selectBook(pictures));
    }

    TempHome home_;
    QString pictures_;
    QWidget parent_;
    RecordingDelegate delegate_;
};

// An Aperture library whose top albums name the library's own id as parent, the library among
// them: the outline lists each source once instead of nesting the library in itself.
TEST_F(PhotoChooserTest, EachSourceHasOneOutlineRow)
{
    Value albums = Value::array({Value::dictionary({{"AlbumId", 0}, {"Master", true}, {"KeyList", Value::array({"a"})}})});
    for (int id = 1; id <= 6; ++id)
        albums.append(Value::dictionary({{"AlbumId", id}, {"AlbumName", "Top"}, {"KeyList", Value::array({"a"})}}));
    const QString library = pictures_ + "/Aperture Trial Library.aplibrary";
    QDir().mkpath(library);
    ASSERT_TRUE(PropertyList::writeFile((library + "/ApertureData.xml").toStdString(),
                                        Value::dictionary({{"Master Image List", Value::dictionary({{"a", Value::dictionary()}})},
                                                           {"List of Albums", albums}})));
    PhotoChooser *c = open();
    int rows = 0;
    for (QTreeWidgetItemIterator it(c->panel()->findChild<QTreeWidget *>("library")); *it; ++it)
        ++rows;
    EXPECT_EQ(size_t(rows), c->libraryDictionary().size());
}

TEST_F(PhotoChooserTest, AStoredRowOutsideTheOutlineSelectsRowOne)
{
    for (int stored : {0, -2, 999, 2}) {
        SCOPED_TRACE(stored);
        UserDefaults::standard().setInteger("photochooser", stored);
        PhotoChooser *c = open();
        const int expected = stored == 2 ? 2 : 1;
        EXPECT_EQ(c->selectedOutlineRow(), expected);
        EXPECT_EQ(c->bookAtOutlineRow(0)->bookType(), PhotoBook::kChooserEntry);
        EXPECT_FALSE(c->canRemoveCollection());
        EXPECT_FALSE(UserDefaults::standard().boolForKey("PhotoChooserLibraryDidSetupDefault"))
            << "no source 999000 to expand";
        PhotoChooser::destroyInstances();
    }
}

TEST_F(PhotoChooserTest, SourcesAreDiscoveredWhileTheEventLoopTurnsAndOnlyTheLatestListIsTaken)
{
    PhotoChooser *c = PhotoChooser::photoChooser();
    c->runForWindowAndDelegate(&parent_, &delegate_);
    EXPECT_TRUE(c->isLoading());
    // A reload while the first discovery may still be running: one list, the reload's.
    QTest::qWait(20);
    c->reloadLibrary(false);
    EXPECT_TRUE(c->isLoading());
    EXPECT_TRUE(c->libraryDictionary().empty());
    ASSERT_TRUE(waitFor([c] { return !c->isLoading(); }));
    int pictures = 0, trips = 0;
    for (const auto &b : c->libraryDictionary()) {
        pictures += b->bookType() == PhotoBook::kPictures;
        trips += b->name() == (pictures_ + "/Trips").toStdString();
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(trips, 1);
    EXPECT_EQ(c->selectedOutlineRow(), 1);
    EXPECT_TRUE(c->selectedBook());
}

// Each showing looks at the folders again: shown unchanged it keeps its sources, highlight and
// scroll; a folder made meanwhile is listed at the next showing, the shown source still shown.
TEST_F(PhotoChooserTest, AFolderMadeAfterTheFirstListingAppearsAtTheNextShowing)
{
    for (int i = 6; i < 60; ++i)
        writePhoto(pictures_ + QString("/photo%1.jpg").arg(i, 2, 10, QChar('0')));
    PhotoChooser *c = open();
    showPictures(*c);
    const GridCell far{12, 1};
    c->setSelectedCell(far);
    c->book()->scrollToGridRow(far.row);
    QScrollBar *scroll = c->book()->verticalScrollBar();
    const int scrolled = scroll->value();
    ASSERT_GT(scrolled, 0);
    const PhotoBookList first = c->libraryDictionary();
    auto listed = [c](const QString &path) {
        const auto &list = c->libraryDictionary();
        return std::any_of(list.begin(), list.end(), [&path](const auto &b) { return b->name() == path.toStdString(); });
    };

    c->cancel();
    c = open();
    EXPECT_EQ(c->libraryDictionary(), first) << "the same sources kept";
    EXPECT_EQ(c->selectedCell(), far);
    EXPECT_EQ(scroll->value(), scrolled);

    c->cancel();
    // The folder arrives with its photo in one step (as a folder moved in does): the discovery
    // the last showing started may still run, and a folder it lists while still empty stays out of
    // the list until a listed folder changes.
    writePhoto(home_.path() + "/Later/late.jpg");
    ASSERT_TRUE(QDir().rename(home_.path() + "/Later", pictures_ + "/Later"));
    c->runForWindowAndDelegate(&parent_, &delegate_);
    EXPECT_FALSE(c->isLoading()) << "no wait screen while looking again";
    ASSERT_TRUE(waitFor([&] { return listed(pictures_ + "/Later"); }));
    EXPECT_TRUE(listed(pictures_ + "/Trips"));
    ASSERT_TRUE(c->selectedBook());
    EXPECT_EQ(c->selectedBook()->albumId(), -3);
    EXPECT_EQ(c->selectedCell(), far);
    EXPECT_EQ(scroll->value(), scrolled);
    EXPECT_TRUE(c->canChoose());
}

TEST_F(PhotoChooserTest, ASheetClosesBeforeThePickIsToldAndAWindowStaysOpen)
{
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed);
        delegate_.picks.clear();
        PhotoChooser *c = open(windowed);
        showPictures(*c);
        const PhotoChooserGrid g = c->grid();
        EXPECT_EQ(g.collections, 1);
        EXPECT_EQ(g.photos, 6);
        EXPECT_FALSE(c->canChoose());
        c->setSelectedCell({g.rowForPhotoNo(2), PhotoChooserGrid::colForPhotoNo(2)});
        EXPECT_TRUE(c->canChoose());
        EXPECT_EQ(c->chooseTitle(), "Add");
        c->photoChooserAdd();
        ASSERT_EQ(delegate_.picks.size(), 1u);
        EXPECT_EQ(delegate_.picks[0].path, (pictures_ + "/photo2.jpg").toStdString());
        EXPECT_EQ(delegate_.picks[0].caption, "photo2");
        EXPECT_EQ(delegate_.picks[0].chooserOpen, windowed);
        PhotoChooser::destroyInstances();
    }
}

// A photo is known by its bytes: a JPEG named ".heic" is listed and picked; a HEIC photo named
// ".jpg" is listed by its name but not picked, the last picked file is forgotten, and the delegate
// hears why.
TEST_F(PhotoChooserTest, APhotoIsPickedByItsContentWhateverItsName)
{
    writePhoto(pictures_ + "/zz-jpeg.heic");
    QFile heic(pictures_ + "/zz-photo.jpg");
    ASSERT_TRUE(heic.open(QIODevice::WriteOnly));
    heic.write(QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
    heic.close();
    PhotoChooser *c = open(true);
    showPictures(*c);
    const PhotoChooserGrid g = c->grid();
    ASSERT_EQ(g.photos, 8);
    c->setSelectedCell({g.rowForPhotoNo(6), PhotoChooserGrid::colForPhotoNo(6)});
    c->photoChooserAdd();
    ASSERT_EQ(delegate_.picks.size(), 1u);
    EXPECT_EQ(delegate_.picks[0].path, (pictures_ + "/zz-jpeg.heic").toStdString());
    EXPECT_FALSE(c->filename().empty());
    c->setSelectedCell({g.rowForPhotoNo(7), PhotoChooserGrid::colForPhotoNo(7)});
    c->photoChooserAdd();
    EXPECT_EQ(delegate_.picks.size(), 1u) << "refused";
    EXPECT_TRUE(c->filename().empty());
    EXPECT_EQ(delegate_.refused, std::vector<std::string>{std::string("zz-photo.jpg: ") + Importer::kNotSupported})
        << "the delegate hears why";
}

TEST_F(PhotoChooserTest, OtherOpensTheFilePanelAndReturnsToTheSourceShownBefore)
{
    PhotoChooser *c = open();
    showPictures(*c);
    const int pictures = c->selectedOutlineRow();
    // A name typed into the panel passes its filter: a file that is no image is not picked.
    const QString x = home_.path() + "/x";
    writePhoto(x + "/holiday.2019.jpg");
    writePhoto(x + "/beach.png");
    QDir().mkpath(x);
    for (const char *name : {"notes.txt", "fake.jpg"}) {
        QFile text(x + "/" + name);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("no picture here\n");
    }
    struct Case {
        std::optional<std::string> chosen;
        std::string caption;
    };
    const std::string dir = x.toStdString();
    for (const Case &k : {Case{std::nullopt, ""}, Case{dir + "/holiday.2019.jpg", "holiday.2019.jpg"},
                          Case{dir + "/beach.png", "beach"}, Case{dir + "/notes.txt", ""}, Case{dir + "/fake.jpg", ""},
                          Case{dir + "/missing.jpg", ""}}) {
        SCOPED_TRACE(k.chosen.value_or("cancelled"));
        delegate_.picks.clear();
        c->setOpenPanel([&](bool directories) {
            EXPECT_FALSE(directories);
            return k.chosen;
        });
        if (!c->isOpen())
            c->runForWindowAndDelegate(&parent_, &delegate_);
        c->selectOutlineRow(0);
        EXPECT_EQ(c->selectedOutlineRow(), pictures);
        ASSERT_EQ(delegate_.picks.size(), k.caption.empty() ? 0u : 1u);
        if (!k.caption.empty()) {
            EXPECT_EQ(delegate_.picks[0].caption, k.caption);
            EXPECT_TRUE(delegate_.picks[0].details.isNull());
        }
    }

    // A click on the row: once the click is over, the source shown before is the one selected.
    auto *library = c->panel()->findChild<QTreeWidget *>("library");
    ASSERT_TRUE(library);
    c->setOpenPanel([](bool) { return std::nullopt; });
    QTest::mouseClick(library->viewport(), Qt::LeftButton, {}, library->visualItemRect(library->topLevelItem(0)).center());
    QApplication::processEvents();
    EXPECT_EQ(c->selectedOutlineRow(), pictures);
    ASSERT_EQ(library->selectedItems().size(), 1);
    EXPECT_EQ(library->selectedItems()[0], library->currentItem()) << "not \"Other...\"";

    const auto &types = PhotoChooser::imageFileTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "pdf"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "jpg"), 1);
}

// The file panels open in the pictures folder while the dialog remembers no folder; once one is
// left elsewhere, the next panel opens there. The folder panel tells what to choose above its list.
TEST_F(PhotoChooserTest, FilePanelsStartInThePicturesFolderUnlessOneIsRemembered)
{
    PhotoChooser *c = open();
    showPictures(*c);
    auto *add = c->panel()->findChild<QAbstractButton *>("addCollectionButton");
    ASSERT_TRUE(add);
    struct Case {
        std::function<void()> openPanel;
        QString expected;
        QString message;
    };
    const QString trips = pictures_ + "/Trips";
    for (const Case &k : {Case{[&] { c->selectOutlineRow(0); }, pictures_, ""},
                          Case{[&] { add->click(); }, trips, "Select a folder to add to the collections."}}) {
        QString shown, message;
        bool messageAboveList = false;
        QTimer::singleShot(0, [&] {
            waitFor([] { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr; });
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            shown = dialog->directory().canonicalPath();
            if (const auto *label = dialog->findChild<QLabel *>("panelMessage")) {
                message = label->text();
                const auto *list = dialog->findChild<QWidget *>("listView");
                messageAboveList = list && label->mapTo(dialog, label->rect().bottomLeft()).y() <= list->mapTo(dialog, QPoint(0, 0)).y();
            }
            dialog->setDirectory(trips); // where the user leaves it
            dialog->reject();
        });
        k.openPanel();
        EXPECT_EQ(shown.toStdString(), QDir(k.expected).canonicalPath().toStdString());
        EXPECT_EQ(message, k.message);
        EXPECT_EQ(messageAboveList, !k.message.isEmpty());
        if (!c->isOpen())
            c->runForWindowAndDelegate(&parent_, &delegate_);
    }
}

TEST_F(PhotoChooserTest, ACollectionCellOpensAndGoingUpHighlightsTheFormerSource)
{
    PhotoChooser *c = open();
    showPictures(*c);
    c->setSelectedCell({0, 0});
    EXPECT_EQ(c->chooseTitle(), "Open");
    c->photoChooserAdd();
    ASSERT_TRUE(c->selectedBook());
    EXPECT_EQ(c->selectedBook()->displayName(), "Trips");
    EXPECT_TRUE(c->canNavigateUp());

    c->navigateUp();
    EXPECT_EQ(c->selectedBook()->albumId(), -3);
    EXPECT_EQ(c->selectedCell(), (GridCell{0, 0}));
    c->navigateUp();
    EXPECT_EQ(c->selectedBook()->albumId(), -6) << "a top-level source goes up to All Collections";
    EXPECT_EQ(c->grid().kindAt(c->selectedCell()), PhotoChooserGrid::Kind::Collection);
    EXPECT_EQ(c->chooseTitle(), "Open");
}

TEST_F(PhotoChooserTest, ACollapsedItemBecomesTheSelection)
{
    PhotoChooser *c = open();
    showPictures(*c);
    const auto pictures = c->selectedBook();
    const auto trips = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-3, c->libraryDictionary())
                           ->childBooksFromPhotoBookSet(c->libraryDictionary())
                           .at(0);
    // Whether the selection lay inside the collapsed item or elsewhere.
    for (bool inside : {true, false}) {
        SCOPED_TRACE(inside);
        c->expandBook(pictures, true);
        if (inside)
            ASSERT_TRUE(c->selectBook(trips));
        else {
            int other = 1;
            while (other < c->outlineRowCount() &&
                   (c->bookAtOutlineRow(other) == pictures || c->bookAtOutlineRow(other) == trips))
                ++other;
            c->selectOutlineRow(other);
        }
        ASSERT_NE(c->selectedBook(), pictures);
        c->expandBook(pictures, false);
        EXPECT_EQ(c->selectedBook(), pictures);
    }
}

TEST_F(PhotoChooserTest, DragsCarryTheFileAndVLPhotoOnlyFromASeparateWindow)
{
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed);
        PhotoChooser *c = open(windowed);
        showPictures(*c);
        PhotoBookTableView *grid = c->book();
        grid->resize(400, 400);
        const QRect cell = grid->cellRect({1, 1});
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QMimeData data;
        EXPECT_EQ(c->writeGridDrag(data, {grid->lastMouseDownRow(), grid->lastMouseDownColumn()}), windowed);
        if (windowed) {
            const std::optional<Value> plist = PropertyList::parse(data.data(KyCoreDrag::VLPhotoType).toStdString());
            ASSERT_TRUE(plist);
            EXPECT_EQ((*plist)["filename"], Value((pictures_ + "/photo1.jpg").toStdString()));
            EXPECT_EQ((*plist)["caption"], Value("photo1"));
            EXPECT_TRUE((*plist)["details"].isNull());
            ASSERT_EQ(data.urls().size(), 1);
            EXPECT_EQ(data.urls()[0].toLocalFile(), pictures_ + "/photo1.jpg");
        }
        PhotoChooser::destroyInstances();
    }
}

// Thumbnails and chooser icons are made for a view whose y axis points down; the grid shows both
// the right way up: a folder's icon with its key photo and a photo's thumbnail, red above blue.
TEST_F(PhotoChooserTest, ThumbnailsAndCollectionIconsShowTheRightWayUp)
{
    writeRedOverBluePhoto(pictures_ + "/a-sky.png");
    writeRedOverBluePhoto(pictures_ + "/Trips/a-sky.png");
    PhotoChooser *c = open();
    showPictures(*c);
    PhotoBookTableView *grid = c->book();
    grid->resize(600, 600);
    const QRect icon = grid->cellRect({0, 0});
    const QRect photo = grid->cellRect({1, 0});
    // Icon: the key photo fills the square 26..104 across and 21..99 down of the 128-point icon.
    const auto at = [](const QRect &cell, double x, double y) {
        return QPoint(cell.left() + int(x * cell.width()), cell.top() + int(y * cell.height()));
    };
    const QPoint iconTop = at(icon, 0.65, 30 / 128.0), iconBottom = at(icon, 0.65, 90 / 128.0);
    const QPoint photoTop = at(photo, 0.5, 0.2), photoBottom = at(photo, 0.5, 0.8);
    QImage shot;
    // The photo's thumbnail is made on a worker; the placeholder is neither red nor blue.
    ASSERT_TRUE(waitFor([&] {
        shot = grid->viewport()->grab().toImage();
        const QRgb c = shot.pixel(photoTop);
        return isRed(c) || isBlue(c);
    }));
    EXPECT_TRUE(isRed(shot.pixel(photoTop))) << std::hex << shot.pixel(photoTop);
    EXPECT_TRUE(isBlue(shot.pixel(photoBottom))) << std::hex << shot.pixel(photoBottom);
    EXPECT_TRUE(isRed(shot.pixel(iconTop))) << std::hex << shot.pixel(iconTop);
    EXPECT_TRUE(isBlue(shot.pixel(iconBottom))) << std::hex << shot.pixel(iconBottom);
}

// The highlighted cell: a blue frame half a point wide, and a blue tint over the picture inside it
// only. Collection labels wrap to two lines, the second cut at its end.
TEST_F(PhotoChooserTest, TheHighlightFrameIsHalfAPointAndLabelsWrapToTwoLines)
{
    PhotoChooser *c = open();
    showPictures(*c);
    PhotoBookTableView *grid = c->book();
    grid->resize(400, 400);
    const PhotoChooserGrid g = c->grid();
    const GridCell lit{g.rowForPhotoNo(0), PhotoChooserGrid::colForPhotoNo(0)};
    const GridCell plain{g.rowForPhotoNo(1), PhotoChooserGrid::colForPhotoNo(1)};
    c->setSelectedCell(lit);
    // The photos are of one colour: once drawn, a plain cell shows it all over.
    QImage shot;
    ASSERT_TRUE(waitFor([&] {
        shot = grid->viewport()->grab().toImage();
        const QRect r = grid->cellRect(plain);
        return qGreen(shot.pixel(r.center())) > 90 && qRed(shot.pixel(r.center())) < 60;
    }));
    const QRect litRect = grid->cellRect(lit), plainRect = grid->cellRect(plain);
    const QRgb edge = shot.pixel(litRect.left(), litRect.center().y());
    const QRgb inside = shot.pixel(litRect.left() + 3, litRect.center().y());
    const QRgb untinted = shot.pixel(plainRect.left() + 3, plainRect.center().y());
    EXPECT_GT(qBlue(inside), qBlue(untinted) + 15) << "tinted inside";
    EXPECT_GT(qBlue(edge), qBlue(inside) + 15) << "the frame is drawn";
    EXPECT_LT(qRed(edge), 48) << "half a point: blended with the picture, not covered by the tint " << std::hex << edge;

    QFont font = QApplication::font();
    font.setPointSizeF(9);
    const int width = 100;
    struct Case {
        QString label;
        int lines;
        bool cut;
    };
    for (const Case &k : {Case{"Trips", 1, false}, Case{"Summer\nJuly 2020", 2, false},
                          Case{"Holidays at the seaside in Brittany and Normandy with everyone", 2, true},
                          Case{"Holidays at the seaside in Brittany\nJuly 2020 to August 2021", 2, true}}) {
        SCOPED_TRACE(k.label.toStdString());
        const QStringList lines = PhotoBookTableView::labelLines(k.label, font, width);
        ASSERT_EQ(lines.size(), k.lines);
        EXPECT_TRUE(k.label.startsWith(lines[0])) << lines[0].toStdString();
        for (const QString &line : lines)
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), width) << line.toStdString();
        EXPECT_EQ(lines.back().endsWith(QChar(0x2026)), k.cut) << lines.back().toStdString();
    }
}

// The rows of the library outline: the icon at 4 points from the left, 16 x 16; the name from 22 on.
TEST_F(PhotoChooserTest, LibraryRowsShowTheIconAtFourPointsAndTheNameBesideIt)
{
    PhotoChooser *c = open();
    auto *library = c->panel()->findChild<QTreeWidget *>("library");
    ASSERT_TRUE(library);
    EXPECT_TRUE(dynamic_cast<PhotoChooserLibraryCell *>(library->itemDelegateForColumn(0)));

    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.setRootIsDecorated(false);
    tree.setIndentation(0);
    tree.setItemDelegateForColumn(0, new PhotoChooserLibraryCell(&tree));
    tree.resize(200, 100);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    auto *item = new QTreeWidgetItem(&tree, QStringList{"Pictures"});
    item->setIcon(0, QIcon(red));
    tree.show();
    QApplication::processEvents();
    const QRect row = tree.visualItemRect(item);
    const QImage shot = tree.viewport()->grab().toImage();
    const int y = row.top() + 8;
    EXPECT_FALSE(isRed(shot.pixel(row.left() + 3, y)));
    EXPECT_TRUE(isRed(shot.pixel(row.left() + 4, y)));
    EXPECT_TRUE(isRed(shot.pixel(row.left() + 19, y)));
    EXPECT_FALSE(isRed(shot.pixel(row.left() + 20, y)));
    EXPECT_GE(row.height(), 16);
}

TEST_F(PhotoChooserTest, DoubleClicksBelowTheCellsOrOnAnEmptyGridDoNothing)
{
    PhotoChooser *c = open();
    showPictures(*c);
    PhotoBookTableView *grid = c->book();
    grid->resize(400, 1200);
    QApplication::processEvents();
    // Below the last row, on the empty cell beside the collection, and while thumbnails still load.
    for (QPoint p : {QPoint(50, 1150), grid->cellRect({0, 2}).center()})
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, p);
    EXPECT_TRUE(delegate_.picks.empty());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect({1, 0}).center());
    ASSERT_EQ(delegate_.picks.size(), 1u) << "a photo cell picks";
    // A source without photos or collections.
    auto booth = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-2, c->libraryDictionary());
    if (booth && c->selectBook(booth)) {
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        EXPECT_EQ(delegate_.picks.size(), 1u);
    }
}

TEST_F(PhotoChooserTest, TheCameraTakesRetakesAndHandsOverTheWholeMirroredFrame)
{
    PhotoChooser *c = open();
    const std::shared_ptr<PhotoBook> camera = cameraBook(*c);
    if (!camera)
        GTEST_SKIP() << "no camera pipeline";
    ASSERT_TRUE(c->selectBook(camera));
    ASSERT_TRUE(c->photoTaker());
    ASSERT_TRUE(waitFor([&] { return c->photoTaker()->hasFrame(); }));
    EXPECT_FALSE(c->canChoose()) << "live";
    c->setCameraCaption("Me");
    c->cameraButton();
    EXPECT_TRUE(c->canChoose()) << "still";
    c->cameraButton();
    EXPECT_FALSE(c->canChoose()) << "live again";
    c->cameraButton();
    const Image frame = c->photoTaker()->videoFrame();
    c->photoChooserAdd();
    ASSERT_EQ(delegate_.picks.size(), 1u);
    EXPECT_EQ(delegate_.picks[0].caption, "Me");
    EXPECT_FALSE(delegate_.picks[0].chooserOpen);
    EXPECT_EQ(delegate_.picks[0].image.extent(), frame.extent()) << "the whole frame";

    // Leaving the camera stops it.
    showPictures(*c);
    EXPECT_FALSE(c->photoTaker()->isCapturing());
}

TEST_F(PhotoChooserTest, ACameraThatCannotStartLeavesTheMessageAndNoWayToTake)
{
    PhotoChooser *c = open();
    const std::shared_ptr<PhotoBook> camera = cameraBook(*c);
    if (!camera)
        GTEST_SKIP() << "no camera pipeline";
    qputenv("VISTREL_CAMERA_PIPELINE", "no-such-element ! appsink name=sink");
    ASSERT_TRUE(c->selectBook(camera));
    EXPECT_FALSE(c->cameraMessage().isEmpty());
    EXPECT_FALSE(c->canChoose());
    c->photoChooserAdd();
    EXPECT_TRUE(delegate_.picks.empty());
}

// A camera that starts but sends no frame is given up after its time: the pane says so, offers no
// way to take a picture and hands nothing over.
TEST_F(PhotoChooserTest, ACameraThatSendsNoFrameIsGivenUpWithItsMessage)
{
    PhotoChooser *c = open();
    const std::shared_ptr<PhotoBook> camera = cameraBook(*c);
    if (!camera)
        GTEST_SKIP() << "no camera pipeline";
    qputenv("VISTREL_CAMERA_PIPELINE", "videotestsrc ! identity drop-probability=1 ! videoconvert ! appsink name=sink");
    ASSERT_TRUE(c->selectBook(camera));
    ASSERT_TRUE(c->photoTaker());
    EXPECT_TRUE(c->cameraMessage().isEmpty()) << "the camera started";
    ASSERT_TRUE(waitFor([&] { return !c->cameraMessage().isEmpty(); }, PhotoChooser::kCameraFrameTimeoutMs + 5000));
    EXPECT_FALSE(c->photoTaker()->hasFrame());
    EXPECT_FALSE(c->photoTaker()->isCapturing());
    auto *take = c->panel()->findChild<QAbstractButton *>("cameraButton");
    ASSERT_TRUE(take);
    EXPECT_FALSE(take->isEnabled());
    EXPECT_FALSE(c->canChoose());
    c->photoChooserAdd();
    EXPECT_TRUE(delegate_.picks.empty());
}

TEST_F(PhotoChooserTest, TheClearBackgroundButtonFollowsTheSetAlsoAfterTheFirstLoad)
{
    // The editor tells the background chooser right after showing it whether the set has a
    // background; the first load, which comes later, keeps that answer.
    for (bool hasBackground : {false, true}) {
        SCOPED_TRACE(hasBackground);
        PhotoChooser *c = PhotoChooser::backgroundPhotoChooser();
        c->runForWindowAndDelegate(&parent_, &delegate_);
        c->setCanClearBackground(hasBackground);
        EXPECT_FALSE(c->canClearBackground()) << "off while loading";
        c->loadNow();
        EXPECT_EQ(c->canClearBackground(), hasBackground);
        c->setCanClearBackground(!hasBackground);
        EXPECT_EQ(c->canClearBackground(), !hasBackground);
        PhotoChooser::destroyInstances();
    }
}

TEST_F(PhotoChooserTest, TheLastRowCanAlwaysBeScrolledIntoView)
{
    // Square rows follow the width, and a vertical scroller takes width: at some sizes the grid
    // is just taller than its view without a scroller and fits with one.
    PhotoChooser *c = open();
    showPictures(*c);
    PhotoBookTableView *grid = c->book();
    const int rows = c->grid().rows();
    ASSERT_EQ(rows, 3);
    for (int height = 480; height <= 620; height += 4) {
        c->panel()->resize(760, height);
        QApplication::processEvents();
        QApplication::processEvents();
        const int rowHeight = grid->verticalHeader()->defaultSectionSize();
        EXPECT_GE(grid->verticalScrollBar()->maximum() + grid->viewport()->height(), rows * rowHeight)
            << "the last row is cut off at window height " << height;
    }
}

TEST_F(PhotoChooserTest, TheWindowOpensAsLargeAndTheSeparateWindowWhereItWasLeft)
{
    UserDefaults &defaults = UserDefaults::standard();
    PhotoChooser *c = open(true);
    c->panel()->resize(600, 450);
    c->panel()->move(50, 40);
    QApplication::processEvents();
    PhotoChooser::destroyInstances();
    c = open(true);
    EXPECT_EQ(c->panel()->size(), QSize(600, 450));
    EXPECT_EQ(c->panel()->pos(), QPoint(50, 40));
    PhotoChooser::destroyInstances();

    // A sheet sits on its parent: its size is kept, the separate window's place stays.
    c = open(false);
    EXPECT_EQ(c->panel()->size(), QSize(600, 450));
    c->panel()->resize(640, 480);
    QApplication::processEvents();
    EXPECT_EQ(defaults.stringForKey("NSWindow Frame chooserwindow"), std::optional<std::string>("50 40 640 480"));
    EXPECT_FALSE(defaults.stringForKey("NSWindow Frame chooserwindowbackground")) << "each chooser keeps its own";
    PhotoChooser::destroyInstances();

    // A damaged frame is ignored.
    defaults.setObject("NSWindow Frame chooserwindow", Value("50 40 -3 x"));
    c = open(false);
    EXPECT_GE(c->panel()->width(), 100);
}

TEST_F(PhotoChooserTest, TheSeparateWindowBoxShowsThePreferenceItOpensWith)
{
    // The preference may be changed elsewhere (the preferences window) between two openings.
    PhotoChooser *c = open(false);
    auto *box = c->panel()->findChild<QCheckBox *>("separateWindowButton");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    for (bool windowed : {true, false}) {
        SCOPED_TRACE(windowed);
        c->cancel();
        UserDefaults::standard().setBool("photoChooserWindowed", windowed);
        c->runForWindowAndDelegate(&parent_, &delegate_);
        EXPECT_EQ(box->isChecked(), windowed);
        EXPECT_EQ(c->isSheet(), !windowed);
    }
}
