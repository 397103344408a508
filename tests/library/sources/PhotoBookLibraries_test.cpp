// Discovery over libraries whose structure lives in databases: the faces and places of an iPhoto
// library and the years, collections and moments of a Photos library.
#include "library/sources/PhotoBook.h"

#include "../support/LibraryDatabases.h"
#include "support/SourcesTest.h"

#include <optional>
#include <vector>

using namespace vistrel;

namespace {

class PhotoBookLibrariesTest : public SourcesTest {
protected:
    std::string iphoto() const { return pictures() + "/iPhoto Library"; }

    // Without names: "[type] id^parent" per source, indented by depth.
    static std::string shape(const PhotoBookList &books)
    {
        std::string text;
        for (const auto &b : books)
            text += std::string(size_t(b->depth()) * 2, ' ') + "[" + std::to_string(b->bookType()) + "] " +
                    std::to_string(b->albumId()) + "^" + std::to_string(b->parentId()) + " #" +
                    std::to_string(b->photoCount()) + "\n";
        return text;
    }
};

} // namespace

// Faces lie below Faces, places below Places: the members of a further level (type 4) move up below
// its parent and the empty level is pruned; a named place is listed below its city and again below
// Special Places.
TEST_F(PhotoBookLibrariesTest, IPhotoFacesAndPlaces)
{
    Value photos = Value::dictionary();
    for (const char *key : {"100", "101"})
        photos.set(key, Value::dictionary({{"ImagePath", std::string("/p/") + key + ".jpg"}}));
    writePlist(iphoto() + "/AlbumData.xml",
               Value::dictionary({{"Master Image List", photos},
                                  {"List of Albums", Value::array({Value::dictionary(
                                                         {{"AlbumId", 1}, {"Master", true},
                                                          {"KeyList", Value::array({"100", "101"})}})})}}));
    librarydb::create(iphoto() + "/face.db", std::string(librarydb::kFaceDb) + R"(
INSERT INTO face_name (face_key, name, full_name, key_image_key) VALUES (3, 'ann', 'Ann Smith', 101), (4, 'bo', NULL, 0);
INSERT INTO detected_face (image_key, face_key, topLeftX, topLeftY, topRightX, topRightY, bottomLeftX, bottomLeftY,
  bottomRightX, bottomRightY, userX, userY, userW, userH) VALUES
  (100, 3, 0.4, 0.6, 0.6, 0.6, 0.4, 0.4, 0.6, 0.4, 0, 0, 0, 0), (101, 3, 0.4, 0.6, 0.6, 0.6, 0.4, 0.4, 0.6, 0.4, 0, 0, 0, 0),
  (999, 4, 0.4, 0.6, 0.6, 0.6, 0.4, 0.4, 0.6, 0.4, 0, 0, 0, 0);
)");
    librarydb::create(iphoto() + "/iPhotoMain.db", std::string(librarydb::kIPhotoMainDb) + R"(
INSERT INTO SqPlaceName (primaryKey, place, string, language) VALUES (1, 1, 'France', 'en'), (2, 2, 'Level', 'en'),
  (3, 3, 'Paris', 'en');
INSERT INTO SqPlace (primaryKey, defaultName, type, parent) VALUES (1, 1, 1, 0), (2, 2, 4, 1), (3, 3, 16, 2);
INSERT INTO SqUserPlace (primaryKey, name, country, province, city) VALUES (7, 'Home', 1, 0, 3);
INSERT INTO SqPhotoInfo (primaryKey, country, province, city, namedPlace) VALUES (100, 1, 0, 3, 7);
)");

    const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, false);
    EXPECT_EQ(outline(books),
              "iPhoto library [30] 1^0 #2\n"
              "  Faces [43] -11^1 #0\n"
              "    Ann Smith [90] 2097155^-11 #2\n"
              "  Places [44] -12^1 #0\n"
              "    Special Places [45] -13^-12 #0\n"
              "      Home [92] 10485767^-13 #1\n"
              "    France [91] 4194305^-12 #1\n"
              "      Paris [91] 4194307^4194305 #1\n"
              "        Home [91] 6291463^4194307 #1\n");
    const auto ann = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(2097155, books);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->keyPhoto(), 1);
    EXPECT_TRUE(ann->details(0).isDictionary());
    EXPECT_EQ(ann->captionAt(0), "Ann Smith");
}

// A Photos library: the root lists every photo, all photos below it, then the year, its
// collection and the collection's moment; a photo without a moment is only in all photos.
TEST_F(PhotoBookLibrariesTest, PhotosLibraryYearsCollectionsMoments)
{
    const std::string lib = pictures() + "/My.photoslibrary";
    makeFolder(pictures() + "/zz.photoslibrary"); // later by name: not read
    librarydb::create(lib + "/database/photos.db", std::string(librarydb::kPhotosDb) + R"(
INSERT INTO RKMomentCollection (modelId, uuid, startDate, endDate) VALUES (7, 'c1', 486000000, 486000000);
INSERT INTO RKMoment (modelId, uuid, collectionUuid, startDate, endDate) VALUES (5, 'm1', 'c1', 486000000, 486000000);
INSERT INTO RKMaster (modelId, uuid, name, imagePath) VALUES (1, 'M1', 'IMG_1.JPG', '2016/05/IMG_1.JPG'),
  (2, 'M2', 'IMG_2.JPG', '2016/05/IMG_2.JPG');
INSERT INTO RKVersion (modelId, uuid, masterId, fileName, imageDate, momentUuid) VALUES
  (1, 'V1', 1, 'IMG_1.JPG', 486000000, 'm1'), (2, 'V2', 2, 'IMG_2.JPG', 486000100, NULL);
)");
    writePhoto(lib + "/Masters/2016/05/IMG_1.JPG");
    const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, false);
    EXPECT_EQ(shape(books),
              "[160] -100^0 #2\n"
              "  [166] 2113929216^-100 #2\n"
              "    [161] 2114131232^2113929216 #1\n"
              "      [162] 2114029223^2114131232 #1\n"
              "        [163] 2113929221^2114029223 #1\n");
    ASSERT_EQ(books.size(), 5u);
    EXPECT_EQ(books[0]->name(), "Photos Library");
    EXPECT_EQ(books[2]->name(), "2016");
    EXPECT_EQ(books[4]->imageAt(0), lib + "/Masters/2016/05/IMG_1.JPG");
    EXPECT_EQ(books[4]->captionAt(0), "IMG_1.JPG"); // the master's name
    EXPECT_EQ(books[0]->imageAt(0), std::nullopt); // IMG_2's file is not there
}

// Photos are captioned by their title, else their master's name, else their image file's name; never
// by the photo key, a database number.
TEST_F(PhotoBookLibrariesTest, PhotosCaptionsAreTitlesOrNamesNeverKeys)
{
    const std::string lib = pictures() + "/Photos Library.photoslibrary";
    librarydb::create(lib + "/database/photos.db", std::string(librarydb::kPhotosDb) + R"(
INSERT INTO RKMaster (modelId, uuid, name, imagePath) VALUES (2, 'M2', 'wedding', '2016/05/07/IMG_0031.JPG'),
  (6, 'M6', 'Tulips', '2016/05/07/IMG_0035.JPG'), (10, 'M10', NULL, '2016/05/08/DSC00004.JPG'),
  (14, 'M14', '', '2016/05/08/DSC00005.JPG');
INSERT INTO RKVersion (modelId, uuid, masterId, name, fileName, imageDate) VALUES
  (3, 'V3', 2, 'Wedding day', 'IMG_0031.JPG', 486000400), (7, 'V7', 6, NULL, 'IMG_0035.JPG', 486000300),
  (11, 'V11', 10, NULL, 'DSC00004.JPG', 486000200), (15, 'V15', 14, '', 'DSC00005.JPG', 486000100);
)");
    const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, false);
    const auto all = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(PhotoBook::kPhotosAllId, books);
    ASSERT_TRUE(all);
    ASSERT_EQ(keys(*all), "2,6,10,14");
    const std::vector<std::optional<std::string>> captions = {"Wedding day", "Tulips", "DSC00004", "DSC00005"};
    for (int i = 0; i < all->photoCount(); ++i)
        EXPECT_EQ(all->captionAt(i), captions[size_t(i)]) << i;
}

// A point of interest named by a photo whose city is the point itself: its second record names
// itself as parent while the first lies below Paris. The place is listed once, with its photos:
// the self-parented record moves to the top of Places, and the first record, left without photos
// or members, is pruned.
TEST_F(PhotoBookLibrariesTest, PlaceThatIsItsOwnParent)
{
    writePlist(iphoto() + "/AlbumData.xml",
               Value::dictionary({{"Master Image List", Value::dictionary({{"100", Value::dictionary()},
                                                                           {"101", Value::dictionary()}})},
                                  {"List of Albums", Value::array({Value::dictionary(
                                                         {{"AlbumId", 1}, {"Master", true},
                                                          {"KeyList", Value::array({"100", "101"})}})})}}));
    librarydb::create(iphoto() + "/iPhotoMain.db", std::string(librarydb::kIPhotoMainDb) + R"(
INSERT INTO SqPlaceName (primaryKey, place, string, language) VALUES (1, 1, 'France', 'en'), (3, 3, 'Paris', 'en'),
  (6, 10, 'Tower', 'en');
INSERT INTO SqPlace (primaryKey, defaultName, type, parent) VALUES (1, 1, 1, 0), (3, 3, 16, 1), (10, 6, 45, NULL);
INSERT INTO SqPhotoInfo (primaryKey, country, province, city, aoi) VALUES (100, 1, 0, 3, 10), (101, 1, 0, 10, 10);
)");
    const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, false);
    EXPECT_EQ(outline(books), "iPhoto library [30] 1^0 #2\n"
                              "  Places [44] -12^1 #0\n"
                              "    Special Places [45] -13^-12 #0\n"
                              "      Tower [92] 8388618^-13 #2\n"
                              "    France [91] 4194305^-12 #2\n"
                              "      Paris [91] 4194307^4194305 #1\n"
                              "    Tower [91] 4194314^-12 #2\n");
}
