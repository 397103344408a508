#include "photo/Utils.h"

#include "photo/PhotoRecord.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vistrel;

namespace {

// A record as photo creation writes it for a new photo.
Value freshRecord()
{
    Value r = PhotoRecord::defaults();
    r.set("id", 501);
    r.set("photosource", "/support/PhotoSet-2/Image-1");
    r.set("imported", true);
    r.set("x", 0.4);
    r.set("y", 0.6);
    r.set("rotation", 12.0);
    r.set("zoom", 1.03);
    r.set("caption", "Beach");
    return r;
}

// A prototype made from another photo's whole record: every key differs from the fresh one.
Value prototypeRecord()
{
    Value p = PhotoRecord::defaults();
    p.set("id", 9);
    p.set("photosource", "/elsewhere/Image-9");
    p.set("imported", false);
    p.set("SpyDate", 700000000);
    p.set("x", 0.9);
    p.set("y", 0.1);
    p.set("rotation", 300.0);
    p.set("sourceRotate", 90.0);
    p.set("panX", 0.5);
    p.set("panY", -0.5);
    p.set("zoom", 2.0);
    p.set("caption", "Prototype caption");
    p.set("frameSize", 0.3);
    p.set("fontName", "Chalkboard");
    p.set("size", 0.12);
    Value fx = PhotoRecord::defaultEffectProperties();
    fx.set("effect", "sepia");
    p.set("effectProperties", fx);
    p.set("customStyle", "copied too");
    return p;
}

// Runs with the standard user defaults in a private home.
class PrototypeTest : public testing::Test {
protected:
    void SetUp() override { UserDefaults::resetStandard(); }
    void TearDown() override { UserDefaults::resetStandard(); }
    TempHome home;
};

} // namespace

TEST(Utils, PrototypeCopiesStyleButNeverPerPhotoKeys)
{
    const Value prototype = prototypeRecord();
    Value record = freshRecord();
    const Value before = record;
    Utils::copyPrototypeStyleIntoProperties(prototype, record);

    for (const char *key : {"x", "y", "rotation", "imported", "photosource", "sourceRotate", "id", "panX", "panY",
                            "zoom", "caption"})
        EXPECT_EQ(record[key], before[key]) << key;
    // A copied snapshot mark would let the snapshot clean-up delete the new photo.
    EXPECT_FALSE(record.contains("SpyDate"));

    EXPECT_EQ(record["frameSize"], 0.3);
    EXPECT_EQ(record["fontName"], "Chalkboard");
    EXPECT_EQ(record["size"], 0.12);
    EXPECT_EQ(record["effectProperties"]["effect"], "sepia");
    EXPECT_EQ(record["customStyle"], "copied too");

    // A record that already carries a snapshot mark keeps its own.
    Value snapshot = freshRecord();
    snapshot.set("SpyDate", 800000000);
    Utils::copyPrototypeStyleIntoProperties(prototype, snapshot);
    EXPECT_EQ(snapshot["SpyDate"], 800000000);
}

TEST(Utils, HostilePrototypeValuesAreRepaired)
{
    Value prototype = Value::dictionary({{"alpha", 0.0}, {"frameSize", double(NAN)}, {"fontColor", "red"},
                                         {"rotation", 1e30}});
    Value record = freshRecord();
    LogCapture capture;
    Utils::copyPrototypeStyleIntoProperties(prototype, record);
    EXPECT_EQ(record["alpha"], Value(0.1f));
    EXPECT_EQ(record["frameSize"], Value(0.1f));
    EXPECT_EQ(record["fontColor"], PhotoRecord::defaultForKey("fontColor"));
    EXPECT_EQ(record["rotation"], 12.0); // never copied at all
    EXPECT_TRUE(capture.contains("Photo record from prototype: frameSize: "));

    const Value untouched = record;
    Utils::copyPrototypeStyleIntoProperties(Value("not a record"), record);
    EXPECT_EQ(record, untouched);
    EXPECT_TRUE(capture.contains("Photo prototype is not a dictionary"));
}

TEST_F(PrototypeTest, AppliesTheNamedDefaultOnlyWhenPresent)
{
    UserDefaults::standard().setObject(Utils::kPrototypeSpy, prototypeRecord());

    // No snapshot prototype: the record stays exactly as created.
    Value camera = freshRecord();
    Utils::applyPrototypeToProperties(Utils::kPrototypeSnapshot, camera);
    EXPECT_EQ(camera, freshRecord());

    Value spy = freshRecord();
    Utils::applyPrototypeToProperties(Utils::kPrototypeSpy, spy);
    EXPECT_EQ(spy["fontName"], "Chalkboard");
    EXPECT_EQ(spy["id"], 501);
    EXPECT_FALSE(spy.contains("SpyDate"));

    // Editing the new photo's effects leaves the stored prototype alone.
    Value fx = spy["effectProperties"];
    fx.set("effect", "invert");
    spy.set("effectProperties", fx);
    EXPECT_EQ(UserDefaults::standard().objectForKey(Utils::kPrototypeSpy)["effectProperties"]["effect"], "sepia");
}
