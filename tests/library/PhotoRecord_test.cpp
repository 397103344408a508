#include "library/PhotoRecord.h"

#include "LargestPhotoRecord.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

using namespace vistrel;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using Kind = PhotoRecordIssue::Kind;

// The rule as written: 360 added while below 0, subtracted while above 360, in float steps.
float stepwiseRotation(float r)
{
    while (r < 0)
        r += 360;
    while (r > 360)
        r -= 360;
    return r;
}

const PhotoRecordIssue *issueFor(const PhotoRecordValidation &v, const std::string &key)
{
    for (const PhotoRecordIssue &i : v.issues)
        if (i.key == key)
            return &i;
    return nullptr;
}

} // namespace

TEST(PhotoRecord, DefaultsKindsAndRedrawLevels)
{
    struct Row {
        const char *key;
        Value def;
        PhotoKeyKind kind;
        int level;
    };
    const Value white = ColorCodec::toValue(KyColor{1, 1, 1, 1});
    const Value black = ColorCodec::toValue(KyColor{0, 0, 0, 1});
    using K = PhotoKeyKind;
    const Row rows[] = {
        {"x", 0.5, K::Real, 1},
        {"y", 0.5, K::Real, 1},
        {"sourceRotate", 0.0, K::Real, 8},
        {"alpha", 1.0, K::Real, 1},
        {"panX", 0.0, K::Real, 5},
        {"panY", 0.0, K::Real, 5},
        {"rotation", 0.0, K::Real, 2},
        {"size", Value(0.2f), K::Real, 7},
        {"zoom", 1.0, K::Real, 5},
        {"ratio", 1.0, K::Real, 7},
        {"frameSize", Value(0.1f), K::Real, 9},
        {"frameColor", white, K::Color, 7},
        {"showCaption", true, K::Boolean, 7},
        {"caption", "caption", K::String, 4},
        {"fontName", "Marker Felt", K::String, 4},
        {"fontColor", black, K::Color, 4},
        {"caption3d", false, K::Boolean, 4},
        {"captionShadow", false, K::Boolean, 4},
        {"captionOnImage", false, K::Boolean, 7},
        {"captionPosition", 0.0, K::Real, 3},
        {"captionSize", 0.0, K::Real, 4},
        {"effectProperties",
         Value::dictionary({{"brightness", 0.0}, {"contrast", 1.0}, {"saturation", 1.0}, {"effect", "none"},
                            {"effectiveness", 0.5}}),
         K::Dictionary, 5},
        {"shadowColor", black, K::Color, 7},
        {"shadowThickness", 0.5, K::Real, 7},
    };
    ASSERT_EQ(PhotoRecord::drawnKeys().size(), std::size(rows));
    const Value all = PhotoRecord::defaults();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.key);
        EXPECT_EQ(PhotoRecord::drawnKeys()[i], r.key); // default-filling order
        EXPECT_EQ(PhotoRecord::defaultForKey(r.key), r.def);
        EXPECT_EQ(PhotoRecord::defaultForKey(r.key).type(), r.def.type());
        EXPECT_EQ(all[r.key], r.def);
        EXPECT_EQ(PhotoRecord::kindOfKey(r.key), r.kind);
        EXPECT_EQ(PhotoRecord::redrawLevelForKey(r.key), r.level);
    }
    for (const char *notDrawn : {"id", "photosource", "imported", "SpyDate", "custom"}) {
        EXPECT_EQ(PhotoRecord::redrawLevelForKey(notDrawn), 0) << notDrawn;
        EXPECT_TRUE(PhotoRecord::defaultForKey(notDrawn).isNull()) << notDrawn;
        EXPECT_THROW(PhotoRecord::kindOfKey(notDrawn), std::invalid_argument);
    }
}

TEST(PhotoRecord, WithDefaultsFillsOnlyMissingKeys)
{
    // A record holding only x = 0.3 gets all 24 drawn keys; present values, even out of range,
    // and keys that are not drawn stay as they are.
    const Value filled = PhotoRecord::withDefaults(
        Value::dictionary({{"x", 0.3}, {"size", 0.0}, {"id", 7}, {"custom", "kept"}}));
    for (std::string_view key : PhotoRecord::drawnKeys())
        EXPECT_TRUE(filled.contains(key)) << key;
    EXPECT_EQ(filled.size(), 24u + 2u);
    EXPECT_EQ(filled["x"], 0.3);
    EXPECT_EQ(filled["size"], 0.0);
    EXPECT_EQ(filled["caption"], "caption");
    EXPECT_EQ(filled["id"], 7);
    EXPECT_EQ(filled["custom"], "kept");
    // Each record gets its own effects dictionary.
    EXPECT_EQ(filled["effectProperties"], PhotoRecord::defaultEffectProperties());
    EXPECT_EQ(PhotoRecord::withDefaults(Value("not a record")), PhotoRecord::defaults());
}

TEST(PhotoRecord, SetterRules)
{
    struct Row {
        const char *key;
        float in;
        float out;
    };
    const Row rows[] = {
        {"x", -0.5f, 0},          {"x", 1.5f, 1},           {"x", 0.3f, 0.3f},       {"y", 2, 1},
        {"alpha", 0, 0.1f},       {"alpha", 0.5f, 0.5f},    {"alpha", 3, 1},         {"size", 0.001f, 0.01f},
        {"size", 5, 5},           {"rotation", -30, 330},   {"rotation", 725, 5},    {"rotation", 360, 360},
        {"frameSize", 0.7f, 0.5f}, {"frameSize", -1, 0},    {"zoom", 5, 3},          {"zoom", -1, 0},
        {"panX", -2, -1},         {"panY", 2, 1},           {"ratio", 7, 7},         {"sourceRotate", -90, -90},
        {"captionPosition", 1000, 1000}, {"captionSize", -3, -3}, {"shadowThickness", 9, 9},
        // Not-finite values give the default.
        {"x", kNaN, 0.5f},        {"size", kInf, 0.2f},     {"rotation", -kInf, 0},  {"zoom", kNaN, 1},
        {"sourceRotate", kInf, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(PhotoRecord::setterValue(r.key, r.in), r.out) << r.key << " " << r.in;
    EXPECT_THROW(PhotoRecord::setterValue("caption", 1), std::invalid_argument);
    EXPECT_THROW(PhotoRecord::setterValue("id", 1), std::invalid_argument);
}

TEST(PhotoRecord, RotationIsNormalisedArithmetically)
{
    // Moderate angles agree with the stepwise rule bit for bit.
    for (float r : {0.0f, 360.0f, 720.0f, -360.0f, -720.0f, -30.0f, 725.0f, -0.001f, -1e-40f, 359.9999f,
                    360.0001f, 1234.5678f, -1234.5678f, 100000.3f, -99999.7f, 1080.25f})
        EXPECT_EQ(PhotoRecord::normalizedRotation(r), stepwiseRotation(r)) << r;
    // Huge angles, where stepping would never end, take constant time and land in range.
    for (float r : {1e30f, -1e30f, FLT_MAX, -FLT_MAX, 16777216.0f * 360, 3e9f}) {
        const float n = PhotoRecord::normalizedRotation(r);
        EXPECT_GE(n, 0) << r;
        EXPECT_LE(n, 360) << r;
    }
    EXPECT_EQ(PhotoRecord::normalizedRotation(kNaN), 0);
}

TEST(PhotoRecord, ValidateRepairsHostileRecord)
{
    Value bigEffects = Value::dictionary({{"effectiveness", 1e9}, {"brightness", double(kNaN)}, {"contrast", "2"},
                                          {"saturation", 0.0}, {"effect", 5}, {"extra", "kept"}});
    const Value hostile = Value::dictionary({
        {"x", "abc"},
        {"y", double(kNaN)},
        {"alpha", 0.0},
        {"size", 1e300}, // finite as a double, infinite as the float the renderer reads
        {"rotation", 1e30},
        {"panX", -double(kInf)},
        {"zoom", 2.5},
        {"frameColor", Value(ByteArray{1, 2, 3})},
        {"fontColor", "black"},
        {"shadowColor", Value(Date{})},
        {"showCaption", "yes"},
        {"caption", 42},
        {"fontName", Value::array({})},
        {"effectProperties", bigEffects},
        {"id", 12.0},
        {"photosource", 5},
        {"SpyDate", double(kNaN)},
        {"imported", true},
        {"custom", "kept"},
    });
    LogCapture capture;
    const PhotoRecordValidation v = PhotoRecord::validate(hostile);
    v.log("test");
    const Value &r = v.record;

    struct Row {
        const char *key;
        Kind kind;
        Value repaired; // null: the key is dropped
    };
    const Row rows[] = {
        {"x", Kind::WrongType, 0.5},
        {"y", Kind::NotFinite, 0.5},
        {"alpha", Kind::OutOfRange, Value(0.1f)},
        {"size", Kind::NotFinite, Value(0.2f)},
        {"panX", Kind::NotFinite, 0.0},
        {"frameColor", Kind::Undecodable, ColorCodec::toValue(KyColor{1, 1, 1, 1})},
        {"fontColor", Kind::WrongType, ColorCodec::toValue(KyColor{0, 0, 0, 1})},
        {"shadowColor", Kind::WrongType, ColorCodec::toValue(KyColor{0, 0, 0, 1})},
        {"showCaption", Kind::WrongType, true},
        {"caption", Kind::WrongType, "caption"},
        {"fontName", Kind::WrongType, "Marker Felt"},
        {"effectProperties.effectiveness", Kind::OutOfRange, Value()},
        {"effectProperties.brightness", Kind::NotFinite, Value()},
        {"effectProperties.contrast", Kind::WrongType, Value()},
        {"effectProperties.effect", Kind::WrongType, Value()},
        {"photosource", Kind::WrongType, Value()},
        {"SpyDate", Kind::NotFinite, Value()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        const PhotoRecordIssue *issue = issueFor(v, row.key);
        ASSERT_NE(issue, nullptr);
        EXPECT_EQ(issue->kind, row.kind);
        if (std::string_view(row.key).find('.') == std::string_view::npos) {
            EXPECT_EQ(r[row.key], row.repaired);
            EXPECT_TRUE(capture.contains(std::string("Photo record from test: ") + row.key + ": "));
        }
    }
    const float rot = r["rotation"].floatValue();
    EXPECT_TRUE(rot >= 0 && rot <= 360) << rot;
    EXPECT_EQ(issueFor(v, "rotation")->kind, Kind::OutOfRange);

    const Value &fx = r["effectProperties"];
    EXPECT_EQ(fx["effectiveness"], 1.0);
    EXPECT_EQ(fx["brightness"], 0.0);
    EXPECT_EQ(fx["contrast"], 1.0);
    EXPECT_EQ(fx["saturation"], 0.0);
    EXPECT_EQ(fx["effect"], "none");
    EXPECT_EQ(fx["extra"], "kept");

    // Valid values pass untouched, an integral real id becomes an integer, unknown keys stay.
    EXPECT_EQ(r["zoom"], 2.5);
    EXPECT_TRUE(r["id"].isInteger());
    EXPECT_EQ(r["id"], 12);
    EXPECT_EQ(r["imported"], true);
    EXPECT_EQ(r["custom"], "kept");
    EXPECT_EQ(issueFor(v, "zoom"), nullptr);
    EXPECT_EQ(issueFor(v, "id"), nullptr);
    EXPECT_EQ(v.issues.size(), std::size(rows) + 1); // + rotation

    // Nothing the renderer reads is left not finite or outside its setter range.
    const Value ready = PhotoRecord::withDefaults(r);
    for (std::string_view key : PhotoRecord::drawnKeys()) {
        if (PhotoRecord::kindOfKey(key) != PhotoKeyKind::Real)
            continue;
        const float f = ready[key].floatValue();
        EXPECT_TRUE(std::isfinite(f)) << key;
        EXPECT_EQ(PhotoRecord::setterValue(key, f), f) << key;
    }
}

TEST(PhotoRecord, ValidateDropsBadIdsAndRejectsNonDictionaries)
{
    for (const Value &badId : {Value("12"), Value(12.5), Value(double(kInf)), Value(true)}) {
        const PhotoRecordValidation v = PhotoRecord::validate(Value::dictionary({{"id", badId}}));
        EXPECT_FALSE(v.record.contains("id")) << badId.debugDescription();
        ASSERT_EQ(v.issues.size(), 1u);
        EXPECT_EQ(v.issues[0].key, "id");
    }
    for (const Value &notRecord : {Value(), Value(3), Value::array({Value::dictionary()}), Value("x")}) {
        const PhotoRecordValidation v = PhotoRecord::validate(notRecord);
        EXPECT_TRUE(v.record.isNull());
        ASSERT_EQ(v.issues.size(), 1u);
        EXPECT_EQ(v.issues[0].kind, Kind::NotADictionary);
        EXPECT_EQ(PhotoRecord::withDefaults(PhotoRecord::normalized(notRecord)), PhotoRecord::defaults());
    }
    const PhotoRecordValidation fx =
        PhotoRecord::validate(Value::dictionary({{"effectProperties", Value::array({})}}));
    EXPECT_EQ(fx.record["effectProperties"], PhotoRecord::defaultEffectProperties());
    EXPECT_EQ(issueFor(fx, "effectProperties")->kind, Kind::NotADictionary);
}

TEST(PhotoRecord, ValidateLeavesGoodRecordsAlone)
{
    // A record as photo creation writes it: integer id, float reals, encoded colours.
    Value record = PhotoRecord::defaults();
    record.set("id", 4711);
    record.set("photosource", "/home/u/.local/share/Vistrel/PhotoSet-3/Image-1.5");
    record.set("imported", true);
    record.set("SpyDate", 700000000);
    record.set("x", 0.0);
    record.set("y", 1.0);
    record.set("rotation", 360.0);
    record.set("alpha", Value(0.1f));
    record.set("zoom", Value(1.03f));
    record.set("ratio", 4.0);
    record.set("showCaption", 1); // a number counts as a boolean
    const PhotoRecordValidation v = PhotoRecord::validate(record);
    EXPECT_TRUE(v.clean()) << v.issues.front().key;
    EXPECT_EQ(v.record, record);
    EXPECT_EQ(PhotoRecord::normalized(record), record);
}

// ── Records from elsewhere ────────────────────────────────────────────────────────────────────

namespace {

// A record as photo creation writes it, with a picture in the store.
Value storedRecord()
{
    Value record = PhotoRecord::defaults();
    record.set("id", 4711);
    record.set("photosource", "/home/u/.local/share/Vistrel/PhotoSet-3/Image-1");
    record.set("imported", true);
    record.set("x", Value(0.3f));
    return record;
}

// The amplified value a small binary list reads as: each level holds the next one twice.
Value amplified(int levels)
{
    Value v(1);
    for (int i = 0; i < levels; ++i)
        v = Value::array({v, v});
    return v;
}

} // namespace

// Of the keys the suite does not know only small scalars stay, at most kMaxUnknownKeys of them in
// the record and its effects together; what goes is one issue, which leaves the record intact.
TEST(PhotoRecord, FromOutsideKeepsKnownKeysAndOnlySmallScalarsOfTheUnknownOnes)
{
    const std::string longText(PhotoRecord::kMaxUnknownValueBytes + 1, 'a');
    struct Row {
        const char *name;
        Value value;
        bool kept;
    };
    const Row rows[] = {
        {"a number", 7, true},
        {"a real", 2.5, true},
        {"a boolean", false, true},
        {"a date", Value(Date{1000}), true},
        {"a short text", std::string(PhotoRecord::kMaxUnknownValueBytes, 'a'), true},
        {"short data", Value(ByteArray(PhotoRecord::kMaxUnknownValueBytes, 1)), true},
        {"a long text", longText, false},
        {"long data", Value(ByteArray(PhotoRecord::kMaxUnknownValueBytes + 1, 1)), false},
        {"an array", Value::array({Value(1)}), false},
        {"a dictionary", Value::dictionary({{"a", 1}}), false},
        {"an amplified array", amplified(12), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Value record = storedRecord();
        record.set("custom", row.value);
        const PhotoRecordValidation v = PhotoRecord::fromOutside(record);
        EXPECT_TRUE(v.intact());
        EXPECT_EQ(v.record.contains("custom"), row.kept);
        Value expected = storedRecord();
        if (row.kept)
            expected.set("custom", row.value);
        EXPECT_EQ(v.record, expected);
        EXPECT_EQ(v.issues.size(), row.kept ? 0u : 1u);
    }
    // A key longer than an unknown key may be is not kept either, whatever it holds.
    Value longKey = storedRecord();
    longKey.set(std::string(PhotoRecord::kMaxUnknownKeyBytes + 1, 'k'), 1);
    EXPECT_EQ(PhotoRecord::fromOutside(longKey).record, storedRecord());

    // Many small unknown keys: the first ones in key order up to the count, in the effects too.
    Value many = storedRecord();
    Value effects = PhotoRecord::defaultEffectProperties();
    effects.set("a-effect", 1);
    many.set("effectProperties", effects);
    for (int i = 0; i < 100; ++i)
        many.set(formatC("k%03d", i), std::string(200, 'v'));
    LogCapture capture;
    const PhotoRecordValidation v = PhotoRecord::fromOutside(many);
    v.log("test");
    EXPECT_TRUE(v.intact());
    EXPECT_EQ(v.record["effectProperties"]["a-effect"], 1);
    EXPECT_TRUE(v.record.contains("k000"));
    EXPECT_TRUE(v.record.contains(formatC("k%03zu", PhotoRecord::kMaxUnknownKeys - 2)));
    EXPECT_FALSE(v.record.contains(formatC("k%03zu", PhotoRecord::kMaxUnknownKeys - 1)));
    EXPECT_EQ(v.issues.size(), 1u);
    EXPECT_TRUE(capture.contains("69 unknown keys not kept (\"k031\", \"k032\", \"k033\", \"k034\", ...)"));
    EXPECT_LE(PropertyList::toXml(v.record).size(), PhotoRecord::kMaxOutsideRecordBytes);
}

// Known texts past their size are cut, replaced or dropped, and such a record is no longer intact
// (a program that hands one over is refused); the record stays within its bound.
TEST(PhotoRecord, FromOutsideHoldsKnownTextsToTheirSizes)
{
    // A caption of three-byte characters, cut between two of them.
    std::string caption;
    while (caption.size() <= PhotoRecord::kMaxCaptionBytes)
        caption += "\xE2\x82\xAC";
    Value record = storedRecord();
    record.set("caption", caption);
    record.set("fontName", std::string(PhotoRecord::kMaxNameBytes + 1, 'f'));
    record.set("photosource", "/" + std::string(PhotoRecord::kMaxSourceBytes, 'p'));
    Value effects = PhotoRecord::defaultEffectProperties();
    effects.set("effect", std::string(PhotoRecord::kMaxNameBytes + 1, 'e'));
    record.set("effectProperties", effects);

    const PhotoRecordValidation v = PhotoRecord::fromOutside(record);
    EXPECT_FALSE(v.intact());
    for (const char *key : {"caption", "fontName", "photosource", "effectProperties.effect"}) {
        const PhotoRecordIssue *issue = issueFor(v, key);
        ASSERT_NE(issue, nullptr) << key;
        EXPECT_EQ(issue->kind, Kind::TooLarge) << key;
    }
    const std::string &cut = v.record["caption"].string();
    EXPECT_LE(cut.size(), PhotoRecord::kMaxCaptionBytes);
    EXPECT_GT(cut.size(), PhotoRecord::kMaxCaptionBytes - 3);
    EXPECT_EQ(cut.size() % 3, 0u);
    EXPECT_EQ(cut, caption.substr(0, cut.size()));
    EXPECT_EQ(v.record["fontName"], "Marker Felt");
    EXPECT_FALSE(v.record.contains("photosource"));
    EXPECT_EQ(v.record["effectProperties"]["effect"], "none");
    EXPECT_EQ(v.record["x"], Value(0.3f));
    EXPECT_LE(PropertyList::toXml(v.record).size(), PhotoRecord::kMaxOutsideRecordBytes);

    // The suite's own records pass unchanged, unknown scalars included.
    Value own = storedRecord();
    own.set("custom", "kept");
    const PhotoRecordValidation clean = PhotoRecord::fromOutside(own);
    EXPECT_TRUE(clean.clean());
    EXPECT_EQ(clean.record, own);
}

// A caption is held to its bound where it is made, cut between two characters whatever they are.
TEST(PhotoRecord, CaptionsAreCutBetweenCharactersAtTheirBound)
{
    const auto repeated = [](const char *piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const std::string rows[] = {"Beach", std::string(PhotoRecord::kMaxCaptionBytes, 'a'), repeated("a", 20000),
                                repeated("\xE2\x82\xAC", 20000), repeated("\xF0\x9F\x93\xB7", 20000),
                                longCaption()};
    for (const std::string &text : rows) {
        SCOPED_TRACE(text.size());
        const std::string cut = PhotoRecord::boundedCaption(text);
        EXPECT_EQ(cut, text.substr(0, cut.size()));
        if (text.size() <= PhotoRecord::kMaxCaptionBytes) {
            EXPECT_EQ(cut, text);
            continue;
        }
        EXPECT_LE(cut.size(), PhotoRecord::kMaxCaptionBytes);
        EXPECT_GT(cut.size(), PhotoRecord::kMaxCaptionBytes - 4);
        EXPECT_NE(static_cast<unsigned char>(text[cut.size()]) & 0xC0, 0x80) << "cut inside a character";

        Value record = storedRecord();
        record.set("caption", text);
        EXPECT_TRUE(PhotoRecord::boundCaptionOf(record));
        EXPECT_EQ(record["caption"], cut);
        EXPECT_FALSE(PhotoRecord::boundCaptionOf(record));
    }
    Value odd = storedRecord();
    odd.set("caption", 7);
    EXPECT_FALSE(PhotoRecord::boundCaptionOf(odd));
    EXPECT_EQ(odd["caption"], 7);
}

// The largest record the suite writes (a caption at its bound, of characters of many bytes or of
// the one XML escapes most, every other text and every unknown key at its bound) is taken whole
// from another program, and its XML form, as the clipboard and the bus carry it, stays within
// kMaxOutsideRecordBytes and reads back within the bounds of a list from outside.
TEST(PhotoRecord, TheLargestRecordTheSuiteWritesIsTakenWhole)
{
    const std::string captions[] = {longCaption(), std::string(20000, '&')};
    for (const std::string &caption : captions) {
        const Value record = largestPhotoRecord(Paths::supportFolder(), caption);
        const PhotoRecordValidation checked = PhotoRecord::fromOutside(record);
        EXPECT_TRUE(checked.clean()) << checked.issues.front().key << ": " << checked.issues.front().detail;
        EXPECT_EQ(checked.record, record);
        const std::optional<Value> taken = PhotoRecord::fromOtherProgram(record, "test");
        ASSERT_TRUE(taken);
        EXPECT_EQ(*taken, record);

        const std::string xml = PropertyList::toXml(record);
        EXPECT_LE(xml.size(), PhotoRecord::kMaxOutsideRecordBytes);
        EXPECT_EQ(PropertyList::parse(xml, "test"), record);
    }
}

// A restored backup keeps a finite number outside its setter range as it came; anything else is
// checked as from any other program.
TEST(PhotoRecord, FromOutsideCanKeepNumbersOutsideTheirRanges)
{
    Value record = storedRecord();
    record.set("rotation", -7.5);
    record.set("alpha", 0.0);
    Value effects = PhotoRecord::defaultEffectProperties();
    effects.set("effectiveness", 2.0);
    record.set("effectProperties", effects);
    record.set("zoom", "far");
    const PhotoRecordValidation kept = PhotoRecord::fromOutside(record, true);
    EXPECT_EQ(kept.record["rotation"], -7.5);
    EXPECT_EQ(kept.record["alpha"], 0.0);
    EXPECT_EQ(kept.record["effectProperties"]["effectiveness"], 2.0);
    EXPECT_EQ(kept.record["zoom"], 1.0);
    ASSERT_EQ(kept.issues.size(), 1u);
    EXPECT_EQ(kept.issues[0].key, "zoom");

    const PhotoRecordValidation ruled = PhotoRecord::fromOutside(record);
    EXPECT_EQ(ruled.record["rotation"], 352.5);
    EXPECT_EQ(ruled.record["alpha"], Value(0.1f));
    EXPECT_EQ(ruled.issues.size(), 4u);
}
