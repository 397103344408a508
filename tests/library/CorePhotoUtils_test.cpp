// Photo ids, new photo records and the rearrangements of the current photo set.
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Random.h"

#include "support/StoreTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace vistrel;

namespace {

// Builds on StoreTest's home and support folders; the helpers read the shared settings and the
// current set's layout straight from disk.
class CorePhotoUtilsTest : public StoreTest {
protected:
    // Dereferences the read result, so the settings file must already exist.
    Value settingsFile() { return *read(support() + "/VistrelData.xml"); }

    // A current set "5" with the given records in the layout of the present screens.
    std::shared_ptr<PhotoSet> currentSet(const ValueArray &records)
    {
        // The index lists only screenA, and the records go into that screen's Photos file, so the
        // set has a single layout.
        FileUtils::makeDirectories(setFolder("5"));
        write(setFolder("5") + "/index.xml", Value::array({Value(screenA())}));
        write(setFolder("5") + "/Photos-" + screenA() + ".xml", Value(records));
        // Set 5 is made current before it is fetched, so the returned object is the one
        // CorePhotoUtils works on.
        PhotoSet::setCurrentPhotoSetId("5");
        return PhotoSet::currentPhotoSet();
    }
    // Rereads the file, so checks see what was written to disk rather than what is held in memory.
    ValueArray layoutOnDisk() { return read(setFolder("5") + "/Photos-" + screenA() + ".xml")->asArray(); }

    // Every placed record sits at 0.5, 0.5 with rotation 15; only id and size vary, so photos can
    // be told apart after a rearrangement.
    static Value placed(int id, float size = 0.2f)
    {
        return Value::dictionary({{"id", Value(id)}, {"x", Value(0.5f)}, {"y", Value(0.5f)},
                                  {"rotation", Value(15.0f)}, {"size", Value(size)}});
    }
};

// newId raises lastId from 41 to 42 and writes it back while keeping the other keys;
// overruleNextNewId(100) makes the next id 101.
TEST_F(CorePhotoUtilsTest, IdsComeFromTheSharedCounter)
{
    write(support() + "/VistrelData.xml", Value::dictionary({{"lastId", Value(41)}, {"action", Value("About")}}));
    EXPECT_EQ(CorePhotoUtils::newId(), 42);
    EXPECT_EQ(settingsFile()["lastId"], Value(42));
    EXPECT_EQ(settingsFile()["action"], Value("About"));
    CorePhotoUtils::overruleNextNewId(100);
    EXPECT_EQ(CorePhotoUtils::newId(), 101);
}

// With old counters of 30 and 55 in the two preference files, the test expects 76, logged as an
// upgrade and then stored centrally.
TEST_F(CorePhotoUtilsTest, TheFirstIdContinuesTheOldPerProgramCounters)
{
    write(Paths::preferencesFile(PreferenceController::desktopDomain()), Value::dictionary({{"lastId", Value(30)}}));
    write(Paths::preferencesFile(PreferenceController::kSuiteIdentifier), Value::dictionary({{"lastId", Value(55)}}));
    LogCapture log;
    EXPECT_EQ(CorePhotoUtils::newId(), 76);
    EXPECT_TRUE(log.contains("Upgraded newId to central settings"));
    EXPECT_EQ(settingsFile()["lastId"], Value(76));
}

// From no counter at all the first id is 21. The store's highest id, photo 450 in set 300, lifts
// the next id to 451. A stale counter of 40 still gives 452.
TEST_F(CorePhotoUtilsTest, NoIdIsHandedOutTwiceWhenTheCounterIsLost)
{
    // Without any counter, a fresh machine starts at 21...
    EXPECT_EQ(CorePhotoUtils::newId(), 21);
    // ...but a store holding set 300 and photo 450 raises that.
    FileUtils::makeDirectories(setFolder("300"));
    // Deleting the counter file afterwards leaves only the stored set and photos to go by.
    write(setFolder("300") + "/Photos-" + screenA() + ".xml", Value::array({placed(450), placed(12)}));
    ::unlink((support() + "/VistrelData.xml").c_str());
    EXPECT_EQ(CorePhotoUtils::newId(), 451);
    // An older counter file put back does not go below either.
    write(support() + "/VistrelData.xml", Value::dictionary({{"lastId", Value(40)}}));
    EXPECT_EQ(CorePhotoUtils::newId(), 452);
}

// A fresh store hands out 21. The record gets 27 keys with fixed defaults for frame, font and
// effect, and nothing is written to disk.
TEST_F(CorePhotoUtilsTest, ANewRecord)
{
    Value r = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation("/base/Image-1.000000", "Hello",
                                                                             KyPoint(0.25f, 0.75f));
    EXPECT_EQ(r["id"], Value(21));
    EXPECT_TRUE(r["id"].isInteger());
    EXPECT_EQ(r["caption"], Value("Hello"));
    EXPECT_EQ(r["photosource"], Value("/base/Image-1.000000"));
    EXPECT_EQ(r["imported"], Value(true));
    EXPECT_EQ(r["x"], Value(0.25f));
    EXPECT_EQ(r["y"], Value(0.75f));
    // Reals are single-precision values widened: 0.09f, not 0.09.
    EXPECT_EQ(r["size"].doubleValue(), static_cast<double>(0.09f));
    EXPECT_EQ(r["zoom"].doubleValue(), static_cast<double>(1.03f));
    EXPECT_TRUE(r["size"].isReal());
    EXPECT_EQ(r["fontName"], Value("Marker Felt"));
    EXPECT_EQ(ColorCodec::fromValue(r["frameColor"]), (KyColor{1, 1, 0.95f, 1}));
    EXPECT_EQ(ColorCodec::fromValue(r["fontColor"]), (KyColor{0, 0, 0, 1}));
    EXPECT_EQ(ColorCodec::fromValue(r["shadowColor"]), (KyColor{0, 0, 0, 1}));
    EXPECT_EQ(r["effectProperties"]["effect"], Value("none"));
    EXPECT_EQ(r["effectProperties"]["effectiveness"], Value(0.5));
    EXPECT_EQ(r.size(), 27u);
    // Records store nothing by themselves.
    EXPECT_FALSE(exists(setFolder("21")));

    // Sixty random draws must each land within 40 degrees of upright, either in [0, 40) or in
    // [320, 360).
    for (int i = 0; i < 60; ++i) {
        const double rotation = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation("", "", {})["rotation"].doubleValue();
        ASSERT_TRUE((rotation >= 0 && rotation < 40) || (rotation >= 320 && rotation < 360)) << rotation;
    }
}

// One or two photos share a row of two columns at x 0.25 and 0.75. Seven photos use four columns
// (x 0.125 to 0.875) and rows a third high, the top one at y 1 − 0.5/3 and the next at 0.5.
// Rotation and size stay as they were.
TEST_F(CorePhotoUtilsTest, AligningOnAGrid)
{
    struct Case {
        int photos;
        std::vector<std::pair<float, float>> expected; // x, y of the photos in their old order
    };
    const float top3 = static_cast<float>(1.0 - 0.5 / 3), mid3 = 0.5f;
    const std::vector<Case> cases = {
        {1, {{0.25f, 0.5f}}},
        {2, {{0.25f, 0.5f}, {0.75f, 0.5f}}},
        {7,
         {{0.125f, top3}, {0.375f, top3}, {0.625f, top3}, {0.875f, top3}, {0.125f, mid3}, {0.375f, mid3}, {0.625f, mid3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.photos);
        // Clears cached sets so that each case reads the set it has just written.
        PhotoSet::resetCachingForTesting();
        ValueArray records;
        for (int i = 1; i <= c.photos; ++i)
            records.push_back(placed(i, 0.1f * static_cast<float>(i)));
        currentSet(records);
        CorePhotoUtils::alignCurrentPhotoSet();
        ValueArray after = layoutOnDisk();
        ASSERT_EQ(after.size(), records.size());
        for (const Value &p : after) {
            // Ids 1 to n map to indices 0 to n−1 of the expected positions.
            const int i = static_cast<int>(p["id"].intValue()) - 1;
            EXPECT_EQ(p["x"].floatValue(), c.expected[i].first) << i;
            EXPECT_FLOAT_EQ(p["y"].floatValue(), c.expected[i].second) << i;
            EXPECT_EQ(p["rotation"], Value(15.0f));
            EXPECT_EQ(p["size"], Value(0.1f * static_cast<float>(i + 1)));
        }
    }
}

TEST_F(CorePhotoUtilsTest, ShuffleStraightenAndPushToBack)
{
    // A fixed seed keeps the shuffle's positions and rotations repeatable.
    Random::seed(7);
    currentSet({placed(1, 0.1f), placed(2, 0.2f), placed(3, 0.3f), placed(4, 0.4f)});

    CorePhotoUtils::shuffleCurrentPhotoSet();
    ValueArray shuffled = layoutOnDisk(); // on disk when the call returns
    std::set<long long> ids;
    for (const Value &p : shuffled) {
        ids.insert(p["id"].intValue());
        EXPECT_EQ(p["size"].floatValue(), 0.1f * static_cast<float>(p["id"].intValue()));
        // x must lie in [0.1, 0.9); only the lower bound of y is checked.
        EXPECT_GE(p["x"].doubleValue(), 0.1);
        EXPECT_LT(p["x"].doubleValue(), 0.9);
        EXPECT_GE(p["y"].doubleValue(), 0.1);
        const double r = p["rotation"].doubleValue();
        EXPECT_TRUE((r >= 0 && r < 40) || (r >= 320 && r < 360)) << r;
    }
    EXPECT_EQ(ids, (std::set<long long>{1, 2, 3, 4}));

    CorePhotoUtils::straightenCurrentPhotoSet();
    for (const Value &p : layoutOnDisk())
        EXPECT_EQ(p["rotation"].doubleValue(), 0.0);

    // The last record is the topmost; moving it to the back makes it the first.
    const long long top = layoutOnDisk().back()["id"].intValue();
    CorePhotoUtils::movePhotoOfCurrentPhotoSetToBack(static_cast<int>(top));
    EXPECT_EQ(layoutOnDisk().front()["id"].intValue(), top);
    CorePhotoUtils::movePhotoOfCurrentPhotoSetToBack(999); // no match: nothing moves
    EXPECT_EQ(layoutOnDisk().front()["id"].intValue(), top);
}

TEST_F(CorePhotoUtilsTest, StoringAndRemovingRecords)
{
    const std::string base = setFolder("5") + "/Image-1";
    FileUtils::makeDirectories(setFolder("5"));
    touch(base + "-200.jpg");
    touch(base + "-600.jpg");
    const std::string plain = home_.str() + "/Pictures/mine.jpg";
    touch(plain + "-600.jpg");
    // Two records share id 2, so an update to id 2 must reach both.
    auto set = currentSet({record(1, base, true), record(2, plain, false), record(2), record(3)});

    Value changed = record(2);
    changed.set("caption", Value("both"));
    CorePhotoUtils::storeUpdatedCorePhoto(changed);
    EXPECT_EQ(set->photos()[1]["caption"], Value("both"));
    EXPECT_EQ(set->photos()[2]["caption"], Value("both"));

    // Removing imported photo 1 also deletes its -200 and -600 image files in the set folder.
    CorePhotoUtils::removePhotoWithId(Value(1));
    EXPECT_FALSE(exists(base + "-200.jpg"));
    EXPECT_FALSE(exists(base + "-600.jpg"));
    CorePhotoUtils::removePhotoWithId(Value(2.0)); // the first match only; not imported: file stays
    EXPECT_TRUE(exists(plain + "-600.jpg"));
    ASSERT_EQ(set->photos().size(), 2u);
    // From 1, 2, 2, 3, removing 1 and then the first 2 leaves the updated 2 and then 3.
    EXPECT_EQ(set->photos()[0]["caption"], Value("both"));

    CorePhotoUtils::storeAllCorePhotos({record(3), record(9)});
    // Flushes pending writes so the layout file shows the replaced records.
    PhotoSet::storePendingChanges();
    EXPECT_EQ(layoutOnDisk(), (ValueArray{record(3), record(9)}));

    // Without a current set nothing happens.
    Value index = PhotoSet::photoSetIndex();
    // Without currentPhotoSetId there is no current set, so the next two calls leave the two
    // stored records untouched.
    index.remove("currentPhotoSetId");
    PhotoSet::storePhotoSetIndex(index);
    CorePhotoUtils::storeAllCorePhotos({});
    CorePhotoUtils::shuffleCurrentPhotoSet();
    EXPECT_EQ(layoutOnDisk().size(), 2u);

    Value target = Value::dictionary();
    // Copies only the caption key from changed into the empty target.
    CorePhotoUtils::copyFromInto("caption", changed, target);
    EXPECT_EQ(target["caption"], Value("both"));
}

} // namespace
