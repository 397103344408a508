// The start-up of the desktop application and the editor: which program runs, which one it hands
// over to, and what the editor upgrades and creates on the way.
#include "library/ApplicationStartup.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/KyLoginItems.h"

#include "support/StartupFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <optional>

using namespace vistrel;

namespace {

// Preferences domain of the editor. The desktop start also reads the "version" key from it, which
// the test writes here before each start.
constexpr const char *kEditorDomain = "org.vistrel.Vistrel";
// Preferences domain of the desktop application. It holds the setup flag "didSetupAssistant20" and
// "activateDesktop".
constexpr const char *kDesktopDomain = "org.vistrel.Vistrel.desktop";

// ---------------------------------------------------------------------------------------------
// The desktop application's start

struct DesktopCase {
    // Becomes the generated test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
    const char *name;
    // nullopt leaves the key out of the file. It is not written as false.
    std::optional<bool> setupDone;       // "didSetupAssistant20" in the desktop's domain
    // nullopt means the editor's preferences file is not written at all.
    std::optional<float> version;        // "version" in the editor's domain
    bool photoSet;                       // a photo set exists
    std::optional<bool> activateDesktop; // stored before the start
    // Passed as they stand to desktopApplicationStart. Only the position of "-relaunch" decides
    // "restarted", as the cases show.
    std::vector<std::string> arguments;
    // Expected:
    bool quit;
    const char *opens;       // "editor", "setup" or ""
    const char *action;      // "action" of the inter-app settings afterwards ("" for none)
    // Expected value of "restarted" in the standard defaults after the start.
    bool restarted;
};

// Joins the StartupTest harness, which provides become, opened_, renices_ and the on-disk helpers,
// with the case table.
class DesktopStart : public StartupTest, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(DesktopStart, DecidesWhetherToRunOrHandOver)
{
    const DesktopCase &c = GetParam();
    if (c.photoSet)
        makePhotoSet("Mine");
    // The desktop's preferences are written even when the dictionary stays empty, so its domain
    // file exists in every case.
    Value desktopPrefs = Value::dictionary();
    if (c.setupDone)
        desktopPrefs.set("didSetupAssistant20", Value(*c.setupDone));
    if (c.activateDesktop)
        desktopPrefs.set("activateDesktop", Value(*c.activateDesktop));
    writePreferences(kDesktopDomain, desktopPrefs);
    if (c.version)
        writePreferences(kEditorDomain, Value::dictionary({{"version", Value(*c.version)}}));
    // Called after the preferences and the photo set are in place.
    become(Program::Desktop);

    LogCapture log;
    const ApplicationStartup::DesktopDecision decision = ApplicationStartup::desktopApplicationStart(c.arguments);

    EXPECT_EQ(decision.quit, c.quit);
    EXPECT_EQ(decision.unopenedBundlePath, "");
    // A desktop that keeps running renices itself once, to 20. One that quits records no renice.
    EXPECT_EQ(renices_, c.quit ? std::vector<int>{} : std::vector<int>{20});
    // True only in Relaunched and RelaunchedIntoHandOver. In OtherArgumentIsNoRelaunch,
    // "-relaunch" comes second after "-psn_0" and gives false.
    EXPECT_EQ(UserDefaults::standard().boolForKey("restarted"), c.restarted);
    // "FirstRun2.0" when the desktop hands over to the editor. Empty when it runs or hands over to
    // the setup assistant.
    EXPECT_EQ(interAppSettings()["action"].stringValue(), c.action);

    const std::string opens = c.opens;
    if (opens.empty()) {
        EXPECT_TRUE(opened_.empty());
    } else {
        // A hand-over opens exactly one program.
        ASSERT_EQ(opened_.size(), 1u);
        const ApplicationStartup::OpenRequest &r = opened_[0].request;
        if (opens == "editor") {
            EXPECT_EQ(r.bundlePath, editor_);
            EXPECT_EQ(r.busName, "org.vistrel.Vistrel");
            // The executable is the bundle path plus "/Contents/bin/" and the program's file name.
            EXPECT_EQ(r.executable, editor_ + "/Contents/bin/Vistrel Editor");
            // The request is on disk before the editor starts.
            EXPECT_EQ(opened_[0].interAppSettingsOnDisk["action"], Value("FirstRun2.0"));
        } else {
            EXPECT_EQ(r.bundlePath, setup_);
            EXPECT_EQ(r.busName, "org.vistrel.Vistrel.setup");
            EXPECT_EQ(r.executable, setup_ + "/Contents/bin/Vistrel Setup Assistant");
        }
    }

    // The setup flag is set on disk by the hand-over to the setup assistant; "activateDesktop"
    // becomes YES only when it was absent.
    const Value after = preferences(kDesktopDomain);
    // Either the start stored the flag as true, or it was already true before the start.
    EXPECT_TRUE(after["didSetupAssistant20"].boolValue() || c.setupDone.value_or(false));
    if (opens == "setup") {
        // In FreshMachineKeepsActivateDesktopNo a stored false survives. An absent value becomes
        // true.
        EXPECT_EQ(after["activateDesktop"], Value(c.activateDesktop.value_or(true)));
    } else {
        // Without a hand-over to setup, the key is present afterwards exactly when it was stored
        // before.
        EXPECT_EQ(after["activateDesktop"].isNull(), !c.activateDesktop.has_value());
    }
}

// Field order is name, setupDone, version, photoSet, activateDesktop, arguments, then the expected
// quit, opens, action and restarted. SetupFlagDecidesEvenWithCurrentData shows the setup flag is
// decided before the version: false with 2.6 and a set still opens setup. EveryPhotoSetRemoved
// opens the editor at 2.6 because no set exists. RunsWithNewerData at 2.7 runs, so only a missing
// or older version hands over.
INSTANTIATE_TEST_SUITE_P(
    States, DesktopStart,
    ::testing::Values(
        DesktopCase{"FreshMachine", {}, {}, false, {}, {}, true, "setup", "", false},
        DesktopCase{"FreshMachineKeepsActivateDesktopNo", {}, {}, false, false, {}, true, "setup", "", false},
        DesktopCase{"SetupFlagDecidesEvenWithCurrentData", false, 2.6f, true, {}, {}, true, "setup", "", false},
        DesktopCase{"SetupDoneEditorNeverRun", true, {}, false, true, {}, true, "editor", "FirstRun2.0", false},
        DesktopCase{"SetupDoneOldVersion", true, 2.5f, true, true, {}, true, "editor", "FirstRun2.0", false},
        DesktopCase{"EveryPhotoSetRemoved", true, 2.6f, false, true, {}, true, "editor", "FirstRun2.0", false},
        DesktopCase{"Runs", true, 2.6f, true, true, {}, false, "", "", false},
        DesktopCase{"RunsWithNewerData", true, 2.7f, true, true, {}, false, "", "", false},
        DesktopCase{"Relaunched", true, 2.6f, true, true, {"-relaunch"}, false, "", "", true},
        DesktopCase{"OtherArgumentIsNoRelaunch", true, 2.6f, true, true, {"-psn_0", "-relaunch"}, false, "", "",
                    false},
        DesktopCase{"RelaunchedIntoHandOver", true, {}, false, true, {"-relaunch"}, true, "editor", "FirstRun2.0",
                    true}),
    [](const ::testing::TestParamInfo<DesktopCase> &info) { return std::string(info.param.name); });

// The opening of the editor fails. The start still quits, names the bundle it could not open and
// logs it. It does not renice, because it never runs.
TEST_F(StartupTest, ADesktopThatCannotOpenTheEditorSaysSoAndStillQuits)
{
    writePreferences(kDesktopDomain, Value::dictionary({{"didSetupAssistant20", Value(true)}}));
    become(Program::Desktop);
    // Makes the harness's open-application service report failure.
    openSucceeds_ = false;
    LogCapture log;
    const ApplicationStartup::DesktopDecision decision = ApplicationStartup::desktopApplicationStart({});
    EXPECT_TRUE(decision.quit);
    EXPECT_EQ(decision.unopenedBundlePath, editor_);
    EXPECT_TRUE(log.contains("Could not open " + editor_));
    EXPECT_TRUE(renices_.empty());
}

// ---------------------------------------------------------------------------------------------
// The editor's start

struct EditorCase {
    const char *name;
    std::optional<float> version;
    bool photoSet;
    // nullptr writes no VistrelData.xml. "" writes the file with an empty action, as in
    // NormalStart.
    const char *action; // before; nullptr: no file
    // Expected:
    bool upgrades;
    bool createsDefaultSet;
    // Whether the editor opens the desktop application as its answer to the request.
    bool opensDesktop;
    const char *actionAfter;
};

class EditorStart : public StartupTest, public ::testing::WithParamInterface<EditorCase> {};

// Arranges version, photo set and request file, then starts the editor. It checks the upgrade,
// default set, final version, thumbs folder, request answer, hand-over snapshot and preference
// defaults.
TEST_P(EditorStart, UpgradesCreatesAndAnswers)
{
    const EditorCase &c = GetParam();
    become(Program::Editor);
    std::string ownSet;
    if (c.photoSet)
        ownSet = makePhotoSet("Mine");
    if (c.version)
        writePreferences(kEditorDomain, Value::dictionary({{"version", Value(*c.version)}}));
    if (c.action)
        write(support() + "/VistrelData.xml", Value::dictionary({{"action", Value(c.action)}, {"lastId", Value(60)}}));
    // Called again once every file the editor should find is written.
    become(Program::Editor);

    LogCapture log;
    ApplicationStartup::editorApplicationStart();

    // 2.6 printed with six decimals gives "2.600000".
    EXPECT_EQ(log.contains("Upgrading to Vistrel 2 (2.600000)"), c.upgrades);
    EXPECT_EQ(log.contains("Creating default photoset"), c.createsDefaultSet);
    // Every case ends at version 2.6, whether it started without a version, at 2.5 or at 2.6.
    EXPECT_EQ(UserDefaults::standard().floatForKey("version"), 2.6f);
    EXPECT_TRUE(FileUtils::isDirectory(ApplicationStartup::chooserThumbsFolder()));
    EXPECT_EQ(interAppSettings()["action"].stringValue(), c.actionAfter);
    if (c.action) { // the file's other keys survive
        // GE rather than EQ, since the value may grow from 60 while the editor runs.
        EXPECT_GE(interAppSettings()["lastId"].intValue(), 60);
    }

    const std::vector<std::string> ids = photoSetIdsOnDisk();
    // One set in every case: the test's own set is kept, or a default set is made when none
    // exists.
    ASSERT_EQ(ids.size(), 1u);
    if (!c.createsDefaultSet) {
        EXPECT_EQ(ids[0], ownSet);
    }
    EXPECT_EQ(indexOnDisk()["currentPhotoSetId"].stringValue(), ids[0]);

    // opened_ keeps a snapshot of the files taken when the open was requested. This shows the
    // version, the answer and the set were on disk before the desktop started.
    if (c.opensDesktop) {
        ASSERT_EQ(opened_.size(), 1u);
        const Opened &o = opened_[0];
        EXPECT_EQ(o.request.bundlePath, desktop_);
        EXPECT_EQ(o.request.busName, "org.vistrel.Vistrel.desktop");
        EXPECT_EQ(o.request.executable, desktop_ + "/Contents/bin/Vistrel");
        // What the desktop application needs to run is on disk before it starts.
        EXPECT_EQ(o.editorPreferencesOnDisk["version"], Value(2.6f));
        EXPECT_EQ(o.interAppSettingsOnDisk["action"], Value("openedByEditorOnFirstRun"));
        EXPECT_EQ(o.photoSetIdsOnDisk, ids);
    } else {
        EXPECT_TRUE(opened_.empty());
    }

    // The missing preferences have their defaults.
    UserDefaults::standard().synchronize();
    const Value prefs = preferences(kEditorDomain);
    // The message after << names the key whose default differs.
    for (const auto &[key, value] : PreferenceController::preferenceDefaults())
        EXPECT_EQ(prefs[key], value) << key;
}

// FirstRunRequestAfterEverySetWasRemoved is at 2.6, so it does not upgrade, yet it still makes a
// default set and answers. StartedDirectlyOnAFreshMachine upgrades and creates a set but opens
// nothing and leaves action empty. "Preferences" is left unchanged and opens nothing.
INSTANTIATE_TEST_SUITE_P(
    States, EditorStart,
    ::testing::Values(
        EditorCase{"FirstRunRequest", {}, false, "FirstRun2.0", true, true, true, "openedByEditorOnFirstRun"},
        EditorCase{"FirstRunRequestAfterEverySetWasRemoved", 2.6f, false, "FirstRun2.0", false, true, true,
                   "openedByEditorOnFirstRun"},
        EditorCase{"FirstRunRequestWithOldVersionAndSets", 2.5f, true, "FirstRun2.0", true, false, true,
                   "openedByEditorOnFirstRun"},
        EditorCase{"StartedDirectlyOnAFreshMachine", {}, false, nullptr, true, true, false, ""},
        EditorCase{"NormalStart", 2.6f, true, "", false, false, false, ""},
        EditorCase{"OtherRequestIsLeftForTheEditorController", 2.6f, true, "Preferences", false, false, false,
                   "Preferences"}),
    [](const ::testing::TestParamInfo<EditorCase> &info) { return std::string(info.param.name); });

// Checks that the default set imports the same example file twice. Both photos land on screenA
// with a fixed layout, "Pelda" above "Mosun". A second call adds nothing.
TEST_F(StartupTest, TheDefaultPhotoSetHoldsTheTwoExamplePhotosWithPeldaOnTop)
{
    become(Program::Editor);
    ApplicationStartup::createDefaultPhotoSet();

    const std::string example = editor_ + "/Contents/Resources/ExamplePhoto.jpg";
    // imported_ records each import request the harness received.
    ASSERT_EQ(imported_.size(), 2u);
    const std::vector<std::string> ids = photoSetIdsOnDisk();
    ASSERT_EQ(ids.size(), 1u);
    const std::string id = ids[0];
    for (const Imported &i : imported_) {
        EXPECT_EQ(i.sourcePath, example);
        EXPECT_EQ(i.photoSetId, id);
    }
    EXPECT_EQ(indexOnDisk()["currentPhotoSetId"], Value(id));
    EXPECT_EQ((*read(setFolder(id) + "/info.xml"))["name"], Value("Default Photoset"));

    const Value photos = *read(setFolder(id) + "/Photos-" + screenA() + ".xml");
    ASSERT_EQ(photos.size(), 2u);
    // Index 0 of the screen's array is the bottom photo and the last entry is the top.
    const Value &bottom = photos.at(0);
    const Value &top = photos.at(1);
    EXPECT_EQ(top["caption"], Value("Pelda"));
    EXPECT_EQ(top["photosource"], Value(setFolder(id) + "/Image-1"));
    // Fixed layout values. The shared zoom 1.886076 appears on both photos.
    EXPECT_EQ(top["x"], Value(0.094487f));
    EXPECT_EQ(top["y"], Value(0.275160f));
    EXPECT_EQ(top["rotation"], Value(336.205658f));
    EXPECT_EQ(top["zoom"], Value(1.886076f));
    EXPECT_EQ(top["panX"], Value(-0.739744f));
    EXPECT_EQ(top["panY"], Value(-0.118254f));
    EXPECT_EQ(bottom["caption"], Value("Mosun"));
    EXPECT_EQ(bottom["photosource"], Value(setFolder(id) + "/Image-2"));
    EXPECT_EQ(bottom["x"], Value(0.196193f));
    EXPECT_EQ(bottom["y"], Value(0.189207f));
    EXPECT_EQ(bottom["rotation"], Value(10.372543f));
    EXPECT_EQ(bottom["zoom"], Value(1.886076f));
    EXPECT_EQ(bottom["panX"], Value(0.720277f));
    EXPECT_EQ(bottom["panY"], Value(0.0f));
    for (const Value &p : {bottom, top}) {
        EXPECT_EQ(p["sourceRotate"], Value(0));
        EXPECT_EQ(p["imported"], Value(true));
        // The remaining fields are those of a freshly imported photo's record.
        EXPECT_EQ(p["size"], Value(0.09f)); // the rest is a new imported photo's record
    }
    // The first photo's record was made first.
    EXPECT_LT(top["id"].intValue(), bottom["id"].intValue());

    // With a set present, nothing more is made.
    ApplicationStartup::createDefaultPhotoSet();
    EXPECT_EQ(photoSetIdsOnDisk().size(), 1u);
    EXPECT_EQ(imported_.size(), 2u);
}

// With the real importer: the example photo of the editor's resources becomes two imported photos
// with their copies in the set's folder; without the picture the set still gets both photos.
TEST_F(StartupTest, TheExamplePhotoIsImportedFromTheEditorsResources)
{
    // Runs twice, each pass in its own TempHome. The second pass has no ExamplePhoto.jpg in the
    // editor's resources.
    for (bool withPicture : {true, false}) {
        SCOPED_TRACE(withPicture ? "with the picture" : "without the picture");
        TempHome home;
        FileUtils::makeDirectories(Paths::supportFolder());
        // The editor bundle sits inside the desktop bundle's Resources folder, as in the fixture's
        // paths.
        const std::string editor = home.str() + "/Vistrel.app/Contents/Resources/Vistrel Editor.app";
        FileUtils::makeDirectories(editor + "/Contents/Resources");
        if (withPicture)
            StoreFiles::copyFile(VISTREL_SOURCE_DIR "/resources/editor/ExamplePhoto.jpg",
                                 editor + "/Contents/Resources/ExamplePhoto.jpg");
        // Clears PhotoSet's caches so that currentPhotoSet reflects this pass's home only. It is
        // cleared again at the end.
        PhotoSet::resetCachingForTesting();
        ApplicationStartup::Services real = ApplicationStartup::defaultServices();
        real.bundlePath = editor;
        // No program is opened here, so the open service is removed from the real services.
        real.openApplication = nullptr;
        ApplicationStartup::setServices(real);

        ApplicationStartup::createDefaultPhotoSet();

        const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
        ASSERT_TRUE(set);
        const ValueArray photos = set->photosCopy();
        ASSERT_EQ(photos.size(), 2u);
        // The two photos are separate imports with distinct source bases, even though they come
        // from one file.
        EXPECT_NE(photos[0]["photosource"], photos[1]["photosource"]);
        for (const Value &p : photos) {
            const std::string base = p["photosource"].stringValue();
            // rfind with position 0 returns 0 only when the path starts with the set folder's
            // "Image-" prefix.
            EXPECT_EQ(base.rfind(Paths::supportFolder() + "/PhotoSet-" + set->photoSetId() + "/Image-", 0), 0u) << base;
            if (withPicture) {
                // The 200 and 600 sized copies are checked only when the picture was present.
                EXPECT_TRUE(exists(base + "-200.jpg"));
                EXPECT_TRUE(exists(base + "-600.jpg"));
            }
        }
        PhotoSet::resetCachingForTesting();
    }
}

// The index loses "currentPhotoSetId" while a set exists. fixPreferences leaves the key null and
// imports nothing, since the repair applies only when there is no set.
TEST_F(StartupTest, ACurrentSetMissingBesideOtherSetsIsNotRepaired)
{
    become(Program::Editor);
    const std::string id = makePhotoSet("Mine");
    Value index = *read(support() + "/PhotoSetIndex.xml");
    index.remove("currentPhotoSetId");
    write(support() + "/PhotoSetIndex.xml", index);
    become(Program::Editor);

    ApplicationStartup::fixPreferences();
    EXPECT_EQ(photoSetIdsOnDisk(), std::vector<std::string>{id});
    EXPECT_TRUE(indexOnDisk()["currentPhotoSetId"].isNull());
    EXPECT_TRUE(imported_.empty());
}

// ---------------------------------------------------------------------------------------------
// Upgrades of older data

struct ThumbsCase {
    const char *name;
    std::optional<double> version;
    // Expected: the "Purging thumbs" log line appears and the chooser thumb is deleted.
    bool purged;
};

class ThumbsPurge : public StartupTest, public ::testing::WithParamInterface<ThumbsCase> {};

TEST_P(ThumbsPurge, OnlyBelowTwoPointThree)
{
    const ThumbsCase &c = GetParam();
    become(Program::Editor);
    makePhotoSet("Mine");
    const std::string thumb = ApplicationStartup::chooserThumbsFolder() + "/album-1.png";
    FileUtils::makeDirectories(ApplicationStartup::chooserThumbsFolder());
    touch(thumb);
    if (c.version)
        writePreferences(kEditorDomain, Value::dictionary({{"version", Value(*c.version)}}));
    become(Program::Editor);

    LogCapture log;
    ApplicationStartup::upgradeToVistrel2();
    EXPECT_EQ(log.contains("Purging thumbs"), c.purged);
    EXPECT_EQ(exists(thumb), !c.purged);
    EXPECT_TRUE(FileUtils::isDirectory(ApplicationStartup::chooserThumbsFolder()));
    // After the upgrade, whatever the old version, the stored version is 2.6.
    EXPECT_EQ(UserDefaults::standard().floatForKey("version"), 2.6f);
}

// The threshold is 2.3. static_cast<double>(2.3f) is about 2.29999995, just below 2.3 as a double,
// yet it does not purge. The float-rounded value counts as 2.3.
INSTANTIATE_TEST_SUITE_P(Versions, ThumbsPurge,
                         ::testing::Values(ThumbsCase{"NoVersion", {}, true}, ThumbsCase{"Version2_2", 2.2, true},
                                           ThumbsCase{"Version2_3AsDouble", 2.3, false},
                                           ThumbsCase{"Version2_3AsFloat", static_cast<double>(2.3f), false},
                                           ThumbsCase{"Version2_6", 2.6, false}),
                         [](const ::testing::TestParamInfo<ThumbsCase> &info) { return std::string(info.param.name); });

// Builds a version-1 photo record with non-default zoom, pan, frame and caption values, so the
// import's resetting of them shows. "id" is 99 on every record.
Value version1Photo(const char *source, double size, std::optional<Value> frameColor = {})
{
    Value p = Value::dictionary({{"photosource", Value(source)},
                                 {"caption", Value(std::string("old ") + source)},
                                 {"size", Value(size)},
                                 {"zoom", Value(3.0)},
                                 {"panX", Value(0.4)},
                                 {"captionShadow", Value(false)},
                                 {"frameSize", Value(0.3)},
                                 {"id", Value(99)},
                                 {"x", Value(0.25)}});
    if (frameColor)
        p.set("frameColor", *frameColor);
    return p;
}

TEST_F(StartupTest, Version1PhotosBecomeAnImportedPhotoSet)
{
    const Value red = ColorCodec::toValue(KyColor{1.0f, 0.0f, 0.0f, 1.0f});
    const Value old = Value::array({version1Photo("/Users/me/a.jpg", 0.5, red), version1Photo("example2", 0.3),
                                    version1Photo("/Users/me/c.jpg", 0.25, Value(ByteArray{1, 2, 3}))});
    // "lastDisplaySet" names the key under which the old photos are stored.
    writePreferences(kEditorDomain, Value::dictionary({{"lastDisplaySet", Value("DisplaySetOld")},
                                                       {"DisplaySetOld", old},
                                                       {"version", Value(1.5)}}));
    become(Program::Editor);

    LogCapture log;
    ApplicationStartup::upgradeToVistrel2();
    EXPECT_TRUE(log.contains("Importing Vistrel 1"));
    become(Program::Editor); // the imported set is saved late

    const std::vector<std::string> ids = photoSetIdsOnDisk();
    ASSERT_EQ(ids.size(), 2u);
    // The default set comes first and stays current. The imported set is the second one.
    EXPECT_EQ(indexOnDisk()["currentPhotoSetId"], Value(ids[0])); // the default set stays current
    const std::string imported = ids[1];
    EXPECT_EQ((*read(setFolder(imported) + "/info.xml"))["name"], Value("Imported Photoset"));

    const Value photos = *read(setFolder(imported) + "/Photos-" + screenA() + ".xml");
    ASSERT_EQ(photos.size(), 2u);
    const Value &a = photos.at(0);
    const Value &c = photos.at(1);
    EXPECT_EQ(a["photosource"], Value("/Users/me/a.jpg"));
    EXPECT_EQ(c["photosource"], Value("/Users/me/c.jpg"));
    EXPECT_EQ(a["id"], Value(1));
    EXPECT_EQ(c["id"], Value(3));
    EXPECT_EQ(a["size"], Value(static_cast<float>(0.5 * 0.8)));
    EXPECT_EQ(c["size"], Value(static_cast<float>(0.25 * 0.8)));
    EXPECT_EQ(a["frameColor"], red);
    EXPECT_EQ(c["frameColor"], ColorCodec::toValue(KyColor{1.0f, 1.0f, 1.0f, 1.0f})); // undecodable: white
    for (const Value &p : {a, c}) {
        EXPECT_EQ(p["frameSize"], Value(0.15f));
        EXPECT_EQ(p["zoom"], Value(1.0f));
        EXPECT_EQ(p["ratio"], Value(1.0f));
        EXPECT_EQ(p["panX"], Value(0.0f));
        EXPECT_EQ(p["panY"], Value(0.0f));
        EXPECT_EQ(p["sourceRotate"], Value(0.0f));
        EXPECT_EQ(p["caption3d"], Value(false));
        EXPECT_EQ(p["captionShadow"], Value(true));
        EXPECT_EQ(p["captionOnImage"], Value(false));
        EXPECT_EQ(p["captionPosition"], Value(0.0f));
        EXPECT_EQ(p["captionSize"], Value(0.0f));
        EXPECT_EQ(p["fontColor"], ColorCodec::toValue(KyColor{0.0f, 0.0f, 0.0f, 1.0f}));
        // Keys the upgrade does not reset, such as "x", keep their old values.
        EXPECT_EQ(p["x"], Value(0.25)); // the rest is kept
    }
}

struct Version1Case {
    const char *name;
    std::optional<double> version;
    // A null Value means "DisplaySetOld" is never written.
    Value oldPhotos; // null: the key holds nothing
};

class Version1NoImport : public StartupTest, public ::testing::WithParamInterface<Version1Case> {};

// Each case ends with only the default set. Version 2.0 does not import even with a valid photo,
// unlike 1.5 above. An empty array, a missing key or a string under the key imports nothing.
TEST_P(Version1NoImport, LeavesOnlyTheDefaultSet)
{
    const Version1Case &c = GetParam();
    Value prefs = Value::dictionary({{"lastDisplaySet", Value("DisplaySetOld")}});
    if (!c.oldPhotos.isNull())
        prefs.set("DisplaySetOld", c.oldPhotos);
    if (c.version)
        prefs.set("version", Value(*c.version));
    writePreferences(kEditorDomain, prefs);
    become(Program::Editor);

    ApplicationStartup::upgradeToVistrel2();
    become(Program::Editor);
    EXPECT_EQ(photoSetIdsOnDisk().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Data, Version1NoImport,
    ::testing::Values(
        Version1Case{"Version2_0", 2.0, Value::array({version1Photo("/a.jpg", 0.5)})},
        Version1Case{"EmptyArray", {}, Value::array()}, Version1Case{"NoPhotosUnderTheKey", {}, Value()},
        Version1Case{"NotAnArray", {}, Value("DisplaySet-1")}),
    [](const ::testing::TestParamInfo<Version1Case> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The first run across the programs

// Starts the desktop application on a fresh machine and then whatever program the last one opened,
// as the user and the programs would, until a program runs.
TEST_F(StartupTest, TheFirstRunHandsOverFromDesktopToSetupToDesktopToEditorToDesktop)
{
    // Records each program in the order it was started, starting with the desktop.
    std::vector<Program> started = {Program::Desktop};
    bool desktopRuns = false;
    // At most six starts, so a hand-over loop fails instead of running forever.
    for (int step = 0; step < 6 && !desktopRuns; ++step) {
        const Program p = started.back();
        become(p);
        // Cleared so that each start's hand-over is the only entry in opened_.
        opened_.clear();
        switch (p) {
        case Program::Desktop:
            desktopRuns = !ApplicationStartup::desktopApplicationStart({}).quit;
            break;
        case Program::Editor:
            ApplicationStartup::editorApplicationStart();
            break;
        case Program::Setup:
            // The setup assistant writes its recommendations into the editor's preferences, sets
            // the login item as the user chose and starts the desktop application again.
            writePreferences(kEditorDomain, Value::dictionary({{"startAtLogin", Value(true)}}));
            ApplicationStartup::fixAndSetStartAtLoginInEditorOrSetup(true);
            // Records the setup assistant's opening of the desktop bundle, with empty bus name and
            // executable, as the harness would.
            opened_.push_back({{desktop_, "", ""}, {}, {}, {}});
            break;
        default:
            FAIL();
        }
        if (!desktopRuns) {
            ASSERT_EQ(opened_.size(), 1u) << "step " << step;
            // programAt maps the opened bundle path back to the program that lives there.
            started.push_back(programAt(opened_[0].request.bundlePath));
        }
    }
    EXPECT_TRUE(desktopRuns);
    // Desktop hands to setup (no flag), setup back to desktop, desktop to the editor (no version),
    // and the editor back to the desktop, which then runs.
    EXPECT_EQ(started, (std::vector<Program>{Program::Desktop, Program::Setup, Program::Desktop, Program::Editor,
                                             Program::Desktop}));
    // The running desktop application finds the editor's answer and the default set.
    EXPECT_EQ(interAppSettings()["action"], Value("openedByEditorOnFirstRun"));
    EXPECT_EQ(photoSetIdsOnDisk().size(), 1u);
    EXPECT_EQ(imported_.size(), 2u);
    EXPECT_EQ(preferences(kEditorDomain)["startAtLogin"], Value(true));
    // After the setup step chose start at login, the item named "Vistrel.app" points to the
    // desktop bundle.
    EXPECT_EQ(KyLoginItems::isLoginItem("Vistrel.app").value_or(""), desktop_);
}

// A "version" that an older release left in the desktop application's own preferences (too old, or
// not a number) does not hide the one the editor's upgrade writes: the desktop application hands
// over once, the editor upgrades once, and from then on the desktop application runs.
struct StaleVersionCase {
    const char *name;
    // The stale value placed under "version" in the desktop's own domain: an old float, numeric
    // text or plain text.
    Value stale;
};

class StaleDesktopVersion : public StartupTest, public ::testing::WithParamInterface<StaleVersionCase> {};

// Four starts follow whatever each start opened. The expected run is Desktop, Editor, Desktop,
// Desktop, with exactly one upgrade logged.
TEST_P(StaleDesktopVersion, HandsOverOnlyOnce)
{
    writePreferences(kDesktopDomain,
                     Value::dictionary({{"didSetupAssistant20", Value(true)}, {"version", GetParam().stale}}));

    std::vector<Program> started;
    int upgrades = 0;
    Program next = Program::Desktop;
    for (int start = 0; start < 4; ++start) {
        started.push_back(next);
        become(next);
        opened_.clear();
        LogCapture log;
        if (next == Program::Desktop) {
            ApplicationStartup::desktopApplicationStart({});
        } else {
            ApplicationStartup::editorApplicationStart();
            upgrades += log.contains("Upgrading to Vistrel 2 (2.600000)") ? 1 : 0;
        }
        // A program that runs is quit by the user; the next start is the desktop application's.
        next = opened_.empty() ? Program::Desktop : programAt(opened_[0].request.bundlePath);
    }
    EXPECT_EQ(started,
              (std::vector<Program>{Program::Desktop, Program::Editor, Program::Desktop, Program::Desktop}));
    EXPECT_EQ(upgrades, 1);
}

INSTANTIATE_TEST_SUITE_P(Values, StaleDesktopVersion,
                         ::testing::Values(StaleVersionCase{"OldNumber", Value(2.0f)},
                                           StaleVersionCase{"NumberAsText", Value("2.0")},
                                           StaleVersionCase{"Text", Value("old")}),
                         [](const ::testing::TestParamInfo<StaleVersionCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

// A fresh account may not even have the XDG data folder: the support folder is made with its
// parents, so the first start still gets its default photo set.
TEST_F(StartupTest, AFreshAccountWithoutADataFolderStillGetsTheDefaultSet)
{
    // Removes ~/.local inside the test's home, so the XDG data folder and the support folder below
    // it must be created from nothing.
    std::filesystem::remove_all(home_.str() + "/.local");
    become(Program::Editor);
    ApplicationStartup::createDefaultPhotoSet();
    ASSERT_EQ(photoSetIdsOnDisk().size(), 1u);
    EXPECT_EQ(indexOnDisk()["currentPhotoSetId"], Value(photoSetIdsOnDisk()[0]));
}
