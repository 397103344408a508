// Photo sources on their own: what each kind lists, the per-photo queries, ids, equality and the
// lookups over a photo book set.
#include "library/sources/PhotoBook.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"

#include "support/SourcesTest.h"

#include <QImage>

#include <set>
#include <unistd.h>

using namespace vistrel;

namespace {

// Adds nothing to the fixture, so each test starts from SourcesTest::SetUp: a private home with an
// empty pictures folder, fresh defaults and no memoised child lists.
class PhotoBookTest : public SourcesTest {};

// Wraps a parsed library as the shared, read-only value the album and face factories take; the
// face test passes nullptr instead to mean no library at all.
std::shared_ptr<const Value> library(Value data)
{
    return std::make_shared<const Value>(std::move(data));
}

// Each entry's caption is "caption of " plus its path, so a caption read from the library can be
// told from one made from a file name; MediaType is set only when given, so entries without it
// test how an untyped entry is treated.
Value photo(const std::string &imagePath, const char *mediaType = nullptr)
{
    Value entry = Value::dictionary({{"ImagePath", imagePath}, {"Caption", "caption of " + imagePath}});
    if (mediaType)
        entry.set("MediaType", mediaType);
    return entry;
}

} // namespace

// The expected order puts "A.jpg" before "a.jpg" and the accented name last; the text file and the
// file in sub/ are left out, while the file without an extension is kept because it holds JPEG
// bytes.
TEST_F(PhotoBookTest, FolderSourcesListTheirImportableFilesByName)
{
    writePhoto(pictures() + "/b.jpg");
    writePhoto(pictures() + "/a.jpg");
    writePhoto(pictures() + "/A.jpg");
    writePhoto(pictures() + "/\u00C9t\u00E9.jpg");
    writePhoto(pictures() + "/photo without extension");
    writeText(pictures() + "/notes.txt");
    writePhoto(pictures() + "/sub/inner.jpg");

    auto book = PhotoBook::makeWithNameAndType("Pictures", PhotoBook::kPictures);
    EXPECT_EQ(keys(*book, pictures() + "/"), "A.jpg,a.jpg,b.jpg,photo without extension,\u00C9t\u00E9.jpg");
    // The pictures source answers -3, the same id ChildListsAndParents gives it.
    EXPECT_EQ(book->albumId(), -3);
    EXPECT_EQ(book->imageAt(0), pictures() + "/A.jpg");

    auto folder = PhotoBook::makeWithNameAndType(pictures() + "/sub", PhotoBook::kFolder);
    EXPECT_EQ(keys(*folder, pictures() + "/sub/"), "inner.jpg");
    // A folder that does not exist still yields a book rather than null; it is empty and reports
    // itself invalid.
    auto missing = PhotoBook::makeWithNameAndType(pictures() + "/gone", PhotoBook::kFolder);
    EXPECT_EQ(missing->photoCount(), 0);
    EXPECT_FALSE(missing->isValid());
}

// A folder's pictures are known by their bytes: a JPEG named ".heic" is listed, a HEIC photo is
// left out whatever its name and the log says so, and a camera's raw file (a TIFF inside) stays out.
TEST_F(PhotoBookTest, FolderSourcesKnowPicturesByTheirBytes)
{
    // The length is passed because the literal holds NUL bytes; without it the string would end at
    // the first NUL.
    const std::string heif("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    writePhoto(pictures() + "/a.jpg");
    writePhoto(pictures() + "/jpeg.heic");
    writeText(pictures() + "/photo.heic", heif);
    // With photo.heic this gives the two HEIF files the log line counts; renamed.jpg holds the
    // same bytes but is still listed, as the expected keys show.
    writeText(pictures() + "/Photo.HEIC", heif);
    writeText(pictures() + "/renamed.jpg", heif); // named for a type that is read: the import tells
    writeText(pictures() + "/movie.mov", "not a picture");
    // ASSERT makes the test fail outright if Qt cannot write TIFF, since the raw-file check needs
    // that file.
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(pictures() + "/raw.nef"), "TIFF"));

    // The capture starts before the book is made, so the HEIF message is caught whichever of the
    // calls below writes it.
    LogCapture log;
    auto book = PhotoBook::makeWithNameAndType("Pictures", PhotoBook::kPictures);
    EXPECT_EQ(keys(*book, pictures() + "/"), "a.jpg,jpeg.heic,renamed.jpg");
    EXPECT_TRUE(log.contains("Left out the HEIF pictures (HEIC, AVIF) of " + pictures() + ", a format that is not read: 2"));
}

TEST_F(PhotoBookTest, PhotoBoothListsItsRecentsNewestFirstElseItsFolder)
{
    // Without a recents list: the pictures folder's "Photo Booth".
    writePhoto(pictures() + "/Photo Booth/old.jpg");
    // With no LibraryPath preference yet, keys are taken relative to the pictures folder, so the
    // subfolder name stays in the key.
    EXPECT_EQ(keys(*PhotoBook::makeWithNameAndType("Photo Booth", PhotoBook::kPhotoBooth), pictures() + "/"),
              "Photo Booth/old.jpg");

    const std::string booth = home() + "/Booth";
    setForeignPreference("com.apple.PhotoBooth", "LibraryPath", booth);
    // The recents list holds a file that does not exist and a number; the expected "2.jpg,1.jpg"
    // shows both are dropped, the order is reversed, and the old folder photo is no longer listed.
    writePlist(booth + "/Recents.plist", Value::array({"1.jpg", "2.jpg", "missing.jpg", 3}));
    writePhoto(booth + "/Pictures/1.jpg");
    writePhoto(booth + "/Pictures/2.jpg");
    // photoBoothPath answers the foreign preference just set.
    EXPECT_EQ(PhotoBook::photoBoothPath(), booth);
    EXPECT_EQ(keys(*PhotoBook::makeWithNameAndType("Photo Booth", PhotoBook::kPhotoBooth), booth + "/Pictures/"),
              "2.jpg,1.jpg");
}

// An album leaves out keys without a photo entry and entries that are not still photos; the key
// photo and the details follow the kept keys.
TEST_F(PhotoBookTest, LibraryAlbumKeepsStillPhotosWithTheirDetailsAndKeyPhoto)
{
    // Key 2 has no entry, 3 is a movie, 4 is typed "Image" and 5 is untyped, so only 1, 4 and 5
    // are expected to stay; AlbumId is the string "12", yet the int 12 below finds it.
    auto lib = library(Value::dictionary(
        {{"Master Image List",
          Value::dictionary({{"1", photo("/p/1.jpg")}, {"3", photo("/p/3.mov", "Movie")}, {"4", photo("/p/4.jpg", "Image")},
                             {"5", photo("/p/5.jpg")}})},
         {"List of Albums",
          Value::array({Value::dictionary({{"AlbumId", "12"},
                                           {"AlbumName", "Trip"},
                                           {"AlbumSubName", "in May"},
                                           {"Album Type", "Regular"},
                                           {"Parent", 3},
                                           {"KeyList", Value::array({"1", "2", "3", "4", "5"})},
                                           {"PhotoDetails", Value::array({"d1", "d2", "d3", "d4", "d5"})},
                                           {"KeyPhotoKey", "4"}}),
                        Value::dictionary({{"AlbumId", 7}, {"Album Type", 11}, {"KeyList", Value::array({"5"})}})})},
         {"List of Rolls", Value::array({Value::dictionary({{"RollID", 40}, {"KeyList", Value::array({"1", "5"})}})})}}));

    auto album = PhotoBook::makeWithNameTypeIphotoLibraryAlbumId("Trip", PhotoBook::kIPhotoAlbum, lib, 12);
    ASSERT_TRUE(album);
    EXPECT_EQ(keys(*album), "1,4,5");
    // KeyPhotoKey "4" is the second kept key, so the key photo index is 1, not its place 3 in
    // KeyList.
    EXPECT_EQ(album->keyPhoto(), 1);
    // Details follow the kept keys: kept index 1 is key "4", the fourth key, so it gets the fourth
    // detail, "d4".
    EXPECT_EQ(album->details(1), Value("d4"));
    EXPECT_EQ(album->details(2), Value("d5"));
    EXPECT_EQ(album->subname(), "in May");
    EXPECT_EQ(album->displayNameSubTitle(), "in May");
    EXPECT_EQ(album->parentId(), 3);
    // The album type "Regular" answers 0, while the numeric 11 of the second album is passed
    // through unchanged.
    EXPECT_EQ(album->albumType(), 0);
    // Only face-like sources have thumbnail ids; an album answers none.
    EXPECT_FALSE(album->thumbPhotoIds());
    EXPECT_EQ(album->captionAt(0), "caption of /p/1.jpg");

    // An Aperture id finds the album by its own number and raises the parent; a roll is found when
    // no album has the id.
    auto aperture = PhotoBook::makeWithNameTypeIphotoLibraryAlbumId("Light", PhotoBook::kApertureLightTable, lib,
                                                                    7 + PhotoBook::kApertureBit);
    ASSERT_TRUE(aperture);
    // The second album has no Parent, so its parent is 0 raised by the Aperture bit, which is
    // kApertureBit itself.
    EXPECT_EQ(aperture->parentId(), PhotoBook::kApertureBit);
    EXPECT_EQ(aperture->albumType(), 11);
    // With no PhotoDetails list, details answers an empty Value instead of failing.
    EXPECT_EQ(aperture->details(0), Value());
    // No album has id 40, so the lookup falls through to List of Rolls and takes that roll's keys.
    auto roll = PhotoBook::makeWithNameTypeIphotoLibraryAlbumId("Roll", PhotoBook::kIPhotoEvent, lib, 40);
    ASSERT_TRUE(roll);
    EXPECT_EQ(keys(*roll), "1,5");

    LogCapture log;
    // An unknown id yields null and logs both the id and the name.
    EXPECT_FALSE(PhotoBook::makeWithNameTypeIphotoLibraryAlbumId("None", PhotoBook::kIPhotoAlbum, lib, 99));
    EXPECT_TRUE(log.contains("Couldn't find album with id 99 (None)"));
    // A library that is not a dictionary also yields null.
    EXPECT_FALSE(PhotoBook::makeWithNameTypeIphotoLibraryAlbumId("Bad", PhotoBook::kIPhotoAlbum,
                                                                 library(Value("not a dictionary")), 12));
}

TEST_F(PhotoBookTest, FaceSourceKeepsKnownPhotosWithThumbnailKeysAndDetails)
{
    auto lib = library(Value::dictionary(
        {{"Master Image List", Value::dictionary({{"7", photo("/p/7.jpg")}, {"9", photo("/p/9.jpg")}})}}));
    // Photo 8 has no library entry and is dropped together with its detail, so 7 keeps "d0" and 9
    // keeps "d2"; the key photo id 9 becomes kept index 1.
    auto face = PhotoBook::makeWithNameTypeIphotoLibraryPhotoIdsPhotoDetailsKeyPhotoIdAlbumId(
        "Ann", PhotoBook::kIPhotoFace, lib, Value::array({7, 8, 9}), Value::array({"d0", "d1", "d2"}), Value(9),
        5 + PhotoBook::kFaceBit);
    EXPECT_EQ(keys(*face), "7,9");
    ASSERT_TRUE(face->thumbPhotoIds());
    EXPECT_EQ(*face->thumbPhotoIds(), (std::vector<std::string>{"Ann-7", "Ann-9"}));
    EXPECT_EQ(face->details(0), Value("d0"));
    EXPECT_EQ(face->details(1), Value("d2"));
    EXPECT_EQ(face->keyPhoto(), 1);
    // A face captions each photo with the face's name, not the library caption.
    EXPECT_EQ(face->captionAt(1), "Ann");

    // Without a library the face has no photos; without details it keeps none.
    auto bare = PhotoBook::makeWithNameTypeIphotoLibraryPhotoIdsPhotoDetailsKeyPhotoIdAlbumId(
        "Bo", PhotoBook::kIPhotoPlace, nullptr, Value::array({7}), Value(), Value(), 1);
    EXPECT_EQ(bare->photoCount(), 0);
    EXPECT_EQ(bare->details(0), Value());
}

TEST_F(PhotoBookTest, ImagePathFallsBackToTheOriginalOnlyForRegularFiles)
{
    writePhoto(home() + "/lib/original.jpg");
    writePhoto(home() + "/lib/image.jpg");
    makeFolder(home() + "/lib/folder.jpg");
    auto lib = library(Value::dictionary(
        {{"Master Image List",
          Value::dictionary({{"1", Value::dictionary({{"ImagePath", home() + "/lib/image.jpg"}})},
                             {"2", Value::dictionary({{"ImagePath", home() + "/lib/gone.jpg"},
                                                      {"OriginalPath", home() + "/lib/original.jpg"}})},
                             {"3", Value::dictionary({{"ImagePath", home() + "/lib/folder.jpg"},
                                                      {"OriginalPath", home() + "/lib/folder.jpg"}})},
                             {"4", Value::dictionary({{"ImagePath", 17}})}})},
         {"List of Albums", Value::array({Value::dictionary({{"AlbumId", 1},
                                                             {"KeyList", Value::array({"1", "2", "3", "4"})}})})}}));
    auto album = PhotoBook::makeWithNameTypeIphotoLibraryAlbumId("A", PhotoBook::kIPhotoAlbum, lib, 1);
    // All four keys are kept: listing does not check the image paths, only imageAt does.
    ASSERT_EQ(album->photoCount(), 4);
    EXPECT_EQ(album->imageAt(0), home() + "/lib/image.jpg");
    LogCapture log;
    // The image path is gone and the original is a regular file, so the original is answered, with
    // exactly one log line.
    EXPECT_EQ(album->imageAt(1), home() + "/lib/original.jpg");
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("iPhoto Library seems somewhat corrupt for photo " + home() + "/lib/gone.jpg"));
    // Both paths name a folder, so there is no image even though the original exists.
    EXPECT_EQ(album->imageAt(2), std::nullopt);
    // A non-string ImagePath gives no image.
    EXPECT_EQ(album->imageAt(3), std::nullopt);
    // Entry 1 has no Caption, so none is made from its file name.
    EXPECT_EQ(album->captionAt(0), std::nullopt);
    // Index 4 is past the four photos and answers nothing rather than failing.
    EXPECT_EQ(album->imageAt(4), std::nullopt);
}

TEST_F(PhotoBookTest, CaptionsOfFilesAreTheNameWithoutItsOneExtension)
{
    const std::pair<const char *, const char *> cases[] = {
        {"IMG_0001.JPG", "IMG_0001"}, {"a.b.jpg", "a.b.jpg"}, {"plain", "plain"}, {".jpg", ""}};
    // The files pile up in one folder across the cases, so each case finds its own file by full
    // path instead of by position.
    for (const auto &[file, caption] : cases) {
        writePhoto(pictures() + "/f/" + file);
        auto book = PhotoBook::makeWithNameAndType(pictures() + "/f", PhotoBook::kFolder);
        const auto &ids = book->photoIds();
        const auto at = std::find(ids.begin(), ids.end(), pictures() + "/f/" + file);
        ASSERT_NE(at, ids.end()) << file;
        EXPECT_EQ(book->captionAt(int(at - ids.begin())), caption) << file;
    }
}

TEST_F(PhotoBookTest, DefaultIdsIconsAndEquality)
{
    // Each kind's default album id and icon name; type 123 is no known kind and falls back to -1
    // and the folder icon.
    const struct {
        int type, albumId;
        const char *icon;
    } defaults[] = {{PhotoBook::kCamera, -2, "PhotoChooser iSight"},
                    {PhotoBook::kGroupSlideshows, -1, "PhotoChooser iPhotoSlideShows"},
                    {PhotoBook::kIPhotoSlideShow, -10, "PhotoChooser iPhotoSlideShow"},
                    {PhotoBook::kCustomCollection, -1, "PhotoChooser CustomCollection"},
                    {PhotoBook::kChooserEntry, -14, "PhotoChooser folder"},
                    {PhotoBook::kGroupSpecialPlaces, -13, "PhotoChooser iPhotoPlaces"},
                    {PhotoBook::kPhotosAll, -1, "PhotoChooser iPhotoLibrary"},
                    {PhotoBook::kApertureBuiltIn, -1, "PhotoChooser ApertureSpecial"},
                    {123, -1, "PhotoChooser folder"}};
    for (const auto &d : defaults) {
        auto book = PhotoBook::makeWithNameAndType("x", d.type);
        EXPECT_EQ(book->albumId(), d.albumId) << d.type;
        EXPECT_EQ(book->iconFileName(), d.icon) << d.type;
    }

    auto camera1 = PhotoBook::makeWithNameAndType("c", PhotoBook::kCamera);
    auto camera2 = PhotoBook::makeWithNameAndType("d", PhotoBook::kCamera);
    auto folder1 = PhotoBook::makeWithNameAndType("/p/f", PhotoBook::kFolder);
    auto folder2 = PhotoBook::makeWithNameAndType("/p/f", PhotoBook::kFolder);
    auto folder3 = PhotoBook::makeWithNameAndType("/p/g", PhotoBook::kFolder);
    // Distinct ids on the folders show that equality compares folder paths, not ids: same path
    // with different ids is equal, same id with different paths is not.
    folder1->setAlbumId(-1000);
    folder2->setAlbumId(-1001);
    folder3->setAlbumId(-1000);
    auto iphoto = PhotoBook::makeWithNameAndType("i", PhotoBook::kIPhotoLibrary);
    auto aperture = PhotoBook::makeWithNameAndType("a", PhotoBook::kApertureLibrary);
    iphoto->setAlbumId(4);
    aperture->setAlbumId(4);
    // Two cameras are equal despite different names.
    EXPECT_TRUE(*camera1 == *camera2);
    EXPECT_TRUE(*folder1 == *folder1);
    EXPECT_TRUE(*folder1 == *folder2);
    EXPECT_FALSE(*folder1 == *folder3);
    // An iPhoto and an Aperture library with the same id compare equal.
    EXPECT_TRUE(*iphoto == *aperture);
    // The expected text shows that kFolder is type 60 and that a parent never set is 0.
    EXPECT_EQ(folder1->description(), "Photobook '/p/f', id:-1000, type:60, parent:0, photoCount:0");
}

// Every kind of source finds its three icon sizes among the editor's resources; kinds without a
// large picture answer the 32-pixel one for it.
TEST_F(PhotoBookTest, IconsOfEveryKindAreInTheEditorsResources)
{
    const std::string bundle = home() + "/Editor.app";
    makeFolder(bundle + "/Contents");
    // The symlink gives a bundle whose resources are the source tree's editor resources; the
    // ASSERT stops the test before the environment is changed.
    ASSERT_EQ(symlink(VISTREL_SOURCE_DIR "/resources/editor", (bundle + "/Contents/Resources").c_str()), 0);
    ::setenv("VISTREL_BUNDLE", bundle.c_str(), 1);
    // The kinds that have a 64-pixel picture; every other kind answers its 32-pixel one for
    // hugeIcon.
    const std::set<int> huge = {10, 11, 20, 30, 40, 41, 42, 43, 44, 45, 50, 60, 70, 76, 160, 161, 162, 163, 165, 166};
    for (int type : {8, 9, 10, 11, 20, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 50, 60, 70, 71, 72,
                     73, 74, 75, 76, 77, 78, 79, 80, 90, 91, 92, 160, 161, 162, 163, 164, 165, 166, 7}) {
        auto book = PhotoBook::makeWithNameAndType("x", type);
        EXPECT_EQ(book->icon().size(), QSize(16, 16)) << type;
        EXPECT_EQ(book->largeIcon().size(), QSize(32, 32)) << type;
        EXPECT_EQ(book->hugeIcon().width(), huge.count(type) ? 64 : 32) << type;
    }
    ::unsetenv("VISTREL_BUNDLE");
}

TEST_F(PhotoBookTest, FolderDisplayNamesAndSubtitle)
{
    auto folder = PhotoBook::makeWithNameAndType("/a/b/c/d", PhotoBook::kFolder);
    EXPECT_EQ(folder->displayName(), "d");
    // The subtitle is the folder's parents from the root, joined by " ▸ ".
    EXPECT_EQ(folder->displayNameSubTitle(), "/ \u25B8 a \u25B8 b \u25B8 c");
    // A path directly under the root has just "/" as its subtitle.
    EXPECT_EQ(PhotoBook::makeWithNameAndType("/top", PhotoBook::kCustomCollection)->displayNameSubTitle(), "/");
    // A group that is not a path has an empty subtitle.
    EXPECT_EQ(PhotoBook::makeWithNameAndType("Faces", PhotoBook::kGroupFaces)->displayNameSubTitle(), "");
}

// The set:            All Collections (-6)
//   Pictures (-3)      iPhoto library (30, id 1)     Photos root (160, -100)
//     A (-1000)          album (32, id 2)              all photos (166, ^-100)
//                                                      year (161, ^0x7E000000)   moment (163, ^year)
//   Aperture album (^0x100000: top level, but not below All Collections)
TEST_F(PhotoBookTest, ChildListsAndParents)
{
    // Each book is named after its own id, so the path lookups below search for those names.
    auto make = [](int type, int id, int parent) {
        auto b = PhotoBook::makeWithNameAndType(std::to_string(id), type);
        b->setAlbumId(id);
        b->setParentId(parent);
        return b;
    };
    auto all = make(PhotoBook::kAllCollections, 0, 0);
    auto pictures = make(PhotoBook::kPictures, -3, 0);
    auto a = make(PhotoBook::kFolder, -1000, -3);
    auto iphoto = make(PhotoBook::kIPhotoLibrary, 1, 0);
    auto album = make(PhotoBook::kIPhotoAlbum, 2, 1);
    auto root = make(PhotoBook::kPhotosLibrary, -100, 0);
    auto allPhotos = make(PhotoBook::kPhotosAll, PhotoBook::kPhotosAllId, -100);
    auto year = make(PhotoBook::kPhotosYear, 2114131234, PhotoBook::kPhotosAllId);
    auto moment = make(PhotoBook::kPhotosMoment, 2113929300, 2114131234);
    auto apertureTop = make(PhotoBook::kApertureAlbum, 5 + PhotoBook::kApertureBit, PhotoBook::kApertureBit);
    PhotoBookList set = {all, pictures, a, iphoto, album, root, allPhotos, year, moment, apertureTop};

    auto ids = [](const PhotoBookList &list) {
        std::string text;
        for (const auto &b : list)
            text += std::to_string(b->albumId()) + " ";
        return text;
    };
    // Folder A and the Aperture album are not among the sources under All Collections, while the
    // iPhoto album and the Photos sources are.
    EXPECT_EQ(ids(PhotoBook::_photoBooksWithParentFromPhotoBookSet(-6, set)),
              "-3 1 2 -100 2113929216 2113929300 ");
    // The roots include the Aperture album, whose parent is kApertureBit alone, but not folder A
    // or the iPhoto album.
    EXPECT_EQ(ids(PhotoBook::rootBooksFromPhotoBookSet(set)), "-6 -3 1 -100 1048581 ");
    EXPECT_EQ(ids(a->parentBookFromList(set) ? PhotoBookList{a->parentBookFromList(set)} : PhotoBookList{}), "-3 ");
    // A parent of 0 leads to the All Collections source, which itself has no parent.
    EXPECT_EQ(pictures->parentBookFromList(set), all);
    EXPECT_EQ(all->parentBookFromList(set), nullptr);
    EXPECT_EQ(PhotoBook::photoBookWithPathFromPhotoBookSet("-1000", set), a);
    // The Pictures source is also named "-3", yet the path lookup does not find it, while folder A
    // is found by its name.
    EXPECT_EQ(PhotoBook::photoBookWithPathFromPhotoBookSet("-3", set), nullptr);

    // The child lists are memoised per set object, and made again once its members change: the
    // chooser refills the same list object with the sources of each discovery.
    EXPECT_EQ(ids(pictures->childBooksFromPhotoBookSet(set)), "-1000 ");
    // Adding a member to the same set makes the memoised child list be built again.
    set.push_back(make(PhotoBook::kFolder, -1001, -3));
    EXPECT_EQ(ids(pictures->childBooksFromPhotoBookSet(set)), "-1000 -1001 ");
    // Reassigning refills the same list object with new sources, and the new child list must
    // answer these, not the old folder A.
    set = {all, make(PhotoBook::kPictures, -3, 0), make(PhotoBook::kFolder, -1000, -3)};
    EXPECT_EQ(ids(PhotoBook::rootBooksFromPhotoBookSet(set)), "-6 -3 ");
    EXPECT_NE(pictures->childBooksFromPhotoBookSet(set).front(), a) << "a refilled list answers its own sources";
}

TEST_F(PhotoBookTest, StoredAlbumIdsAreFoundThroughTheLibraryPreferences)
{
    // No iPhoto preference is set yet, so no library is found and no album is made.
    EXPECT_FALSE(PhotoBook::makeWithNameTypeAlbumId("iPhoto", PhotoBook::kIPhotoAlbum, 12));

    const std::string iphoto = home() + "/Elsewhere/iPhoto";
    // The root is given with "~", and the album below is found under the home, so the tilde is
    // expanded.
    setForeignPreference("com.apple.iPhoto", "RootDirectory", "~/Elsewhere/iPhoto");
    writePlist(iphoto + "/AlbumData.xml",
               Value::dictionary({{"Master Image List", Value::dictionary({{"1", photo("/p/1.jpg")}})},
                                  {"List of Albums", Value::array({Value::dictionary(
                                                         {{"AlbumId", 12}, {"KeyList", Value::array({"1"})}})})}}));
    auto album = PhotoBook::makeWithNameTypeAlbumId("iPhoto", PhotoBook::kIPhotoAlbum, 12);
    ASSERT_TRUE(album);
    EXPECT_EQ(keys(*album), "1");
    // An Aperture id reads Aperture's library, which has no preference here.
    EXPECT_FALSE(PhotoBook::makeWithNameTypeAlbumId("iPhoto", PhotoBook::kApertureAlbum, 12 + PhotoBook::kApertureBit));
    writeText(iphoto + "/AlbumData.xml", "<plist>broken");
    // After the file is broken the same lookup fails, so the library is read again rather than
    // kept from the earlier call.
    EXPECT_FALSE(PhotoBook::makeWithNameTypeAlbumId("iPhoto", PhotoBook::kIPhotoAlbum, 12));
}
