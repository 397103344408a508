// Discovery over small crafted libraries whose ids describe no tree: albums that are their own
// parents or carry a folder's id, many sources sharing one id, places whose parents lead in a
// circle, and ids that do not fit. Each gives fewer sources and a log line, and a bounded answer.
#include "library/sources/PhotoBook.h"
#include "platform/base/Log.h"

#include "../support/LibraryDatabases.h"
#include "support/SourcesTest.h"

#include <filesystem>
#include <functional>
#include <set>

using namespace vistrel;

namespace {

// Fixture that writes crafted iPhoto and Aperture data under Pictures and counts the sources that
// discovery gives.
class HostileLibraryTreesTest : public SourcesTest {
protected:
    std::string iphoto() const { return pictures() + "/iPhoto Library"; }

    // AlbumData.xml whose photo "1" exists, with the given albums.
    void writeAlbumData(const Value &albums) const
    {
        // Photo 1 lies under home/p, outside Pictures, so it gives no folder source of its own;
        // the master image list points key "1" at it and each crafted album holds it.
        writePhoto(home() + "/p/1.jpg");
        writePlist(iphoto() + "/AlbumData.xml",
                   Value::dictionary({{"Master Image List",
                                       Value::dictionary({{"1", Value::dictionary({{"ImagePath", home() + "/p/1.jpg"}})}})},
                                      {"List of Albums", albums}}));
    }

    // Ids are written as 64-bit values, so the cases can give ids and parents beyond the int
    // range.
    static Value album(long long id, long long parent)
    {
        return Value::dictionary({{"AlbumId", Value(std::int64_t(id))},
                                  {"Parent", Value(std::int64_t(parent))},
                                  {"AlbumName", "Crafted"},
                                  {"KeyList", Value::array({"1"})}});
    }

    // The master album has id 1, no Parent and also holds photo 1.
    static Value masterAlbum()
    {
        return Value::dictionary({{"AlbumId", 1}, {"Master", true}, {"KeyList", Value::array({"1"})}});
    }

    // Several cases require a shared id to be listed once, or a bad one not at all.
    static size_t countWithId(const PhotoBookList &books, int id)
    {
        return size_t(std::count_if(books.begin(), books.end(), [&](const auto &b) { return b->albumId() == id; }));
    }
};

// One crafted library: its writer, the expected log fragment or null, and a check of the answer.
struct Crafted {
    const char *name;
    std::function<void()> write;
    const char *logged; // a fragment of the expected log line, or none
    // Checks the answer beyond "each source once".
    std::function<void(const PhotoBookList &)> check;
};

// A table of crafted libraries: each case is written into a fresh home, discovered twice (the second
// time from the stored folder tree) and must answer every source once, with the expected log line.
class CraftedLibraries : public HostileLibraryTreesTest {
protected:
    // Each case starts from an empty pictures folder and fresh user defaults.
    void run(const Crafted &c)
    {
        SCOPED_TRACE(c.name);
        // The previous case's files are removed and the fixture set up again, so each case sees
        // only the files its own writer makes.
        std::filesystem::remove_all(pictures());
        std::filesystem::remove_all(home() + "/p");
        SetUp();
        c.write();
        // The capture spans both passes, so the expected line may come from either one.
        LogCapture log;
        for (int pass = 0; pass < 2; ++pass) {
            const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, true);
            // A bound on the size of the answer: sources that were copied below each other again
            // and again would make far more than 40.
            ASSERT_LT(books.size(), 40u) << outline(books);
            // Each album id may appear only once in the list.
            std::set<int> ids;
            for (const auto &b : books)
                EXPECT_TRUE(ids.insert(b->albumId()).second) << "listed twice: " << b->description();
            for (const auto &b : books)
                EXPECT_LE(b->depth(), PhotoBook::kMaxTreeDepth);
            c.check(books);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
};

} // namespace

// Albums whose parents point to themselves or to ids that folder sources already have; the folders
// must keep their ids and types.
TEST_F(CraftedLibraries, AlbumsThatNameThemselvesOrAFolderAsParent)
{
    const Crafted cases[] = {
        {"an album with the Pictures id that is its own parent, no master album",
         [this] { writeAlbumData(Value::array({album(-3, -3)})); },
         "another source has its id -3",
         [](const PhotoBookList &books) {
             // The Pictures source keeps -3 and its kPictures type; the clashing album gives way.
             const auto pictures = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-3, books);
             ASSERT_TRUE(pictures);
             EXPECT_EQ(pictures->bookType(), PhotoBook::kPictures);
         }},
        {"albums with the ids of two folders, each the other's parent",
         [this] {
             // Folders A and A/B are made so that folder sources exist for the crafted album ids
             // to clash with.
             writePhoto(pictures() + "/A/a.jpg");
             writePhoto(pictures() + "/A/B/b.jpg");
             writeAlbumData(Value::array({album(-1000, -1001), album(-1001, -1000)}));
         },
         "another source has its id -1000",
         [](const PhotoBookList &books) {
             EXPECT_EQ(PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-1000, books)->bookType(), PhotoBook::kFolder);
             EXPECT_EQ(PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-1001, books)->bookType(), PhotoBook::kFolder);
         }},
        {"an album that is its own parent beside a master album",
         [this] { writeAlbumData(Value::array({masterAlbum(), album(7, 7)})); },
         nullptr, // placed below the Albums group like every album: nothing to say
         [](const PhotoBookList &books) { EXPECT_EQ(countWithId(books, 7), 1u); }},
        {"an album that is its own parent, no master album",
         [this] { writeAlbumData(Value::array({album(7, 7)})); },
         "parents lead in a circle",
         [](const PhotoBookList &books) { EXPECT_EQ(countWithId(books, 7), 0u); }},
    };
    for (const Crafted &c : cases)
        run(c);
}

TEST_F(CraftedLibraries, ManySourcesSharingOneId)
{
    // 14 albums share id 7, so the expected log line names 13 skipped sources, that is k - 1.
    constexpr int k = 14; // enough to have taken gigabytes when each copy was placed below each other
    const Crafted cases[] = {
        {"k iPhoto albums with one AlbumId, each the parent of the others",
         [this] {
             // The master album is there, so the one album with id 7 that is kept goes below the
             // Albums group.
             Value albums = Value::array({masterAlbum()});
             for (int i = 0; i < k; ++i)
                 albums.append(album(7, 7));
             writeAlbumData(albums);
         },
         "Skipped 13 sources whose ids other sources have",
         [](const PhotoBookList &books) { EXPECT_EQ(countWithId(books, 7), 1u); }},
        {"k places of the older layout sharing one key, each the parent of the others",
         [this] {
             // Older layout: k SqPlace rows with the key 5 and parent 5, each naming "Loop i";
             // photo 1 has country 5, so place 5 is in use.
             std::string script =
                 "CREATE TABLE SqPhotoInfo (primaryKey INT, country INT, province INT, city INT, namedPlace INT, aoi INT);"
                 "CREATE TABLE SqPlace (primaryKey INT, defaultName INT, type INT, parent INT);"
                 "CREATE TABLE SqPlaceName (primaryKey INT, place INT, string VARCHAR, language VARCHAR);"
                 "CREATE TABLE SqUserPlace (primaryKey INT, name VARCHAR, country INT, province INT, city INT);"
                 "INSERT INTO SqPhotoInfo VALUES (1, 5, 0, 0, NULL, 0);";
             for (int i = 1; i <= k; ++i)
                 script += "INSERT INTO SqPlace VALUES (5, " + std::to_string(i) + ", 1, 5);"
                           "INSERT INTO SqPlaceName VALUES (" + std::to_string(i) + ", 5, 'Loop " + std::to_string(i) + "', 'en');";
             librarydb::create(iphoto() + "/iPhotoMain.db", script);
             writeAlbumData(Value::array({masterAlbum()}));
         },
         "parents in a circle",
         [](const PhotoBookList &books) { EXPECT_EQ(countWithId(books, 5 + PhotoBook::kPlaceBit), 1u); }},
    };
    for (const Crafted &c : cases)
        run(c);
}

TEST_F(CraftedLibraries, PlacesWhoseParentsLeadInACircle)
{
    const Crafted cases[] = {
        {"newer layout: one place at four levels",
         [this] {
             // Newer layout: RKPlace has four rows for modelId 5 with four different types, so one
             // place stands at four levels.
             librarydb::create(iphoto() + "/Database/apdb/Properties.apdb", R"(
CREATE TABLE RKPlace (modelId INT, defaultName VARCHAR, type INT);
CREATE TABLE RKPlaceName (modelId INT, placeId INT, language VARCHAR, description VARCHAR);
INSERT INTO RKPlace VALUES (5, 'Loop', 45), (5, 'Loop', 16), (5, 'Loop', 2), (5, 'Loop', 1);
INSERT INTO RKPlaceName VALUES (1, 5, 'en', 'Loop');
)");
             // Master m1 and version 1 are shown in the library and version 1 is tied to place 5,
             // so the place has a photo.
             librarydb::create(iphoto() + "/Database/apdb/Library.apdb", std::string(librarydb::kLibraryApdb) + R"(
INSERT INTO RKMaster (modelId, uuid) VALUES (1, 'm1');
INSERT INTO RKVersion (modelId, masterUuid, showInLibrary) VALUES (1, 'm1', 1);
INSERT INTO RKPlaceForVersion (versionId, placeId) VALUES (1, 5);
)");
             writeAlbumData(Value::array({masterAlbum()}));
         },
         "at more than one level",
         [](const PhotoBookList &books) {
             // Only one "Loop" place source may be listed, whatever its level.
             const auto loops = std::count_if(books.begin(), books.end(), [](const auto &b) {
                 return b->name() == "Loop" && b->bookType() == PhotoBook::kIPhotoPlace;
             });
             EXPECT_EQ(loops, 1);
             EXPECT_EQ(countWithId(books, 5 + PhotoBook::kPlaceBit), 1u);
         }},
        {"older layout: two places, each the other's parent",
         [this] {
             // Place 1 has parent 2 and place 2 has parent 1; photo 1 names country 1 and province
             // 2, so both are in use.
             librarydb::create(iphoto() + "/iPhotoMain.db", std::string(librarydb::kIPhotoMainDb) + R"(
INSERT INTO SqPlaceName (primaryKey, place, string, language) VALUES (1, 1, 'North', 'en'), (2, 2, 'South', 'en');
INSERT INTO SqPlace (primaryKey, defaultName, type, parent) VALUES (1, 1, 1, 2), (2, 2, 2, 1);
INSERT INTO SqPhotoInfo (primaryKey, country, province, city) VALUES (1, 1, 2, 0);
)");
             writeAlbumData(Value::array({masterAlbum()}));
         },
         "parents in a circle",
         [](const PhotoBookList &books) {
             // Both places stay listed once each; only the circle between their parents is broken.
             EXPECT_EQ(countWithId(books, 1 + PhotoBook::kPlaceBit), 1u);
             EXPECT_EQ(countWithId(books, 2 + PhotoBook::kPlaceBit), 1u);
         }},
    };
    for (const Crafted &c : cases)
        run(c);
}

// Ids that do not fit an int, alone or after a range bit is added, must be skipped together with
// whatever depends on them.
TEST_F(CraftedLibraries, IdsThatDoNotFitAreSkipped)
{
    const Crafted cases[] = {
        {"an album id beyond the int range and an album whose parent is",
         [this] {
             // 99999999999 is more than INT_MAX (2147483647); album 8 has that id as its parent
             // and is dropped too, while album 9 stays.
             writeAlbumData(Value::array({album(99999999999LL, 0), album(8, 99999999999LL), album(9, 0)}));
         },
         "out of range",
         [](const PhotoBookList &books) {
             EXPECT_EQ(countWithId(books, 9), 1u);
             EXPECT_EQ(countWithId(books, 8), 0u);
         }},
        {"an Aperture album id that overflows with the Aperture bit",
         [this] {
             writePhoto(home() + "/p/1.jpg");
             // An Aperture library in Pictures; album 2147483000 overflows an int once the
             // Aperture bit is added, and album 3 does not.
             writePlist(pictures() + "/Aperture Trial Library.aplibrary/ApertureData.xml",
                        Value::dictionary({{"Master Image List", Value::dictionary({{"1", Value::dictionary()}})},
                                           {"List of Albums", Value::array({album(2147483000, 0), album(3, 0)})}}));
         },
         "out of range",
         [](const PhotoBookList &books) { EXPECT_EQ(countWithId(books, 3 + PhotoBook::kApertureBit), 1u); }},
        {"a face key and places whose ids overflow with their range bits",
         [this] {
             // Face key 2147483647 is INT_MAX, so adding kFaceBit overflows; Ann's key 3 does not.
             librarydb::create(iphoto() + "/face.db", std::string(librarydb::kFaceDb) + R"(
INSERT INTO face_name (face_key, name, key_image_key) VALUES (2147483647, 'Max', 1), (3, 'Ann', 1);
INSERT INTO detected_face (image_key, face_key) VALUES (1, 2147483647), (1, 3);
)");
             // Place 2147483000 overflows with kPlaceBit, and the user place key
             // 9223372036854775000 is beyond any int; place 4 and the photos that name it stay
             // usable.
             librarydb::create(iphoto() + "/iPhotoMain.db", std::string(librarydb::kIPhotoMainDb) + R"(
INSERT INTO SqPlaceName (primaryKey, place, string, language) VALUES (1, 2147483000, 'Far', 'en'), (2, 4, 'Near', 'en');
INSERT INTO SqPlace (primaryKey, defaultName, type, parent) VALUES (2147483000, 1, 1, 0), (4, 2, 1, 0);
INSERT INTO SqUserPlace (primaryKey, name, country) VALUES (9223372036854775000, 'Mine', 4);
INSERT INTO SqPhotoInfo (primaryKey, country, namedPlace) VALUES (1, 4, 9223372036854775000), (2, 2147483000, NULL);
)");
             writeAlbumData(Value::array({masterAlbum()}));
         },
         "out of range",
         [](const PhotoBookList &books) {
             EXPECT_EQ(countWithId(books, 3 + PhotoBook::kFaceBit), 1u);
             EXPECT_EQ(countWithId(books, 4 + PhotoBook::kPlaceBit), 1u);
             // None of the three entries with out-of-range ids may be listed under any id.
             for (const auto &b : books)
                 EXPECT_TRUE(b->name() != "Max" && b->name() != "Far" && b->name() != "Mine") << b->description();
         }},
    };
    for (const Crafted &c : cases)
        run(c);
}

// The walks over a photo book set that no discovery made: a folder tree and the All Collections
// list over sources whose ids make them their own ancestors end.
TEST_F(HostileLibraryTreesTest, WalksOverASetWithCirclesEnd)
{
    // Builds a source by hand with the given type, id and parent, with no discovery involved.
    auto make = [](int type, int id, int parent, const std::string &name = "x") {
        auto b = PhotoBook::makeWithNameAndType(name, type);
        b->setAlbumId(id);
        b->setParentId(parent);
        return b;
    };
    auto pictures = make(PhotoBook::kPictures, -3, 0);
    auto a = make(PhotoBook::kFolder, -1000, -3, home() + "/A");
    auto b = make(PhotoBook::kFolder, -1001, -1000, home() + "/B");
    // This folder reuses -3 and has -1001 as its parent, so -3 → -1000 → -1001 → -3 forms a
    // circle.
    auto loop = make(PhotoBook::kFolder, -3, -1001, home() + "/Loop"); // the Pictures id again
    // An album named "/" must not show up as a folder path, since only folder sources name
    // folders.
    auto album = make(PhotoBook::kIPhotoAlbum, 9, -3, "/");            // not a folder
    const PhotoBookList set = {pictures, a, b, loop, album};
    // The tree starts from the Pictures source and takes children by parent id.
    const Value tree = pictures->generatePathCache(set);
    const Value &first = tree["children"].at(0);
    EXPECT_EQ(tree["children"].size(), 1u) << "only folder sources name folders";
    EXPECT_EQ(first["path"], Value(home() + "/A"));
    ASSERT_EQ(first["children"].size(), 1u);
    const Value &second = first["children"].at(0);
    ASSERT_EQ(second["children"].size(), 1u);
    // The loop folder appears once as the third level, and the walk does not go down into -3
    // again.
    EXPECT_EQ(second["children"].at(0)["children"].size(), 0u) << "the loop is entered once";

    // A year that carries the All Collections id does not ask for the list again.
    auto year = make(PhotoBook::kPhotosYear, -6, 0);
    // The year has id -6; the call must end and answer both given sources.
    EXPECT_EQ(PhotoBook::_photoBooksWithParentFromPhotoBookSet(-6, {pictures, year}).size(), 2u);
}
