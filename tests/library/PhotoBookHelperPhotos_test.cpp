// The Photos library reader: years, collections, moments, photos and faces, locked and damaged
// databases, and the period texts that title moments and collections.
#include "HostilePropertyLists.h"
#include "library/readers/PeriodFormatter.h"
#include "library/readers/PhotoBookHelper.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"

#include "support/LibraryDatabases.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <sys/stat.h>

using namespace vistrel;

namespace {

// Noon UTC of a day, in seconds since 2001 (the same day in any time zone of the test machine).
long long day(int y, int m, int d)
{
    // Noon UTC is converted to Unix seconds, and the offset from 1970 to 2001 is then subtracted,
    // since the library tables count from 2001. For example, day(2015, 3, 3) gives 1425384000 -
    // 978307200 = 447076800.
    return QDateTime(QDate(y, m, d), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch() - 978307200LL;
}

// Expected album titles are built with the helper's own period formatting, so the checks below
// follow its output rather than hard-coding one locale's text.
std::string period(long long start, long long end)
{
    return PhotoBookHelper::formatPeriodEnd(Date{double(start)}, Date{double(end)});
}

// KeyList and MasterAlbum hold their keys as strings. The array is copied in order into a vector
// so that whole lists can be compared at once.
std::vector<std::string> texts(const Value &array)
{
    std::vector<std::string> out;
    for (const Value &v : array.asArray())
        out.push_back(v.stringValue());
    return out;
}

TEST(PeriodText, MonthAndDayInTheLocalesOrder)
{
    struct Case {
        const char *locale;
        long long start, end;
        const char *text;
    };
    // A range within one month prints the month once, a range across months or years prints both
    // months without the year, and a range within one day prints a single date. en_GB puts the day
    // before the month.
    const Case cases[] = {
        {"en_US", day(2015, 3, 3), day(2015, 3, 5), "Mar 3 - 5"},
        {"en_US", day(2015, 3, 30), day(2015, 4, 2), "Mar 30 - Apr 2"},
        {"en_US", day(2014, 12, 30), day(2015, 1, 2), "Dec 30 - Jan 2"},
        {"en_US", day(2015, 3, 3), day(2015, 3, 3) + 3600, "Mar 3"},
        {"en_GB", day(2015, 3, 3), day(2015, 3, 5), "3 - 5 Mar"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh formatter with a fixed UTC zone is used for each case, so the noon timestamps
        // fall on the named day on any machine.
        PeriodFormatter formatter(c.locale, "UTC");
        EXPECT_EQ(formatter.format(Date{double(c.start)}, Date{double(c.end)}), c.text);
    }
    EXPECT_EQ(PeriodFormatter("en_US", "UTC").pattern(), "MMM d");
    // Days are those of the time zone: 23:30 UTC is already the next day in Berlin.
    const Date lateEvening{double(day(2015, 3, 3) + 11 * 3600 + 1800)};
    EXPECT_EQ(PeriodFormatter("en_US", "Europe/Berlin").format(lateEvening, lateEvening), "Mar 4");
    // The year is also taken in the formatter's zone: 23:30 UTC on 31 December 2014 is already
    // 2015 in Berlin.
    EXPECT_EQ(PeriodFormatter("en_US", "Europe/Berlin").year(Date{double(day(2014, 12, 31) + 11 * 3600 + 1800)}), 2015);
}

class PhotosLibraryTest : public ::testing::Test {
protected:
    TempHome home;
    LogCapture log;
    std::string library = home.str() + "/Pictures/Photos Library.photoslibrary";
    // The library database; each test case either rewrites it or opens extra connections to it.
    std::string photosDb = library + "/database/photos.db";
    // A library copied from a case-insensitive disk: the faces database lies in "database", not in
    // "Database" as the reader names it.
    std::string facesDb = library + "/database/apdb/Faces.db";

    // Builds two collections: c12 with a Paris place and c13 without places. There are three
    // moments, six masters and seven versions. V401 has no moment, V501 names an unknown moment,
    // and master 6 has no image path.
    void SetUp() override
    {
        librarydb::create(photosDb, std::string(librarydb::kPhotosDb) +
            "INSERT INTO RKMomentCollection (modelId, uuid, primaryPlaceData, startDate, endDate) VALUES"
            "  (12, 'c12', " + librarydb::placeBlob({"Paris"}) + ", " + std::to_string(day(2015, 3, 3)) + ", " +
                std::to_string(day(2015, 3, 5)) + "),"
            "  (13, 'c13', NULL, " + std::to_string(day(2014, 12, 30)) + ", " + std::to_string(day(2015, 1, 2)) + ");"
            "INSERT INTO RKMoment (modelId, uuid, collectionUuid, primaryPlaceData, secondaryPlaceData, startDate, "
            "endDate) VALUES"
            "  (40, 'm40', 'c12', " + librarydb::placeBlob({"Paris", "Lyon"}) + ", " + librarydb::placeBlob({"Eiffel"}) +
                ", " + std::to_string(day(2015, 3, 3)) + ", " + std::to_string(day(2015, 3, 5)) + "),"
            "  (41, 'm41', 'c12', " + librarydb::placeBlob({"Paris"}) + ", NULL, " + std::to_string(day(2015, 3, 4)) +
                ", " + std::to_string(day(2015, 3, 4)) + "),"
            "  (50, 'm50', 'c13', NULL, NULL, " + std::to_string(day(2014, 12, 30)) + ", " +
                std::to_string(day(2015, 1, 2)) + ");" +
            R"(
INSERT INTO RKMaster (modelId, uuid, name, imagePath) VALUES
  (1, 'M1', 'IMG_1.JPG', '2015/03/03/20150303-120000/IMG_1.JPG'),
  (2, 'M2', 'IMG_2.JPG', '2015/03/04/20150304-120000/IMG_2.JPG'),
  (3, 'M3', 'IMG_3.JPG', '2014/12/31/20141231-120000/IMG_3.JPG'),
  (4, 'M4', 'IMG_4.JPG', '2014/06/01/20140601-120000/IMG_4.JPG'),
  (5, 'M5', 'IMG_5.JPG', '2014/05/01/20140501-120000/IMG_5.JPG'),
  (6, 'M6', 'IMG_6.JPG', NULL);
INSERT INTO RKVersion (modelId, uuid, masterId, masterUuid, fileName, imageDate, momentUuid) VALUES
  (101, 'V101', 1, 'M1', 'IMG_1.JPG', 447163200, 'm40'),
  (102, 'V102', 1, 'M1', 'IMG_1.JPG', 447422400, 'm40'),
  (201, 'V201', 2, 'M2', 'IMG_2.JPG', 447249600, 'm41'),
  (301, 'V301', 3, 'M3', 'IMG_3.JPG', 441720000, 'm50'),
  (401, 'V401', 4, 'M4', 'IMG_4.JPG', 423316800, NULL),
  (501, 'V501', 5, 'M5', 'IMG_5.JPG', 420638400, 'm-unknown'),
  (601, 'V601', 6, 'M6', 'IMG_6.JPG', 420000000, 'm40');
)");
        // Anna's key version is a master uuid, Bert's names no known row, Cleo has none, and face
        // 8 has no name. Detected faces include an unlisted master, a null master uuid and master
        // 6, which has no image path.
        librarydb::create(facesDb, std::string(librarydb::kFacesDb9) + R"(
INSERT INTO RKFaceName (faceKey, name, fullName, keyVersionUuid) VALUES
  (5, 'Anna', 'Anna', 'M2'), (6, 'Bert', 'Bert B', 'V999'), (7, 'Cleo', NULL, NULL), (8, NULL, 'No Name', NULL);
INSERT INTO RKDetectedFace (masterUuid, faceKey, topLeftX, topLeftY, topRightX, topRightY, bottomLeftX,
  bottomLeftY, bottomRightX, bottomRightY, width, height) VALUES
  ('M1', 5, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  ('M-unlisted', 5, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  ('M3', 6, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  (NULL, 6, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  ('M6', 6, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  ('M2', 8, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000);
)");
    }

    // When no private temporary folder is available, the empty path makes is_empty fail, so the
    // emptiness check then reports false.
    std::string privateTemporaryFolder() const { return Paths::temporaryPrivateFolder().value_or(""); }

    bool privateTemporaryFolderIsEmpty() const
    {
        std::error_code ec;
        // The error_code overload does not throw, so a missing folder counts as not empty and
        // fails the check.
        return std::filesystem::is_empty(privateTemporaryFolder(), ec) && !ec;
    }

    // The years, collections and moments of the fixture, and its photos.
    void expectMomentsAndPhotos(const Value &data,
                                std::vector<std::string> masterAlbum = {"1", "2", "1", "3", "4", "5"})
    {
        ASSERT_TRUE(data.isDictionary());
        // There is one entry per version whose master has an image path, named by master id.
        // Master 1 therefore appears for both V101 and V102, and master 6 never appears.
        EXPECT_EQ(texts(data["MasterAlbum"]), masterAlbum);

        const Value &albums = data["List of Albums"];
        // At least seven, because face albums may follow the year, collection and moment albums.
        ASSERT_GE(albums.size(), 7u);
        struct Album {
            const char *type, *id, *name, *parent;
            std::optional<std::string> subName;
            std::vector<std::string> keys;
        };
        // Year 2015 comes before 2014. V601 sits in m40 but is left out because master 6 has no
        // image path. V401 and V501 appear in MasterAlbum but under no year, since neither has a
        // known moment.
        const Album expected[] = {
            {"Year", "2114131231", "2015", "2113929216", std::nullopt, {"1", "2", "1"}},
            {"Collection", "2114029228", "Paris", "2114131231", period(day(2015, 3, 3), day(2015, 3, 5)), {"1", "2", "1"}},
            {"Moments", "2113929257", "", "2114029228", "", {"2"}},
            {"Moments", "2113929256", "Paris and Lyon (Eiffel)", "2114029228", period(day(2015, 3, 3), day(2015, 3, 5)),
             {"1", "1"}},
            {"Year", "2114131230", "2014", "2113929216", std::nullopt, {"3"}},
            {"Collection", "2114029229", "", "2114131230", "", {"3"}},
            {"Moments", "2113929266", "", "2114029229", "", {"3"}},
        };
        // Parallel to expected by index. An entry is read only where the expected name is empty,
        // that is, where the album has no title of its own.
        const std::string untitled[] = {"", "", period(day(2015, 3, 4), day(2015, 3, 4)), "", "",
                                        period(day(2014, 12, 30), day(2015, 1, 2)),
                                        period(day(2014, 12, 30), day(2015, 1, 2))};
        for (size_t i = 0; i < std::size(expected); ++i) {
            const Album &e = expected[i];
            const Value &album = albums.at(i);
            SCOPED_TRACE(std::string(e.type) + " " + e.id);
            EXPECT_EQ(album["Type"], Value(e.type));
            EXPECT_EQ(album["AlbumId"], Value(e.id));
            // Without place names the title is the period text.
            EXPECT_EQ(album["AlbumName"], Value(std::string(e.name).empty() ? untitled[i] : std::string(e.name)));
            EXPECT_EQ(album["Parent"], Value(e.parent));
            // Year albums carry no sub-name at all. Untitled collections and moments carry an
            // empty one, because their title already is the period.
            if (e.subName)
                EXPECT_EQ(album["AlbumSubName"], Value(*e.subName));
            else
                EXPECT_FALSE(album.contains("AlbumSubName"));
            EXPECT_EQ(texts(album["KeyList"]), e.keys);
        }

        // One entry per master, with the paths of its oldest version; a master without an image path
        // is left out.
        const Value &photo = data["1"];
        // The image path lies under Masters. The first two thumbnail paths add the version uuid
        // folder (V101, the oldest version), and the third drops it.
        EXPECT_EQ(photo["ImagePath"], Value(library + "/Masters/2015/03/03/20150303-120000/IMG_1.JPG"));
        EXPECT_EQ(photo["ThumbPath"], Value(library + "/Thumbnails/2015/03/03/20150303-120000/V101/IMG_1.JPG"));
        EXPECT_EQ(photo["ThumbPath2"], Value(library + "/Thumbnails/2015/03/03/20150303-120000/V101/thumb_IMG_1.JPG"));
        EXPECT_EQ(photo["ThumbPath3"], Value(library + "/Thumbnails/2015/03/03/20150303-120000/IMG_1.JPG"));
        EXPECT_EQ(photo["Name"], Value("IMG_1.JPG"));
        EXPECT_EQ(photo["PhotoId"], Value("1"));
        EXPECT_EQ(photo["MediaType"], Value("Image"));
        for (const char *key : {"2", "3", "4", "5"})
            EXPECT_TRUE(data[key].isDictionary()) << key;
        // Master 6 has a NULL image path, so it has no entry.
        EXPECT_FALSE(data.contains("6"));
    }
};

TEST_F(PhotosLibraryTest, ReadsYearsCollectionsMomentsPhotosAndFaces)
{
    const Value data = PhotoBookHelper::photoMasterList(library);
    expectMomentsAndPhotos(data);

    const Value &albums = data["List of Albums"];
    // There are seven year, collection and moment albums, then three face albums. The unnamed face
    // 8 gets none.
    ASSERT_EQ(albums.size(), 10u);
    struct Face {
        const char *id, *name, *subName, *keyPhoto;
        std::vector<std::string> keys;
    };
    // Anna's key photo resolves from M2 to master 2. Bert's V999 resolves to nothing, giving an
    // empty key. Bert's null and M6 detections add no photos.
    const Face faces[] = {
        {"2116026373", "Anna", "", "2", {"1"}},  // full name equal to the name; the unlisted master adds nothing
        {"2116026374", "Bert", "Bert B", "", {"3"}},
        {"2116026375", "Cleo", "", "", {}},      // found in no photo
    };
    for (size_t i = 0; i < std::size(faces); ++i) {
        // Face albums follow directly after the seven moment albums.
        const Value &face = albums.at(7 + i);
        SCOPED_TRACE(faces[i].name);
        EXPECT_EQ(face["Type"], Value("Face"));
        EXPECT_EQ(face["AlbumId"], Value(faces[i].id));
        EXPECT_EQ(face["AlbumName"], Value(faces[i].name));
        EXPECT_EQ(face["AlbumSubName"], Value(faces[i].subName));
        EXPECT_EQ(face["Parent"], Value("2116026368"));
        EXPECT_EQ(face["KeyPhotoKey"], Value(faces[i].keyPhoto));
        EXPECT_EQ(texts(face["KeyList"]), faces[i].keys);
        ASSERT_EQ(face["PhotoDetails"].size(), faces[i].keys.size());
    }
    // The detected box frames the face; the image size in the user columns never does.
    const Value &details = albums.at(7)["PhotoDetails"].at(0);
    EXPECT_FLOAT_EQ(details["_panX"].floatValue(), 0.0f);
    EXPECT_FLOAT_EQ(details["_panY"].floatValue(), 0.55f);
    EXPECT_FLOAT_EQ(details["_zoom"].floatValue(), 1.5f);
    // Copies are not left behind even when no database was locked.
    EXPECT_TRUE(privateTemporaryFolderIsEmpty());
}

// A place blob no reader may take (a NUL in a place name, nesting 250,000 deep, a reference bomb,
// ...) names no place: the collection is titled by its period, the rest reads as before, and the
// log says why.
TEST_F(PhotosLibraryTest, PlaceDataNoReaderMayTakeNamesNoPlace)
{
    for (const HostilePropertyList &list : hostilePropertyLists(PlistTop::Array)) {
        // Readable lists would yield real place names and change the title, so only the unreadable
        // ones are exercised here.
        if (list.readable)
            continue;
        SCOPED_TRACE(list.name);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(photosDb.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE RKMomentCollection SET primaryPlaceData = ? WHERE modelId = 12", -1,
                                     &update, nullptr),
                  SQLITE_OK);
        // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns. The connection is
        // closed before the read, so the reader finds no lock.
        sqlite3_bind_blob(update, 1, list.bytes.data(), int(list.bytes.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
        sqlite3_close(db);
        // Cleared so that the log check below sees only this read's message.
        log.clear();

        const Value data = PhotoBookHelper::photoMasterList(library);
        const Value &collection = data["List of Albums"].at(1);
        EXPECT_EQ(collection["AlbumId"], Value("2114029228"));
        EXPECT_EQ(collection["AlbumName"], Value(period(day(2015, 3, 3), day(2015, 3, 5))));
        // Only collection 12's blob was replaced, so moment 40 keeps its title from its own place
        // data.
        EXPECT_EQ(data["List of Albums"].at(3)["AlbumName"], Value("Paris and Lyon (Eiffel)"));
        EXPECT_TRUE(log.contains("Cannot read property list place data: "));
    }
}

TEST_F(PhotosLibraryTest, LockedDatabasesAreReadFromAPrivateCopyThatIsDeleted)
{
    // A connection held open during the read runs `before`, adds a photo and runs `after`.
    struct Case {
        const char *what;
        const char *before, *after;
        bool lockFaces;
    };
    const Case cases[] = {
        // The new photo lives only in the "-wal" file, which the copy must carry along.
        {"write-ahead log", "PRAGMA journal_mode=WAL; PRAGMA locking_mode=EXCLUSIVE; PRAGMA wal_autocheckpoint=0;", "",
         false},
        {"exclusive transaction", "", "BEGIN EXCLUSIVE;", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(library);
        // Each case locks and changes the databases, so the library is removed and rebuilt from
        // scratch.
        SetUp(); // a fresh fixture
        sqlite3 *holder = nullptr, *facesHolder = nullptr;
        ASSERT_EQ(sqlite3_open(photosDb.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, c.before, nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder,
                               "INSERT INTO RKMaster (modelId, uuid, name, imagePath) VALUES (7, 'M7', 'n', 'p/7.jpg');"
                               "INSERT INTO RKVersion (modelId, masterId, masterUuid, fileName, imageDate) VALUES "
                               "(701, 7, 'M7', '7.jpg', 0);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // In the second case BEGIN EXCLUSIVE runs after the inserts have been committed. Photo 7
        // is therefore on disk, but the file is held locked during the read.
        ASSERT_EQ(sqlite3_exec(holder, c.after, nullptr, nullptr, nullptr), SQLITE_OK);
        if (c.lockFaces) {
            // The faces database is locked too, and the expected ten albums show that the face
            // albums are still read.
            ASSERT_EQ(sqlite3_open(facesDb.c_str(), &facesHolder), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(facesHolder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        log.clear();

        const Value data = PhotoBookHelper::photoMasterList(library);
        expectMomentsAndPhotos(data, {"1", "2", "1", "3", "4", "5", "7"});
        EXPECT_EQ(data["List of Albums"].size(), 10u) << "faces read too";
        // The copy is logged only in the exclusive-transaction case.
        EXPECT_EQ(log.contains("Using Photos library copy"), c.lockFaces);

        // The copies went to the private temporary folder and are gone.
        struct stat st {};
        ASSERT_EQ(::stat(privateTemporaryFolder().c_str(), &st), 0);
        // The private temporary folder must exist and be readable only by its owner.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(privateTemporaryFolderIsEmpty());

        // facesHolder is null in the WAL case, and sqlite3_close on null does nothing. COMMIT only
        // matters in the exclusive case.
        sqlite3_close(facesHolder);
        sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
}

TEST_F(PhotosLibraryTest, DamagedLibraryDatabase)
{
    struct Case {
        const char *what;
        std::string content; // SQL, or raw bytes when it starts with '!'
        const char *logged;
    };
    // The logged numbers are SQLite result codes: 26 is SQLITE_NOTADB and 1 is SQLITE_ERROR. The
    // last case lacks RKVersion.momentUuid, and lowercase table names still match because SQLite
    // ignores case there.
    const Case cases[] = {
        {"not a database", "!" + std::string(8192, 'x'), "Couldn't work on copy (1) 26"},
        {"empty file", "!", "Couldn't work on copy (1) 1"},
        {"no collections", "CREATE TABLE rkmoment (modelid, uuid, collectionUuid);", "Couldn't work on copy (1) 1"},
        {"versions without moments",
         "CREATE TABLE rkmoment (modelid, uuid, collectionUuid, primaryPlaceData, secondaryPlaceData, startDate, "
         "endDate); CREATE TABLE rkmomentcollection (modelid, uuid, primaryPlaceData, secondaryPlaceData, startDate, "
         "endDate); CREATE TABLE rkmaster (modelid, uuid, name, imagePath); CREATE TABLE rkversion (modelid, uuid, "
         "masterid, fileName, imageDate);",
         "prepare not ok locations 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The old file is removed first, so each case starts without leftovers.
        std::filesystem::remove(photosDb);
        librarydb::createOrWrite(photosDb, c.content);
        log.clear();
        // Any damage to the library database makes the whole answer null and still leaves no copy
        // behind.
        EXPECT_TRUE(PhotoBookHelper::photoMasterList(library).isNull());
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(privateTemporaryFolderIsEmpty());
    }

    std::filesystem::remove(photosDb);
    EXPECT_TRUE(PhotoBookHelper::photoMasterList(library).isNull());
    // Without the file the open fails with 14, which is SQLITE_CANTOPEN.
    EXPECT_TRUE(log.contains("open not ok 14"));
}

TEST_F(PhotosLibraryTest, MissingOrDamagedFacesDatabase)
{
    struct Case {
        const char *what;
        std::string content; // SQL, or raw bytes when it starts with '!'; empty: no file
        const char *logged;
        size_t faces;
    };
    // Faces problems never void the answer. A missing faces table list, or one that is not a
    // database, gives no face albums. A missing RKDetectedFace still lists the named face, with an
    // empty key list.
    const Case cases[] = {
        {"no faces database", "", "open not ok", 0},
        {"not a database", "!" + std::string(8192, 'x'), "Couldn't work on copy (2) 26", 0},
        {"no detected faces",
         "CREATE TABLE RKFaceName (faceKey, name, fullName, keyVersionUuid); INSERT INTO RKFaceName VALUES (1, 'A', "
         "NULL, NULL);",
         "prepare not faces ok 1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(facesDb);
        if (!c.content.empty())
            librarydb::createOrWrite(facesDb, c.content);
        log.clear();
        const Value data = PhotoBookHelper::photoMasterList(library);
        // The photo and moment part of the answer is the same as with a healthy faces database.
        expectMomentsAndPhotos(data);
        EXPECT_EQ(data["List of Albums"].size(), 7u + c.faces);
        if (c.faces) {
            EXPECT_EQ(data["List of Albums"].at(7)["KeyList"].size(), 0u);
        }
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(privateTemporaryFolderIsEmpty());
    }
}

} // namespace
