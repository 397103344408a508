// The photo element's copy of its record: defaults, checking of records from outside, setters
// with their rules, redraw levels and messages, updates from newer records and from imports.
#include "support/CorePhotoFixtures.h"

#include "platform/foundation/ColorCodec.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "toolbox/KyCoreWaterDropEffect.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>

using namespace vistrel;
using namespace vistrel::test;

namespace {

// A quiet NaN serves two purposes: it is hostile input for the setters, and in the setter table's
// stored column it marks a key whose stored value is not a number, so that the std::isnan check in
// the loop skips the number comparison.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each test gets one 400 x 300 surface and one recording delegate, and every photo the test makes
// shares both. So delegate->take() returns the messages of all photos made so far and must be
// emptied before the step being checked.
class CorePhotoRecord : public ::testing::Test {
protected:
    std::shared_ptr<KyCoreSurface> surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 400, 300));
    std::shared_ptr<RecordingPhotoDelegate> delegate = std::make_shared<RecordingPhotoDelegate>();

    // Rows of the setter test call prepareEnd themselves between rows; this call ends the surface
    // once after every test.
    void TearDown() override { surface->prepareEnd(); }

    // The photo gets the fixture's surface and delegate but is put on no layer of the surface.
    std::shared_ptr<TestPhoto> make(const Value &record = Value::dictionary())
    {
        auto p = std::make_shared<TestPhoto>(record, surface);
        p->setDelegate(delegate);
        return p;
    }
};

} // namespace

// The record sets x plus two keys outside drawnKeys. Every drawn key must come out present, and
// all except x must equal their default; the caption's default is the text "caption".
TEST_F(CorePhotoRecord, MissingKeysGetTheirDefaultsAndOthersTravel)
{
    auto photo = make(Value::dictionary({{"x", Value(0.3f)}, {"id", Value(42)}, {"custom", Value("kept")}}));
    // properties() is taken before setX(0.9), and the check afterwards still sees 0.3, which shows
    // the result is a copy.
    const Value p = photo->properties();
    for (std::string_view key : PhotoRecord::drawnKeys()) {
        ASSERT_TRUE(p.contains(key)) << key;
        if (key != "x") {
            EXPECT_EQ(p[key], PhotoRecord::defaultForKey(key)) << key;
        }
    }
    EXPECT_FLOAT_EQ(p["x"].floatValue(), 0.3f);
    EXPECT_EQ(p["caption"], Value("caption"));
    EXPECT_EQ(p["id"], Value(42));
    EXPECT_EQ(p["custom"], Value("kept"));
    // Worked count: the drawn keys plus id and custom, so unknown keys travel along and no other
    // key is added.
    EXPECT_EQ(p.size(), PhotoRecord::drawnKeys().size() + 2);
    // properties() is a copy: later changes do not show in it.
    photo->setX(0.9f);
    EXPECT_FLOAT_EQ(p["x"].floatValue(), 0.3f);
}

// A stored record with hostile values: wrong types, NaN, infinities, out-of-range numbers,
// unreadable colours, a huge tilt. It is checked on entry, so nothing reaches the renderer.
TEST_F(CorePhotoRecord, HostileStoredRecordIsCheckedOnEntry)
{
    // The capture must exist before the photo is made, because the entry check logs while the
    // record is read.
    LogCapture log;
    const Value hostile = Value::dictionary({
        {"x", Value(double(kNaN))},
        {"y", Value(7.0)},
        {"alpha", Value("opaque")},
        {"rotation", Value(1.0e30)},
        {"size", Value(0.0)},
        {"frameSize", Value(5.0)},
        {"zoom", Value(-std::numeric_limits<double>::infinity())},
        {"frameColor", Value(ByteArray{1, 2, 3})},
        {"effectProperties", Value("sepia")},
        {"photosource", Value(12)},
    });
    auto photo = make(hostile);
    // Expected outcomes: NaN x falls back to 0.5, y of 7 is clamped to 1, the text alpha gives 1,
    // rotation 1e30 lands in 0..360, size 0 is raised to 0.01, frameSize 5 is capped at 0.5,
    // infinite zoom gives 1, the three-byte colour reads as white, the effect string gives the
    // default effects, and a numeric source gives "".
    EXPECT_FLOAT_EQ(photo->x(), 0.5f);
    EXPECT_FLOAT_EQ(photo->y(), 1.0f);
    EXPECT_FLOAT_EQ(photo->alpha(), 1.0f);
    EXPECT_GE(photo->rotation(), 0.0f);
    EXPECT_LE(photo->rotation(), 360.0f);
    EXPECT_FLOAT_EQ(photo->size(), 0.01f);
    EXPECT_FLOAT_EQ(photo->frameSize(), 0.5f);
    EXPECT_FLOAT_EQ(photo->zoom(), 1.0f);
    EXPECT_EQ(photo->frameColor(), (KyColor{1, 1, 1, 1}));
    EXPECT_EQ(photo->effectProperties(), PhotoRecord::defaultEffectProperties());
    EXPECT_EQ(photo->photoSource(), "");
    EXPECT_TRUE(log.contains("Photo record from a stored photo: x:"));
    // It renders (the failure picture, framed) without trouble.
    EXPECT_FALSE(photo->render().isNull());
}

// Each row runs one setter on a fresh photo that has been primed to level 1, then checks the
// stored value, the deepest level dropped, the delegate's message and the pending render.
TEST_F(CorePhotoRecord, SettersApplyTheirRulesAndRedrawLevels)
{
    struct Row {
        const char *what;
        std::function<void(CorePhoto &)> set;
        const char *key;
        float stored; // NaN: not a number key
        int level;    // lowest level that drops the deepest cache the setter dropped
    };
    // Worked values from the rows: rotation -30 is stored as 330, 725 as 5 (725 - 720), and 360
    // stays 360; alpha 0 rises to 0.1, zoom 5 falls to 3, panX -2 rises to -1, and frameSize 0.7
    // falls to 0.5. Levels run from position 1 through rotation 2, caption position 3 and looks 4,
    // up to 8 for source rotation and frame size.
    const Row rows[] = {
        {"x", [](CorePhoto &p) { p.setX(2); }, "x", 1, 1},
        {"x NaN", [](CorePhoto &p) { p.setX(kNaN); }, "x", 0.5f, 1},
        {"y", [](CorePhoto &p) { p.setY(-1); }, "y", 0, 1},
        {"alpha", [](CorePhoto &p) { p.setAlpha(0); }, "alpha", 0.1f, 1},
        {"rotation -30", [](CorePhoto &p) { p.setRotation(-30); }, "rotation", 330, 2},
        {"rotation 725", [](CorePhoto &p) { p.setRotation(725); }, "rotation", 5, 2},
        {"rotation 360", [](CorePhoto &p) { p.setRotation(360); }, "rotation", 360, 2},
        {"rotation huge", [](CorePhoto &p) { p.setRotation(3.0e38f); }, "rotation",
         PhotoRecord::normalizedRotation(3.0e38f), 2},
        {"captionPosition", [](CorePhoto &p) { p.setCaptionPosition(45); }, "captionPosition", 45, 3},
        {"caption", [](CorePhoto &p) { p.setCaption("new"); }, "caption", kNaN, 4},
        {"fontName", [](CorePhoto &p) { p.setFontName("Serif"); }, "fontName", kNaN, 4},
        {"fontColor", [](CorePhoto &p) { p.setFontColor(KyColor{1, 0, 0, 1}); }, "fontColor", kNaN, 4},
        {"caption3d", [](CorePhoto &p) { p.setCaption3d(true); }, "caption3d", 1, 4},
        {"captionShadow", [](CorePhoto &p) { p.setCaptionShadow(true); }, "captionShadow", 1, 4},
        {"captionSize", [](CorePhoto &p) { p.setCaptionSize(1); }, "captionSize", 1, 4},
        {"zoom", [](CorePhoto &p) { p.setZoom(5); }, "zoom", 3, 4},
        {"panX", [](CorePhoto &p) { p.setPanX(-2); }, "panX", -1, 4},
        {"panY", [](CorePhoto &p) { p.setPanY(0.5f); }, "panY", 0.5f, 4},
        {"effects", [](CorePhoto &p) { p.setEffectProperties(Value::dictionary({{"effect", Value("sepia")}})); },
         "effectProperties", kNaN, 4},
        {"size", [](CorePhoto &p) { p.setSize(0.001f); }, "size", 0.01f, 4},
        {"ratio", [](CorePhoto &p) { p.setRatio(2); }, "ratio", 2, 4},
        {"frameColor", [](CorePhoto &p) { p.setFrameColor(KyColor{0, 0, 1, 1}); }, "frameColor", kNaN, 4},
        {"showCaption", [](CorePhoto &p) { p.setShowCaption(false); }, "showCaption", 0, 4},
        {"captionOnImage", [](CorePhoto &p) { p.setCaptionOnImage(true); }, "captionOnImage", 1, 4},
        {"shadow", [](CorePhoto &p) { p.setShadowColorThickness(KyColor{0, 0, 1, 1}, 2); }, "shadowThickness", 2, 4},
        {"sourceRotate", [](CorePhoto &p) { p.setSourceRotate(90); }, "sourceRotate", 90, 8},
        {"frameSize", [](CorePhoto &p) { p.setFrameSize(0.7f); }, "frameSize", 0.5f, 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The SpyDate key makes the delegate report "updated(spy)" while the mark is still in the
        // record, and the check below shows the setter removes the mark.
        Value record = Value::dictionary({{"SpyDate", Value(12345)}});
        auto photo = make(record);
        // Priming fixes the starting level at 1, so a row's level comes from its setter alone; the
        // ASSERT stops the row if that start is wrong.
        photo->prime();
        ASSERT_EQ(photo->droppedLevel(), 1);
        // Empties the messages left by make and prime, so only the setter's message is compared.
        delegate->take();
        r.set(*photo);
        EXPECT_EQ(photo->droppedLevel(), r.level);
        if (!std::isnan(r.stored)) {
            EXPECT_FLOAT_EQ(photo->properties()[r.key].floatValue(), r.stored);
        }
        // The delegate heard of the change while the record still had its snapshot mark; the
        // mark is gone when the setter returns.
        EXPECT_EQ(delegate->take(), "updated(spy)");
        EXPECT_FALSE(photo->properties().contains("SpyDate"));
        EXPECT_TRUE(photo->requiresRendering());
        // All rows share one surface, so it is ended before the next row's photo is made.
        surface->prepareEnd();
    }
}

// Setting the value the record already holds sends no message, keeps the SpyDate mark and leaves
// no render pending; the renderElement first clears any pending render so that last check means
// something.
TEST_F(CorePhotoRecord, SettingTheStoredSizeChangesNothingAndTellsNobody)
{
    auto photo = make(Value::dictionary({{"size", Value(0.25f)}, {"SpyDate", Value(1)}}));
    photo->renderElement();
    delegate->take();
    photo->setSize(0.25f);
    EXPECT_EQ(delegate->take(), "");
    EXPECT_TRUE(photo->properties().contains("SpyDate"));
    EXPECT_FALSE(photo->requiresRendering());
}

TEST_F(CorePhotoRecord, ColoursAndEffectsReadBack)
{
    auto photo = make();
    photo->setFrameColor(KyColor{0.25f, 0.5f, 0.75f, 1});
    EXPECT_EQ(photo->frameColor(), (KyColor{0.25f, 0.5f, 0.75f, 1}));
    // Passing nullopt removes the key, and the getter then returns nullopt rather than a default.
    photo->setFrameColor(std::nullopt);
    EXPECT_FALSE(photo->properties().contains("frameColor"));
    EXPECT_EQ(photo->frameColor(), std::nullopt);
    photo->setShadowColorThickness(KyColor{1, 0, 0, 1}, 0.75f);
    EXPECT_EQ(photo->shadowColor(), (KyColor{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(photo->shadowThickness(), 0.75f);
    // Effects are checked like any value from outside.
    photo->setEffectProperties(Value::dictionary({{"brightness", Value(double(kNaN))}, {"effect", Value("invert")}}));
    EXPECT_FLOAT_EQ(photo->effectProperties()["brightness"].floatValue(), 0.0f);
    EXPECT_EQ(photo->effectProperties()["effect"], Value("invert"));
    // A render writes back a missing shadow colour as black with thickness 0.5.
    photo->setShadowColorThickness(std::nullopt, 3);
    photo->render();
    EXPECT_EQ(photo->shadowColor(), (KyColor{0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(photo->shadowThickness(), 0.5f);
}

TEST_F(CorePhotoRecord, UpdateWithAnEqualRecordOnlyAsksForARender)
{
    auto photo = make(Value::dictionary({{"x", Value(0.2f)}, {"photosource", Value("/nowhere/a.jpg")}}));
    photo->prime();
    delegate->take();
    // Rendering clears the pending flag, so the later true can only come from the update.
    photo->renderElement();
    ASSERT_FALSE(photo->requiresRendering());
    // An update equal to the current record sends no message and drops nothing below level 1; it
    // only asks for a render.
    photo->updateWithProperties(photo->properties());
    EXPECT_EQ(delegate->take(), "");
    EXPECT_TRUE(photo->requiresRendering());
    EXPECT_EQ(photo->droppedLevel(), 1);
}

TEST_F(CorePhotoRecord, UpdateSendsChangedKeysThroughTheirSetters)
{
    auto photo = make(Value::dictionary({{"photosource", Value("/nowhere/a.jpg")}}));
    photo->prime();
    // Starting from a full copy means that only the keys set below differ from the current record.
    Value next = photo->properties();
    next.set("x", Value(3.0));              // clamped to 1
    next.set("rotation", Value(-90.0));     // brought to 270
    next.set("caption", Value("new text")); // level 4
    next.set("imported", Value(true));      // not compared
    next.set("SpyDate", Value(99));         // not compared
    next.set("shadowColor", ColorCodec::toValue(KyColor{1, 0, 0, 1}));
    next.set("shadowThickness", Value(1.0f)); // set with the colour in one call
    delegate->take();
    photo->updateWithProperties(next);
    // Four messages: x, rotation, caption, and the shadow pair set through one call. imported and
    // SpyDate are not compared, so they send nothing.
    EXPECT_EQ(delegate->take(), "updated updated updated updated");
    EXPECT_EQ(photo->shadowColor(), (KyColor{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(photo->shadowThickness(), 1.0f);
    EXPECT_FLOAT_EQ(photo->x(), 1.0f);
    EXPECT_FLOAT_EQ(photo->rotation(), 270.0f);
    EXPECT_EQ(photo->caption(), "new text");
    EXPECT_FALSE(photo->properties().contains("imported"));
    // The deepest level dropped is the caption's 4; x is level 1 and rotation level 2.
    EXPECT_EQ(photo->droppedLevel(), 4);

    // A new picture source alone reloads the picture.
    next = photo->properties();
    // Priming again resets the level, so the 8 checked below comes from the new source alone.
    photo->prime();
    next.set("photosource", Value("/nowhere/b.jpg"));
    photo->updateWithProperties(next);
    EXPECT_EQ(photo->photoSource(), "/nowhere/b.jpg");
    EXPECT_EQ(photo->droppedLevel(), 8);
}

// A caption past the longest a photo holds is cut, on a character boundary, whichever way it comes
// in: a record the photo is made from, an update, the setter. An update with the same over-long
// text again changes nothing.
TEST_F(CorePhotoRecord, CaptionIsHeldToItsBoundWhateverWayItComesIn)
{
    // Two-byte characters ending one byte past the bound: the cut drops the whole last one.
    const std::string tooLong = std::string(1, 'a') + [] {
        // Pairs of bytes are appended until the string reaches the bound; with the leading 'a' the
        // total is one byte past it. If the bound were 8, that is 'a' plus four pairs, 9 bytes;
        // the bound splits the last pair, so the cut keeps 7 bytes, 'a' plus three pairs.
        std::string s;
        while (s.size() < PhotoRecord::kMaxCaptionBytes)
            s += "\xC3\xA9";
        return s;
    }();
    ASSERT_EQ(tooLong.size(), PhotoRecord::kMaxCaptionBytes + 1);
    const std::string cut = tooLong.substr(0, PhotoRecord::kMaxCaptionBytes - 1);
    // Each of the three ways must yield the same cut text.
    const std::function<std::string()> ways[] = {
        [&] { return make(Value::dictionary({{"caption", Value(tooLong)}}))->caption(); },
        [&] {
            auto photo = make(Value::dictionary({{"photosource", Value("/nowhere/a.jpg")}}));
            Value next = photo->properties();
            next.set("caption", Value(tooLong));
            photo->updateWithProperties(next);
            // After priming, the same over-long text is applied again. The stored caption is
            // already the shorter cut form, yet the update must see no change and leave the level
            // at 1.
            photo->prime();
            photo->updateWithProperties(next);
            EXPECT_EQ(photo->droppedLevel(), 1) << "the same text again";
            return photo->caption();
        },
        [&] {
            auto photo = make();
            photo->setCaption(tooLong);
            return photo->caption();
        }};
    for (const auto &way : ways)
        EXPECT_EQ(way(), cut);
}

TEST_F(CorePhotoRecord, UpdateFromHostileInput)
{
    auto photo = make(Value::dictionary({{"x", Value(0.3f)}, {"caption", Value("kept?")}}));
    LogCapture log;
    // A value that is not a dictionary is rejected whole and logged under the update label.
    photo->updateWithProperties(Value("not a record"));
    EXPECT_FLOAT_EQ(photo->x(), 0.3f) << "a value that is not a dictionary changes nothing";
    EXPECT_TRUE(log.contains("Photo record from an update"));

    Value next = photo->properties();
    next.set("x", Value(std::numeric_limits<double>::infinity())); // default 0.5
    next.set("rotation", Value(1.0e300));                           // not finite as a float: default 0
    next.set("size", Value("big"));                                 // default 0.2
    next.set("fontColor", Value(ByteArray(20, 0xff)));              // unreadable: default black
    next.remove("caption");                                         // missing: removed
    next.remove("zoom");                                            // missing: passed as 0
    // Each bad value falls back on its own, as the notes above say, and the remaining keys still
    // apply.
    photo->updateWithProperties(next);
    EXPECT_FLOAT_EQ(photo->x(), 0.5f);
    EXPECT_FLOAT_EQ(photo->rotation(), 0.0f);
    EXPECT_FLOAT_EQ(photo->size(), 0.2f);
    EXPECT_EQ(photo->fontColor(), (KyColor{0, 0, 0, 1}));
    EXPECT_FALSE(photo->properties().contains("caption"));
    EXPECT_EQ(photo->caption(), "");
    EXPECT_FLOAT_EQ(photo->zoom(), 0.0f);
    // Even after all these fallbacks, including a zoom of 0, the photo still renders.
    EXPECT_FALSE(photo->render().isNull());
}

TEST_F(CorePhotoRecord, ImportedSourceReplacesThePicture)
{
    auto photo = make(Value::dictionary({{"SpyDate", Value(5)}, {"photosource", Value("/old")}}));
    photo->prime();
    delegate->take();
    // An empty import result leaves the source as it was, but still clears the SpyDate mark,
    // reports the change and reads the picture.
    photo->updateWithImportedPhotoSource({});
    EXPECT_EQ(delegate->take(), "updated(spy) read");
    EXPECT_FALSE(photo->properties().contains("SpyDate"));
    EXPECT_EQ(photo->photoSource(), "/old");

    const Value result = Value::dictionary({
        {"targetFileName", Value("/store/Image-1")},
        {"caption", Value("From the import")},
        {"details", Value::dictionary({{"_zoom", Value(2.5f)}, {"_panX", Value(-3.0f)}})},
    });
    // The target file becomes the source and the photo is marked imported. The caption comes from
    // the result, and zoom and pan come from the underscored keys in details; panX -3 is clamped
    // to -1 and the missing panY becomes 0.
    photo->updateWithImportedPhotoSource({result});
    const Value p = photo->properties();
    EXPECT_EQ(p["photosource"], Value("/store/Image-1"));
    EXPECT_TRUE(p["imported"].boolValue());
    EXPECT_EQ(photo->caption(), "From the import");
    EXPECT_FLOAT_EQ(photo->zoom(), 2.5f);
    EXPECT_FLOAT_EQ(photo->panX(), -1.0f);
    EXPECT_FLOAT_EQ(photo->panY(), 0.0f);
    EXPECT_EQ(photo->droppedLevel(), 8);
    EXPECT_EQ(delegate->take(), "updated updated updated updated read");
}

// When the delegate declines update messages, none are recorded, so only the render's read shows.
TEST_F(CorePhotoRecord, DelegateThatDoesNotAnswerHearsNothing)
{
    auto photo = make();
    delegate->answersUpdated = false;
    photo->setX(0.1f);
    photo->render();
    EXPECT_EQ(delegate->take(), "read");
}

// With "editorEffects" on, a new picture is marked by a water drop of radius 50 on layer 11 over
// the photo's centre; with it off, nothing is added.
TEST_F(CorePhotoRecord, ImportWithEditorEffectsDropsWater)
{
    TempHome home;
    // Resetting the standard defaults at the start and end keeps this test's editorEffects setting
    // from reaching other tests.
    UserDefaults::resetStandard();
    const Value result = Value::dictionary({{"targetFileName", Value("/store/Image-2")}});
    auto photo = make(Value::dictionary({{"x", Value(0.25f)}, {"y", Value(0.5f)}}));

    UserDefaults::standard().setBool("editorEffects", false);
    photo->updateWithImportedPhotoSource({result});
    // With the setting off, the import adds nothing to layer 11.
    EXPECT_TRUE(surface->coreElementsOnLayer(11).empty());

    UserDefaults::standard().setBool("editorEffects", true);
    photo->updateWithImportedPhotoSource({result});
    const auto effects = surface->coreElementsOnLayer(11);
    ASSERT_EQ(effects.size(), 1u);
    auto drop = std::dynamic_pointer_cast<KyCoreWaterDropEffect>(effects.front());
    ASSERT_TRUE(drop);
    // The drop sits over the photo's centre on the 400 x 300 surface: 0.25 x 400 = 100 and 0.5 x
    // 300 = 150.
    EXPECT_EQ(drop->effectOrigin(), KyPoint(100, 150));
    EXPECT_FLOAT_EQ(drop->radius(), 50);
    // Ending the surface here, before the defaults are reset, follows the test's own order;
    // TearDown ends it again afterwards.
    surface->prepareEnd();
    UserDefaults::resetStandard();
}
