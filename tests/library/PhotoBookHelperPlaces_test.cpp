// The place readers of iPhoto libraries, in both layouts.
#include "library/readers/PhotoBookHelper.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"

#include "support/LibraryDatabases.h"
#include "TempHome.h"

#include <gtest/gtest.h>

using namespace vistrel;

namespace {

using librarydb::ints;

struct Place {
    std::string name;
    int placeId;
    int typeId;
    std::optional<int> parentId;
    std::vector<int> photos;
};

void expectPlace(const Value &record, const Place &p)
{
    SCOPED_TRACE(p.name + " " + std::to_string(p.placeId));
    EXPECT_EQ(record["_name"], Value(p.name));
    EXPECT_EQ(record["_placeId"], Value(p.placeId));
    EXPECT_EQ(record["_typeId"], Value(p.typeId));
    if (p.parentId)
        EXPECT_EQ(record["_parentId"], Value(*p.parentId));
    else
        EXPECT_FALSE(record.contains("_parentId"));
    EXPECT_EQ(ints(record["_photos"]), p.photos);
}

class IPhotoPlacesTest : public ::testing::Test {
protected:
    TempHome home;
    LogCapture log;
    // The path's apostrophe must not matter to any statement.
    std::string library = home.str() + "/Bob's iPhoto Library";
    // The code under which the library keeps names in the user's language.
    std::string language = Localization::localizedString("PLACES_LANG", "photoset");
};

TEST_F(IPhotoPlacesTest, OlderLayoutListsTheHierarchyThenNamedPlaces)
{
    librarydb::create(library + "/iPhotoMain.db", std::string(librarydb::kIPhotoMainDb) + R"(
INSERT INTO SqPlaceName (primaryKey, place, string, language) VALUES
  (1, 1, 'France', 'en'), (2, 2, 'Ile', 'en'), (3, 3, 'Paris', 'en'), (4, 4, 'Arr', 'en'), (5, 5, 'Lyon', 'en'),
  (6, 10, 'Eiffel', 'en'), (7, 1, 'Frankreich', 'LANG'), (8, 5, '', 'LANG'), (9, 6, 'Dropped', 'en');
INSERT INTO SqPlace (primaryKey, defaultName, type, parent) VALUES
  (1, 1, 1, 0), (2, 2, 2, 1), (3, 3, 16, 2), (4, 4, 3, 3), (5, 5, 16, 2), (10, 6, 45, NULL), (6, 99, 16, 2);
INSERT INTO SqUserPlace (primaryKey, name, country, province, city) VALUES (7, 'Home', 1, 2, 0), (8, 'Nowhere', 0, 0, 0);
INSERT INTO SqPhotoInfo (primaryKey, country, province, city, namedPlace, aoi) VALUES
  (100, 1, 2, 3, 7, 10), (101, 1, 2, 5, NULL, 10), (102, 0, 2, 3, 7, 0), (103, NULL, 2, 3, 7, 0), (104, 1, 0, 0, 8, 0);
)" + std::string("UPDATE SqPlaceName SET language = '") + language + "' WHERE language = 'LANG';");

    const Value places = PhotoBookHelper::iPhotoPlaces(library);
    ASSERT_TRUE(places.isArray());
    ASSERT_EQ(places.size(), 9u);
    // The hierarchy by parent, then name; a local name replaces the default one, even when empty.
    // A place without a default name (6) is left out; the further level (4) gets no photos.
    expectPlace(places.at(0), {"Frankreich", 1, 1, std::nullopt, {100, 101, 104}});
    expectPlace(places.at(1), {"Ile", 2, 2, 1, {100, 101}});
    expectPlace(places.at(2), {"", 5, 16, 2, {101}});
    expectPlace(places.at(3), {"Paris", 3, 16, 2, {100}});
    expectPlace(places.at(4), {"Arr", 4, 3, 3, {}});
    // A point of interest named by photos in two cities is listed twice; the record read last gets
    // the photos.
    const Value &first = places.at(5), &second = places.at(6);
    EXPECT_EQ(first["_placeId"], Value(10));
    EXPECT_EQ(second["_placeId"], Value(10));
    EXPECT_EQ(first["_photos"].size(), 0u);
    EXPECT_EQ(ints(second["_photos"]), (std::vector<int>{100, 101}));
    EXPECT_EQ(first["_parentId"].intValue() + second["_parentId"].intValue(), 3 + 5);
    // User places: keys shifted by the offset, parented to the lowest level they name.
    expectPlace(places.at(7), {"Home", 2097159, 100, 2, {100}});
    expectPlace(places.at(8), {"Nowhere", 2097160, 100, std::nullopt, {104}});
}

TEST_F(IPhotoPlacesTest, NewerLayoutListsPlacesAsPhotosNameThem)
{
    // Properties in the "apdb" folder, the library database only beside it; a decoy that is not a
    // database in the second place shows the first one is used.
    librarydb::create(library + "/Database/apdb/Properties.apdb", std::string(librarydb::kPropertiesApdb) + R"(
INSERT INTO RKPlace (modelId, defaultName, type) VALUES (1, 'France', 1), (2, 'Ile', 2), (3, 'Paris', 16),
  (4, 'Eiffel', 45), (5, 'Lyon', 16), (6, 'Rhone', 2), (7, 'Prov7', 2), (8, 'Land', 1), (9, 'Bridge', 45),
  (10, 'Town', 16), (11, 'Unused', 16), (12, 'Lone', 45);
INSERT INTO RKPlaceName (placeId, language, description) VALUES (1, 'en', 'France'), (1, 'LANG', 'Frankreich'),
  (2, 'en', 'Ile'), (3, 'en', 'Paris'), (3, 'LANG', ''), (4, 'en', 'Eiffel'), (5, 'en', 'Lyon'), (7, 'en', 'Prov7'),
  (9, 'en', 'Bridge'), (11, 'en', 'Unused'), (12, 'en', 'Lone');
)" + std::string("UPDATE RKPlaceName SET language = '") + language + "' WHERE language = 'LANG';");
    librarydb::writeFile(library + "/Database/Properties.apdb", std::string(4096, 'x'));
    librarydb::create(library + "/Database/Library.apdb", std::string(librarydb::kLibraryApdb) + R"(
INSERT INTO RKMaster (modelId, uuid) VALUES (1, 'm1'), (2, 'm2'), (3, 'm3'), (4, 'm4'), (5, 'm5'), (6, 'm6');
INSERT INTO RKVersion (modelId, masterUuid, showInLibrary) VALUES
  (11, 'm1', 1), (12, 'm2', 1), (13, 'm3', 1), (14, 'm4', 1), (15, 'm5', 0), (16, 'm6', 1);
INSERT INTO RKPlaceForVersion (versionId, placeId) VALUES (11, 4), (11, 3), (11, 2), (11, 1), (12, 5), (12, 6),
  (12, 1), (13, 7), (13, 8), (14, 9), (14, 10), (14, 2), (14, 1), (15, 11), (16, 12);
)");

    EXPECT_TRUE(PhotoBookHelper::iPhotoPlaces(library).isNull());
    const Value places = PhotoBookHelper::iPhotoPlaces9(library);
    ASSERT_TRUE(places.isArray());
    ASSERT_EQ(places.size(), 8u);
    // An empty local name leaves the default; places without a name get neither record nor photo;
    // the unused place is not listed.
    expectPlace(places.at(0), {"Eiffel", 4, 100, 3, {11}});
    expectPlace(places.at(1), {"Paris", 3, 16, 2, {11}});
    expectPlace(places.at(2), {"Ile", 2, 2, 1, {11, 14}});
    expectPlace(places.at(3), {"Frankreich", 1, 1, 0, {11, 12, 14}});
    expectPlace(places.at(4), {"Lyon", 5, 16, 1, {12}});   // its province has no name
    expectPlace(places.at(5), {"Prov7", 7, 2, 0, {13}});   // its country has no name
    expectPlace(places.at(6), {"Bridge", 9, 100, 2, {14}}); // its city has no name
    expectPlace(places.at(7), {"Lone", 12, 100, 0, {16}});
}

TEST_F(IPhotoPlacesTest, MissingEmptyAndDamagedDatabases)
{
    EXPECT_TRUE(PhotoBookHelper::iPhotoPlaces(library).isNull());
    EXPECT_TRUE(PhotoBookHelper::iPhotoPlaces9(library).isNull());
    // The newer layout needs both databases.
    librarydb::create(library + "/Database/Properties.apdb", librarydb::kPropertiesApdb);
    EXPECT_TRUE(PhotoBookHelper::iPhotoPlaces9(library).isNull());
    EXPECT_TRUE(log.lines().empty()) << "a missing database is not an error";

    // Both layouts present and naming no place: empty answers.
    librarydb::create(library + "/Database/apdb/Library.apdb", librarydb::kLibraryApdb);
    librarydb::create(library + "/iPhotoMain.db", librarydb::kIPhotoMainDb);
    EXPECT_EQ(PhotoBookHelper::iPhotoPlaces9(library), Value(ValueArray{}));
    EXPECT_EQ(PhotoBookHelper::iPhotoPlaces(library), Value(ValueArray{}));

    struct Case {
        const char *what;
        const char *file;
        std::string content; // SQL, or raw bytes when it starts with '!'
        const char *logged;
    };
    const Case cases[] = {
        {"older: no user places", "iPhotoMain.db",
         "CREATE TABLE SqPlace (primaryKey, defaultName, type, parent); CREATE TABLE SqPlaceName (primaryKey, place, "
         "string, language); CREATE TABLE SqPhotoInfo (primaryKey, country, province, city, namedPlace, aoi);",
         "no such table: SqUserPlace"},
        {"older: not a database", "iPhotoMain.db", "!" + std::string(4096, 'x'), "not a database"},
        {"newer: properties not a database", "Database/Properties.apdb", "!" + std::string(4096, 'x'),
         "Attach failure 26"},
        {"newer: library not a database", "Database/apdb/Library.apdb", "!" + std::string(4096, 'x'), "Attach failure"},
        {"newer: no place names", "Database/Properties.apdb", "CREATE TABLE RKPlace (modelId, defaultName, type);",
         "findAllLocationNames failure 1"},
        {"newer: no places of versions", "Database/apdb/Library.apdb",
         "CREATE TABLE RKVersion (modelId, masterUuid, showInLibrary); CREATE TABLE RKMaster (modelId, uuid);",
         "findAllPhotosAndTheirLocation failure 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = home.str() + "/case";
        std::filesystem::remove_all(folder);
        librarydb::create(folder + "/iPhotoMain.db", librarydb::kIPhotoMainDb);
        librarydb::create(folder + "/Database/Properties.apdb", librarydb::kPropertiesApdb);
        librarydb::create(folder + "/Database/apdb/Library.apdb", librarydb::kLibraryApdb);
        const std::string path = folder + "/" + c.file;
        std::filesystem::remove(path);
        librarydb::createOrWrite(path, c.content);
        log.clear();
        const Value answer = std::string(c.file) == "iPhotoMain.db" ? PhotoBookHelper::iPhotoPlaces(folder)
                                                                     : PhotoBookHelper::iPhotoPlaces9(folder);
        EXPECT_TRUE(answer.isNull());
        EXPECT_TRUE(log.contains(c.logged));
    }
}

} // namespace
