// Folder scans, their skip rules and depth limits, the path cache and the custom collections.
#include "library/PreferenceController.h"
#include "library/sources/PhotoBook.h"
#include "platform/foundation/UserDefaults.h"

#include "support/SourcesTest.h"

#include <QFile>
#include <QThread>

#include <unistd.h>

using namespace vistrel;

namespace {

class PhotoBookFoldersTest : public SourcesTest {
protected:
    // "name id^parent" of every source, the path shortened to below the pictures folder.
    std::string folders(const PhotoBookList &list) const
    {
        std::string text;
        for (const auto &b : list) {
            std::string name = b->name();
            if (name.rfind(pictures() + "/", 0) == 0)
                name = name.substr(pictures().size() + 1);
            text += name + " " + std::to_string(b->albumId()) + "^" + std::to_string(b->parentId()) + "\n";
        }
        return text;
    }

    std::string scan(const std::string &top, int maxRecursion = 10)
    {
        PhotoBookList list;
        const int next =
            PhotoBook::recursivelyAddSubFoldersToStartingAtWithIdParentIdMaxRecursion(list, top, -1000, -3, maxRecursion);
        return folders(list) + "next " + std::to_string(next);
    }

    static Value pathCache() { return UserDefaults::standard().arrayForKey("pathCache").value_or(Value()); }

    // Folder modification times have a fine grain, but give the file system a moment all the same.
    static void touchLater() { QThread::msleep(20); }
};

} // namespace

TEST_F(PhotoBookFoldersTest, ScanListsFoldersDepthFirstByNameWithRunningIds)
{
    makeFolder(pictures() + "/B");
    makeFolder(pictures() + "/A/A1");
    makeFolder(pictures() + "/.hidden/inner");
    writePhoto(pictures() + "/A/photo.jpg");
    writeText(pictures() + "/file.txt");
    EXPECT_EQ(scan(pictures()), "A -1000^-3\nA/A1 -1001^-1000\nB -1002^-3\nnext -1003");
    EXPECT_EQ(scan(pictures() + "/missing"), "next -1000");
}

TEST_F(PhotoBookFoldersTest, SkippedFoldersAtEveryLevel)
{
    for (const std::string level : {"", "/deep"}) {
        makeFolder(pictures() + level + "/Photo Booth");
        makeFolder(pictures() + level + "/iChat Icons");
        makeFolder(pictures() + level + "/Tool.app");
        makeFolder(pictures() + level + "/Old.photoslibrary");
        writePlist(pictures() + level + "/Library/AlbumData.xml", Value::dictionary());
        makeFolder(pictures() + level + "/Application Support/Vistrel/Inner");
    }
    writeText(pictures() + "/deep/plain.app");
    EXPECT_EQ(scan(pictures()), "Application Support -1000^-3\ndeep -1001^-3\n"
                                "deep/Application Support -1002^-1001\nnext -1003");
}

TEST_F(PhotoBookFoldersTest, DepthAllowanceAndLinkedFolders)
{
    makeFolder(pictures() + "/one/two/three");
    EXPECT_EQ(scan(pictures(), 2), "one -1000^-3\none/two -1001^-1000\nnext -1002");

    // A link to a folder is followed once; a link back up the tree is not.
    makeFolder(home() + "/outside/inner");
    ASSERT_EQ(symlink((home() + "/outside").c_str(), (pictures() + "/link").c_str()), 0);
    ASSERT_EQ(symlink(pictures().c_str(), (pictures() + "/one/up").c_str()), 0);
    ASSERT_EQ(symlink((home() + "/outside").c_str(), (pictures() + "/one/two/again").c_str()), 0);
    EXPECT_EQ(scan(pictures()), "link -1000^-3\nlink/inner -1001^-1000\none -1002^-3\none/two -1003^-1002\n"
                                "one/two/three -1004^-1003\nnext -1005");
}

// The path cache keeps the shape of a scanned tree: while no recorded folder changes, discovery
// rebuilds from it, so a folder it does not record stays unlisted; once a recorded folder changes,
// the whole tree is scanned again.
TEST_F(PhotoBookFoldersTest, PathCacheRebuildsUntilARecordedFolderChanges)
{
    writePhoto(pictures() + "/A/a.jpg");
    makeFolder(pictures() + "/Empty");
    auto discover = [&] {
        const PhotoBookList all = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, false);
        PhotoBookList list;
        for (const auto &b : all)
            if (b->bookType() == PhotoBook::kFolder)
                list.push_back(b);
        return folders(list);
    };
    EXPECT_EQ(discover(), "A -1000^-3\n");
    const Value cache = pathCache();
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.at(0)["path"], Value(pictures()));
    ASSERT_EQ(cache.at(0)["children"].size(), 1u);
    EXPECT_EQ(cache.at(0)["children"].at(0)["path"], Value(pictures() + "/A"));
    EXPECT_TRUE(PhotoBook::validatePathCache(cache.at(0)));

    touchLater();
    writePhoto(pictures() + "/Empty/late.jpg");
    EXPECT_EQ(discover(), "A -1000^-3\n");
    EXPECT_EQ(pathCache(), cache);

    touchLater();
    writePhoto(pictures() + "/A/b.jpg");
    EXPECT_FALSE(PhotoBook::validatePathCache(cache.at(0)));
    EXPECT_EQ(discover(), "A -1000^-3\nEmpty -1001^-3\n");
    EXPECT_EQ(pathCache().at(0)["children"].size(), 2u);
}

// The cache records each folder as it was when the scan listed it: a folder added after the
// listing, while the rest of the discovery still runs, is found by the next discovery.
TEST_F(PhotoBookFoldersTest, AFolderAddedDuringAScanIsFoundByTheNextDiscovery)
{
    writePhoto(pictures() + "/A/a.jpg");
    // The steps of one discovery, a folder added between the scan and the recording of the tree.
    PhotoBookList set{PhotoBook::makeWithNameAndType("Pictures", PhotoBook::kPictures)};
    PhotoBook::recursivelyAddSubFoldersToStartingAtWithIdParentId(set, pictures(), PhotoBook::kFirstFolderId, -3);
    ASSERT_EQ(set.size(), 2u);
    touchLater();
    writePhoto(pictures() + "/Late/late.jpg");
    writePhoto(pictures() + "/A/Inner/inner.jpg");
    PhotoBook::refreshPathCache(set);
    ASSERT_EQ(pathCache().size(), 1u);
    EXPECT_FALSE(PhotoBook::validatePathCache(pathCache().at(0)));

    std::vector<std::string> found;
    for (const auto &b : PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, false))
        if (b->bookType() == PhotoBook::kFolder)
            found.push_back(b->name());
    EXPECT_EQ(found, (std::vector<std::string>{pictures() + "/A", pictures() + "/A/Inner", pictures() + "/Late"}));
    EXPECT_TRUE(PhotoBook::validatePathCache(pathCache().at(0)));
}

TEST_F(PhotoBookFoldersTest, InvalidTreeIsDroppedBeforeTheScan)
{
    makeFolder(pictures() + "/A");
    const Value stale = Value::dictionary({{"path", pictures()}, {"modified", 1.0}, {"children", Value::array()}});
    const Value other = Value::dictionary({{"path", "/elsewhere"}, {"modified", 1.0}});
    UserDefaults::standard().setObject("pathCache", Value::array({stale, other}));
    PhotoBookList list;
    EXPECT_EQ(PhotoBook::recursivelyAddSubFoldersToStartingAtWithIdParentId(list, pictures(), -1000, -3), -1001);
    EXPECT_EQ(pathCache(), Value::array({other}));

    // A folder that cannot be read, or a tree without a time, is never valid.
    EXPECT_FALSE(PhotoBook::validatePathCache(Value::dictionary({{"path", "/nowhere"}, {"modified", 0}})));
    EXPECT_FALSE(PhotoBook::validatePathCache(Value::dictionary({{"path", pictures()}})));
}

TEST_F(PhotoBookFoldersTest, CustomCollectionsKeepOneEntryPerPath)
{
    PhotoBook::addCustomCollection("/x");
    PhotoBook::addCustomCollection("/y");
    PhotoBook::addCustomCollection("/x");
    UserDefaults::resetStandard();
    EXPECT_EQ(UserDefaults::standard().objectForKey("customCollections"), Value::array({"/x", "/y"}));
    PhotoBook::removeCustomCollection("/z");
    EXPECT_FALSE(UserDefaults::standard().hasPendingChanges());
    PhotoBook::removeCustomCollection("/x");
    UserDefaults::resetStandard();
    EXPECT_EQ(UserDefaults::standard().objectForKey("customCollections"), Value::array({"/y"}));

    // No more folders are added than the preferences keep when read, so none is dropped later.
    for (std::size_t i = 1; i < PreferenceController::kMaxCustomCollections + 2; ++i)
        PhotoBook::addCustomCollection("/f" + std::to_string(i));
    PhotoBook::addCustomCollection("/" + std::string(PreferenceController::kMaxPathBytes, 'p'));
    UserDefaults::resetStandard();
    const Value kept = UserDefaults::standard().objectForKey("customCollections");
    ASSERT_EQ(kept.size(), PreferenceController::kMaxCustomCollections);
    EXPECT_EQ(kept.at(PreferenceController::kMaxCustomCollections - 1),
              Value("/f" + std::to_string(PreferenceController::kMaxCustomCollections - 1)));
}
