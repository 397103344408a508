// The random pick of photos from sources, the refill of a smart set and the prefetch of the next
// refill's pictures, against a real store and a folder source; the import is a stand-in that
// writes the two copies, so a test can count and fail imports.
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/SmartPicks.h"
#include "library/SmartRefill.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/foundation/Random.h"

#include "support/StoreTest.h"
#include "EncodedImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

using namespace vistrel;

namespace {

class SmartRefillTest : public StoreTest {
protected:
    // The folder is made here even when a test adds no pictures, so a set whose source folder
    // holds no photos can be tested.
    void SetUp() override
    {
        StoreTest::SetUp();
        pictures_ = home_.str() + "/Pictures/Trip";
        FileUtils::makeDirectories(pictures_);
    }

    // A folder source of `n` pictures named p01.jpg, p02.jpg ...
    void addPictures(int n)
    {
        // The two-digit number keeps names sorted and their first three letters distinct, e.g. i =
        // 3 gives "/p03.jpg", whose caption prefix is "p03". The "p0" caption checks hold only
        // while n stays below 10.
        for (int i = 1; i <= n; ++i)
            touch(pictures_ + formatC("/p%02d.jpg", i));
    }

    // A smart set over the folder holding `count` records (templates unless sources are given).
    std::shared_ptr<PhotoSet> makeSmartSet(int count, bool replace = false, int placement = 0)
    {
        // The 3600 seconds is the refill interval that WhenARefillIsDue goes past. The single path
        // is the picture folder, and the book list is empty.
        auto set = PhotoSet::createSmartPhotoSetWithNameAndDisplaySetReplacePlacementSecondsSmartPathsAndSmartBooks(
            "Smart", screenA(), replace, placement, 3600, {Value(pictures_)}, {});
        for (int i = 0; i < count; ++i) {
            // A record whose photosource is "smart" is a template that still waits for a picture.
            // The caption and the place 0.5/0.25 let a test see whether a refill kept or replaced
            // them.
            Value r = record(100 + i, "smart");
            r.set("caption", "smart");
            r.set("x", 0.5);
            r.set("y", 0.25);
            set->photos().push_back(r);
        }
        // The set is stored and the pending changes are written, so layoutOnDisk sees the records
        // before any refill runs.
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        return set;
    }

    ValueArray layoutOnDisk(const std::string &id)
    {
        // A missing layout file reads as an empty array, so a set with no written layout compares
        // as empty rather than failing the read.
        std::optional<Value> v = read(setFolder(id) + "/" + StoreFiles::layoutFileName(screenA()));
        return v ? v->asArray() : ValueArray{};
    }

    // Writes the two copies as the import tool does; counts its calls.
    SmartRefill::Import import()
    {
        // The order of steps matters. The count and onImport_ come first, so a hook can still
        // remove the set before the copies are written. A gone set folder returns nothing, as the
        // real tool would. On success it returns the base path without a suffix, and refilled
        // records store that as photosource.
        return [this](const std::string &path, const std::string &setId) -> std::optional<std::string> {
            const int n = ++imports_;
            if (onImport_)
                onImport_(n);
            if (failing_.count(StoreFiles::lastPathComponent(path)))
                return std::nullopt;
            const std::string base = Importer::newTargetBase(setId);
            if (!FileUtils::isDirectory(setFolder(setId)))
                return std::nullopt;
            touch(base + "-200.jpg");
            touch(base + "-600.jpg");
            return base;
        };
    }

    std::string pictures_;
    std::atomic<int> imports_{0};
    std::set<std::string> failing_;
    std::function<void(int)> onImport_;
};

// Sorting and comparing with 0..49 shows that each index appears exactly once. It also shows that
// the empty and single cases are exact.
TEST(SmartPicks, RandomOrderIsAPermutation)
{
    EXPECT_TRUE(SmartPicks::randomArrayWithItemCount(0).empty());
    EXPECT_EQ(SmartPicks::randomArrayWithItemCount(1), std::vector<int>{0});
    std::vector<int> order = SmartPicks::randomArrayWithItemCount(50);
    std::sort(order.begin(), order.end());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

TEST_F(SmartRefillTest, PicksRepeatTheirOrderWhenThereAreFewerPhotosThanRecords)
{
    // Three pictures for five records: the picks wrap, so pick 3 repeats pick 0 and pick 4 repeats
    // pick 1.
    addPictures(3);
    const PhotoBookList books = {PhotoBook::makeWithNameAndType(pictures_, PhotoBook::kFolder)};
    std::optional<ValueArray> picks = SmartPicks::randomPhotosFromBooks(5, books);
    ASSERT_TRUE(picks);
    ASSERT_EQ(picks->size(), 5u);
    EXPECT_EQ((*picks)[3], (*picks)[0]);
    EXPECT_EQ((*picks)[4], (*picks)[1]);
    std::set<std::string> firstThree;
    for (size_t i = 0; i < 3; ++i) {
        const std::string source = (*picks)[i]["source"].stringValue();
        // rfind with position 0 is a starts-with test: the source must lie in the picture folder.
        EXPECT_EQ(source.rfind(pictures_ + "/p0", 0), 0u) << source;
        EXPECT_EQ((*picks)[i]["caption"].stringValue(), StoreFiles::lastPathComponent(source).substr(0, 3));
        firstThree.insert(source);
    }
    EXPECT_EQ(firstThree.size(), 3u);

    // No books, or a folder that does not exist, gives no picks at all rather than an empty list.
    EXPECT_FALSE(SmartPicks::randomPhotosFromBooks(5, {}));
    EXPECT_FALSE(SmartPicks::randomPhotosFromBooks(5, {PhotoBook::makeWithNameAndType(home_.str() + "/none", PhotoBook::kFolder)}));
}

TEST_F(SmartRefillTest, WhenARefillIsDue)
{
    auto set = makeSmartSet(2);
    const double now = StoreFiles::nowSince1970();
    // A set that has never been refilled is due at once.
    EXPECT_TRUE(SmartRefill::isRefillDue(*set, false, now)); // never refilled

    set->setLastSmartUpdate();
    // The records are still templates, so the set is due one second after the last refill.
    EXPECT_TRUE(SmartRefill::isRefillDue(*set, false, now + 1)); // templates left
    for (Value &r : set->photos())
        r.set("photosource", setFolder(set->photoSetId()) + "/Image-1");
    // Once every record points into the set's folder, nothing is due until the interval passes.
    // Passing true forces a refill, and now + 3606 is past the 3600 seconds.
    EXPECT_FALSE(SmartRefill::isRefillDue(*set, false, now + 1));
    EXPECT_TRUE(SmartRefill::isRefillDue(*set, true, now + 1));
    EXPECT_TRUE(SmartRefill::isRefillDue(*set, false, now + 3601 + 5));
}

TEST_F(SmartRefillTest, ARefillFillsEveryRecordAndPlacesItByTheCode)
{
    addPictures(6);
    // Placement 3 puts every refilled record's x and y between 0.6 and 0.9. The six pictures are
    // more than the four records, so no pick repeats.
    auto set = makeSmartSet(4, false, 3);
    const std::string id = set->photoSetId();
    const double before = StoreFiles::nowSince1970();

    SmartRefill::Outcome out = SmartRefill::refill(id, import());
    EXPECT_TRUE(out.used);
    EXPECT_EQ(out.refilled, 4);
    // A refill also returns picks for the next refill, one per record, for prefetch to prepare.
    EXPECT_EQ(out.nextPicks.size(), 4u);
    EXPECT_EQ(imports_.load(), 4);

    const ValueArray layout = layoutOnDisk(id);
    ASSERT_EQ(layout.size(), 4u);
    for (const Value &r : layout) {
        const std::string base = r["photosource"].stringValue();
        EXPECT_EQ(base.rfind(setFolder(id) + "/Image-", 0), 0u) << base;
        EXPECT_TRUE(exists(base + "-600.jpg"));
        EXPECT_EQ(r["imported"], Value(true));
        EXPECT_EQ(r["caption"].stringValue().rfind("p0", 0), 0u);
        EXPECT_GE(r["x"].doubleValue(), 0.6);
        EXPECT_LE(r["x"].doubleValue(), 0.9);
        EXPECT_GE(r["y"].doubleValue(), 0.6);
        EXPECT_LE(r["y"].doubleValue(), 0.9);
    }
    // The refill's pending changes are written before the set is looked up again for its refill
    // time.
    PhotoSet::storePendingChanges();
    EXPECT_GE(PhotoSet::photoSetWithIdAndDisplaySet(id, screenA())->lastSmartUpdate(), before);
}

TEST_F(SmartRefillTest, ReplaceKeepsPlacesAndAFailedImportKeepsThePicture)
{
    addPictures(1);
    // The only picture fails to import. With replace on, the records keep their template source
    // and their places, and nothing counts as refilled.
    failing_ = {"p01.jpg"};
    auto set = makeSmartSet(2, true);
    SmartRefill::Outcome out = SmartRefill::refill(set->photoSetId(), import());
    EXPECT_EQ(out.refilled, 0);
    for (const Value &r : layoutOnDisk(set->photoSetId())) {
        EXPECT_EQ(r["photosource"], Value("smart"));
        EXPECT_EQ(r["x"], Value(0.5));
        EXPECT_EQ(r["y"], Value(0.25));
    }
}

TEST_F(SmartRefillTest, SourcesWithoutPhotosLeaveTheSetAsItIsButRenewTheTime)
{
    auto set = makeSmartSet(3);
    const ValueArray before = layoutOnDisk(set->photoSetId());
    SmartRefill::Outcome out = SmartRefill::refill(set->photoSetId(), import());
    EXPECT_FALSE(out.used);
    EXPECT_TRUE(out.nextPicks.empty());
    EXPECT_EQ(imports_.load(), 0);
    EXPECT_EQ(layoutOnDisk(set->photoSetId()), before);
    // The layout stays as it was, yet the refill time is still written to info.xml, so an empty
    // source is not retried at once.
    EXPECT_GT((*read(setFolder(set->photoSetId()) + "/info.xml"))["lastSmartUpdate"].doubleValue(), 0);
}

TEST_F(SmartRefillTest, PreparedPicksAreUsedWhenTheirCopiesAreThere)
{
    addPictures(4);
    auto set = makeSmartSet(3);
    const std::string id = set->photoSetId();
    SmartRefill::Outcome first = SmartRefill::refill(id, import());
    ASSERT_EQ(first.nextPicks.size(), 3u);
    // Prefetch imports all three next picks and records them with their cachedSource base paths.
    EXPECT_EQ(SmartRefill::prefetch(id, first.nextPicks, import()), 3);
    const ValueArray prepared = PhotoSet::photoSetWithIdAndDisplaySet(id, screenA())->prefetchedPhotos();
    ASSERT_EQ(prepared.size(), 3u);

    // One prepared copy has gone: only that one is imported again.
    StoreFiles::removeImageFiles(prepared[1]["cachedSource"].stringValue(), {"-600.jpg"});
    // The counter is reset so that only the second refill's imports are counted.
    imports_ = 0;
    SmartRefill::refill(id, import());
    // Two prepared copies are still there and are used as they are. Only the pick whose -600 copy
    // was removed is imported again.
    EXPECT_EQ(imports_.load(), 1);
    const ValueArray layout = layoutOnDisk(id);
    EXPECT_EQ(layout[0]["photosource"], prepared[0]["cachedSource"]);
    EXPECT_EQ(layout[2]["photosource"], prepared[2]["cachedSource"]);
    EXPECT_NE(layout[1]["photosource"], prepared[1]["cachedSource"]);
}

TEST_F(SmartRefillTest, ARefillNeverWritesIntoASetRemovedMeanwhile)
{
    addPictures(3);
    auto set = makeSmartSet(3);
    const std::string id = set->photoSetId();
    onImport_ = [&](int n) {
        if (n == 2)
            PhotoSet::removePhotoSetWithId(id);
    };
    SmartRefill::Outcome out = SmartRefill::refill(id, import());
    EXPECT_TRUE(out.removed);
    EXPECT_FALSE(out.used);
    PhotoSet::storePendingChanges();
    EXPECT_FALSE(exists(setFolder(id)));
}

TEST_F(SmartRefillTest, AStoppedRefillLeavesTheSetAsItWas)
{
    addPictures(3);
    const std::string id = makeSmartSet(3)->photoSetId();
    auto set = PhotoSet::photoSetWithIdAndDisplaySet(id, screenA());
    set->updateSmartSettings(Value::dictionary({{"lastSmartUpdate", Value(1000.0)}}));
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    const ValueArray before = layoutOnDisk(id);

    // Asked before each import: the program ends after the first has started.
    int asked = 0;
    // The stop check is asked before each import. On the first call 0 >= 1 is false and the import
    // runs; on the second call 1 >= 1 is true and the refill stops.
    SmartRefill::Outcome out = SmartRefill::refill(id, import(), [&] { return asked++ >= 1; });
    EXPECT_EQ(imports_.load(), 1);
    EXPECT_FALSE(out.used);
    EXPECT_EQ(out.refilled, 0);
    PhotoSet::storePendingChanges();
    // A stopped refill keeps the old layout and the old refill time of 1000. It also deletes the
    // copy its one import made.
    EXPECT_EQ(layoutOnDisk(id), before);
    EXPECT_EQ((*read(setFolder(id) + "/info.xml"))["lastSmartUpdate"], Value(1000.0));
    for (const std::string &entry : StoreFiles::sortedEntryNames(setFolder(id)))
        EXPECT_NE(entry.rfind("Image-", 0), 0u) << "the stopped refill's copy went: " << entry;
}

TEST_F(SmartRefillTest, AResetOfThePrefetchWaitsUntilTheRefillsPicturesAreRecorded)
{
    addPictures(2);
    auto set = makeSmartSet(2);
    const std::string id = set->photoSetId();
    // The editor's smart sheet resets the prefetch while the refill's first picture is in the
    // folder but not yet in a record.
    std::thread reset;
    const SmartRefill::Import base = import();
    // The reset runs on a second thread after the first import has written its copies but before
    // the refill records them. once_flag makes this happen for one import only.
    const SmartRefill::Import importThenReset = [&](const std::string &path, const std::string &setId) {
        std::optional<std::string> made = base(path, setId);
        static std::once_flag once;
        std::call_once(once, [&] {
            reset = std::thread([id] { PhotoSet::photoSetWithIdAndDisplaySet(id, screenA())->resetPrefetch(); });
            // Room for the reset to run now if nothing kept it waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        return made;
    };
    SmartRefill::Outcome out = SmartRefill::refill(id, importThenReset);
    // Joined before the checks, so the reset has finished whatever it waited for.
    reset.join();
    EXPECT_EQ(out.refilled, 2);
    PhotoSet::storePendingChanges();
    for (const Value &r : layoutOnDisk(id))
        EXPECT_TRUE(exists(r["photosource"].stringValue() + "-600.jpg")) << r["photosource"].stringValue();
}

TEST_F(SmartRefillTest, FillingTemplatesGivesOnlyTheTemplatesAPicture)
{
    const std::string id = makeSmartSet(3)->photoSetId();
    auto set = PhotoSet::photoSetWithIdAndDisplaySet(id, screenA());
    const std::string own = setFolder(id) + "/Image-own";
    touch(own + "-600.jpg");
    {
        // The record is changed under the set's mutex because the set is shared. Record 1 now has
        // a picture of its own and must not be filled.
        std::lock_guard lock(set->mutex());
        set->photos()[1].set("photosource", Value(own));
    }
    // Without a picture in the sources the templates stay templates.
    EXPECT_EQ(SmartRefill::fillTemplates(*set), 0);
    EXPECT_EQ(set->photosCopy()[0]["photosource"], Value("smart"));

    for (const char *name : {"/a.jpg", "/b.jpg"})
        ASSERT_TRUE(FileUtils::writeFileAtomically(pictures_ + name, testimages::plainImageBytes(Qt::red, 60, 40)));
    EXPECT_EQ(SmartRefill::fillTemplates(*set), 2);
    const ValueArray stored = layoutOnDisk(id);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1]["photosource"], Value(own));
    for (size_t i : {0u, 2u}) {
        const std::string source = stored[i]["photosource"].stringValue();
        EXPECT_EQ(source.rfind(setFolder(id) + "/Image-", 0), 0u) << source;
        EXPECT_TRUE(exists(source + "-600.jpg"));
        EXPECT_EQ(stored[i]["imported"], Value(true));
    }
}

TEST_F(SmartRefillTest, APrefetchIsThrownAwayWhenItsSetChangesAndStopsWhenCancelled)
{
    addPictures(5);
    auto set = makeSmartSet(3);
    const std::string id = set->photoSetId();
    const ValueArray picks = *SmartPicks::randomPhotosFromBooks(3, {PhotoBook::makeWithNameAndType(pictures_, PhotoBook::kFolder)});

    // Cancelled after the first picture: what is prepared stays.
    EXPECT_EQ(SmartRefill::prefetch(id, picks, import(), [] { return true; }), 1);
    EXPECT_EQ(PhotoSet::photoSetWithIdAndDisplaySet(id, screenA())->prefetchedPhotos().size(), 1u);

    // The sources change during the second picture: everything this prefetch prepared goes.
    PhotoSet::photoSetWithIdAndDisplaySet(id, screenA())->resetPrefetch();
    // Counting goes on from the cancelled prefetch's single import, so n == 3 is this prefetch's
    // second picture. The sources change then, and everything this prefetch made is thrown away.
    onImport_ = [&](int n) {
        if (n == 3)
            PhotoSet::updateSmartPhotoSetReplacePlacementSecondsSmartPathsAndSmartBooks(id, false, 0, 60, {}, {Value(7)});
    };
    EXPECT_EQ(SmartRefill::prefetch(id, picks, import()), 0);
    EXPECT_TRUE(PhotoSet::photoSetWithIdAndDisplaySet(id, screenA())->prefetchedPhotos().empty());
    for (const std::string &entry : StoreFiles::sortedEntryNames(setFolder(id)))
        EXPECT_EQ(entry.find("-600.jpg"), std::string::npos) << entry;
}

TEST_F(SmartRefillTest, ResetPrefetchKeepsALayoutAnotherProgramAddedSince)
{
    // A set with no records, so only the files written below are in its folder.
    auto set = makeSmartSet(0);
    const std::string folder = setFolder(set->photoSetId());
    // Another program adds the layout of a second arrangement of screens after this one loaded.
    write(folder + "/index.xml", Value::array({Value(screenA()), Value(screenB())}));
    write(folder + "/" + StoreFiles::layoutFileName(screenB()), Value::array({record(5, folder + "/Image-5", true)}));
    touch(folder + "/Image-5-600.jpg");
    touch(folder + "/Image-5-200.jpg");
    touch(folder + "/Image-6-600.jpg");

    // The reset rereads the index, so it keeps screenB's layout and the Image-5 copies that layout
    // points to. Image-6 belongs to no record and is removed.
    set->resetPrefetch();
    EXPECT_TRUE(exists(folder + "/" + StoreFiles::layoutFileName(screenB())));
    EXPECT_TRUE(exists(folder + "/Image-5-600.jpg"));
    EXPECT_TRUE(exists(folder + "/Image-5-200.jpg"));
    EXPECT_FALSE(exists(folder + "/Image-6-600.jpg"));
}

} // namespace
