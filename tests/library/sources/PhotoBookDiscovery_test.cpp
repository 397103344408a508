// Discovery over fixture homes: the ordered tree of sources, its pruning, the placing of iPhoto
// sources below their groups, Aperture ids, custom collections, and rebuilding stored sources.
#include "library/sources/LibraryLocations.h"
#include "library/sources/PhotoBook.h"
#include "platform/foundation/UserDefaults.h"

#include "support/SourcesTest.h"
#include "HostilePropertyLists.h"
#include "platform/base/Log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

using namespace vistrel;

namespace {

class PhotoBookDiscoveryTest : public SourcesTest {
protected:
    PhotoBookList discover(bool allCollections = true)
    {
        return PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, allCollections);
    }

    static Value album(int id, const char *type, const char *name, Value keys)
    {
        Value a = Value::dictionary({{"AlbumId", id}, {"KeyList", std::move(keys)}});
        if (type)
            a.set("Album Type", type);
        if (name)
            a.set("AlbumName", name);
        return a;
    }

    // An iPhoto library in the default place: six photos and a movie, albums of each type, an
    // album that only holds the movie, a selected-event album, a nameless album and three rolls
    // (one without a name).
    void writeIPhotoLibrary()
    {
        Value photos = Value::dictionary();
        for (int i = 1; i <= 6; ++i)
            photos.set(std::to_string(i), Value::dictionary({{"ImagePath", "/p/" + std::to_string(i) + ".jpg"}}));
        photos.set("7", Value::dictionary({{"ImagePath", "/p/7.mov"}, {"MediaType", "Movie"}}));
        Value master = album(1, nullptr, "Library", Value::array({"1", "2", "3", "4", "5", "6"}));
        master.set("Master", true);
        Value book = album(5, "Book", "My Book", Value::array({"4"}));
        book.set("Parent", 4);
        writePlist(pictures() + "/iPhoto Library/AlbumData.xml",
                   Value::dictionary(
                       {{"Master Image List", photos},
                        {"List of Albums",
                         Value::array({master, album(2, "Special Roll", "Last Roll", Value::array({"1"})),
                                       album(3, "Special Month", "Last Month", Value::array({"2"})),
                                       album(4, "Regular", "Trip", Value::array({"3", "7"})), book,
                                       album(6, "Slideshow", "Show", Value::array()),
                                       album(8, "Flagged", "Flagged", Value::array({"5"})),
                                       album(9, "Selected Event Album", "Selected", Value::array({"1"})),
                                       album(10, nullptr, nullptr, Value::array({"6"})),
                                       album(11, "Regular", "Only a movie", Value::array({"7"}))})},
                        {"List of Rolls",
                         Value::array({Value::dictionary({{"RollID", 20}, {"RollName", "Beach"},
                                                          {"KeyList", Value::array({"1", "2"})}}),
                                       Value::dictionary({{"RollID", 21}, {"KeyList", Value::array({"3"})}}),
                                       Value::dictionary({{"RollID", "22"}, {"RollName", "Hills"},
                                                          {"KeyList", Value::array({"6"})}})})}}));
    }
};

} // namespace

TEST_F(PhotoBookDiscoveryTest, EmptyHomeKeepsOnlySourcesWithPhotosAndCustomCollections)
{
    EXPECT_EQ(outline(discover()), "All Collections [9] -6^0 #0\n");
    EXPECT_EQ(outline(discover(false)), "");

    makeFolder(home() + "/Empty");
    PhotoBook::addCustomCollection(home() + "/Empty");
    writePhoto(pictures() + "/Photo Booth/booth.jpg");
    EXPECT_EQ(outline(discover(false)), "Photo Booth [20] -4^0 #1\n" + home() + "/Empty [11] -1001^0 #0\n");
}

TEST_F(PhotoBookDiscoveryTest, PicturesTreeAndCustomCollectionsWithTheirIds)
{
    writePhoto(pictures() + "/top.jpg");
    writePhoto(pictures() + "/A/A1/a.jpg");
    makeFolder(pictures() + "/B/B1");
    writePhoto(pictures() + "/C/c.jpg");
    const std::string coll = home() + "/Coll";
    writePhoto(coll + "/one/1.jpg");
    writePhoto(coll + "/one/two/2.jpg");
    writePhoto(coll + "/one/two/three/3.jpg");
    PhotoBook::addCustomCollection(coll);

    const std::string p = pictures();
    EXPECT_EQ(outline(discover()),
              "All Collections [9] -6^0 #0\n"
              "Pictures [10] -3^0 #1\n"
              "  " + p + "/A [60] -1000^-3 #0\n"
              "    " + p + "/A/A1 [60] -1001^-1000 #1\n"
              "  " + p + "/C [60] -1004^-3 #1\n" +
              coll + " [11] -1006^0 #0\n"
              "  " + coll + "/one [60] -1007^-1006 #1\n"
              "    " + coll + "/one/two [60] -1008^-1007 #1\n");
    const auto books = discover();
    EXPECT_EQ(books[2]->displayName(), "A");
    EXPECT_EQ(books[2]->depth(), 1);
}

TEST_F(PhotoBookDiscoveryTest, IPhotoSourcesLieBelowTheLibraryAndTheirGroups)
{
    writePhoto(pictures() + "/top.jpg");
    writeIPhotoLibrary();
    EXPECT_EQ(outline(discover()),
              "All Collections [9] -6^0 #0\n"
              "Pictures [10] -3^0 #1\n"
              "iPhoto library [30] 1^0 #6\n"
              "  Last Roll [31] 2^1 #1\n"
              "  Last Month [33] 3^1 #1\n"
              "  Flagged [36] 8^1 #1\n"
              "  Events [41] -9^1 #0\n"
              "    Beach [37] 16777236^-9 #2\n"
              "    Hills [37] 16777238^-9 #1\n"
              "  Albums [40] -8^1 #0\n"
              "    Trip [32] 4^-8 #1\n"
              "    My Book [34] 5^-8 #1\n"
              "    iPhoto library [32] 10^-8 #1\n"
              "  Slideshows [42] -1^1 #0\n");

    // A library found through iPhoto's preference instead of the default folder.
    const std::string moved = home() + "/Moved Library";
    ASSERT_EQ(std::rename((pictures() + "/iPhoto Library").c_str(), moved.c_str()), 0);
    EXPECT_EQ(discover().size(), 2u);
    setForeignPreference("com.apple.iPhoto", "RootDirectory", moved);
    EXPECT_EQ(discover().size(), 14u);
}

namespace {

// One entry of a pictures folder laid out for a library search.
struct Entry {
    enum Kind { Library, EmptyFolder, Link } kind;
    const char *name;
    const char *target = nullptr; // Link: what the link names
};

struct SearchCase {
    const char *what;
    std::vector<Entry> entries;
    const char *found; // the library folder's name in the pictures folder
    // The album of the library listed, named after the folder it was written to; none when no
    // library is read.
    const char *album;
};

} // namespace

// Without the application's preference the library is looked for in the pictures folder: under the
// names the application gives it, else in the first folder of its extension (by name, ignoring
// case) that holds its album data. Folders without album data and links that lead in a circle or
// back to the pictures folder are passed over.
TEST_F(PhotoBookDiscoveryTest, LibrariesAreFoundUnderTheirUsualNamesInThePicturesFolder)
{
    struct Application {
        const char *name;
        const char *file;
        std::function<std::string()> folder;
        int idBit;
        std::vector<SearchCase> cases;
    };
    const Application applications[] = {
        {"iPhoto", "AlbumData.xml", LibraryLocations::iPhotoLibraryFolder, 0,
         {
             {"bare name", {{Entry::Library, "iPhoto Library"}}, "iPhoto Library", "iPhoto Library"},
             {"bare name first",
              {{Entry::Library, "iPhoto Library.photolibrary"}, {Entry::Library, "iPhoto Library"}},
              "iPhoto Library", "iPhoto Library"},
             {"bare name without album data",
              {{Entry::EmptyFolder, "iPhoto Library"}, {Entry::Library, "iPhoto Library.photolibrary"}},
              "iPhoto Library.photolibrary", "iPhoto Library.photolibrary"},
             {"iPhoto 9 name before others",
              {{Entry::Library, "A.photolibrary"}, {Entry::Library, "iPhoto Library.photolibrary"}},
              "iPhoto Library.photolibrary", "iPhoto Library.photolibrary"},
             {"any name", {{Entry::Library, "Other.photolibrary"}}, "Other.photolibrary", "Other.photolibrary"},
             {"two, by name",
              {{Entry::Library, "Zoo.photolibrary"}, {Entry::Library, "b.photolibrary"},
               {Entry::Library, "B.photolibrary"}},
              "B.photolibrary", "B.photolibrary"},
             {"without album data skipped",
              {{Entry::EmptyFolder, "A.photolibrary"}, {Entry::Library, "B.photolibrary"}}, "B.photolibrary",
              "B.photolibrary"},
             {"other extensions ignored",
              {{Entry::Library, "A.photoslibrary"}, {Entry::Library, "B.aplibrary"}, {Entry::Library, "C"}},
              "iPhoto Library", nullptr},
             {"link loop and link back skipped",
              {{Entry::Link, "A.photolibrary", "C.photolibrary"},
               {Entry::Link, "C.photolibrary", "A.photolibrary"},
               {Entry::Link, "Back.photolibrary", "."},
               {Entry::Library, "Disk"},
               {Entry::Link, "Linked.photolibrary", "Disk"}},
              "Linked.photolibrary", "Disk"},
             {"none", {}, "iPhoto Library", nullptr},
         }},
        {"Aperture", "ApertureData.xml", LibraryLocations::apertureLibraryFolder, PhotoBook::kApertureBit,
         {
             {"trial name first",
              {{Entry::Library, "A.aplibrary"}, {Entry::Library, "Aperture Trial Library.aplibrary"}},
              "Aperture Trial Library.aplibrary", "Aperture Trial Library.aplibrary"},
             {"any name", {{Entry::Library, "Aperture Library.aplibrary"}}, "Aperture Library.aplibrary",
              "Aperture Library.aplibrary"},
             {"two, by name", {{Entry::Library, "b.aplibrary"}, {Entry::Library, "A.aplibrary"}}, "A.aplibrary",
              "A.aplibrary"},
             {"without album data skipped",
              {{Entry::EmptyFolder, "Aperture Trial Library.aplibrary"}, {Entry::EmptyFolder, "A.aplibrary"},
               {Entry::Library, "B.aplibrary"}},
              "B.aplibrary", "B.aplibrary"},
             {"link loop and link back skipped",
              {{Entry::Link, "A.aplibrary", "A.aplibrary"}, {Entry::Link, "A Back.aplibrary", ".."},
               {Entry::Library, "B.aplibrary"}},
              "B.aplibrary", "B.aplibrary"},
             {"none", {{Entry::Library, "A.photolibrary"}}, "Aperture Trial Library.aplibrary", nullptr},
         }},
    };
    for (const Application &app : applications) {
        for (const SearchCase &c : app.cases) {
            SCOPED_TRACE(std::string(app.name) + ": " + c.what);
            std::filesystem::remove_all(pictures());
            makeFolder(pictures());
            for (const Entry &e : c.entries) {
                const std::string path = pictures() + "/" + e.name;
                if (e.kind == Entry::Link) {
                    std::filesystem::create_symlink(e.target, path);
                    continue;
                }
                makeFolder(path);
                if (e.kind == Entry::EmptyFolder)
                    continue;
                // One album named after the folder, with one photo, so that the listing shows which
                // library was read.
                writePhoto(path + "/Masters/1.jpg");
                Value master = album(1, nullptr, "All", Value::array({"1"}));
                master.set("Master", true);
                writePlist(path + "/" + app.file,
                           Value::dictionary({{"Master Image List",
                                               Value::dictionary({{"1", Value::dictionary(
                                                                            {{"ImagePath", path + "/Masters/1.jpg"}})}})},
                                              {"List of Albums",
                                               Value::array({master, album(2, nullptr, e.name, Value::array({"1"}))})}}));
            }
            // Album data in the pictures folder and the home, where the links back lead.
            writeText(pictures() + "/" + app.file, "<plist><dict/></plist>");
            writeText(home() + "/" + app.file, "<plist><dict/></plist>");

            EXPECT_EQ(app.folder(), pictures() + "/" + c.found);
            const PhotoBookList books = discover(false);
            const auto found = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(2 | app.idBit, books);
            if (c.album) {
                ASSERT_TRUE(found) << outline(books);
                EXPECT_EQ(found->name(), c.album);
                EXPECT_EQ(found->photoCount(), 1);
            } else {
                EXPECT_FALSE(found) << outline(books);
            }
        }
    }
}

// A smart set names a library source by its album id. A set made while the library was called
// "iPhoto Library" keeps its sources when the library is renamed as iPhoto 9 names it, and so does
// a set made from a library found under another name; the application's preference still wins.
TEST_F(PhotoBookDiscoveryTest, StoredLibrarySourcesFollowTheLibraryFound)
{
    writeIPhotoLibrary();
    const std::vector<int> stored = {4, 20 | PhotoBook::kEventBit};
    auto resolves = [&](const char *trip, const char *beach) {
        const PhotoBookList smart = PhotoBook::photoBookWithAlbumIdsOrPaths(stored, {});
        ASSERT_EQ(smart.size(), 2u);
        EXPECT_EQ(smart[0]->name(), trip);
        EXPECT_EQ(smart[1]->name(), beach);
        // Rebuilt alone, as the smart-set sheet does for a source the chooser no longer lists.
        const auto rebuilt = PhotoBook::photoBookWithIdOrPath(4, std::nullopt);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(keys(*rebuilt), "3");
    };
    {
        SCOPED_TRACE("iPhoto Library");
        resolves("Trip", "Beach");
    }
    const std::string copied = pictures() + "/iPhoto Library.photolibrary";
    ASSERT_EQ(std::rename((pictures() + "/iPhoto Library").c_str(), copied.c_str()), 0);
    {
        SCOPED_TRACE("iPhoto Library.photolibrary");
        resolves("Trip", "Beach");
    }
    ASSERT_EQ(std::rename(copied.c_str(), (pictures() + "/Family.photolibrary").c_str()), 0);
    {
        SCOPED_TRACE("Family.photolibrary");
        resolves("Trip", "Beach");
    }
    setForeignPreference("com.apple.iPhoto", "RootDirectory", home() + "/Nowhere");
    EXPECT_TRUE(PhotoBook::photoBookWithAlbumIdsOrPaths(stored, {}).empty());
    EXPECT_FALSE(PhotoBook::photoBookWithIdOrPath(4, std::nullopt));
}

// Album data is outside input: whatever its shape, discovery lists what it can (here the pictures
// folder, and the one sound album when there is one) and goes on.
TEST_F(PhotoBookDiscoveryTest, MalformedAlbumDataGivesFewerSources)
{
    writePhoto(pictures() + "/top.jpg");
    const std::string file = pictures() + "/iPhoto Library/AlbumData.xml";
    const Value goodAlbum = Value::dictionary({{"AlbumId", 4}, {"AlbumName", "Kept"}, {"KeyList", Value::array({"1"})}});
    const Value photos = Value::dictionary({{"1", Value::dictionary({{"ImagePath", "/p/1.jpg"}})}});
    const struct {
        const char *what;
        Value data;
        size_t sources;
    } cases[] = {
        {"top level an array", Value::array({goodAlbum}), 1},
        {"albums not an array", Value::dictionary({{"Master Image List", photos}, {"List of Albums", "none"}}), 1},
        {"photos not a dictionary",
         Value::dictionary({{"Master Image List", Value::array({photos})}, {"List of Albums", Value::array({goodAlbum})}}), 1},
        {"odd entries beside a good album",
         Value::dictionary({{"Master Image List", photos},
                            {"List of Albums",
                             Value::array({17, Value::dictionary({{"AlbumId", Value::dictionary()}, {"KeyList", "1"}}),
                                           Value::dictionary({{"AlbumId", 5}, {"KeyList", Value::array({Value::array()})},
                                                              {"PhotoDetails", 3}}),
                                           goodAlbum})},
                            {"List of Rolls", Value::array({Value::dictionary({{"RollName", Value::array()},
                                                                               {"RollID", Value::dictionary()}})})}}),
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writePlist(file, c.data);
        const PhotoBookList books = discover(false);
        EXPECT_EQ(books.size(), c.sources) << outline(books);
    }
    writeText(file, "<?xml version=\"1.0\"?><plist><dict><key>List of");
    EXPECT_EQ(outline(discover(false)), "Pictures [10] -3^0 #1\n");
}

// Album data no reader may take (a NUL in an album name, nesting 250,000 deep, a reference bomb,
// ...) is refused with the reason in the log; the chooser lists the other sources.
TEST_F(PhotoBookDiscoveryTest, AlbumDataNoReaderMayTakeIsRefused)
{
    writePhoto(pictures() + "/top.jpg");
    const std::string file = pictures() + "/iPhoto Library/AlbumData.xml";
    for (const HostilePropertyList &list : hostilePropertyLists(PlistTop::Dictionary)) {
        if (list.readable)
            continue;
        SCOPED_TRACE(list.name);
        writeText(file, list.bytes);
        LogCapture log;
        EXPECT_EQ(outline(discover(false)), "Pictures [10] -3^0 #1\n");
        EXPECT_TRUE(log.contains("Cannot read property list " + file + ": "));
    }
}

TEST_F(PhotoBookDiscoveryTest, ApertureAlbumsCarryTheApertureBit)
{
    const std::string lib = pictures() + "/Aperture Trial Library.aplibrary";
    Value master = album(1, nullptr, "All", Value::array({"a1", "a2"}));
    master.set("Master", true);
    auto typed = [](int id, int type, const char *name, Value keys) {
        Value a = album(id, nullptr, name, std::move(keys));
        a.set("Album Type", type);
        a.set("Parent", 1);
        return a;
    };
    writePlist(lib + "/ApertureData.xml",
               Value::dictionary({{"Master Image List", Value::dictionary({{"a1", Value::dictionary()},
                                                                           {"a2", Value::dictionary()}})},
                                  {"List of Albums",
                                   Value::array({master, typed(2, 4, "Project", Value::array({"a1"})),
                                                 typed(3, 5, "Hidden name", Value::array({"a2"})),
                                                 typed(4, 42, "Odd type", Value::array({"a1"})),
                                                 typed(5, 11, "Table", Value::array())})}}));
    EXPECT_EQ(outline(discover(false)),
              "Aperture library [70] 1048577^1048576 #2\n"
              "  Project [74] 1048578^1048577 #1\n"
              "  Built-in albums [76] 1048579^1048577 #1\n"
              "  Odd type [71] 1048580^1048577 #1\n");
    // The package is never scanned as a folder of the pictures tree.
    EXPECT_FALSE(PhotoBook::photoBookWithPathFromPhotoBookSet(lib, discover()));
}

TEST_F(PhotoBookDiscoveryTest, StoredSourcesAreRebuiltFromIdOrPath)
{
    writePhoto(pictures() + "/top.jpg");
    writeIPhotoLibrary();
    setForeignPreference("com.apple.iPhoto", "RootDirectory", pictures() + "/iPhoto Library");

    auto pictureSource = PhotoBook::photoBookWithIdOrPath(-3, std::nullopt);
    ASSERT_TRUE(pictureSource);
    EXPECT_EQ(pictureSource->bookType(), PhotoBook::kPictures);
    EXPECT_EQ(pictureSource->photoCount(), 1);
    EXPECT_EQ(PhotoBook::photoBookWithIdOrPath(-4, std::nullopt)->bookType(), PhotoBook::kPhotoBooth);
    EXPECT_FALSE(PhotoBook::photoBookWithIdOrPath(0, std::nullopt));
    EXPECT_FALSE(PhotoBook::photoBookWithIdOrPath(-1000, std::nullopt));
    auto trip = PhotoBook::photoBookWithIdOrPath(4, std::nullopt);
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->name(), "iPhoto");
    EXPECT_EQ(trip->bookType(), PhotoBook::kIPhotoAlbum);
    EXPECT_EQ(keys(*trip), "3");
    auto folder = PhotoBook::photoBookWithIdOrPath(-5, pictures());
    EXPECT_EQ(folder->bookType(), PhotoBook::kFolder);
    EXPECT_EQ(folder->photoCount(), 1);
    // A face id runs a whole discovery; no such face here.
    EXPECT_FALSE(PhotoBook::photoBookWithIdOrPath(3 + PhotoBook::kFaceBit, std::nullopt));

    const PhotoBookList books = PhotoBook::photoBookWithAlbumIdsOrPaths({20, 99, -3}, {"/not/listed"});
    ASSERT_EQ(books.size(), 3u);
    EXPECT_EQ(books[0]->name(), "Beach");
    EXPECT_EQ(books[1]->bookType(), PhotoBook::kPictures);
    EXPECT_EQ(books[2]->name(), "/not/listed");
    EXPECT_EQ(books[2]->bookType(), PhotoBook::kFolder);
}

// A library numbers its albums and its rolls independently. Each event reads its own roll and has an
// id of its own, so a smart set made from it refills from it; an id stored before events had their
// own range still finds its source: the album of that number where there is one (as it always did),
// else the event.
TEST_F(PhotoBookDiscoveryTest, EventsAndAlbumsSharingNumbersKeepTheirOwnPhotos)
{
    Value photos = Value::dictionary();
    for (int i = 1; i <= 5; ++i)
        photos.set(std::to_string(i), Value::dictionary({{"ImagePath", "/p/" + std::to_string(i) + ".jpg"}}));
    Value master = album(1, nullptr, "Library", Value::array({"1", "2", "3", "4", "5"}));
    master.set("Master", true);
    const std::string folder = pictures() + "/iPhoto Library";
    writePlist(folder + "/AlbumData.xml",
               Value::dictionary(
                   {{"Master Image List", photos},
                    {"List of Albums", Value::array({master, album(8, "Special Roll", "Last Import", Value::array({"5"})),
                                                     album(19, "Regular", "Test Album", Value::array({"4"}))})},
                    {"List of Rolls",
                     Value::array({Value::dictionary({{"RollID", 8}, {"RollName", "Import"},
                                                      {"KeyList", Value::array({"1", "2", "3"})}}),
                                   Value::dictionary({{"RollID", 19}, {"RollName", "Elder Park"},
                                                      {"KeyList", Value::array({"3", "4"})}}),
                                   Value::dictionary({{"RollID", 30}, {"RollName", "Only Roll"},
                                                      {"KeyList", Value::array({"2"})}})})}}));
    setForeignPreference("com.apple.iPhoto", "RootDirectory", folder);
    const int event = PhotoBook::kEventBit;

    const PhotoBookList books = discover();
    struct Case {
        int id;
        const char *name;
        int type;
        const char *keys;
    };
    for (const Case &c : {Case{8, "Last Import", PhotoBook::kIPhotoFilmRoll, "5"},
                          Case{19, "Test Album", PhotoBook::kIPhotoAlbum, "4"},
                          Case{8 | event, "Import", PhotoBook::kIPhotoEvent, "1,2,3"},
                          Case{19 | event, "Elder Park", PhotoBook::kIPhotoEvent, "3,4"},
                          Case{30 | event, "Only Roll", PhotoBook::kIPhotoEvent, "2"}}) {
        SCOPED_TRACE(c.name);
        const auto listed = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(c.id, books);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->name(), c.name);
        EXPECT_EQ(listed->bookType(), c.type);
        EXPECT_EQ(keys(*listed), c.keys);
        // Rebuilt alone from the id, as the smart-set sheet does for a source no longer listed.
        const auto rebuilt = PhotoBook::photoBookWithIdOrPath(c.id, std::nullopt);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(keys(*rebuilt), c.keys);
    }

    // The sources of a smart set: new ids, then ids stored before events had their own range.
    const PhotoBookList smart = PhotoBook::photoBookWithAlbumIdsOrPaths({8 | event, 19, 30, 31}, {});
    ASSERT_EQ(smart.size(), 3u);
    EXPECT_EQ(smart[0]->name(), "Import");
    EXPECT_EQ(smart[1]->name(), "Test Album");
    EXPECT_EQ(smart[2]->name(), "Only Roll");
    EXPECT_EQ(keys(*smart[2]), "2");
}

// The photo applications write full paths into their album data, below the library folder they
// record as "Archive Path". A library copied from another disk, or moved, finds its files in its new
// folder; a file kept outside the library (a referenced photo) keeps its path. Discovery, the
// Aperture library and a source rebuilt from its stored id all read the data so.
TEST_F(PhotoBookDiscoveryTest, ALibraryCopiedFromAnotherDiskFindsItsFilesInItsNewFolder)
{
    const std::string old = "/Users/ann/Pictures/iPhoto Library";
    const std::string lib = pictures() + "/iPhoto Library";
    const std::string referenced = home() + "/Elsewhere/ref.jpg";
    writePhoto(lib + "/Masters/2012/a.jpg");
    writePhoto(lib + "/Masters/2012/b.jpg");
    writePhoto(lib + "/Data/2012/b.jpg");
    writePhoto(referenced);
    const Value photos = Value::dictionary(
        {{"1", Value::dictionary({{"ImagePath", old + "/Masters/2012/a.jpg"}})},
         {"2", Value::dictionary({{"ImagePath", old + "/Previews/2012/gone.jpg"},
                                  {"OriginalPath", old + "/Masters/2012/b.jpg"},
                                  {"ThumbPath", old + "/Data/2012/b.jpg"}})},
         {"3", Value::dictionary({{"ImagePath", referenced}})}});
    Value master = album(4, nullptr, "Photos", Value::array({"1", "2", "3"}));
    master.set("Master", true);
    const Value data = Value::dictionary({{"Archive Path", old + "/"},
                                          {"Master Image List", photos},
                                          {"List of Albums", Value::array({master})}});
    writePlist(lib + "/AlbumData.xml", data);
    const std::string aperture = home() + "/Libraries/Moved.aplibrary";
    writePhoto(aperture + "/Masters/a.jpg");
    Value apertureData = data;
    apertureData.set("Archive Path", "/Users/ann/Pictures/Aperture Library.aplibrary");
    apertureData.set("Master Image List",
                     Value::dictionary({{"1", Value::dictionary({{"ImagePath",
                                                                  "/Users/ann/Pictures/Aperture Library.aplibrary/Masters/a.jpg"}})}}));
    apertureData.set("List of Albums", Value::array({master}));
    writePlist(aperture + "/ApertureData.xml", apertureData);
    setForeignPreference("com.apple.Aperture", "LibraryPath", aperture);

    const PhotoBookList books = discover(false);
    const auto library = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(4, books);
    ASSERT_TRUE(library) << outline(books);
    EXPECT_EQ(library->imageAt(0), lib + "/Masters/2012/a.jpg");
    EXPECT_EQ(library->imageAt(1), lib + "/Masters/2012/b.jpg") << "the original, in the new folder";
    EXPECT_EQ(library->imageAt(2), referenced);
    EXPECT_EQ(library->thumbPaths()[1], lib + "/Data/2012/b.jpg");
    const auto apertureLibrary = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(4 + PhotoBook::kApertureBit, books);
    ASSERT_TRUE(apertureLibrary) << outline(books);
    EXPECT_EQ(apertureLibrary->imageAt(0), aperture + "/Masters/a.jpg");

    setForeignPreference("com.apple.iPhoto", "RootDirectory", lib);
    const auto rebuilt = PhotoBook::photoBookWithIdOrPath(4, std::nullopt);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->imageAt(0), lib + "/Masters/2012/a.jpg");
}

TEST_F(PhotoBookDiscoveryTest, TheCameraIsListedOnlyWhenAskedForAndAbleToGrab)
{
    writePhoto(pictures() + "/top.jpg");
    auto hasCamera = [](const PhotoBookList &list) {
        return std::any_of(list.begin(), list.end(), [](const auto &b) { return b->bookType() == PhotoBook::kCamera; });
    };
    const char *old = std::getenv("VISTREL_CAMERA_PIPELINE");
    const std::string saved = old ? old : "";
    ::setenv("VISTREL_CAMERA_PIPELINE", "videotestsrc num-buffers=1", 1);
    EXPECT_FALSE(hasCamera(PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, true)));
    const bool grabs = PhotoBook::makeWithNameAndType("c", PhotoBook::kCamera)->isValid();
    EXPECT_EQ(hasCamera(PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(true, true)), grabs);
    ::setenv("VISTREL_CAMERA_PIPELINE", "no-such-element-anywhere", 1);
    EXPECT_FALSE(hasCamera(PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(true, true)));
    if (old)
        ::setenv("VISTREL_CAMERA_PIPELINE", saved.c_str(), 1);
    else
        ::unsetenv("VISTREL_CAMERA_PIPELINE");
}
