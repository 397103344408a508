// Thumbnails of photo sources: the worker chain behind the placeholder (order, main-thread reports,
// the shared and new-thumbnail tables), the disk cache of folder photos and its names, library
// thumbnail files and their fall-backs, face framing, chooser icons and label wrapping.
#include "PixelFixtures.h"
#include "TempHome.h"
#include "library/ApplicationStartup.h"
#include "library/sources/PhotoBook.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <filesystem>
#include <sys/stat.h>

using namespace vistrel;

namespace {

using vistrel::testing::pixelAt;
using vistrel::testing::Px;

::testing::AssertionResult near(const Px &p, const Px &want, float tol = 0.08f)
{
    return vistrel::testing::pxNear(p, want[0], want[1], want[2], want[3], tol);
}

const Px kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};

// A picture whose top half (as seen) is `top` and bottom half `bottom`.
void writePicture(const QString &path, QColor top, QColor bottom, int w = 300, int h = 200)
{
    QImage q(w, h, QImage::Format_RGB32);
    QPainter p(&q);
    p.fillRect(0, 0, w, h / 2, top);
    p.fillRect(0, h / 2, w, h - h / 2, bottom);
    p.end();
    ASSERT_TRUE(q.save(path));
}

// Records the reports of the worker chain.
class Recorder : public PhotoBookDelegate {
public:
    std::vector<int> photos;
    bool allOnMain = true;
    void photoBookUpdatedPhoto(PhotoBook &, int photo) override
    {
        allOnMain = allOnMain && isMainThread();
        photos.push_back(photo);
    }
};

class ThumbnailTest : public ::testing::Test {
protected:
    // The placeholder and the icon frame come from the program's bundle; the one of these tests
    // holds the suite's own pictures.
    static void SetUpTestSuite()
    {
        static QTemporaryDir bundle;
        const QString resources = bundle.filePath("Test.app/Contents/Resources");
        QDir().mkpath(resources);
        for (const char *name : {"ChooserLoading.jpg", "PhotoChooser Collection 256.tiff"})
            QFile::copy(QStringLiteral(VISTREL_SOURCE_DIR "/resources/editor/") + name, resources + "/" + name);
        qputenv("VISTREL_BUNDLE", bundle.filePath("Test.app").toLocal8Bit());
    }

    void SetUp() override
    {
        FileUtils::makeDirectories(ApplicationStartup::chooserThumbsFolder());
        folder = home.str() + "/Photos";
        FileUtils::makeDirectories(folder);
        PhotoBook::dropCaches();
        PhotoBook::addNewCaches(); // drains what earlier tests left
    }

    QString photo(const std::string &name) const { return QString::fromStdString(folder + "/" + name); }

    static std::vector<std::string> diskCacheFiles()
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(ApplicationStartup::chooserThumbsFolder()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempHome home;
    std::string folder;
};

} // namespace

TEST_F(ThumbnailTest, WorkerChainBehindThePlaceholder)
{
    writePicture(photo("a.png"), Qt::red, Qt::blue);
    writePicture(photo("b.png"), Qt::green, Qt::blue);
    writePicture(photo("c.png"), Qt::blue, Qt::red);
    auto book = PhotoBook::makeWithNameAndType(folder, PhotoBook::kFolder);
    ASSERT_EQ(book->photoCount(), 3);
    auto recorder = std::make_shared<Recorder>();
    book->setDelegate(recorder);
    LogCapture log;

    // Asked for 2, 0, 1 and 2 again before any is made: the placeholder each time, one queue entry each.
    const Image placeholder = book->thumb(2);
    EXPECT_EQ(book->thumb(0), placeholder);
    EXPECT_EQ(book->thumb(1), placeholder);
    EXPECT_EQ(book->thumb(2), placeholder);
    EXPECT_EQ(placeholder.extent(), Rect(0, 0, 200, 200));

    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->photos.size() >= 3; }, 20000));
    QTest::qWait(100);
    EXPECT_EQ(recorder->photos, (std::vector<int>{2, 0, 1}));
    EXPECT_TRUE(recorder->allOnMain);
    // Every thumbnail made logs its steps in order, also one made ahead while the one before it was
    // being made.
    std::vector<std::string> steps;
    for (const std::string &line : log.lines())
        if (line.find("caching") != std::string::npos)
            steps.push_back(line);
    const std::vector<std::string> one = {"start actual caching", "- start actual caching 2", "- start actual caching 3",
                                          "- start actual caching 4", "end start caching"};
    std::vector<std::string> three;
    for (int i = 0; i < 3; ++i)
        three.insert(three.end(), one.begin(), one.end());
    EXPECT_EQ(steps, three);

    // The finished thumbnails wait in the new-thumbnail table until the chooser moves them over.
    EXPECT_EQ(book->thumb(0), placeholder);
    ASSERT_TRUE(PhotoBook::hasNewCaches());
    PhotoBook::addNewCaches();
    EXPECT_FALSE(PhotoBook::hasNewCaches());
    const Image made = book->thumb(0);
    EXPECT_EQ(made.extent(), Rect(0, 0, 200, 200));
    // Flipped: the photo's top lies at the bottom of the y-up thumbnail.
    EXPECT_TRUE(near(pixelAt(made, 100, 40), kRed));
    EXPECT_TRUE(near(pixelAt(made, 100, 160), kBlue));

    // Each photo has its disk copy, named after its name, size and modification time.
    struct stat st {};
    ASSERT_EQ(::stat(photo("a.png").toLocal8Bit().constData(), &st), 0);
    const std::string expected =
        formatC("a-%ld-%f.jpg", long(st.st_size), double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
    const std::vector<std::string> files = diskCacheFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], expected);

    // With the shared cache emptied, the disk copy is answered at once and nothing is queued.
    PhotoBook::dropCaches();
    const Image fromDisk = book->thumb(1);
    EXPECT_NE(fromDisk, placeholder);
    EXPECT_TRUE(near(pixelAt(fromDisk, 100, 40), kGreen, 0.1f));
    QTest::qWait(50);
    EXPECT_EQ(recorder->photos.size(), 3u);
}

TEST_F(ThumbnailTest, WithoutDelegateTheThumbnailIsMadeAtOnce)
{
    writePicture(photo("a.png"), Qt::green, Qt::green);
    auto book = PhotoBook::makeWithNameAndType(folder, PhotoBook::kFolder);
    const Image made = book->thumb(0);
    EXPECT_TRUE(near(pixelAt(made, 100, 100), kGreen));
    QTest::qWait(50);
    EXPECT_FALSE(PhotoBook::hasNewCaches());
    EXPECT_EQ(diskCacheFiles().size(), 1u);
}

TEST_F(ThumbnailTest, SourceLetGoOrDelegateClearedWhileItsWorkerRuns)
{
    for (const char *name : {"a.png", "b.png", "c.png"})
        writePicture(photo(name), Qt::red, Qt::red);
    auto book = PhotoBook::makeWithNameAndType(folder, PhotoBook::kFolder);
    std::weak_ptr<PhotoBook> watch = book;
    auto recorder = std::make_shared<Recorder>();
    book->setDelegate(recorder);
    for (int i = 0; i < 3; ++i)
        book->thumb(i);
    // Clearing the delegate empties the queue: the running worker finishes, nothing follows it.
    book->setDelegate({});
    book.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.expired(); }, 20000)) << "the chain keeps its source until it ends";
    EXPECT_TRUE(recorder->photos.empty());
    EXPECT_EQ(diskCacheFiles().size(), 1u);
    EXPECT_TRUE(PhotoBook::hasNewCaches());
}

TEST_F(ThumbnailTest, DiskCacheInformationFollowsFileChanges)
{
    writePicture(photo("a.png"), Qt::red, Qt::red);
    writePicture(photo("b.png"), Qt::red, Qt::red);
    auto book = PhotoBook::makeWithNameAndType(folder, PhotoBook::kFolder);
    const auto needs = [&] {
        std::vector<int64_t> out;
        const Value info = book->cacheInformation();
        for (const Value &v : info["needsCachePaths"].asArray())
            out.push_back(v.intValue());
        return out;
    };
    EXPECT_EQ(needs(), (std::vector<int64_t>{0, 1}));
    book->createThumbAllowEmpty(0, false);
    EXPECT_EQ(needs(), (std::vector<int64_t>{1}));
    const Value info = book->thumbNamesAndPaths();
    EXPECT_EQ(info["thumbPaths"].at(0).stringValue(), photo("a.png").toStdString());
    EXPECT_EQ(info["cachePaths"].at(0).stringValue(), ApplicationStartup::chooserThumbsFolder() + "/" + diskCacheFiles()[0]);

    // A changed photo gets a new name: it needs a copy again, and the old copy stays.
    writePicture(photo("a.png"), Qt::blue, Qt::blue, 310, 200);
    EXPECT_EQ(needs(), (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(near(pixelAt(book->createThumbAllowEmpty(0, false), 100, 100), kBlue));
    EXPECT_EQ(diskCacheFiles().size(), 2u);

    // A disk copy that cannot be read counts as missing, and is made again and written over.
    for (const std::string &name : diskCacheFiles())
        QFile(QString::fromStdString(ApplicationStartup::chooserThumbsFolder() + "/" + name)).resize(10);
    EXPECT_TRUE(book->createThumbAllowEmpty(0, true).isNull());
    book->createThumbAllowEmpty(0, false);
    EXPECT_TRUE(near(pixelAt(book->createThumbAllowEmpty(0, true), 100, 100), kBlue, 0.1f));
}

TEST_F(ThumbnailTest, LibraryThumbnailFilesAndFallbacks)
{
    const QString lib = QString::fromStdString(home.str() + "/Library");
    QDir().mkpath(lib);
    writePicture(lib + "/image-red.png", Qt::red, Qt::red);
    writePicture(lib + "/thumb-green.png", Qt::green, Qt::green);
    QFile broken(lib + "/broken.jpg");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    const std::string missing = (lib + "/missing.jpg").toStdString();
    const std::string red = (lib + "/image-red.png").toStdString(), green = (lib + "/thumb-green.png").toStdString();

    struct Case {
        const char *key;
        Value entry;
        std::string thumbPath; // what thumbPaths answers
        Px centre;
    } cases[] = {
        {"1", Value::dictionary({{"ImagePath", red}, {"ThumbPath", missing}, {"ThumbPath2", green}}), green, kGreen},
        {"2", Value::dictionary({{"ImagePath", red}, {"ThumbPath", green}, {"ThumbPath3", missing}}), green, kGreen},
        {"3", Value::dictionary({{"ImagePath", red}, {"ThumbPath", missing}}), red, kRed},
        {"4", Value::dictionary({{"ImagePath", red}, {"ThumbPath", (lib + "/broken.jpg").toStdString()}}),
         (lib + "/broken.jpg").toStdString(), kRed},
        {"5", Value::dictionary({{"ImagePath", missing}}), missing, Px{0.9f, 0.9f, 1.0f, 1}},
    };
    Value images = Value::dictionary();
    Value keys = Value::array();
    for (const Case &c : cases) {
        images.set(c.key, c.entry);
        keys.append(c.key);
    }
    auto library = std::make_shared<const Value>(Value::dictionary(
        {{"Master Image List", images},
         {"List of Albums", Value::array({Value::dictionary({{"AlbumId", 7}, {"AlbumName", "Trip"}, {"KeyList", keys}})})}}));
    auto album = PhotoBook::makeWithNameTypeIphotoLibraryAlbumId("Trip", PhotoBook::kIPhotoAlbum, library, 7);
    ASSERT_TRUE(album);
    ASSERT_EQ(album->photoCount(), 5);
    auto recorder = std::make_shared<Recorder>();
    album->setDelegate(recorder);
    const std::vector<std::string> paths = album->thumbPaths();
    for (int i = 0; i < 5; ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(paths[size_t(i)], c.thumbPath) << c.key;
        EXPECT_TRUE(album->createThumbAllowEmpty(i, true).isNull()) << c.key << ": library photos keep no disk copy";
        const Image thumb = album->createThumbAllowEmpty(i, false);
        EXPECT_EQ(thumb.extent(), Rect(0, 0, 200, 200)) << c.key;
        EXPECT_TRUE(near(pixelAt(thumb, 100, 100), c.centre)) << c.key;
    }
    EXPECT_EQ(album->thumbAt(0), missing);
    EXPECT_EQ(album->thumbAt(4), std::nullopt);
    EXPECT_TRUE(diskCacheFiles().empty());
}

TEST_F(ThumbnailTest, FacePhotosAreFramedByTheirDetails)
{
    // A red photo with a green middle square half its size.
    const QString file = QString::fromStdString(home.str() + "/face.png");
    QImage q(200, 200, QImage::Format_RGB32);
    q.fill(Qt::red);
    QPainter(&q).fillRect(50, 50, 100, 100, Qt::green);
    ASSERT_TRUE(q.save(file));
    auto library = std::make_shared<const Value>(Value::dictionary(
        {{"Master Image List", Value::dictionary({{"7", Value::dictionary({{"ImagePath", file.toStdString()}})}})}}));

    struct Case {
        const char *what;
        double zoom, panX;
        std::array<Px, 4> row; // at x 20, 60, 140 and 180 of the middle row
    } cases[] = {
        {"whole photo", 1, 0, {kRed, kGreen, kGreen, kRed}},
        {"zoom 2: the middle enlarged twice", 2, 0, {kGreen, kGreen, kGreen, kGreen}},
        {"zoom 2, pan 1: the right edge at the square's edge", 2, 1, {kGreen, kGreen, kRed, kRed}},
        {"zoom 2, pan -1: the left edge at the square's edge", 2, -1, {kRed, kRed, kGreen, kGreen}},
    };
    for (const Case &c : cases) {
        const Value details =
            Value::array({Value::dictionary({{"_zoom", c.zoom}, {"_panX", c.panX}, {"_panY", 0.0}})});
        auto face = PhotoBook::makeWithNameTypeIphotoLibraryPhotoIdsPhotoDetailsKeyPhotoIdAlbumId(
            "Ann", PhotoBook::kIPhotoFace, library, Value::array({7}), details, Value(), PhotoBook::kFaceBit + 1);
        ASSERT_EQ(face->photoCount(), 1) << c.what;
        const Image thumb = face->createThumbAllowEmpty(0, false);
        const int xs[] = {20, 60, 140, 180};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(near(pixelAt(thumb, xs[i], 100), c.row[i])) << c.what << " at x " << xs[i];
    }
}

TEST_F(ThumbnailTest, ChooserIconsShowTheKeyPhotoOrTheTintedTypeIcon)
{
    writePicture(photo("a.png"), Qt::green, Qt::green);
    auto folderBook = PhotoBook::makeWithNameAndType(folder, PhotoBook::kFolder);
    const Image keyIcon = folderBook->photoChooserIcon(0);
    EXPECT_EQ(keyIcon.extent(), Rect(0, 0, 128, 128));
    EXPECT_EQ(folderBook->photoChooserIcon(0), keyIcon) << "made once, then kept";
    // The content square (26, 29, 78, 78) comes out flipped: rows 21 to 99 of the icon.
    EXPECT_TRUE(near(pixelAt(keyIcon, 80, 60), kGreen));

    auto pictures = PhotoBook::makeWithNameAndType("Pictures", PhotoBook::kPictures);
    const Image typeIcon = pictures->photoChooserIcon(0);
    EXPECT_EQ(typeIcon.extent(), Rect(0, 0, 128, 128));
    // Outside the type icon's square: the blue tint over the light frame.
    const Px tinted = pixelAt(typeIcon, 28, 24);
    EXPECT_GT(tinted[2], tinted[0] + 0.15f);
    EXPECT_GT(tinted[0], 0.5f);
    // Outside the frame the icon is transparent.
    EXPECT_LT(pixelAt(typeIcon, 2, 2)[3], 0.05f);
}

TEST(PhotoBookLabels, BreakUpTextWrapsAtSixteen)
{
    auto book = PhotoBook::makeWithNameAndType("x", PhotoBook::kCamera);
    struct Case {
        std::string text, wrapped;
    } cases[] = {
        {"one two six", "one two six "},
        {"aaaaa bbbbb ccccc ddddd eeeee fffff ggggg hhhhh iiiii jjjjj", "aaaaa bbbbb \nccccc ddddd ..."},
        {"abcdefghijklmnopq", "\nabcdefghijklmnopq "},
        {"sixteen letters! x", "sixteen letters! \nx "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(book->breakUpText(c.text), c.wrapped) << c.text;
}
