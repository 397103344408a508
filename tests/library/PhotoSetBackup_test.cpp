// Photo-set backup documents: built from the current set, written whole, read back and restored as
// a new set; documents from elsewhere write nothing outside the new set's folder.
#include "HostilePropertyLists.h"
#include "library/ImportDecoder.h"
#include "library/PhotoRecord.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imagecore/DecodeLimits.h"

#include "support/StoreTest.h"
#include "EncodedImages.h"
#include "RowPng.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace vistrel;

namespace {

ByteArray jpeg(int width, int height, QColor colour) { return testimages::plainImageBytes(colour, width, height); }

ByteArray bytesOf(const std::string &s) { return ByteArray(s.begin(), s.end()); }

// A restored photo without a usable picture shows the pale replacement square in both copies.
void expectReplacementCopies(const std::string &base)
{
    for (const char *suffix : {"-200.jpg", "-600.jpg"}) {
        const QImage copy(QString::fromStdString(base + suffix));
        ASSERT_FALSE(copy.isNull()) << base << suffix;
        const QColor centre = copy.pixelColor(copy.width() / 2, copy.height() / 2);
        EXPECT_NEAR(centre.red(), 230, 4) << base << suffix;
        EXPECT_NEAR(centre.blue(), 255, 4) << base << suffix;
    }
}

// The "info.data" of a backup of an empty set named `name`.
std::string backupInfo(const std::string &name)
{
    return PropertyList::toXml(Value::dictionary({{"name", Value(name)}, {"photos", Value::array()}}));
}

class PhotoSetBackupTest : public StoreTest {
protected:
    // A current set "Trip" of three photos (one of them tilted and captioned) with a background.
    std::string makeTrip()
    {
        auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Trip", screenA());
        const std::string folder = setFolder(set->photoSetId());
        for (int i = 0; i < 3; ++i) {
            const std::string base = folder + "/Image-" + std::to_string(i);
            FileUtils::writeFileAtomically(base + "-600.jpg", jpeg(40 + i, 30, Qt::red));
            FileUtils::writeFileAtomically(base + "-200.jpg", jpeg(20, 15, Qt::red));
            Value r = record(100 + i, base, true);
            r.set("rotation", Value(12.5f * i));
            r.set("caption", Value("photo " + std::to_string(i)));
            set->photos().push_back(r);
        }
        FileUtils::writeFileAtomically(folder + "/Image-bg-xxx.jpg", jpeg(1600, 400, Qt::blue));
        set->setBackgroundPhoto(folder + "/Image-bg");
        set->setSmartBookIds(ValueArray{Value(7)});
        set->setSmartPaths(ValueArray{Value("/home/someone/Pictures")});
        PhotoSet::storePendingChanges();
        PhotoSet::setCurrentPhotoSetId(set->photoSetId());
        return set->photoSetId();
    }
    std::shared_ptr<PhotoSet> current() { return PhotoSet::currentPhotoSet(); }
};

TEST_F(PhotoSetBackupTest, BackupCarriesRecordsAndImagesAndRestoresAsANewSet)
{
    const std::string tripId = makeTrip();
    const PhotoSetBackupDocument document = PhotoSetBackup::currentPhotoSetFileWrapper();

    EXPECT_EQ(document.names(), (std::vector<std::string>{"Image-0-600.jpg", "Image-1-600.jpg", "Image-2-600.jpg",
                                                          "Image-bg-xxx.jpg", "info.data"}));
    // Only the records are in memory: the pictures stay in the store until the document is written.
    EXPECT_EQ(document.files.size(), 1u);
    const Value info = *PropertyList::parse(document.files.at("info.data"));
    EXPECT_EQ(info["name"], Value("Trip"));
    EXPECT_EQ(info["background"], Value("Image-bg"));
    EXPECT_EQ(info["photos"].at(1)["photosource"], Value("Image-1"));
    EXPECT_EQ(info["smartSettings"]["smartBookIds"], Value::array({Value(7)}));
    EXPECT_FALSE(info["smartSettings"].contains("smartPaths"));

    // Written and read back through the disk, then restored twice: two independent sets.
    const std::string path = home_.str() + "/Trip.photoset";
    ASSERT_TRUE(PhotoSetBackup::writeDocument(document, path));
    const auto reread = PhotoSetBackup::readDocument(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->names(), document.names());
    EXPECT_EQ(reread->pictureBytes(), document.pictureBytes());
    EXPECT_EQ(reread->files.at("info.data"), document.files.at("info.data"));

    std::vector<std::string> restoredIds;
    std::set<long long> photoIds{100, 101, 102};
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(PhotoSetBackup::addPhotoSetFromFileWrapper(*reread));
        auto set = current();
        ASSERT_TRUE(set);
        restoredIds.push_back(set->photoSetId());
        // Its name is taken (by the set it was saved from, then by the first restore).
        EXPECT_EQ(set->name(), round == 0 ? "Trip 2" : "Trip 3");
        EXPECT_EQ(indexOnDisk()["setorder"].asArray().back(), Value(set->photoSetId()));
        const std::string folder = setFolder(set->photoSetId());
        const ValueArray photos = set->photosCopy();
        ASSERT_EQ(photos.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const std::string base = folder + "/Image-" + std::to_string(i);
            EXPECT_EQ(photos[i]["photosource"], Value(base));
            EXPECT_TRUE(photoIds.insert(photos[i]["id"].intValue()).second); // new, never repeated
            EXPECT_EQ(photos[i]["rotation"], Value(12.5f * i));
            EXPECT_EQ(photos[i]["caption"], Value("photo " + std::to_string(i)));
            EXPECT_EQ(photos[i]["imported"], Value(true));
            EXPECT_EQ(QImage(QString::fromStdString(base + "-600.jpg")).width(), 40 + i);
            EXPECT_EQ(QImage(QString::fromStdString(base + "-200.jpg")).height(), 400);
        }
        EXPECT_EQ(set->backgroundPhoto(), folder + "/Image-bg");
        // A restored background's copy fits 8192 x 800 (1600 x 400 becomes 3200 x 800).
        EXPECT_EQ(QImage(QString::fromStdString(folder + "/Image-bg-600.jpg")).size(), QSize(3200, 800));
        EXPECT_EQ(set->smartBookIds(), (ValueArray{Value(7)}));
        EXPECT_FALSE(set->smartPaths());
    }
    EXPECT_NE(restoredIds[0], restoredIds[1]);
    EXPECT_NE(restoredIds[0], tripId);
}

TEST_F(PhotoSetBackupTest, CraftedDocumentsWriteNothingOutsideTheNewSet)
{
    makeTrip();
    const size_t setsBefore = PhotoSet::photoSetIds().size();

    // Declined before anything is added: no info.data, unreadable info.data, wrong types at the top.
    const std::vector<std::pair<std::string, PhotoSetBackupDocument>> declined = {
        {"no info", {{{"Image-0-600.jpg", jpeg(4, 4, Qt::red)}}}},
        {"garbage", {{{"info.data", bytesOf("\x01\x02not a list")}}}},
        {"name is a number",
         {{{"info.data", bytesOf(PropertyList::toXml(Value::dictionary({{"name", Value(5)}, {"photos", Value::array()}})))}}}},
        {"photos is a string",
         {{{"info.data", bytesOf(PropertyList::toXml(Value::dictionary({{"name", Value("x")}, {"photos", Value("y")}})))}}}},
    };
    for (const auto &[what, document] : declined) {
        SCOPED_TRACE(what);
        LogCapture log;
        EXPECT_FALSE(PhotoSetBackup::addPhotoSetFromFileWrapper(document));
        EXPECT_TRUE(log.contains("Backup:"));
        EXPECT_EQ(PhotoSet::photoSetIds().size(), setsBefore);
    }
    // Lists no reader may take: refused, with the reason in the log.
    for (const HostilePropertyList &list : hostilePropertyLists(PlistTop::Dictionary)) {
        if (list.readable)
            continue;
        SCOPED_TRACE(list.name);
        LogCapture log;
        EXPECT_FALSE(PhotoSetBackup::addPhotoSetFromFileWrapper({{{"info.data", bytesOf(list.bytes)}}}));
        EXPECT_TRUE(log.contains("Cannot read property list info.data: "));
        EXPECT_TRUE(log.contains("Backup: \"info.data\" is unreadable"));
        EXPECT_EQ(PhotoSet::photoSetIds().size(), setsBefore);
    }

    // Names that climb out, records of the wrong type, a picture that does not decode, a huge one.
    Value escapeRecord = record(1, "../../../../escaped");
    Value wrongSource = record(2);
    wrongSource.set("photosource", Value(42));
    Value hugeRecord = record(3, "/elsewhere/Image-huge");
    hugeRecord.set("size", Value(1e30));
    const Value info = Value::dictionary({{"name", Value("Crafted")},
                                          {"background", Value("../outside")},
                                          {"smartSettings", Value::dictionary({{"isSmart", Value("yes")},
                                                                               {"smartPaths", Value::array({Value("/")})}})},
                                          {"photos", Value::array({escapeRecord, wrongSource, Value("not a record"),
                                                                   record(4, "Image-bad"), hugeRecord})}});
    // A JPEG header declaring 65000 x 65000 pixels, with no data behind it.
    ByteArray huge = jpeg(8, 8, Qt::green);
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFD;
            huge[i + 6] = huge[i + 8] = 0xE8;
            break;
        }
    PhotoSetBackupDocument document{{{"info.data", bytesOf(PropertyList::toXml(info))},
                                     {"escaped-600.jpg", jpeg(10, 10, Qt::green)},
                                     {"outside-xxx.jpg", jpeg(10, 10, Qt::green)},
                                     {"Image-bad-600.jpg", bytesOf("this is no picture")},
                                     {"Image-huge-600.jpg", huge}}};
    LogCapture log;
    ASSERT_TRUE(PhotoSetBackup::addPhotoSetFromFileWrapper(document));
    auto set = current();
    EXPECT_EQ(set->name(), "Crafted");
    EXPECT_FALSE(set->smart());
    EXPECT_FALSE(set->smartPaths());
    const std::string folder = setFolder(set->photoSetId());
    const ValueArray photos = set->photosCopy();
    // The two records without a usable source are left out; the two whose pictures do not decode
    // keep their places with the replacement square for a picture.
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_EQ(photos[0]["photosource"], Value(folder + "/escaped"));
    EXPECT_EQ(photos[1]["photosource"], Value(folder + "/Image-bad"));
    EXPECT_EQ(photos[2]["photosource"], Value(folder + "/Image-huge"));
    for (const Value &photo : photos)
        EXPECT_EQ(photo["imported"], Value(true));
    EXPECT_TRUE(exists(folder + "/escaped-600.jpg"));
    for (const char *base : {"/Image-bad", "/Image-huge"})
        expectReplacementCopies(folder + base);
    EXPECT_TRUE(log.contains(
        "Backup: 2 photos: the picture is not a readable image; the photo is kept with the replacement square (the "
        "first: \"Image-bad-600.jpg\")"));
    EXPECT_TRUE(log.contains("Backup: 2 photos: the record has no usable source and is left out"));
    EXPECT_EQ(set->backgroundPhoto(), folder + "/outside");
    for (const char *outside : {"/escaped-600.jpg", "/../escaped-600.jpg", "/../../escaped-600.jpg",
                                "/../outside-xxx.jpg"})
        EXPECT_FALSE(exists(home_.str() + outside));
}

TEST_F(PhotoSetBackupTest, RecordsSharingAPictureReadItOnceAndEachOwnTheirFiles)
{
    // 50 records: 20 over each of two pictures, 4 over one missing picture and 2 over missing
    // ones of their own, 3 over a file that is no picture, 1 without a usable source.
    ValueArray records;
    std::vector<std::string> bases;
    for (int i = 0; i < 40; ++i)
        bases.push_back(i % 2 ? "Image-b" : "Image-a");
    for (const char *base : {"Image-gone", "Image-gone", "Image-gone", "Image-gone", "Image-lost-1", "Image-lost-2",
                             "Image-bad", "Image-bad", "Image-bad"})
        bases.push_back(base);
    for (size_t i = 0; i < bases.size(); ++i) {
        Value r = record(int(i) + 1, "/elsewhere/" + bases[i], true);
        r.set("caption", Value("photo " + std::to_string(i)));
        records.push_back(r);
    }
    Value sourceless = record(99);
    sourceless.set("photosource", Value(42));
    records.push_back(sourceless);
    const Value info = Value::dictionary({{"name", Value("Shared")}, {"photos", Value(records)}});
    const PhotoSetBackupDocument document{{{"info.data", bytesOf(PropertyList::toXml(info))},
                                           {"Image-a-600.jpg", jpeg(60, 40, Qt::red)},
                                           {"Image-b-600.jpg", jpeg(30, 40, Qt::blue)},
                                           {"Image-bad-600.jpg", bytesOf("this is no picture")}}};

    LogCapture log;
    const std::uint64_t openedBefore = ImportDecoder::filesOpened();
    ASSERT_TRUE(PhotoSetBackup::addPhotoSetFromFileWrapper(document));
    EXPECT_EQ(ImportDecoder::filesOpened() - openedBefore, 3u) << "each file of the document read once";
    const std::vector<std::string> restoreLog = log.lines();

    const std::string folder = setFolder(current()->photoSetId());
    const ValueArray photos = current()->photosCopy();
    // Every record with a source is restored: the 40 over a picture that reads with it, the 9
    // others with the replacement square; the one without a source is left out.
    ASSERT_EQ(photos.size(), 49u);
    std::set<std::string> targetBases;
    std::map<std::string, std::vector<std::string>> byPicture;
    for (size_t i = 0; i < photos.size(); ++i) {
        EXPECT_EQ(photos[i]["caption"], Value("photo " + std::to_string(i))) << "in order";
        EXPECT_EQ(photos[i]["imported"], Value(true));
        const std::string base = photos[i]["photosource"].string();
        EXPECT_EQ(base.rfind(folder + "/", 0), 0u) << base;
        EXPECT_TRUE(targetBases.insert(base).second) << "each photo has its own files: " << base;
        byPicture[bases[i]].push_back(base);
    }
    EXPECT_EQ(byPicture["Image-a"].front(), folder + "/Image-a") << "the first keeps the document's name";
    for (const auto &[picture, width] : {std::pair{"Image-a", 60}, std::pair{"Image-b", 30}}) {
        for (const std::string &base : byPicture[picture]) {
            SCOPED_TRACE(base);
            EXPECT_EQ(QImage(QString::fromStdString(base + "-600.jpg")).size(), QSize(width, 40));
            EXPECT_EQ(QImage(QString::fromStdString(base + "-200.jpg")).height(), 400);
        }
    }
    for (const char *picture : {"Image-gone", "Image-lost-1", "Image-lost-2", "Image-bad"})
        for (const std::string &base : byPicture[picture])
            expectReplacementCopies(base);

    // Saved again, the shared picture is carried once and named so by every record that shows it.
    const PhotoSetBackupDocument again = PhotoSetBackup::currentPhotoSetFileWrapper();
    std::vector<std::string> names = again.names();
    std::erase_if(names, [](const std::string &name) { return name.rfind("Image-a-", 0) && name.rfind("Image-b-", 0); });
    EXPECT_EQ(names, (std::vector<std::string>{"Image-a-600.jpg", "Image-b-600.jpg"}));
    const Value savedInfo = *PropertyList::parse(again.files.at("info.data"));
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(savedInfo["photos"].at(i)["photosource"], Value(bases[i])) << i;

    // Removing one photo's files (as removing the photo does) leaves the others' pictures.
    StoreFiles::removeImageFiles(byPicture["Image-a"][0], {"-200.jpg", "-600.jpg"});
    StoreFiles::removeImageFiles(byPicture["Image-a"][1], {"-200.jpg", "-600.jpg"});
    EXPECT_EQ(QImage(QString::fromStdString(byPicture["Image-a"][2] + "-600.jpg")).size(), QSize(60, 40));

    // One line per kind of problem, with its count and an example.
    std::vector<std::string> problemLines;
    for (const std::string &line : restoreLog)
        if (line.find("Image-gone") != std::string::npos || line.find("Image-lost") != std::string::npos ||
            line.find("Image-bad") != std::string::npos || line.find("usable source") != std::string::npos)
            problemLines.push_back(line);
    ASSERT_EQ(problemLines.size(), 4u) << ::testing::PrintToString(problemLines);
    EXPECT_NE(problemLines[0].find("image: cannot read"), std::string::npos) << "the decoder's own line, once";
    EXPECT_NE(problemLines[1].find("Backup: 6 photos: the picture is missing from the document (the first: "
                                   "\"Image-gone-600.jpg\")"),
              std::string::npos)
        << problemLines[1];
    EXPECT_NE(problemLines[2].find("Backup: 3 photos: the picture is not a readable image; the photo is kept with the "
                                   "replacement square"),
              std::string::npos)
        << problemLines[2];
    EXPECT_NE(problemLines[3].find("Backup: 1 photo: the record has no usable source"), std::string::npos)
        << problemLines[3];
}

TEST_F(PhotoSetBackupTest, RecordsWithoutImportedAreRestoredAsPhotosWithTheirCopiesAndOneLinePerKind)
{
    // 50 records without "imported", each with a text for its alpha: over one picture the
    // document holds, or each over a picture it lacks.
    const struct {
        const char *name;
        bool withPicture;
        std::size_t restored;
        std::vector<std::string> lines; // the problem lines, in order
    } rows[] = {
        {"over a picture", true, 50,
         {"Backup: 50 photos: Photo record from info.data: alpha: of another type (the first: photo 1: "}},
        {"pictures missing", false, 50,
         {"Backup: 50 photos: Photo record from info.data: alpha: of another type (the first: photo 1: ",
          "Backup: 50 photos: the picture is missing from the document (the first: \"Image-0-600.jpg\")"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ValueArray records;
        for (int i = 0; i < 50; ++i) {
            Value r = record(i + 1, "/elsewhere/Image-" + std::to_string(row.withPicture ? 0 : i));
            r.remove("imported");
            r.set("alpha", Value("opaque"));
            records.push_back(r);
        }
        PhotoSetBackupDocument document{
            {{"info.data", bytesOf(PropertyList::toXml(Value::dictionary({{"name", Value("Unmarked")},
                                                                           {"photos", Value(records)}})))}}};
        if (row.withPicture)
            document.files["Image-0-600.jpg"] = jpeg(30, 20, Qt::red);

        LogCapture log;
        ASSERT_TRUE(PhotoSetBackup::addPhotoSetFromFileWrapper(document));
        const ValueArray photos = current()->photosCopy();
        ASSERT_EQ(photos.size(), row.restored);
        for (const Value &photo : photos) {
            EXPECT_EQ(photo["imported"], Value(true)) << "the copies belong to the set";
            if (row.withPicture)
                EXPECT_EQ(QImage(QString::fromStdString(photo["photosource"].string() + "-600.jpg")).size(),
                          QSize(30, 20));
            else
                expectReplacementCopies(photo["photosource"].string());
        }
        std::vector<std::string> problems;
        for (const std::string &line : log.lines())
            if (line.find("Photo record") != std::string::npos || line.find("Backup:") != std::string::npos)
                problems.push_back(line);
        ASSERT_EQ(problems.size(), row.lines.size()) << ::testing::PrintToString(problems);
        for (std::size_t i = 0; i < problems.size(); ++i)
            EXPECT_NE(problems[i].find(row.lines[i]), std::string::npos) << problems[i];
    }
}

TEST_F(PhotoSetBackupTest, TemplatePhotosAreSavedAndRestoredAsTemplates)
{
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Smart", screenA());
    set->setSmart(true);
    const std::string folder = setFolder(set->photoSetId());
    FileUtils::writeFileAtomically(folder + "/Image-0-600.jpg", jpeg(40, 30, Qt::red));
    set->photos().push_back(record(100, folder + "/Image-0", true));
    set->photos().push_back(record(101, "smart", true));
    PhotoSet::storePendingChanges();
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    // A file of a template's name in the working folder is never taken for its picture.
    const std::string cwd = home_.str() + "/cwd";
    ASSERT_TRUE(FileUtils::makeDirectories(cwd));
    ASSERT_TRUE(FileUtils::writeFileAtomically(cwd + "/smart-600.jpg", jpeg(8, 8, Qt::green)));
    const std::filesystem::path workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    const PhotoSetBackupDocument document = PhotoSetBackup::currentPhotoSetFileWrapper();
    std::filesystem::current_path(workingFolder);

    const std::vector<std::string> names = document.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "smart-600.jpg"), 0);
    const Value info = *PropertyList::parse(document.files.at("info.data"));
    EXPECT_EQ(info["photos"].at(1)["photosource"], Value("smart"));

    ASSERT_TRUE(PhotoSetBackup::addPhotoSetFromFileWrapper(document));
    const ValueArray restored = current()->photosCopy();
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[1]["photosource"], Value("smart")) << "still a template";
    EXPECT_EQ(restored[0]["photosource"], Value(setFolder(current()->photoSetId()) + "/Image-0"));
    EXPECT_TRUE(current()->smart());
}

TEST_F(PhotoSetBackupTest, ASetTooLargeForAListFromOutsideIsSavedAndOpensWhole)
{
    // Template photos carry no pictures, so nothing but the records bounds the set's size.
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Many", screenA());
    set->setSmart(true);
    constexpr int kPhotos = 12000;
    for (int i = 0; i < kPhotos; ++i)
        set->photos().push_back(PhotoRecord::withDefaults(record(1000 + i, "smart", true)));
    PhotoSet::storePendingChanges();
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());

    const PhotoSetBackupDocument document = PhotoSetBackup::currentPhotoSetFileWrapper();
    ASSERT_TRUE(document.files.count("info.data"));
    const ByteArray &info = document.files.at("info.data");
    EXPECT_FALSE(PropertyList::parse(info, "info.data", PropertyList::outsideLimits()))
        << "the set builds more than a list from outside may";

    const std::string path = home_.str() + "/Many.photoset";
    std::string error;
    ASSERT_TRUE(PhotoSetBackup::writeDocument(document, path, &error)) << error;
    const auto reread = PhotoSetBackup::readDocument(path, &error);
    ASSERT_TRUE(reread) << error;
    ASSERT_TRUE(PhotoSetBackup::addPhotoSetFromFileWrapper(*reread, &error)) << error;
    EXPECT_EQ(current()->photosCopy().size(), std::size_t(kPhotos));

    // A document without "info.data" (no set, or one past every bound) is not written as a backup.
    EXPECT_FALSE(PhotoSetBackup::writeDocument({}, home_.str() + "/Empty.photoset", &error));
    EXPECT_FALSE(std::filesystem::exists(home_.str() + "/Empty.photoset"));
}

// A restore cancelled halfway (the program ends) leaves the store at once, as it was before; the
// files it wrote are set aside in one step and go at the next start.
TEST_F(PhotoSetBackupTest, ACancelledRestoreLeavesTheStoreAtOnceAndItsFilesGoAtTheNextStart)
{
    makeTrip();
    const PhotoSetBackupDocument document = PhotoSetBackup::currentPhotoSetFileWrapper();
    const std::vector<std::string> before = PhotoSet::photoSetIds();
    std::string error;
    EXPECT_FALSE(PhotoSetBackup::addPhotoSetFromFileWrapper(
        document, screenA(), [](std::size_t done, std::size_t) { return done < 2; }, &error));
    EXPECT_FALSE(error.empty());
    PhotoSet::storePendingChanges();
    EXPECT_EQ(PhotoSet::photoSetIds(), before);
    std::vector<std::string> aside;
    for (const std::string &entry : StoreFiles::sortedEntryNames(Paths::supportFolder())) {
        if (entry.starts_with("PhotoSet-"))
            EXPECT_NE(std::find(before.begin(), before.end(), entry.substr(9)), before.end()) << entry;
        if (entry.starts_with(".PhotoSet-"))
            aside.push_back(entry);
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_FALSE(StoreFiles::sortedEntryNames(Paths::supportFolder() + "/" + aside.front()).empty());

    PhotoSet::removeLeftovers();
    EXPECT_FALSE(FileUtils::exists(Paths::supportFolder() + "/" + aside.front()));
    EXPECT_EQ(PhotoSet::photoSetIds(), before);
}

TEST_F(PhotoSetBackupTest, ReadingFindsOnlyTheFilesInfoNamesAndLeavesThemInTheFolder)
{
    const std::string path = home_.str() + "/Big.photoset";
    const Value info = Value::dictionary(
        {{"name", Value("Big")},
         {"background", Value("Image-bg")},
         {"photos", Value::array({record(1, "Image-a"), record(2, "../Image-b"), record(3, "Image-a")})}});
    ASSERT_TRUE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf(PropertyList::toXml(info))},
                                                {"Image-a-600.jpg", bytesOf("a")},
                                                {"Image-b-600.jpg", bytesOf("b")},
                                                {"Image-bg-xxx.jpg", bytesOf("bg")},
                                                {"unnamed.bin", bytesOf("never read")}}},
                                              path));
    std::optional<PhotoSetBackupDocument> document = PhotoSetBackup::readDocument(path);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->names(),
              (std::vector<std::string>{"Image-a-600.jpg", "Image-b-600.jpg", "Image-bg-xxx.jpg", "info.data"}));
    EXPECT_EQ(document->pictureBytes(), 4u);

    // A reading cancelled after its first picture ends there, with nothing.
    int asked = 0;
    std::string cancelled;
    EXPECT_FALSE(PhotoSetBackup::readDocument(path, &cancelled, [&] { return ++asked > 1; }));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(cancelled.empty());

    // Pictures that together pass any size a document could be held in memory at (sparse: their
    // size costs no disk), each within the bound of one: found, and not read.
    const std::size_t each = PhotoSetBackup::kMaxEntryBytes;
    for (const char *name : {"/Image-a-600.jpg", "/Image-b-600.jpg", "/Image-bg-xxx.jpg"})
        std::filesystem::resize_file(path + name, each);
    std::filesystem::resize_file(path + "/unnamed.bin", each + 1);
    document = PhotoSetBackup::readDocument(path);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pictureBytes(), 3 * std::uint64_t(each));
    EXPECT_EQ(document->files.size(), 1u) << "only info.data is in memory";
    // One past the bound of a file is left out.
    std::filesystem::resize_file(path + "/Image-a-600.jpg", each + 1);
    EXPECT_EQ(PhotoSetBackup::readDocument(path)->names(),
              (std::vector<std::string>{"Image-b-600.jpg", "Image-bg-xxx.jpg", "info.data"}));
}

// The pictures of a document read from disk are copied from its folder as they were found. The
// folder may be renamed meanwhile; a picture that is another file by the time it is copied (grown,
// even to gigabytes, shrunk, replaced by a link, a folder or another file) is left out with a log
// line, the photo keeping its place with the replacement square, whether it changed after the
// reading (before its photo's turn) or while its copy was under way (once it was open). A file
// replaced once open is still copied whole from what was opened.
TEST_F(PhotoSetBackupTest, PicturesAreCopiedFromTheDocumentFolderAsFound)
{
    const ByteArray red = jpeg(60, 40, Qt::red);
    const ByteArray blue = jpeg(60, 40, Qt::blue);
    ASSERT_EQ(red.size(), blue.size());
    const std::string outside = home_.str() + "/outside.jpg";
    ASSERT_TRUE(FileUtils::writeFileAtomically(outside, blue));
    enum class When { BeforeItsTurn, WhileCopied };
    using Change = std::function<void(const std::string &file)>;
    const Change grown = [](const std::string &file) { std::filesystem::resize_file(file, std::uintmax_t(8) << 30); };
    const Change shrunk = [&](const std::string &file) { std::filesystem::resize_file(file, red.size() / 2); };
    const Change link = [&](const std::string &file) {
        ASSERT_EQ(::unlink(file.c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), file.c_str()), 0);
    };
    const Change folder = [](const std::string &file) {
        ASSERT_EQ(::unlink(file.c_str()), 0);
        ASSERT_TRUE(FileUtils::makeDirectories(file));
    };
    // The file replaced is kept under another name: a file deleted may hand its inode number to
    // the next file made, which is then the same file by every identity the system gives.
    const Change other = [&](const std::string &file) {
        ASSERT_EQ(::rename(file.c_str(), (home_.str() + "/replaced.jpg").c_str()), 0);
        ASSERT_TRUE(FileUtils::writeFileAtomically(file, blue));
    };
    const struct {
        const char *name;
        When when;
        Change change;
        bool copied; // the picture as found, else the replacement square
    } rows[] = {
        {"grown to 8 GB", When::BeforeItsTurn, grown, false},
        {"shrunk", When::BeforeItsTurn, shrunk, false},
        {"a link", When::BeforeItsTurn, link, false},
        {"a folder", When::BeforeItsTurn, folder, false},
        {"another file of its size", When::BeforeItsTurn, other, false},
        {"grown to 8 GB while copied", When::WhileCopied, grown, false},
        {"shrunk while copied", When::WhileCopied, shrunk, false},
        {"a link once open", When::WhileCopied, link, true},
        {"a folder once open", When::WhileCopied, folder, true},
    };
    const Value info = Value::dictionary(
        {{"name", Value("Trip")}, {"photos", Value::array({record(1, "Image-a"), record(2, "Image-b")})}});
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = home_.str() + "/Trip.photoset", moved = home_.str() + "/Moved.photoset";
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(moved);
        ASSERT_TRUE(PhotoSetBackup::writeDocument(
            {{{"info.data", bytesOf(PropertyList::toXml(info))}, {"Image-a-600.jpg", red}, {"Image-b-600.jpg", red}}},
            path));
        std::optional<PhotoSetBackupDocument> document = PhotoSetBackup::readDocument(path);
        ASSERT_TRUE(document);
        ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
        const std::string changed = moved + "/Image-b-600.jpg";
        // Image-b is the second photo's picture: changed at its turn, or once its copy has it open.
        const auto progress = [&](std::size_t done, std::size_t) {
            if (row.when == When::BeforeItsTurn && done == 1)
                row.change(changed);
            return true;
        };
        PhotoSetBackup::setCopyHookForTesting([&](const std::string &entry) {
            if (row.when == When::WhileCopied && entry == "Image-b-600.jpg")
                row.change(changed);
        });
        LogCapture log;
        std::string error;
        const bool restored = PhotoSetBackup::addPhotoSetFromFileWrapper(*document, screenA(), progress, &error);
        PhotoSetBackup::setCopyHookForTesting({});
        ASSERT_TRUE(restored) << error;
        const ValueArray photos = current()->photosCopy();
        ASSERT_EQ(photos.size(), 2u);
        EXPECT_EQ(FileUtils::readFile(photos[0]["photosource"].string() + "-600.jpg"), red);
        if (row.copied) {
            EXPECT_EQ(FileUtils::readFile(photos[1]["photosource"].string() + "-600.jpg"), red);
            EXPECT_FALSE(log.contains("changed while the document was read"));
        } else {
            expectReplacementCopies(photos[1]["photosource"].string());
            EXPECT_TRUE(log.contains("1 photo: the picture changed while the document was read"));
        }
        std::filesystem::remove_all(moved);
    }
}

// A background far larger than the screens need (a 6000 x 3000 PNG of a few kilobytes, stored
// under the JPEG name) is restored as a JPEG copy that fills the 1280 x 800 screen at two pixels
// a point, so the desktop and the editor never decode the original.
TEST_F(PhotoSetBackupTest, ABackgroundIsRestoredAtTheSizeTheScreensNeed)
{
    const std::string png = home_.str() + "/large.png";
    rowpng::Layout layout;
    layout.colorType = PNG_COLOR_TYPE_PALETTE;
    layout.depth = 1;
    layout.palette = {0xff2040c0u, 0xffe0c020u};
    ASSERT_TRUE(rowpng::write(QString::fromStdString(png), 6000, 3000, layout, [](std::uint16_t *s, int y) {
        for (int x = 0; x < 6000; ++x)
            s[x] = y < 1500 ? 0 : 1;
    }));
    const std::optional<ByteArray> bytes = FileUtils::readFile(png);
    ASSERT_TRUE(bytes);
    const Value info = Value::dictionary(
        {{"name", Value("Large")}, {"background", Value("Image-bg")}, {"photos", Value::array()}});
    ASSERT_TRUE(PhotoSetBackup::addPhotoSetFromFileWrapper(
        {{{"info.data", bytesOf(PropertyList::toXml(info))}, {"Image-bg-xxx.jpg", *bytes}}}));
    auto set = current();
    const std::string base = setFolder(set->photoSetId()) + "/Image-bg";
    EXPECT_EQ(set->backgroundPhoto(), base);
    QImageReader kept(QString::fromStdString(base + "-xxx.jpg"));
    EXPECT_EQ(kept.format(), "jpeg");
    const QImage picture = kept.read();
    EXPECT_EQ(picture.size(), QSize(3200, 1600));
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 && std::abs(qBlue(a) - qBlue(b)) <= 8;
    };
    EXPECT_TRUE(near(picture.pixel(100, 400), 0x2040c0u));
    EXPECT_TRUE(near(picture.pixel(3000, 1200), 0xe0c020u));
    EXPECT_EQ(QImage(QString::fromStdString(base + "-600.jpg")).size(), QSize(1600, 800));
}

TEST_F(PhotoSetBackupTest, NamesAndExtensions)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Image-1", "Image-1"},     {"/a/b/Image-2", "Image-2"}, {"../../x", "x"}, {"..", ""},
        {".", ""},                  {"", ""},                    {"a/", "a"},      {std::string(300, 'n'), ""},
        {std::string("a\0b", 3), ""}};
    for (const auto &[in, out] : names)
        EXPECT_EQ(PhotoSetBackup::plainFileName(in), out) << in;
    EXPECT_TRUE(PhotoSetBackup::hasBackupExtension("/x/Trip.photoset"));
    EXPECT_TRUE(PhotoSetBackup::hasBackupExtension("/x/Trip.PHOTOSET"));
    EXPECT_FALSE(PhotoSetBackup::hasBackupExtension("/x/Trip.photoset.zip"));
    EXPECT_FALSE(PhotoSetBackup::hasBackupExtension("/x/.photoset"));
}

TEST_F(PhotoSetBackupTest, AFailedWriteKeepsWhatWasThereAndLeavesNoPart)
{
    const std::string dir = home_.str() + "/docs";
    ASSERT_TRUE(FileUtils::makeDirectories(dir));
    const std::string path = dir + "/Old.photoset";
    ASSERT_TRUE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf(backupInfo("old"))}}}, path));
    // Replaced as a whole.
    ASSERT_TRUE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf(backupInfo("new"))}, {"a-600.jpg", bytesOf("a")}}}, path));
    EXPECT_EQ(PhotoSetBackup::readDocument(path)->files.at("info.data"), bytesOf(backupInfo("new")));
    EXPECT_TRUE(FileUtils::exists(path + "/a-600.jpg"));
    EXPECT_EQ(StoreFiles::sortedEntryNames(dir), (std::vector<std::string>{"Old.photoset"}));

    if (::geteuid() != 0) { // a folder without write permission
        ::chmod(dir.c_str(), 0555);
        std::string error;
        EXPECT_FALSE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf(backupInfo("newer"))}}}, path, &error));
        EXPECT_FALSE(error.empty());
        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(PhotoSetBackup::readDocument(path)->files.at("info.data"), bytesOf(backupInfo("new")));
        EXPECT_EQ(StoreFiles::sortedEntryNames(dir), (std::vector<std::string>{"Old.photoset"}));
    }
    std::string error;
    EXPECT_FALSE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf("x")}}}, dir + "/gone/New.photoset", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(StoreFiles::sortedEntryNames(dir), (std::vector<std::string>{"Old.photoset"}));
    error.clear();
    EXPECT_FALSE(PhotoSetBackup::readDocument(dir + "/missing.photoset", &error));
    EXPECT_FALSE(error.empty());

    // Cancelled half way (the program quits): the same as a failure.
    int asked = 0;
    EXPECT_FALSE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf(backupInfo("newer"))}, {"a-600.jpg", bytesOf("a")}}}, path,
                                               &error, [&asked] { return ++asked > 1; }));
    EXPECT_EQ(PhotoSetBackup::readDocument(path)->files.at("info.data"), bytesOf(backupInfo("new")));
    EXPECT_EQ(StoreFiles::sortedEntryNames(dir), (std::vector<std::string>{"Old.photoset"}));
}

// A name may take all the bytes the file system allows: the save's temporary folder beside it
// then has a shorter name, and a later save replaces the backup.
TEST_F(PhotoSetBackupTest, NamesAsLongAsTheFileSystemTakesAreSavedAndReplaced)
{
    const std::string dir = home_.str() + "/docs";
    ASSERT_TRUE(FileUtils::makeDirectories(dir));
    const long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(max, 20);
    const std::string euro = "\xe2\x82\xac";
    std::string euros; // the temporary name's cut falls inside a character
    while (euros.size() + euro.size() <= std::size_t(max))
        euros += euro;
    const std::string names[] = {std::string(std::size_t(max) - 8 - 9, 'a') + ".photoset",
                                 std::string(std::size_t(max) - 7 - 9, 'b') + ".photoset",
                                 std::string(std::size_t(max) - 9, 'c') + ".photoset", euros};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(FileUtils::makeDirectories(dir));
        const std::string path = dir + "/" + name;
        std::string error;
        ASSERT_TRUE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf(backupInfo("old"))}}}, path, &error)) << error;
        if (PhotoSetBackup::hasBackupExtension(name)) {
            ASSERT_TRUE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf(backupInfo("new"))}}}, path, &error))
                << error;
            EXPECT_EQ(PhotoSetBackup::readDocument(path)->files.at("info.data"), bytesOf(backupInfo("new")));
        }
        EXPECT_EQ(StoreFiles::sortedEntryNames(dir), std::vector<std::string>{name}) << "no part left";
    }
    // A name longer than the file system takes is told as such.
    std::string error;
    EXPECT_FALSE(PhotoSetBackup::writeDocument({{{"info.data", bytesOf(backupInfo("x"))}}},
                                               dir + "/" + std::string(std::size_t(max) + 1, 'd'), &error));
    EXPECT_NE(error.find(std::strerror(ENAMETOOLONG)), std::string::npos) << error;
}

// A save replaces only a regular file or an earlier backup (a folder named "*.photoset" whose
// "info.data" reads as a backup's), found without following a link; anything else stays as it is
// and the save says why.
TEST_F(PhotoSetBackupTest, ASaveReplacesOnlyAFileOrAnEarlierBackup)
{
    using Kind = PhotoSetBackup::Existing::Kind;
    const std::string dir = home_.str() + "/docs";
    const std::string outside = home_.str() + "/outside.txt";
    const PhotoSetBackupDocument document{{{"info.data", bytesOf(backupInfo("new"))}}};
    // A folder holding "info.data" with `info` and a file of the user's.
    const auto folderWithInfo = [](const std::string &info) {
        return [info](const std::string &path) {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            touch(path + "/info.data", info);
            touch(path + "/thesis.txt", "chapter one");
        };
    };
    const char *refused = "neither a file nor a photo set backup";
    const struct {
        const char *name;
        std::string entry; // the path's last component; "/" at its end stays in the path
        std::function<void(const std::string &path)> make;
        Kind kind;
        const char *error = nullptr; // in the error of a save refused
    } cases[] = {
        {"nothing", "Trip.photoset", [](const std::string &) {}, Kind::Nothing},
        {"a regular file", "Trip.photoset", [](const std::string &path) { touch(path, "old"); }, Kind::File},
        {"an earlier backup", "Trip.photoset", folderWithInfo(backupInfo("old")), Kind::Backup},
        {"an earlier backup named in capitals", "Trip.PHOTOSET", folderWithInfo(backupInfo("old")), Kind::Backup},
        {"a pipe", "Trip.photoset", [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         Kind::Other, refused},
        {"a folder without \"info.data\"", "Trip.photoset",
         [](const std::string &path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
             touch(path + "/letter.txt", "old");
         },
         Kind::Other, refused},
        {"a folder whose \"info.data\" is a folder", "Trip.photoset",
         [](const std::string &path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
             ASSERT_EQ(::mkdir((path + "/info.data").c_str(), 0755), 0);
         },
         Kind::Other, refused},
        {"a backup's \"info.data\" in a folder not named as a backup", "Thesis",
         folderWithInfo(backupInfo("old")), Kind::Other, refused},
        {"a folder named as a backup whose \"info.data\" is no property list", "Trip.photoset",
         folderWithInfo("my notes"), Kind::Other, refused},
        {"a folder named as a backup whose \"info.data\" names no photos", "Trip.photoset",
         folderWithInfo(PropertyList::toXml(Value::dictionary({{"name", Value("old")}}))), Kind::Other, refused},
        {"a link to a file", "Trip.photoset",
         [&](const std::string &path) { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); }, Kind::Other,
         refused},
        {"an earlier backup named with a slash at the end", "Trip.photoset/",
         folderWithInfo(backupInfo("old")), Kind::Other, "ends with a slash"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(FileUtils::makeDirectories(dir));
        touch(outside, "outside");
        const std::string path = dir + "/" + c.entry;
        const std::string entry = StoreFiles::lastPathComponent(c.entry);
        c.make(dir + "/" + entry);
        const PhotoSetBackup::Existing existing = PhotoSetBackup::existingAt(path);
        EXPECT_EQ(existing.kind, c.kind);
        struct stat before {};
        ::lstat(path.c_str(), &before);
        const std::vector<std::string> contents = StoreFiles::sortedEntryNames(dir + "/" + entry);
        std::string error;
        const bool written = PhotoSetBackup::writeDocument(document, path, &error, {}, existing);
        EXPECT_EQ(written, c.error == nullptr) << error;
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        if (written) {
            EXPECT_EQ(PhotoSetBackup::readDocument(path)->files.at("info.data"), bytesOf(backupInfo("new")));
            EXPECT_FALSE(FileUtils::exists(path + "/thesis.txt")) << "replaced as a whole";
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
            EXPECT_EQ(StoreFiles::sortedEntryNames(dir + "/" + entry), contents) << "nothing in it removed";
        }
        EXPECT_EQ(StoreFiles::sortedEntryNames(dir), std::vector<std::string>{entry}) << "no part left";
        EXPECT_EQ(FileUtils::readFile(outside), bytesOf("outside"));
    }

    // What the user agreed to replace is replaced only while it is still there: a file that took
    // the place of nothing, or of another file, stays.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(FileUtils::makeDirectories(dir));
    const std::string path = dir + "/Trip.photoset";
    const PhotoSetBackup::Existing nothing = PhotoSetBackup::existingAt(path);
    touch(path, "made meanwhile");
    const PhotoSetBackup::Existing first = PhotoSetBackup::existingAt(path);
    std::string error;
    EXPECT_FALSE(PhotoSetBackup::writeDocument(document, path, &error, {}, nothing));
    ASSERT_EQ(::rename(path.c_str(), (dir + "/aside").c_str()), 0);
    touch(path, "another");
    EXPECT_FALSE(PhotoSetBackup::writeDocument(document, path, &error, {}, first));
    EXPECT_EQ(FileUtils::readFile(path), bytesOf("another"));
    EXPECT_EQ(StoreFiles::sortedEntryNames(dir), (std::vector<std::string>{"Trip.photoset", "aside"}));
}

// An earlier backup is known from the top of its "info.data" alone: a string "name", then an array
// "photos" in the top dictionary, within the first kInfoLookBytes; nothing past them is read.
TEST_F(PhotoSetBackupTest, AnEarlierBackupIsKnownFromTheTopOfItsInfo)
{
    using Kind = PhotoSetBackup::Existing::Kind;
    ValueArray many;
    for (int i = 0; i < 5000; ++i)
        many.push_back(record(i, "Image-" + std::to_string(i), true));
    const std::string large = PropertyList::toXml(Value::dictionary(
        {{"background", Value("Image-bg")}, {"name", Value("Trip")}, {"photos", Value(many)},
         {"smartSettings", Value::dictionary()}}));
    ASSERT_GT(large.size(), 4 * PhotoSetBackup::kInfoLookBytes);
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    const std::string padding(PhotoSetBackup::kInfoLookBytes, ' ');
    const struct {
        const char *name;
        std::string info;
        Kind kind;
        std::size_t holeAfter = 0; // the file goes on as a hole to 300 MB, past what a backup may hold
    } cases[] = {
        {"a backup of a large set", large, Kind::Backup},
        {"a backup whose records go on past what a backup may hold", large.substr(0, large.size() / 2), Kind::Backup,
         300u << 20},
        {"an empty name and no photos", head + "<dict><key>name</key><string/><key>photos</key><array/></dict></plist>",
         Kind::Backup},
        {"a comment and other keys first",
         head + "<!-- kept --><dict><key>a</key><dict><key>name</key><integer>1</integer></dict>"
                "<key>name</key><string>x</string><key>photos</key><array>",
         Kind::Backup},
        {"the photos before the name", head + "<dict><key>photos</key><array/><key>name</key><string>x</string></dict>",
         Kind::Other},
        {"a name that is no string", head + "<dict><key>name</key><integer>3</integer><key>photos</key><array/>",
         Kind::Other},
        {"photos that are no array", head + "<dict><key>name</key><string>x</string><key>photos</key><dict/>",
         Kind::Other},
        {"name and photos only inside another dictionary",
         head + "<dict><key>inner</key><dict><key>name</key><string>x</string><key>photos</key><array/></dict></dict>",
         Kind::Other},
        {"a list whose top is an array", head + "<array><string>name</string></array>", Kind::Other},
        {"the name past the look", head + "<dict>" + padding + "<key>name</key><string>x</string><key>photos</key><array/>",
         Kind::Other},
        {"no markup at all", std::string(3 * PhotoSetBackup::kInfoLookBytes, 'x'), Kind::Other},
    };
    const std::string path = home_.str() + "/Old.photoset";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        touch(path + "/info.data", c.info);
        if (c.holeAfter) {
            ASSERT_EQ(::truncate((path + "/info.data").c_str(), off_t(c.holeAfter)), 0);
        }
        EXPECT_EQ(PhotoSetBackup::existingAt(path).kind, c.kind);
    }

    // What the look found goes with the save, which does not look inside again: the same folder is
    // replaced, whatever its "info.data" became meanwhile.
    std::filesystem::remove_all(path);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    touch(path + "/info.data", backupInfo("old"));
    const PhotoSetBackup::Existing found = PhotoSetBackup::existingAt(path);
    ASSERT_EQ(found.kind, Kind::Backup);
    touch(path + "/info.data", "rewritten meanwhile");
    std::string error;
    EXPECT_TRUE(PhotoSetBackup::writeDocument(PhotoSetBackupDocument{{{"info.data", bytesOf(backupInfo("new"))}}},
                                              path, &error, {}, found))
        << error;
    EXPECT_EQ(FileUtils::readFile(path + "/info.data"), bytesOf(backupInfo("new")));
}

} // namespace

namespace {

// Restores the trip with the program asked to end (stopDecoding) before its second photo, which the
// restore still takes on, and the restore cancelled at the third; tells on stderr how often each
// line was logged. The stop cannot be taken back, so this runs in a child process of its own.
[[noreturn]] void restoreStoppedAtTheSecondPhoto(const PhotoSetBackupDocument &document, const std::string &display)
{
    const LogCapture log;
    std::string error;
    const bool restored = PhotoSetBackup::addPhotoSetFromFileWrapper(
        document, display,
        [](std::size_t done, std::size_t) {
            if (done == 1)
                stopDecoding();
            return done < 2;
        },
        &error);
    const auto count = [&log](std::string_view fragment) {
        const std::vector<std::string> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string &line) { return line.find(fragment) != std::string::npos; });
    };
    std::fprintf(stderr, "restored %d, unreadable %ld, writing %ld, stopped %ld\n", int(restored),
                 long(count("not a readable image")), long(count("problems writing JPEG file")),
                 long(count("the picture was not read, as the program is ending")));
    std::_Exit(0);
}

} // namespace

// A decode that the program's end stopped says nothing of the picture: the photo is not told as an
// unreadable picture, nor its copy as a failed write; what was stopped is told once.
TEST_F(PhotoSetBackupTest, ADecodeStoppedByTheProgramsEndIsNotToldAsAnUnreadablePicture)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    makeTrip();
    const PhotoSetBackupDocument document = PhotoSetBackup::currentPhotoSetFileWrapper();
    EXPECT_EXIT(restoreStoppedAtTheSecondPhoto(document, screenA()), ::testing::ExitedWithCode(0),
                "restored 0, unreadable 0, writing 0, stopped 1\n");
}
