// The wallpaper and photo exports once their panel has answered: file names and sizes per screen
// arrangement, the present arrangement's layout, whole files only, and the exported photo.
#include "editor/EditorJobs.h"
#include "editor/documents/EditorDocuments.h"
#include "editor/documents/EditorExport.h"
#include "library/PhotoSetBackup.h"
#include "library/StoreFiles.h"
#include "library/PhotoSet.h"
#include "photo/CorePhoto.h"
#include "photo/CorePhotoPictures.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/MainThread.h"
#include "platform/image/LargeImage.h"
#include "platform/imagecore/JpegEncoder.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include "support/EditorControllerTest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <limits>
#include <optional>

#include <sys/stat.h>


using namespace vistrel;

namespace {

// A backup saved in turn, waited for.
ExportResult saved(EditorDocuments &documents, const std::string &path)
{
    std::optional<ExportResult> result;
    documents.saveBackupTo(path, [&](const ExportResult &r) { result = r; });
    const QDeadlineTimer deadline(20000);
    while (!result && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result.value_or(ExportResult{{}, "not ended", false});
}

// A wallpaper exported in turn (the editor's job), waited for.
ExportResult exported(EditorDocuments &documents, const std::string &path, const WallpaperOptions &options)
{
    std::optional<ExportResult> result;
    documents.exportWallpaperTo(path, options, [&](const ExportResult &r) { result = r; });
    const QDeadlineTimer deadline(60000);
    while (!result && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result.value_or(ExportResult{{}, "not ended", false});
}

const Color kPlain(0, 0, 1, 1); // pure blue: every pixel of an empty wallpaper

class EditorExportTest : public EditorControllerTest {
protected:
    std::string out(const std::string &name) const { return home_.str() + "/" + name; }
    static QSize sizeOf(const std::string &path) { return QImage(QString::fromStdString(path)).size(); }
    // Pixels clearly away from the plain blue.
    static int drawnPixels(const QImage &image)
    {
        int n = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 60 || c.green() > 60 || c.blue() < 190)
                    ++n;
            }
        return n;
    }
};

TEST_F(EditorExportTest, WallpaperFilesAndSizesFollowTheScreensAndTheChosenSize)
{
    useScreens({{800, 600}, {640, 480}});
    makeCurrentSet({photo(1, 0.2f, 0.5f)}); // on the left screen
    start();
    struct Case {
        const char *name;
        KySize size;
        std::vector<std::pair<std::string, QSize>> files;
    };
    const std::vector<Case> cases = {
        {"Wall.jpg", {0, 0}, {{"Wall screen 1.jpg", {800, 600}}, {"Wall screen 2.jpg", {640, 480}}}},
        {"Whole.jpeg", {1920, 1200}, {{"Whole.jpeg", {1920, 1200}}}},
        {"Old.jpg", {1400, 1050}, {{"Old.jpg", {1400, 1050}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ExportResult r = EditorExport::exportWallpaper(*controller_, out(c.name), {c.size, kPlain});
        ASSERT_TRUE(r.ok()) << r.error;
        ASSERT_EQ(r.written.size(), c.files.size());
        for (size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(r.written[i], out(c.files[i].first));
            EXPECT_EQ(sizeOf(r.written[i]), c.files[i].second);
        }
    }
    // Each screen's file holds its own part of the layout.
    EXPECT_GT(drawnPixels(QImage(QString::fromStdString(out("Wall screen 1.jpg")))), 100);
    EXPECT_EQ(drawnPixels(QImage(QString::fromStdString(out("Wall screen 2.jpg")))), 0);
    EXPECT_EQ(EditorExport::wallpaperPaths("/a.b/Wall", 2),
              (std::vector<std::string>{"/a.b/Wall screen 1", "/a.b/Wall screen 2"}));

    // One screen and no size: the main screen's size under the chosen name.
    useScreens({{1024, 768}});
    const ExportResult one = EditorExport::exportWallpaper(*controller_, out("One.jpg"), {{0, 0}, kPlain});
    EXPECT_EQ(one.written, std::vector<std::string>{out("One.jpg")});
    EXPECT_EQ(sizeOf(out("One.jpg")), QSize(1024, 768));
}

TEST_F(EditorExportTest, WallpaperDrawsThePresentArrangementsLayout)
{
    // The set's first layout (one screen) is empty; the present arrangement's holds a photo.
    useScreens({{800, 600}});
    const std::string id = makeCurrentSet({});
    useScreens({{800, 600}, {640, 480}});
    {
        auto set = PhotoSet::photoSetWithIdAndDisplaySet(id, KyMultiMonitor::displaySetString());
        std::lock_guard lock(set->mutex());
        set->photos().push_back(photo(5, 0.3f, 0.5f));
        set->storePhotoSetWithSynchronization(false);
    }
    PhotoSet::storePendingChanges();
    start();
    ASSERT_TRUE(EditorExport::exportWallpaper(*controller_, out("Two.jpg"), {{1440, 600}, kPlain}).ok());
    EXPECT_GT(drawnPixels(QImage(QString::fromStdString(out("Two.jpg")))), 100);

    // Back on the one screen: its own (empty) layout, nothing but the plain colour.
    useScreens({{800, 600}});
    ASSERT_TRUE(EditorExport::exportWallpaper(*controller_, out("One.jpg"), {{800, 600}, kPlain}).ok());
    EXPECT_EQ(drawnPixels(QImage(QString::fromStdString(out("One.jpg")))), 0);
}

// Sizes from the bus or the panel beyond what an export can make are refused before anything is
// drawn: nothing is written and the editor goes on (before, the largest int ran the canvas's cells
// out of range and ended the editor).
TEST_F(EditorExportTest, SizesBeyondWhatAnExportMakesAreRefused)
{
    makeCurrentSet({photo(1)});
    start();
    constexpr float kLargest = 2147483647.0f;
    const struct {
        const char *name;
        KySize size;
    } cases[] = {
        {"the largest int", {kLargest, kLargest}},
        {"one side too long", {EditorExport::kMaxWallpaperSide + 1, 100}},
        {"too many pixels", {EditorExport::kMaxWallpaperSide, EditorExport::kMaxWallpaperSide}},
        {"negative", {-640, 480}},
        {"not finite", {std::numeric_limits<float>::infinity(), 480}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ExportResult r = EditorExport::exportWallpaper(*controller_, out("Huge.jpg"), {c.size, kPlain});
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.error.find("A wallpaper cannot be made at"), std::string::npos) << r.error;
        EXPECT_TRUE(r.written.empty());
        EXPECT_FALSE(FileUtils::exists(out("Huge.jpg")));
    }
    // Large ones are not refused (only checked, not drawn here).
    EXPECT_EQ(EditorExport::wallpaperSizeError({{16000, 12000}, kPlain}), "");
    EXPECT_EQ(EditorExport::wallpaperSizeError({{EditorExport::kMaxWallpaperSide, 1000}, kPlain}), "");
}

TEST_F(EditorExportTest, AFailedWriteLeavesNoFileAndKeepsTheOldOne)
{
    makeCurrentSet({photo(1)});
    start();
    // The name is taken by a folder that cannot be replaced by a file.
    const std::string dir = out("exports");
    ASSERT_TRUE(FileUtils::makeDirectories(dir + "/Wall.jpg"));
    ASSERT_TRUE(FileUtils::writeFileAtomically(dir + "/Wall.jpg/keep", std::string("old")));
    const ExportResult r = EditorExport::exportWallpaper(*controller_, dir + "/Wall.jpg", {{640, 480}, kPlain});
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("Wall.jpg"), std::string::npos);
    EXPECT_EQ(*FileUtils::readFile(dir + "/Wall.jpg/keep"), (ByteArray{'o', 'l', 'd'}));
    EXPECT_EQ(QDir(QString::fromStdString(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Wall.jpg"});
}

TEST_F(EditorExportTest, PerScreenWallpapersAreWrittenAllOrNone)
{
    useScreens({{800, 600}, {640, 480}});
    makeCurrentSet({photo(1)});
    start();
    const std::string dir = out("exports");
    // The first screen's name holds a file of the user's, the second's a folder no file can replace.
    ASSERT_TRUE(FileUtils::makeDirectories(dir + "/Wall screen 2.jpg"));
    ASSERT_TRUE(FileUtils::writeFileAtomically(dir + "/Wall screen 1.jpg", std::string("old")));
    const ExportResult failed = EditorExport::exportWallpaper(*controller_, dir + "/Wall.jpg", {{0, 0}, kPlain});
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(failed.written.empty());
    EXPECT_EQ(*FileUtils::readFile(dir + "/Wall screen 1.jpg"), (ByteArray{'o', 'l', 'd'})) << "no part of the set";
    EXPECT_EQ(QDir(QString::fromStdString(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Wall screen 1.jpg", "Wall screen 2.jpg"}));

    ASSERT_TRUE(QDir(QString::fromStdString(dir + "/Wall screen 2.jpg")).removeRecursively());
    const ExportResult written = EditorExport::exportWallpaper(*controller_, dir + "/Wall.jpg", {{0, 0}, kPlain});
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(sizeOf(dir + "/Wall screen 1.jpg"), QSize(800, 600));
    EXPECT_EQ(sizeOf(dir + "/Wall screen 2.jpg"), QSize(640, 480));
    EXPECT_EQ(EditorExport::wallpaperCount({{0, 0}, kPlain}), 2);
    EXPECT_EQ(EditorExport::wallpaperCount({{640, 480}, kPlain}), 1);
}

// The wallpaper, drawn and encoded a band of rows at a time, is the picture the canvas draws of the
// same layout whole (a surface's frame, as the export drew it before), both encoded alike: the
// photos' shadows and a layer of two batches reach across the bands (700 rows: two whole bands and
// a short one).
TEST_F(EditorExportTest, AWallpaperDrawnInBandsIsThePictureTheCanvasDrawsWhole)
{
    const KySize size(900, 700);
    const Color background = kPlain;
    const auto reference = [&] {
        auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, size.width, size.height));
        for (const Value &record : PhotoSet::currentPhotoSet()->photosCopy())
            surface->addCoreElementOnLayer(std::make_shared<CorePhoto>(record, surface),
                                           EditorViewController::kPhotoLayer);
        surface->setBackgroundImage(
            KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, size.width, size.height), background));
        const QImage whole = KyCoreUtils::imageFromCoreImage(surface->renderSnapShot()).convertToFormat(QImage::Format_RGB32);
        surface->prepareEnd();
        const std::string bytes = encodeJpegBytes(pictureOf(whole), 85);
        return QImage::fromData(QByteArray::fromStdString(bytes), "JPEG").convertToFormat(QImage::Format_RGB32);
    };
    const struct {
        const char *name;
        int photos;
    } cases[] = {{"three photos", 3}, {"two batches of photos", int(KyCoreSurface::kLayerBatch) + 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> photos;
        for (int i = 0; i < c.photos; ++i)
            photos.push_back(photo(i + 1, 0.1f + 0.8f * float(i % 9) / 8, 0.15f + 0.7f * float(i / 9) / 8));
        makeCurrentSet(photos);
        start();
        const ExportResult r = EditorExport::exportWallpaper(*controller_, out("Wall.jpg"), {size, background});
        ASSERT_TRUE(r.ok()) << r.error;
        const QImage banded = QImage(QString::fromStdString(out("Wall.jpg"))).convertToFormat(QImage::Format_RGB32);
        const QImage whole = reference();
        ASSERT_EQ(banded.size(), QSize(900, 700));
        ASSERT_EQ(whole.size(), banded.size());
        EXPECT_GT(drawnPixels(whole), 1000);
        // Pixel by pixel: the wallpaper's photos are drawn from their recipes read on the pixel grid
        // of the canvas's rasterised renderings, so the edges of glyphs and frames fall alike (read
        // across it instead, they differed by up to 60 levels). What is left comes from the layer's
        // batches, which are others in a band than on the whole surface, and stays in a few JPEG
        // blocks.
        int worst = 0, apart = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                const QRgb p = whole.pixel(x, y), q = banded.pixel(x, y);
                const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q))});
                worst = std::max(worst, d);
                apart += d > 2 ? 1 : 0;
            }
        EXPECT_LE(worst, 10) << "the same picture";
        EXPECT_LE(apart, whole.width() * whole.height() / 1000) << "pixels more than 2 levels apart";
        TearDown();
        SetUp();
    }
}

// Quitting stops the export before its next band: while drawing, between the screens, and after
// the last band was encoded but before any file takes its name. Nothing is written, no temporary
// file stays, and the result tells "cancelled".
TEST_F(EditorExportTest, QuittingStopsAWallpaperExportBetweenBandsAndLeavesNoFile)
{
    const struct {
        const char *name;
        KySize size; // zero: one image per screen
        int image, band;
    } cases[] = {
        {"a large one while drawing", {4000, 3000}, 0, 3},
        {"per screen, between the screens", {0, 0}, 1, 0},
        {"after the last band", {320, 240}, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useScreens({{800, 600}, {640, 480}});
        makeCurrentSet({photo(1)});
        start();
        EditorDocuments documents(controller_, nullptr);
        const std::string dir = out("exports");
        ASSERT_TRUE(FileUtils::makeDirectories(dir));
        // The quit comes from the main loop while the export's worker waits at that band.
        std::vector<std::pair<int, int>> bands;
        EditorExport::setBandHookForTesting([&](int image, int band) {
            bands.emplace_back(image, band);
            if (image == c.image && band == c.band)
                runOnMain([&] { documents.cancelLongWork(); }, true);
        });
        const ExportResult r = exported(documents, dir + "/Wall.jpg", {c.size, kPlain});
        EditorExport::setBandHookForTesting({});
        ASSERT_FALSE(bands.empty());
        EXPECT_EQ(bands.back(), std::make_pair(c.image, c.band)) << "no band drawn after the quit";
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.written.empty());
        EXPECT_FALSE(controller_->jobs().busy());
        EXPECT_EQ(QDir(QString::fromStdString(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{});
    }
    // Without a quit the same export is written whole.
    TearDown();
    SetUp();
    makeCurrentSet({photo(1)});
    start();
    EditorDocuments documents(controller_, nullptr);
    const ExportResult written = exported(documents, out("Wall.jpg"), {{320, 240}, kPlain});
    EXPECT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(sizeOf(out("Wall.jpg")), QSize(320, 240));
}

// The photos are rendered, and their pictures read, band by band: quitting at the third of ten
// bands stops the export long before the pictures of the lower bands have been read. (Before, the
// whole layer was composed first.)
TEST_F(EditorExportTest, QuittingWhileManyPhotosAreDrawnLeavesTheLowerBandsUnread)
{
    constexpr int kPhotos = 4 * int(KyCoreSurface::kLayerBatch);
    const std::string pictures = out("Pictures");
    ASSERT_TRUE(FileUtils::makeDirectories(pictures));
    std::vector<Value> photos;
    for (int i = 0; i < kPhotos; ++i) {
        QImage picture(96, 64, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i % 360, 200, 200));
        const std::string file = pictures + "/" + std::to_string(i) + ".jpg";
        ASSERT_TRUE(picture.save(QString::fromStdString(file)));
        // Spread from the top of the picture to its bottom, a row of 16 at a time.
        Value record = photo(i + 1, float(i % 16) / 16 + 0.03f, 0.98f - 0.96f * float(i / 16) / 16);
        record.set("photosource", Value(file));
        record.set("size", Value(0.03f));
        photos.push_back(record);
    }
    makeCurrentSet(photos);
    start();
    EditorDocuments documents(controller_, nullptr);
    const int before = CorePhotoPictures::shared().counts().decodes;
    EditorExport::setBandHookForTesting([&](int, int band) {
        if (band == 2)
            runOnMain([&] { documents.cancelLongWork(); }, true);
    });
    const ExportResult r = exported(documents, out("Wall.jpg"), {{1200, 2560}, kPlain});
    EditorExport::setBandHookForTesting({});
    const int decoded = CorePhotoPictures::shared().counts().decodes - before;
    EXPECT_TRUE(r.cancelled);
    EXPECT_GT(decoded, 0);
    EXPECT_LT(decoded, kPhotos / 2) << "the pictures of the lower bands are not read";
    EXPECT_FALSE(FileUtils::exists(out("Wall.jpg")));
}

// A smart set's template photos have no picture: the wallpaper and the backup fill them first.
TEST_F(EditorExportTest, WallpaperAndBackupOfASmartSetFillItsTemplatesFirst)
{
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "backup" : "wallpaper");
        TearDown();
        SetUp();
        const std::string pictures = out("Pictures");
        ASSERT_TRUE(FileUtils::makeDirectories(pictures));
        for (const char *name : {"/a.jpg", "/b.jpg"}) {
            QImage picture(60, 40, QImage::Format_RGB32);
            picture.fill(Qt::red);
            ASSERT_TRUE(picture.save(QString::fromStdString(pictures + name)));
        }
        Value first = photo(1);
        Value second = photo(2);
        first.set("photosource", Value("smart"));
        second.set("photosource", Value("smart"));
        const std::string id = makeCurrentSet({first, second}, true);
        PhotoSet::currentPhotoSet()->setSmartPaths(ValueArray{Value(pictures)});
        PhotoSet::currentPhotoSet()->storePhotoSet();
        PhotoSet::storePendingChanges();
        start();
        EditorDocuments documents(controller_, nullptr);

        const ExportResult r = backup ? saved(documents, out("Set.photoset"))
                                      : exported(documents, out("Wall.jpg"), {{640, 480}, kPlain});
        ASSERT_TRUE(r.ok()) << r.error;
        const ValueArray stored = PhotoSet::currentPhotoSet()->photosCopy();
        ASSERT_EQ(stored.size(), 2u);
        for (const Value &record : stored) {
            const std::string source = record["photosource"].stringValue();
            EXPECT_EQ(source.rfind(StoreFiles::photoSetFolder(id) + "/", 0), 0u) << source;
            EXPECT_TRUE(FileUtils::exists(source + "-600.jpg"));
        }
        EXPECT_EQ(idsOnLayer(EditorViewController::kPhotoLayer).size(), 2u) << "the canvas shows the filled set";
        if (backup) {
            const std::optional<PhotoSetBackupDocument> saved = PhotoSetBackup::readDocument(out("Set.photoset"));
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->names().size(), 3u) << "info.data and both pictures";
        }
    }
}

// The editor's save (the panel's answer and the test interface's both) replaces only a file or an
// earlier backup: a pipe of the same name is refused with a message and stays.
TEST_F(EditorExportTest, SavingABackupOverAPipeIsRefused)
{
    makeCurrentSet({photo(1)});
    start();
    EditorDocuments documents(controller_, nullptr);
    const std::string pipe = out("Set.photoset");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const ExportResult refused = saved(documents, pipe);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error.find("is neither a file nor a photo set backup"), std::string::npos) << refused.error;
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    ASSERT_EQ(::unlink(pipe.c_str()), 0);
    ASSERT_TRUE(FileUtils::writeFileAtomically(pipe, std::string("a file of the user's")));
    const ExportResult written = saved(documents, pipe);
    EXPECT_TRUE(written.ok()) << written.error;
    EXPECT_TRUE(PhotoSetBackup::readDocument(pipe));
}

TEST_F(EditorExportTest, PhotoExportScalesAndFillsTheBackground)
{
    makeCurrentSet({photo(1)});
    start();
    EXPECT_FALSE(EditorExport::exportPhoto(*controller_, out("none.png"), {}).ok()); // nothing selected
    EXPECT_FALSE(FileUtils::exists(out("none.png")));
    ASSERT_TRUE(controller_->coreSurface()->coreElementRequestSelection(KyCoreElementPtr(photoWithId(1))));

    PhotoExportOptions actual;
    actual.background = Color(1, 0, 0, 1);
    PhotoExportOptions twice = actual;
    twice.sizeItem = 2;
    ASSERT_TRUE(EditorExport::exportPhoto(*controller_, out("1.png"), actual).ok());
    ASSERT_TRUE(EditorExport::exportPhoto(*controller_, out("2.png"), twice).ok());
    const QImage one(QString::fromStdString(out("1.png")));
    const QImage two(QString::fromStdString(out("2.png")));
    ASSERT_FALSE(one.isNull());
    EXPECT_NEAR(two.width(), 2 * one.width(), 4);
    EXPECT_NEAR(two.height(), 2 * one.height(), 4);
    // The colour fills the corners of the bounding box: nothing there is transparent.
    EXPECT_EQ(one.pixelColor(2, 2).alpha(), 255);
    EXPECT_GT(one.pixelColor(2, 2).red(), 200);

    PhotoExportOptions transparent;
    ASSERT_TRUE(EditorExport::exportPhoto(*controller_, out("t.png"), transparent).ok());
    // The stored record is untouched by the export's changes.
    EXPECT_EQ(photoWithId(1)->size(), photo(1)["size"].floatValue());
}

// The word between name and number is the texts table's; one that would lead into another folder
// is not used.
TEST(EditorExportNames, TheWordForScreenComesFromTheTexts)
{
    QTemporaryDir bundle;
    const QString tables = bundle.filePath("Texts.app/Contents/Resources/en.lproj");
    QDir().mkpath(tables);
    const QByteArray before = qgetenv("VISTREL_BUNDLE");
    qputenv("VISTREL_BUNDLE", bundle.filePath("Texts.app").toLocal8Bit());
    for (const auto &[entry, word] : {std::pair<std::string, std::string>{"\"screen\" = \"Schirm\";", "Schirm"},
                                      {"\"screen\" = \"../x\";", "screen"},
                                      {"", "screen"}}) {
        SCOPED_TRACE(entry);
        ASSERT_TRUE(FileUtils::writeFileAtomically((tables + "/savepanel.strings").toStdString(), entry));
        Localization::clearCache();
        EXPECT_EQ(EditorExport::wallpaperPaths("/w/Wall.jpg", 2),
                  (std::vector<std::string>{"/w/Wall " + word + " 1.jpg", "/w/Wall " + word + " 2.jpg"}));
    }
    qputenv("VISTREL_BUNDLE", before);
    Localization::clearCache();
}

} // namespace
