// The in-process import: the batch (order and progress), the replacement image,
// a descriptor's image in memory, full-resolution sizes and qualities, single files, target bases
// and which files can be imported.
#include "library/Importer.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/image/Image.h"
#include "platform/ui/FixedScreenSource.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreUtils.h"

#include "../tools/support/ToolTestSupport.h"
#include "TempHome.h"
#include "UnreadablePictures.h"

#include <QCoreApplication>
#include <QImageReader>

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <thread>

using namespace vistrel;
using namespace tooltest;

namespace {

class ImporterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FileUtils::makeDirectories(StoreFiles::photoSetFolder("7"))); }
    std::string file(const std::string &name) const { return home.str() + "/" + name; }
    std::string setFolder() const { return StoreFiles::photoSetFolder("7"); }
    TempHome home;
    Importer importer;
};

// Records what the progress sheet is told, and on which thread.
class RecordingSheet : public ImportProgressSink {
public:
    void importBegan(const std::string &text) override
    {
        std::lock_guard lock(mutex);
        events.push_back("began " + text);
    }
    void importProgressed(double value) override
    {
        std::lock_guard lock(mutex);
        progress.push_back(value);
        progressOnMain = progressOnMain || isMainThread();
    }
    void importEnded() override
    {
        std::lock_guard lock(mutex);
        events.push_back("ended");
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<double> progress;
    bool progressOnMain = false;
};

TEST_F(ImporterTest, BatchImportsInOrderWithProgress)
{
    ASSERT_TRUE(writeImage(quadrants(4000, 3000), file("a.jpg"), "jpeg"));
    ASSERT_TRUE(writeImage(quadrants(100, 50), file("b.png"), "png"));
    ASSERT_TRUE(writeImage(quadrants(300, 600), file("c.tif"), "tiff"));
    ASSERT_EQ(::symlink(file("c.tif").c_str(), file("link").c_str()), 0); // no extension: links are resolved
    std::vector<ImportFileDescriptor> batch;
    for (const char *name : {"a.jpg", "b.png", "link"}) {
        batch.push_back(ImportFileDescriptor::withFile(file(name), "7"));
        batch.back().info.set("caption", std::string("caption of ") + name);
        batch.back().info.set("details", Value::dictionary({{"zoom", 2.0}}));
    }

    // On a worker, as the editor runs it: the progress is told there, and nothing else.
    RecordingSheet sheet;
    std::vector<ImportFileDescriptor> results;
    std::thread worker([&] { results = importer.importFileDescriptors(batch, &sheet); });
    worker.join();
    EXPECT_FALSE(sheet.progressOnMain);
    EXPECT_TRUE(sheet.events.empty());
    std::vector<double> expected;
    for (int k = 1; k <= 9; ++k)
        expected.push_back(k / 9.0);
    ASSERT_EQ(sheet.progress.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_DOUBLE_EQ(sheet.progress[k], expected[k]);

    // Results in the order of the descriptors, each a copy with its own new target base.
    const QSize small[] = {{534, 400}, {800, 400}, {200, 400}};
    const QSize large[] = {{1067, 800}, {1600, 800}, {400, 800}};
    ASSERT_EQ(results.size(), 3u);
    std::set<std::string> bases;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string base = results[i].targetFileName();
        bases.insert(base);
        EXPECT_EQ(base.substr(0, setFolder().size() + 7), setFolder() + "/Image-");
        EXPECT_EQ(results[i].info["caption"], batch[i].info["caption"]);
        EXPECT_EQ(results[i].info["details"], batch[i].info["details"]);
        EXPECT_EQ(results[i].info["sourceFileName"], batch[i].info["sourceFileName"]);
        const QImage s = decodeComplete(base + "-200.jpg");
        const QImage l = decodeComplete(base + "-600.jpg");
        EXPECT_EQ(s.size(), small[i]);
        EXPECT_EQ(l.size(), large[i]);
        EXPECT_TRUE(showsQuadrants(s));
        EXPECT_TRUE(showsQuadrants(l));
        EXPECT_EQ(jpegQuality(base + "-600.jpg"), 85);
        EXPECT_FALSE(exists(base + "-xxx.jpg"));
    }
    EXPECT_EQ(bases.size(), 3u);
}

TEST_F(ImporterTest, OneImageGetsTheSingularTextAndNoWindowNeedsNone)
{
    EXPECT_EQ(Importer::progressText(1), "Please standby while the photo is being imported.");
    EXPECT_EQ(Importer::progressText(2), "Please standby while the photos are being imported.");

    ASSERT_TRUE(writeImage(quadrants(40, 30), file("a.png"), "png"));
    const std::vector<ImportFileDescriptor> results =
        importer.importFileDescriptors({ImportFileDescriptor::withFile(file("a.png"), "7")});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(decodeComplete(results[0].targetFileName() + "-200.jpg").size(), QSize(534, 400));
}

// An unreadable source becomes a 100 x 100 pale blue-grey square, and the import still succeeds;
// an image in memory wins over a file name.
TEST_F(ImporterTest, SynchronousBatchReplacesUnreadableSourcesAndPrefersImagesInMemory)
{
    ASSERT_TRUE(writeImage(quadrants(400, 300), file("file.png"), "png"));
    ImportFileDescriptor inMemory = ImportFileDescriptor::withFile(file("file.png"), "7");
    inMemory.sourceImage = Image::fromQImage(quadrants(50, 100));
    ASSERT_TRUE(writeFile(file("text.jpg"), "not a picture"));

    LogCapture log;
    const std::vector<ImportFileDescriptor> results = importer.importFileDescriptors(
        {ImportFileDescriptor::withFile(file("missing.jpg"), "7"), inMemory,
         ImportFileDescriptor::withFile(file("text.jpg"), "7")});
    ASSERT_EQ(results.size(), 3u);
    for (size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        const QImage s = decodeComplete(results[i].targetFileName() + "-200.jpg");
        const QImage l = decodeComplete(results[i].targetFileName() + "-600.jpg");
        EXPECT_EQ(s.size(), QSize(400, 400));
        EXPECT_EQ(l.size(), QSize(800, 800));
        EXPECT_TRUE(near(s.pixel(200, 200), qRgb(230, 230, 255), 3));
        EXPECT_TRUE(near(l.pixel(5, 5), qRgb(230, 230, 255), 3));
    }
    const QImage s = decodeComplete(results[1].targetFileName() + "-200.jpg");
    EXPECT_EQ(s.size(), QSize(200, 400));
    EXPECT_TRUE(showsQuadrants(s));
    EXPECT_TRUE(log.contains("image: cannot read"));
}

// Where someone waits on the picture, a batch refuses the sources that cannot be read: nothing is
// written for them and each result tells why; a readable source in the same batch is imported.
// Without the refusal the same sources still get the replacement square.
TEST_F(ImporterTest, RefusedUnreadableSourcesWriteNothingAndTellWhy)
{
    const std::vector<testimages::UnreadablePicture> pictures = testimages::writeUnreadablePictures(home.str());
    ASSERT_FALSE(pictures.empty());
    ASSERT_TRUE(writeImage(quadrants(40, 30), file("good.png"), "png"));
    std::vector<ImportFileDescriptor> refusing, replacing;
    for (const testimages::UnreadablePicture &p : pictures) {
        replacing.push_back(ImportFileDescriptor::withFile(file(p.name), "7"));
        refusing.push_back(ImportFileDescriptor::withFile(file(p.name), "7"));
    }
    refusing.push_back(ImportFileDescriptor::withFile(file("cut.jpg"), "7", true));
    refusing.push_back(ImportFileDescriptor::withImage(Image(), "7"));
    refusing.push_back(ImportFileDescriptor::withFile(file("good.png"), "7"));
    for (ImportFileDescriptor &d : refusing)
        d.info.set(ImportFileDescriptor::kRefuseUnreadable, true);

    LogCapture log;
    const std::vector<ImportFileDescriptor> refused = importer.importFileDescriptors(refusing);
    ASSERT_EQ(refused.size(), refusing.size());
    // The reader that read the file told the reason: the log says what the result says.
    EXPECT_TRUE(log.contains("cut.jpg\": the file is truncated"));
    EXPECT_TRUE(log.contains("huge.jpg\": 65000x65000 exceeds the decode limit"));
    for (size_t i = 0; i + 1 < refused.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(refused[i].imported());
        EXPECT_EQ(refused[i].targetFileName(), "");
        const std::string expected = i < pictures.size()       ? pictures[i].reason
                                     : i == pictures.size() ? std::string(Importer::kTruncated)
                                                            : std::string(Importer::kCannotRead);
        EXPECT_EQ(refused[i].unreadable(), expected);
    }
    EXPECT_TRUE(refused.back().imported());
    EXPECT_EQ(refused.back().unreadable(), "");
    EXPECT_TRUE(showsQuadrants(decodeComplete(refused.back().targetFileName() + "-600.jpg")));
    EXPECT_EQ(listFolder(setFolder()).size(), 2u) << "only the readable picture's copies";

    for (const ImportFileDescriptor &r : importer.importFileDescriptors(replacing)) {
        SCOPED_TRACE(r.info.get(ImportFileDescriptor::kSourceFileName).stringValue());
        EXPECT_TRUE(r.imported());
        EXPECT_EQ(r.unreadable(), "");
        const QImage l = decodeComplete(r.targetFileName() + "-600.jpg");
        EXPECT_EQ(l.size(), QSize(800, 800));
        EXPECT_TRUE(near(l.pixel(400, 400), qRgb(230, 230, 255), 3));
    }
}

// A full-resolution import: "-xxx.jpg" unscaled and "-600.jpg" fitted into 8192 x 600, both at
// quality 0.98, and no "-200.jpg".
// One screen of 1000 x 500 points while a test runs.
class OneScreen {
public:
    OneScreen()
    {
        KyMultiMonitor::setScreenSource(std::make_shared<FixedScreenSource>(std::vector<FixedScreenSource::Entry>{
            {KyScreen{1, KyRect(0, 0, 1000, 500), KyRect(0, 0, 1000, 500), "A"}, {}}}));
    }
    ~OneScreen() { KyMultiMonitor::setScreenSource(nullptr); }
};

TEST_F(ImporterTest, FullResolutionImport)
{
    const OneScreen screen;
    ASSERT_TRUE(writeImage(quadrants(3000, 2000), file("background.jpg"), "jpeg"));
    const std::vector<ImportFileDescriptor> results =
        importer.importFileDescriptors({ImportFileDescriptor::withFile(file("background.jpg"), "7", true),
                                        ImportFileDescriptor::withImage(Image::fromQImage(quadrants(64, 48)), "7", true)});
    ASSERT_EQ(results.size(), 2u);
    const std::string base = results[0].targetFileName();
    // Kept as large as it takes to fill the screen at two pixels a point: 2000 x 1000 within
    // 2000 x 1333.3, whose partly covered last row counts.
    EXPECT_EQ(decodeComplete(base + "-xxx.jpg").size(), QSize(2000, 1334));
    EXPECT_EQ(decodeComplete(base + "-600.jpg").size(), QSize(900, 600));
    EXPECT_TRUE(showsQuadrants(decodeComplete(base + "-xxx.jpg")));
    EXPECT_EQ(jpegQuality(base + "-xxx.jpg"), 98);
    EXPECT_EQ(jpegQuality(base + "-600.jpg"), 98);
    EXPECT_FALSE(exists(base + "-200.jpg"));
    // A small image is enlarged for "-600.jpg" but kept as it is in "-xxx.jpg".
    EXPECT_EQ(decodeComplete(results[1].targetFileName() + "-xxx.jpg").size(), QSize(64, 48));
    EXPECT_EQ(decodeComplete(results[1].targetFileName() + "-600.jpg").size(), QSize(800, 600));
}

TEST_F(ImporterTest, ABackgroundIsKeptAtTheSizeTheScreensNeed)
{
    const OneScreen screen;
    struct Case {
        QSize picture, kept;
    };
    const Case cases[] = {
        {{3000, 2000}, {2000, 1334}},   // the screen's width at two pixels a point decides
        {{16000, 16000}, {2000, 2000}}, // a square fills it across
        {{40000, 500}, {40000, 500}},   // a panorama lower than the screen: kept whole
        {{1800, 900}, {1800, 900}},     // smaller than the screen needs
    };
    for (const Case &c : cases)
        EXPECT_EQ(Importer::backgroundPixels(c.picture), c.kept) << c.picture.width() << " x " << c.picture.height();

    // A file that is larger is replaced by the copy, upright; a smaller one is left as it came.
    ASSERT_TRUE(writeImage(quadrants(3000, 2000), file("large-xxx.jpg"), "png"));
    bool written = false;
    EXPECT_TRUE(importer.boundBackgroundSourceFile(file("large-xxx.jpg"), &written));
    EXPECT_TRUE(written);
    const QImage kept = decodeComplete(file("large-xxx.jpg"));
    EXPECT_EQ(kept.size(), QSize(2000, 1334));
    EXPECT_TRUE(showsQuadrants(kept));
    EXPECT_EQ(jpegQuality(file("large-xxx.jpg")), 98);
    ASSERT_TRUE(writeImage(quadrants(1800, 900), file("small-xxx.jpg"), "png"));
    EXPECT_TRUE(importer.boundBackgroundSourceFile(file("small-xxx.jpg"), &written));
    EXPECT_EQ(QImageReader(QString::fromStdString(file("small-xxx.jpg"))).format(), "png");
    EXPECT_FALSE(importer.boundBackgroundSourceFile(file("missing-xxx.jpg"), &written));
    EXPECT_TRUE(written);
}

TEST_F(ImporterTest, SingleFileOperations)
{
    ASSERT_TRUE(writeImage(quadrants(4000, 3000), file("a.jpg"), "jpeg"));
    const std::string base = importer.importFileTargetPhotoSetId(file("a.jpg"), "7");
    EXPECT_EQ(decodeComplete(base + "-200.jpg").size(), QSize(534, 400));
    EXPECT_EQ(decodeComplete(base + "-600.jpg").size(), QSize(1067, 800));

    const std::string other = setFolder() + "/Image-1.000000";
    importer.generate200VersionSourceFile(other, file("a.jpg"));
    EXPECT_EQ(decodeComplete(other + "-200.jpg").size(), QSize(534, 400));
    EXPECT_FALSE(exists(other + "-600.jpg"));
    importer.generate600VersionSourceFile(other, file("a.jpg"));
    EXPECT_EQ(decodeComplete(other + "-600.jpg").size(), QSize(1067, 800));

    // An unreadable source is the empty image, which the export does not write; the target base
    // still comes back.
    LogCapture log;
    const std::string missing = importer.importFileTargetPhotoSetId(file("missing.jpg"), "7");
    EXPECT_FALSE(missing.empty());
    EXPECT_FALSE(exists(missing + "-200.jpg"));
    EXPECT_FALSE(exists(missing + "-600.jpg"));
    EXPECT_TRUE(log.contains("problems writing JPEG file"));
}

// "Image-%f" with six decimals; distinct for imports within one microsecond and never the base of
// copies already there; ids that are not store ids form no path.
TEST_F(ImporterTest, TargetBases)
{
    std::set<std::string> bases;
    for (int i = 0; i < 200; ++i) {
        const std::string base = Importer::newTargetBase("7");
        ASSERT_EQ(base.substr(0, setFolder().size() + 1), setFolder() + "/");
        EXPECT_TRUE(std::regex_match(base.substr(setFolder().size() + 1), std::regex(R"(Image-\d{10,}\.\d{6})"))) << base;
        bases.insert(base);
    }
    EXPECT_EQ(bases.size(), 200u);

    LogCapture log;
    for (const char *id : {"../7", "7/..", "", "07", "x"})
        EXPECT_EQ(Importer::newTargetBase(id), "") << id;
    EXPECT_TRUE(log.contains("Importer: not a photo set id"));
    const std::vector<ImportFileDescriptor> refused =
        importer.importFileDescriptors({ImportFileDescriptor::withImage(Image::fromQImage(quadrants(8, 8)), "../..")});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].targetFileName(), "");
    EXPECT_FALSE(importer.importFileInSeparateProcessTargetPhotoSetId(file("a.jpg"), "../.."));
}

TEST_F(ImporterTest, ImportableFiles)
{
    const QImage picture = quadrants(16, 16);
    ASSERT_TRUE(writeImage(picture, file("photo.jpg"), "jpeg"));
    ASSERT_TRUE(writeImage(picture, file("photo.JPEG"), "jpeg"));
    ASSERT_TRUE(writeImage(picture, file("photo.png"), "png"));
    ASSERT_TRUE(writeImage(picture, file("photo.tiff"), "tiff"));
    ASSERT_TRUE(writeImage(picture, file("no extension"), "png"));
    ASSERT_TRUE(writeFile(file("document.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"));
    ASSERT_TRUE(writeFile(file("notes.txt"), "some text\n"));
    ASSERT_TRUE(writeFile(file("data.bin"), std::string("\x01\x02\x03\x04\x05\x00\x07", 7)));
    ASSERT_TRUE(FileUtils::makeDirectories(file("folder.jpg")));
    // The content tells the type, whatever the name; a HEIC photo is not read; a camera's raw file,
    // a TIFF inside, is not read either.
    ASSERT_TRUE(writeImage(picture, file("jpeg.heic"), "jpeg"));
    ASSERT_TRUE(writeImage(picture, file("png.txt"), "png"));
    ASSERT_TRUE(writeFile(file("heic.jpg"), std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)));
    ASSERT_TRUE(writeImage(picture, file("raw.nef"), "tiff"));

    const std::pair<const char *, bool> cases[] = {
        {"photo.jpg", true},     {"photo.JPEG", true},     {"photo.png", true},    {"photo.tiff", true},
        {"no extension", true},  {"document.pdf", false},  {"notes.txt", false},   {"data.bin", false},
        {"missing.jpg", false},  {"folder.jpg", false},    {"jpeg.heic", true},    {"png.txt", true},
        {"heic.jpg", false},     {"raw.nef", false},
    };
    for (const auto &[name, importable] : cases)
        EXPECT_EQ(Importer::importableFile(file(name)), importable) << name;
    std::string reason;
    EXPECT_FALSE(Importer::importableFile(file("heic.jpg"), &reason));
    EXPECT_EQ(reason, Importer::kNotSupported);
}

} // namespace
