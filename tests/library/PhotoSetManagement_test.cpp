// Operations on photo sets as a whole: create, remove, move, smart settings, prefetch list, camera
// snapshot pruning, support-folder clean-up, repair from disk and the upgrade of old stores.
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"

#include "support/StoreTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace vistrel;

namespace {

// The fixture reads and writes the store's files directly, so each test checks what actually
// reached the disk rather than only what the in-memory objects report.
class PhotoSetManagementTest : public StoreTest {
protected:
    // Writes VistrelData.xml as a dictionary holding only "lastId", replacing whatever else the
    // file held; new set ids are drawn from this shared counter.
    void setLastId(int lastId) { write(support() + "/VistrelData.xml", Value::dictionary({{"lastId", Value(lastId)}})); }
    // Reads the counter back from disk, dereferencing the read result, so it expects
    // VistrelData.xml to exist already.
    long long lastIdOnDisk() { return (*read(support() + "/VistrelData.xml"))["lastId"].intValue(); }
    ValueArray setorder() { return indexOnDisk()["setorder"].asArray(); }
    // Stamps libraryVersion 230 through the index API; the disk sync refuses to run until the
    // index carries it, as the first block of RepairingTheSetListFromDisk shows.
    void markUpgraded()
    {
        Value index = PhotoSet::photoSetIndex();
        index.set("libraryVersion", Value(230));
        PhotoSet::storePhotoSetIndex(index);
    }
};

TEST_F(PhotoSetManagementTest, ANewSetTakesItsIdFromTheSharedCounter)
{
    // With the counter at 41, the next set must receive id "42", and the counter on disk must move
    // to 42 as well.
    setLastId(41);
    // A current set is chosen first so the last check can show that creating a set does not switch
    // to it.
    PhotoSet::setCurrentPhotoSetId("3");
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Trip", screenA());
    EXPECT_EQ(set->photoSetId(), "42");
    EXPECT_EQ(lastIdOnDisk(), 42);
    EXPECT_TRUE(FileUtils::isDirectory(setFolder("42")));
    EXPECT_EQ(setorder().back(), Value("42"));
    EXPECT_EQ(*read(setFolder("42") + "/index.xml"), Value::array({Value(screenA())}));
    // index.xml is written at once, but info.xml waits for the timed save; advancing the test
    // clock by five seconds is enough for it to appear.
    EXPECT_FALSE(exists(setFolder("42") + "/info.xml")); // follows with the next timed save
    clock_.advance(std::chrono::seconds(5));
    EXPECT_EQ((*read(setFolder("42") + "/info.xml"))["name"], Value("Trip"));
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), "3"); // not made current

    // Another program's load since this one's does not lose the new set: the create reloads.
    auto other = PhotoSet::createPhotoSetWithNameAndDisplaySet("Second", screenA());
    // The second set is appended after "42", so the create kept the list it had just written
    // instead of starting from an older copy.
    EXPECT_EQ(setorder(), (ValueArray{Value("42"), Value(other->photoSetId())}));
}

TEST_F(PhotoSetManagementTest, SmartSetsAndTheirSettings)
{
    // Arguments in order: replace true, placement 3, interval 90 seconds, one watched folder path
    // and two book ids.
    auto set = PhotoSet::createSmartPhotoSetWithNameAndDisplaySetReplacePlacementSecondsSmartPathsAndSmartBooks(
        "Smart", screenA(), true, 3, 90, {Value("/photos")}, {Value(11), Value(12)});
    EXPECT_TRUE(set->smart());
    EXPECT_TRUE(set->smartReplace());
    EXPECT_EQ(set->smartPlacement(), 3);
    EXPECT_EQ(set->smartInterval(), 90.0);
    EXPECT_EQ(set->smartPaths(), (ValueArray{Value("/photos")}));
    EXPECT_EQ(set->smartBookIds(), (ValueArray{Value(11), Value(12)}));
    // A freshly created smart set has no lastSmartUpdate key, which leaves it due for its first
    // refill.
    EXPECT_FALSE(set->settings().contains("lastSmartUpdate"));
    EXPECT_EQ(setorder().back(), Value(set->photoSetId()));

    set->setLastSmartUpdate();
    // Any real time in seconds since 1970 is above 1e9, so this shows a wall-clock value was
    // stored rather than zero.
    EXPECT_GT(set->lastSmartUpdate(), 1e9);
    // An update with replace false, placement 1, 30 seconds, no paths and book 5 is written to
    // info.xml before the call returns; it drops lastSmartUpdate but keeps isSmart and the name.
    PhotoSet::updateSmartPhotoSetReplacePlacementSecondsSmartPathsAndSmartBooks(set->photoSetId(), false, 1, 30,
                                                                                {}, {Value(5)});
    // On disk when the call returns, due for a refill, still smart.
    Value info = *read(setFolder(set->photoSetId()) + "/info.xml");
    EXPECT_EQ(info["smartReplace"], Value(false));
    EXPECT_EQ(info["smartPlacement"], Value(1));
    EXPECT_EQ(info["smartInterval"], Value(30.0));
    EXPECT_EQ(info["smartBookIds"], Value::array({Value(5)}));
    EXPECT_FALSE(info.contains("lastSmartUpdate"));
    EXPECT_EQ(info["isSmart"], Value(true));
    EXPECT_EQ(info["name"], Value("Smart"));

    // The smart settings carry only the keys present, and never the folder paths.
    auto plain = PhotoSet::createPhotoSetWithNameAndDisplaySet("Plain", screenA());
    plain->setSmart(true);
    plain->setSmartPaths(ValueArray{Value("/kept")});
    // smartPaths was set, yet smartSettings leaves it out, and keys never set are absent rather
    // than defaulted, so only isSmart remains.
    EXPECT_EQ(plain->smartSettings(), Value::dictionary({{"isSmart", Value(true)}}));
    // Feeding the settings back in must not clear the paths, because the dictionary carries no
    // smartPaths key that could overwrite them.
    plain->updateSmartSettings(plain->smartSettings());
    EXPECT_EQ(plain->smartPaths(), (ValueArray{Value("/kept")}));
    // The updated smart set holds isSmart plus the four updated fields: five keys, with paths
    // excluded and lastSmartUpdate already dropped.
    EXPECT_EQ(PhotoSet::photoSetWithIdAndDisplaySet(set->photoSetId(), screenA())->smartSettings().size(), 5u);
}

TEST_F(PhotoSetManagementTest, RemoveAndMove)
{
    auto a = PhotoSet::createPhotoSetWithNameAndDisplaySet("A", screenA());
    auto b = PhotoSet::createPhotoSetWithNameAndDisplaySet("B", screenA());
    auto c = PhotoSet::createPhotoSetWithNameAndDisplaySet("C", screenA());
    const std::string ia = a->photoSetId(), ib = b->photoSetId(), ic = c->photoSetId();

    // Moving C to index 0 puts it first, giving C, A, B.
    PhotoSet::movePhotoSetToIndex(ic, 0);
    EXPECT_EQ(setorder(), (ValueArray{Value(ic), Value(ia), Value(ib)}));
    // Index 99 lies past the end of a three-entry list; the set lands last instead of failing,
    // giving A, B, C.
    PhotoSet::movePhotoSetToIndex(ic, 99);
    EXPECT_EQ(setorder(), (ValueArray{Value(ia), Value(ib), Value(ic)}));

    // Removing B takes it out of setorder and also deletes its folder.
    PhotoSet::removePhotoSetWithId(ib);
    EXPECT_EQ(setorder(), (ValueArray{Value(ia), Value(ic)}));
    EXPECT_FALSE(exists(setFolder(ib)));

    // An id that is not the store's own never reaches the disk: a folder beside the support
    // folder named like it stays.
    const std::string outside = home_.str() + "/.local/share/x";
    // A real directory is created at the spot the bad id could point to, so the test can confirm
    // it survives.
    FileUtils::makeDirectories(outside);
    Value index = PhotoSet::photoSetIndex();
    // The index is edited by hand so "../x" sits in setorder between the two genuine ids.
    index.set("setorder", Value::array({Value(ia), Value("../x"), Value(ic)}));
    PhotoSet::storePhotoSetIndex(index);
    // LogCapture collects log output while the bad removal runs.
    LogCapture log;
    PhotoSet::removePhotoSetWithId("../x");
    EXPECT_TRUE(FileUtils::isDirectory(outside));
    // The bad entry still leaves setorder even though nothing on disk was touched.
    EXPECT_EQ(setorder(), (ValueArray{Value(ia), Value(ic)}));
}

TEST_F(PhotoSetManagementTest, PruningCameraSnapshots)
{
    // max is the snapshot limit handed to cleanupWithMaxSpyPhotos; kept lists the photo ids
    // expected to survive, in layout order.
    struct Case {
        int max;
        std::vector<int> kept; // ids left, in order
    };
    // Photos 1..6: 1 and 4 are no snapshots; SpyDate of 2, 3, 5, 6, 7: 30, 10, 20, 10, 50.
    const std::vector<std::pair<int, int>> spies = {{2, 30}, {3, 10}, {5, 20}, {6, 10}, {7, 50}};
    // Trace for max 3: the snapshots sorted by SpyDate are 7(50), 2(30), 5(20), 3(10), 6(10), so 3
    // and 6 go. Max 4 keeps 6 and drops 3 from the tie at 10; max 0 removes every snapshot; max 5
    // keeps all of them.
    for (const Case &c : std::vector<Case>{{3, {1, 2, 4, 5, 7}}, {0, {1, 4}}, {5, {1, 2, 3, 4, 5, 6, 7}}, {4, {1, 2, 4, 5, 6, 7}}}) {
        SCOPED_TRACE(c.max);
        // Cached sets are cleared so each case loads set 50 fresh from the files written below
        // instead of reusing the previous case's result.
        PhotoSet::resetCachingForTesting();
        const std::string folder = setFolder("50");
        FileUtils::makeDirectories(folder);
        ValueArray photos;
        for (int id = 1; id <= 7; ++id) {
            const std::string base = folder + "/Image-" + std::to_string(id);
            touch(base + "-200.jpg");
            touch(base + "-600.jpg");
            Value r = record(id, base, true);
            for (auto [sid, date] : spies) {
                if (sid == id)
                    r.set("SpyDate", Value(date));
            }
            photos.push_back(r);
        }
        // The layout file is named after the display set, "Photos-<display set>.xml"; index.xml
        // lists the display sets the set has.
        write(folder + "/Photos-" + screenA() + ".xml", Value(photos));
        write(folder + "/index.xml", Value::array({Value(screenA())}));
        auto set = PhotoSet::photoSetWithIdAndDisplaySet("50", screenA());
        set->cleanupWithMaxSpyPhotos(c.max);
        std::vector<int> kept;
        for (const Value &p : set->photos())
            kept.push_back(static_cast<int>(p["id"].intValue()));
        EXPECT_EQ(kept, c.kept);
        for (int id = 1; id <= 7; ++id) {
            const bool wanted = std::find(c.kept.begin(), c.kept.end(), id) != c.kept.end();
            // Pruning also deletes the removed photos' 600 copies, while the survivors' copies
            // stay.
            EXPECT_EQ(exists(folder + "/Image-" + std::to_string(id) + "-600.jpg"), wanted) << id;
        }
    }
}

TEST_F(PhotoSetManagementTest, ResetPrefetchKeepsOnlyWhatTheSetUses)
{
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Smart", screenA());
    const std::string folder = setFolder(set->photoSetId());
    // A second handle to the same set, but for display set B, so it reads and writes B's layout
    // file.
    auto other = PhotoSet::photoSetWithIdAndDisplaySet(set->photoSetId(), screenB());
    for (const char *name : {"Image-1-200.jpg", "Image-1-600.jpg", "Image-2-200.jpg", "Image-2-600.jpg",
                             "Image-3-200.jpg", "Image-3-600.jpg", "Image-9-600.jpg", "Image-9-200.jpg",
                             "Bg-xxx.jpg", "Bg-600.jpg", "stray.txt"})
        touch(folder + "/" + name);
    set->photos().push_back(record(1, folder + "/Image-1", true));
    set->setBackgroundPhoto(folder + "/Bg");
    // Each prefetched pick records the base of its cached copy; Image-9 has files on disk while
    // Image-8 has none.
    set->addPrefetchedPhotoCache(Value::dictionary({{"path", Value("/pick.jpg")}}), folder + "/Image-9");
    set->addPrefetchedPhotoCache(Value::dictionary({{"path", Value("/pick2.jpg")}}), folder + "/Image-8");
    ASSERT_EQ(set->prefetchedPhotos().size(), 2u);
    // Picks are kept in the order they were added, so the first one names Image-9.
    EXPECT_EQ(set->prefetchedPhotos()[0]["cachedSource"], Value(folder + "/Image-9"));
    // Pending changes are flushed so the picks and both layouts are on disk before the hand edits
    // that follow.
    PhotoSet::storePendingChanges();

    set = PhotoSet::photoSetWithIdAndDisplaySet(set->photoSetId(), screenA());
    // Photo 3 lies only in layout B on disk.
    Value layoutB = *read(folder + "/Photos-" + screenB() + ".xml");
    // Photo 3 is added to layout B only by editing the file, so only a reset that reads every
    // layout from disk can see it.
    layoutB.append(record(3, folder + "/Image-3", true));
    write(folder + "/Photos-" + screenB() + ".xml", layoutB);

    // A photo of layout B that this program holds but has not saved yet.
    other = PhotoSet::photoSetWithIdAndDisplaySet(set->photoSetId(), screenB());
    // Photo 2 is added through the B handle, covering a photo that reaches the reset through the
    // program's own held layout.
    other->photos().push_back(record(2, folder + "/Image-2", true));
    other->storePhotoSet();

    // The reset must keep every copy named by any layout, held or on disk, and the background's
    // copies, then delete the rest, including the picks and prefetch.xml.
    set->resetPrefetch();
    for (const char *kept : {"Image-1-200.jpg", "Image-1-600.jpg", "Image-2-600.jpg", "Image-3-600.jpg",
                             "Bg-xxx.jpg", "Bg-600.jpg", "info.xml", "index.xml"})
        EXPECT_TRUE(exists(folder + "/" + kept)) << kept;
    EXPECT_TRUE(exists(folder + "/Photos-" + screenB() + ".xml"));
    // Image-9 was only a prefetched pick, and stray.txt is named by nothing, so both are removed
    // along with the pick list itself.
    for (const char *gone : {"Image-9-600.jpg", "Image-9-200.jpg", "stray.txt", "prefetch.xml"})
        EXPECT_FALSE(exists(folder + "/" + gone)) << gone;
    EXPECT_TRUE(set->prefetchedPhotos().empty());
}

TEST_F(PhotoSetManagementTest, CleaningTheSupportFolder)
{
    const double day = 86400;
    // Each pair is the age of the last thumbs access and whether the thumbs folder should stay.
    // Eight days removes it, six keeps it, and an absent key (age -1) also removes it.
    for (auto [age, thumbsStay] : std::vector<std::pair<double, bool>>{{8 * day, false}, {6 * day, true}, {-1, false}}) {
        SCOPED_TRACE(age);
        UserDefaults::resetStandard();
        if (age >= 0)
            UserDefaults::standard().setDouble("lastThumbsAccess", StoreFiles::nowSince1970() - age);
        else
            UserDefaults::standard().removeObjectForKey("lastThumbsAccess");
        // Loading the index first makes sure PhotoSetIndex.xml is on disk for the kept check
        // below.
        PhotoSet::photoSetIndex();
        // Storing the inter-app settings produces the VistrelData.xml that the kept list expects.
        PreferenceController::storeInterAppSettings(Value::dictionary({{"lastId", Value(3)}}));
        FileUtils::makeDirectories(support() + "/Photo Chooser Thumbs/sub");
        // A set folder and its top-level index file survive; the unknown OldFolder and the loose
        // image copy at the top of the support folder do not.
        FileUtils::makeDirectories(support() + "/PhotoSet-3");
        FileUtils::makeDirectories(support() + "/OldFolder");
        touch(support() + "/Image-1.000000-600.jpg");
        touch(support() + "/PhotoSet-3.xml");

        PhotoSet::cleanupSupportFolder();
        EXPECT_EQ(exists(support() + "/Photo Chooser Thumbs"), thumbsStay);
        for (const char *kept : {"PhotoSetIndex.xml", "VistrelData.xml", "PhotoSet-3", "PhotoSet-3.xml"})
            EXPECT_TRUE(exists(support() + "/" + kept)) << kept;
        EXPECT_FALSE(exists(support() + "/OldFolder"));
        EXPECT_FALSE(exists(support() + "/Image-1.000000-600.jpg"));
    }
}

// What a killed or starved run left in the set folders: removed at the next start when it is old
// enough, inside the set folders only, and never a copy some layout, background or pick names.
TEST_F(PhotoSetManagementTest, LeftoversOfAnInterruptedRunAreRemovedAtTheNextStart)
{
    // Two set folders: set 1 has a layout and a background, and set 2 has only a pick list.
    const std::string a = setFolder("1"), b = setFolder("2");
    FileUtils::makeDirectories(a);
    FileUtils::makeDirectories(b);
    // Set 1's index names display set A, so its layout file below is the one consulted.
    write(a + "/index.xml", Value(ValueArray{Value(screenA())}));
    // Set 1's photo uses a copy that lies in set 2's folder.
    write(a + "/Photos-" + screenA() + ".xml", Value(ValueArray{record(1, a + "/Image-1", true), record(2, b + "/Image-2", true)}));
    write(a + "/info.xml", Value::dictionary({{"backgrounds", Value(ValueArray{Value(a + "/Image-bg")})}}));
    write(b + "/prefetch.xml", Value(ValueArray{Value::dictionary({{"cachedSource", Value(b + "/Image-pick")}})}));

    struct Case {
        std::string path;
        bool removed;
    };
    const std::vector<Case> cases = {
        {a + "/Image-1-200.jpg", false},
        {a + "/Image-1-600.jpg", false},
        {b + "/Image-2-600.jpg", false},
        {a + "/Image-bg-xxx.jpg", false},
        {b + "/Image-pick-600.jpg", false},
        {a + "/Image-9-200.jpg", true},                   // an orphan copy
        {b + "/Image-9-600.jpg", true},
        {a + "/Photos-x.xml.tmp.Ab12Cd", true},           // a store write that never ended
        {b + "/.vistrel-abcdefghij.tmp", true},           // a tool's write
        {a + "/Image-8-600.jpg.Xy98Zw", true},            // an image export's
        {a + "/notes.txt", false},                        // not ours to judge
        {support() + "/Image-7-200.jpg", false},          // outside the set folders
    };
    // Every case file is dated 3700 seconds back, a little over an hour, which counts as old
    // enough to remove.
    const time_t hourAgo = ::time(nullptr) - 3700;
    for (const Case &c : cases) {
        touch(c.path);
        const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
        // utimensat with flag 0 sets both access and modification time and follows symlinks; the
        // ASSERT stops the test if dating fails.
        ASSERT_EQ(::utimensat(AT_FDCWD, c.path.c_str(), times, 0), 0) << c.path;
    }
    // A just-written orphan keeps its fresh time and must stay, since a running program may be
    // about to name it.
    touch(a + "/Image-10-200.jpg"); // an orphan just written: a running program may be about to name it

    PhotoSet::removeLeftovers();
    for (const Case &c : cases)
        EXPECT_EQ(exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(exists(a + "/Image-10-200.jpg"));

    // A layout that cannot be read might name any copy: orphans stay, temporary files still go.
    touch(a + "/Image-9-200.jpg");
    // A fresh orphan and a fresh temporary file are made and backdated again, because the first
    // pass removed the earlier ones.
    touch(a + "/Photos-y.xml.tmp.Ab12Cd");
    // A truncated plist in set 2's layout makes that layout unreadable.
    touch(b + "/Photos-" + screenA() + ".xml", "<plist><array><dict>");
    // Return values are ignored here; the checks below show whether the backdating took effect.
    for (const std::string &p : {a + "/Image-9-200.jpg", a + "/Photos-y.xml.tmp.Ab12Cd"}) {
        const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
    PhotoSet::removeLeftovers();
    // Any layout might name a copy in any folder, so one unreadable layout keeps every orphan,
    // even in set 1's folder; temporary files are removed regardless.
    EXPECT_TRUE(exists(a + "/Image-9-200.jpg"));
    EXPECT_FALSE(exists(a + "/Photos-y.xml.tmp.Ab12Cd"));
}

TEST_F(PhotoSetManagementTest, RepairingTheSetListFromDisk)
{
    // Folder 100 has both index.xml and info.xml, so once syncing is allowed it should be listed.
    FileUtils::makeDirectories(setFolder("100"));
    touch(setFolder("100") + "/index.xml");
    touch(setFolder("100") + "/info.xml");

    // Not upgraded yet: only the log line.
    {
        LogCapture log;
        // Before libraryVersion is stamped, the sync only logs and leaves setorder empty.
        PhotoSet::synchPhotoSetsWithDisk();
        EXPECT_TRUE(log.contains("Can't sync PhotoSets, library too old, needs upgrading"));
        EXPECT_TRUE(setorder().empty());
    }
    markUpgraded();

    // Folders with both files count, in name order; one without "info.xml" does not; an entry of
    // the list without a folder goes.
    for (const char *id : {"21", "7"}) {
        FileUtils::makeDirectories(setFolder(id));
        touch(setFolder(id) + "/index.xml");
    }
    touch(setFolder("21") + "/info.xml");
    // A folder written directly as PhotoSet-007 with both files; the expected result does not
    // include it.
    FileUtils::makeDirectories(support() + "/PhotoSet-007");
    touch(support() + "/PhotoSet-007/index.xml");
    touch(support() + "/PhotoSet-007/info.xml");
    Value index = PhotoSet::photoSetIndex();
    // The stale list names "21", which exists, and "55", which has no folder.
    index.set("setorder", Value::array({Value("21"), Value("55")}));
    PhotoSet::storePhotoSetIndex(index);

    LogCapture log;
    PhotoSet::synchPhotoSetsWithDisk();
    EXPECT_TRUE(log.contains("Found photoset differences on disk, replacing index"));
    // Sorted as text, "100" comes before "21"; "55" is dropped.
    EXPECT_EQ(setorder(), (ValueArray{Value("100"), Value("21")}));
    // Replacing the list keeps libraryVersion in the index.
    EXPECT_EQ(indexOnDisk()["libraryVersion"], Value(230));

    // A second sync over unchanged disk state finds nothing to replace and logs no difference.
    log.clear();
    PhotoSet::synchPhotoSetsWithDisk();
    EXPECT_FALSE(log.contains("Found photoset differences"));
}

// A store as versions before 2.3 wrote it: sets listed in the index with their names, smart
// settings, refill times and backgrounds; per set an index file and one layout per display set at
// the top of the support folder; the images beside them.
class OldStore {
public:
    // Builds the old layout under the given support folder; ds1_ and ds2_ keep the display set
    // names for the test's checks.
    explicit OldStore(const std::string &support)
    {
        // Each size's file is written with its own base and size as content, so each copy's
        // content can be told apart.
        auto image = [&](const std::string &base) {
            touch(base + "-600.jpg", base + "-600");
            touch(base + "-200.jpg", base + "-200");
        };
        const std::string a = support + "/Image-100.000000", b = support + "/Image-200.000000";
        const std::string c = support + "/Image-300.000000", bg = support + "/Image-400.000000";
        image(a);
        image(b);
        image(c);
        // The background has only the 600 and xxx copies, with no 200.
        touch(bg + "-600.jpg");
        touch(bg + "-xxx.jpg");
        // The old photo record: id, photosource base, imported flag and x position.
        auto photo = [](int id, const std::string &source, float x) {
            return Value::dictionary({{"id", Value(id)}, {"photosource", Value(source)}, {"imported", Value(true)}, {"x", Value(x)}});
        };
        const std::string ds1 = "DisplaySet-1[0.000000,0.000000][1280.000000,800.000000]";
        const std::string ds2 = "DisplaySet-1[0.000000,0.000000][1024.000000,768.000000]";
        // Set 3's old index file names both display sets; each has its own layout file at the top
        // of the support folder.
        write(support + "/PhotoSet-3.xml", Value::array({Value(ds1), Value(ds2)}));
        write(support + "/PhotoSet-3-" + ds1 + ".xml",
                               Value::array({photo(500, a, 0.1f), photo(17, b, 0.2f)}));
        // The second layout has photo 18 that the first lacks.
        write(support + "/PhotoSet-3-" + ds2 + ".xml",
                               Value::array({photo(17, b, 0.7f), photo(500, a, 0.8f), photo(18, c, 0.9f)}));
        // Set 9 has one display set and an empty layout.
        write(support + "/PhotoSet-9.xml", Value::array({Value(ds1)}));
        write(support + "/PhotoSet-9-" + ds1 + ".xml", Value::array());
        // The index lists set 12, which has no files, plus names, smart settings, refill times and
        // backgrounds, all keyed by set id.
        write(
            support + "/PhotoSetIndex.xml",
            Value::dictionary({
                {"setorder", Value::array({Value("3"), Value("9"), Value("12")})},
                {"currentPhotoSetId", Value("3")},
                {"names", Value::dictionary({{"3", Value("Holidays")}, {"9", Value("Smart one")}})},
                {"smartsets", Value::dictionary({{"9", Value::dictionary({{"replace", Value(true)},
                                                                            {"placement", Value(2)},
                                                                            {"seconds", Value(120)},
                                                                            {"smartPath", Value("/pics")},
                                                                            {"smartBookIds", Value::array({Value(4)})}})}})},
                {"smartupdates", Value::dictionary({{"9", Value(12345.5)}})},
                {"backgrounds", Value::dictionary({{"3", Value(bg)}})},
                {"trackaccess", Value(40)},
            }));
        // The display set names are stored so the test can rebuild the file names after the
        // upgrade.
        ds1_ = ds1;
        ds2_ = ds2;
    }
    std::string ds1_, ds2_;
};

TEST_F(PhotoSetManagementTest, UpgradingAStoreOlderThan23)
{
    OldStore old(support());
    // The counter is set low on purpose; the upgrade must raise it past every photo id in the old
    // store.
    setLastId(120);
    LogCapture log;
    PhotoSet::upgradeLibrary();

    // The highest old photo id is 500, so the counter becomes 501 and the next newId call returns
    // 502; set 12 cannot be upgraded.
    for (const char *line : {"Upgrading library", "Upgrading PhotoSet 3", "Upgrading PhotoSet 9",
                             "Can't upgrade PhotoSet 12", "Bumping newId sequence was 122, will be 501"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(lastIdOnDisk(), 501);
    EXPECT_EQ(CorePhotoUtils::newId(), 502);

    Value index = indexOnDisk();
    EXPECT_EQ(index["libraryVersion"], Value(230));
    // The per-set dictionaries are moved into each set's info.xml and removed from the index.
    for (const char *gone : {"names", "smartsets", "smartupdates", "backgrounds"})
        EXPECT_FALSE(index.contains(gone)) << gone;
    // Set 12 could not be upgraded and is dropped from setorder; the current set stays 3.
    EXPECT_EQ(index["setorder"], Value::array({Value("3"), Value("9")}));
    EXPECT_EQ(index["currentPhotoSetId"], Value("3"));

    const std::string f3 = setFolder("3");
    EXPECT_EQ(*read(f3 + "/index.xml"), Value::array({Value(old.ds1_), Value(old.ds2_)}));
    ValueArray l1 = read(f3 + "/Photos-" + old.ds1_ + ".xml")->asArray();
    ValueArray l2 = read(f3 + "/Photos-" + old.ds2_ + ".xml")->asArray();
    ASSERT_EQ(l1.size(), 2u);
    ASSERT_EQ(l2.size(), 3u);
    // Each photo has one new target base in its set's folder, in every layout, with its images.
    EXPECT_EQ(l1[0]["photosource"], l2[1]["photosource"]);
    EXPECT_EQ(l1[1]["photosource"], l2[0]["photosource"]);
    EXPECT_NE(l1[0]["photosource"], l1[1]["photosource"]);
    // Positions stay per layout: photo 17 keeps x 0.7 in layout 2.
    EXPECT_EQ(l2[0]["x"], Value(0.7f));
    // Photo 18 exists only in layout 2 and still gets a base inside set 3's folder with both image
    // sizes.
    for (const Value &p : {l1[0], l1[1], l2[2]}) {
        const std::string base = p["photosource"].string();
        EXPECT_EQ(base.rfind(f3 + "/Image-", 0), 0u) << base;
        EXPECT_TRUE(exists(base + "-600.jpg")) << base;
        EXPECT_TRUE(exists(base + "-200.jpg")) << base;
    }
    Value info3 = *read(f3 + "/info.xml");
    EXPECT_EQ(info3["name"], Value("Holidays"));
    // The background moves into the set folder under its old base name and becomes a one-entry
    // backgrounds array.
    EXPECT_EQ(info3["backgrounds"], Value::array({Value(f3 + "/Image-400.000000")}));
    EXPECT_TRUE(exists(f3 + "/Image-400.000000-xxx.jpg"));

    Value info9 = *read(setFolder("9") + "/info.xml");
    EXPECT_EQ(info9["isSmart"], Value(true));
    EXPECT_EQ(info9["smartPaths"], Value::array({Value("/pics")}));
    EXPECT_EQ(info9["smartBookIds"], Value::array({Value(4)}));
    EXPECT_EQ(info9["smartReplace"], Value(true));
    EXPECT_EQ(info9["smartPlacement"], Value(2));
    // "seconds" becomes smartInterval, the single smartPath string becomes a one-entry smartPaths
    // array, and the refill time becomes lastSmartUpdate.
    EXPECT_EQ(info9["smartInterval"].doubleValue(), 120.0);
    EXPECT_EQ(info9["lastSmartUpdate"], Value(12345.5));

    // The old files are gone from the top of the support folder.
    for (const std::string &gone : {std::string("PhotoSet-3.xml"), "PhotoSet-3-" + old.ds1_ + ".xml",
                                    std::string("Image-100.000000-600.jpg"), std::string("Image-400.000000-xxx.jpg")})
        EXPECT_FALSE(exists(support() + "/" + gone)) << gone;

    // It runs once.
    log.clear();
    // After libraryVersion 230 is stored, a second call does nothing and logs no upgrade.
    PhotoSet::upgradeLibrary();
    EXPECT_FALSE(log.contains("Upgrading library"));
}

TEST_F(PhotoSetManagementTest, UpgradingAStoreWithoutOldNames)
{
    // A freshly loaded index has no old "names" dictionary, so the upgrade only logs and stamps
    // libraryVersion 230.
    PhotoSet::photoSetIndex();
    LogCapture log;
    PhotoSet::upgradeLibrary();
    EXPECT_TRUE(log.contains("No need to 2.3, assuming already there"));
    EXPECT_EQ(indexOnDisk()["libraryVersion"], Value(230));
}

} // namespace
