// The inter-app settings file, the preference defaults and the direct write into the editor's
// preferences file.
#include "library/PreferenceController.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

#include "support/StoreTest.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vistrel;

namespace {

class PreferenceControllerTest : public StoreTest {};

// The preference bounds are global: set for one test, they are taken away again when it ends,
// also when a failed assertion ends it early.
struct BoundedPreferences {
    BoundedPreferences() { PreferenceController::boundStoredPreferences(); }
    ~BoundedPreferences() { UserDefaults::setBounds({}); }
    BoundedPreferences(const BoundedPreferences &) = delete;
    BoundedPreferences &operator=(const BoundedPreferences &) = delete;
};

TEST_F(PreferenceControllerTest, TheInterAppSettingsFile)
{
    Paths::removeInsideSupportFolder(support() + "/x"); // nothing there
    ASSERT_EQ(::rmdir(support().c_str()), 0);
    Value settings = PreferenceController::interAppSettings();
    EXPECT_EQ(settings, Value::dictionary());
    EXPECT_TRUE(FileUtils::isDirectory(support()));
    EXPECT_FALSE(exists(support() + "/VistrelData.xml"));

    settings.set("action", Value("Preferences"));
    settings.set("someoneElses", Value::array({Value(1)}));
    PreferenceController::storeInterAppSettings(settings);
    EXPECT_EQ(*read(support() + "/VistrelData.xml"), settings);

    PreferenceController::updateInterAppSettings([](Value &s) {
        s.set("action", Value(""));
        return true;
    });
    Value after = PreferenceController::interAppSettings();
    EXPECT_EQ(after["action"], Value(""));
    EXPECT_EQ(after["someoneElses"], Value::array({Value(1)}));

    // Not a dictionary, or not a property list at all: read as empty.
    write(support() + "/VistrelData.xml", Value::array({Value(1)}));
    EXPECT_EQ(PreferenceController::interAppSettings(), Value::dictionary());
    touch(support() + "/VistrelData.xml", "<plist><dict><key>lastId");
    EXPECT_EQ(PreferenceController::interAppSettings(), Value::dictionary());

    // A data folder that does not exist yet (a fresh account) is made along with the support folder.
    TempHome elsewhere;
    qputenv("XDG_DATA_HOME", (elsewhere.path() + "/missing/share").toUtf8());
    PreferenceController::storeInterAppSettings(settings);
    EXPECT_TRUE(exists(elsewhere.str() + "/missing/share/Vistrel/VistrelData.xml"));
}

TEST_F(PreferenceControllerTest, MissingPreferencesGetTheirDefaults)
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setFloat("liveEditingQuality", 2.5f); // written by the setup assistant as a float
    PreferenceController::writeMissingPreferenceDefaults(defaults);
    ASSERT_TRUE(defaults.synchronize());

    Value file = *read(Paths::preferencesFile(PreferenceController::kSuiteIdentifier));
    EXPECT_EQ(file.size(), 31u);
    EXPECT_EQ(file["liveEditingQuality"], Value(2.5f));
    EXPECT_TRUE(file["editorWindowSize"].isInteger());
    EXPECT_EQ(file["editorWindowSize"], Value(3));
    EXPECT_EQ(file["showSplashScreen"], Value(true));
    EXPECT_TRUE(file["showSplashScreen"].isBool());
    EXPECT_EQ(file["liveUpdate"], Value(false));
    EXPECT_EQ(file["pssKeep"], Value(4));
    EXPECT_EQ(file["restartDeskopOnMultipleDesktopChanges"], Value(false));
    std::optional<KyColor> colour = ColorCodec::fromValue(file["savePanelWallPaperColor"]);
    ASSERT_TRUE(colour);
    EXPECT_NEAR(colour->r, 0.0588, 1e-4);
    EXPECT_NEAR(colour->g, 0.6471, 1e-4);
    EXPECT_NEAR(colour->b, 0.7176, 1e-4);
    EXPECT_EQ(colour->a, 1.0f);

    // A later start writes only what has gone.
    defaults.setBool("liveUpdate", true);
    defaults.removeObjectForKey("pscChange");
    PreferenceController::writeMissingPreferenceDefaults(defaults);
    EXPECT_EQ(defaults.objectForKey("pscChange"), Value(0));
    EXPECT_EQ(defaults.objectForKey("liveUpdate"), Value(true));
}

TEST_F(PreferenceControllerTest, StartAtLoginIsWrittenIntoAnExistingEditorFileOnly)
{
    const std::string path = Paths::preferencesFile(PreferenceController::kSuiteIdentifier);
    PreferenceController::writeStartAtLoginIntoEditorPreferences(true);
    EXPECT_FALSE(exists(path));

    write(path, Value::dictionary({{"liveUpdate", Value(true)}}));
    PreferenceController::writeStartAtLoginIntoEditorPreferences(true);
    EXPECT_EQ(*read(path), Value::dictionary({{"liveUpdate", Value(true)}, {"startAtLogin", Value(true)}}));
    PreferenceController::writeStartAtLoginIntoEditorPreferences(false);
    EXPECT_EQ((*read(path))["startAtLogin"], Value(false));
}

// Preference files come from outside too (written by hand, by another version, restored from
// elsewhere): the keys whose values a program walks or compares often are cut to what they can
// mean when read, with a log line, and the next write stores the cut values. A program that
// bounds them calls boundStoredPreferences before reading.
TEST_F(PreferenceControllerTest, OutsidePreferenceValuesAreBoundedWhenRead)
{
    const BoundedPreferences bounded;
    const std::string shortPath = "/home/u/Pictures/Trips";
    const std::string longPath = "/" + std::string(PreferenceController::kMaxPathBytes, 'p');
    auto folders = [](std::size_t n) {
        ValueArray a;
        for (std::size_t i = 0; i < n; ++i)
            a.push_back(Value("/home/u/Pictures/folder" + std::to_string(i)));
        return Value(std::move(a));
    };
    const Value displaySet("DisplaySet-1[0.000000,0.000000][1920.000000,1080.000000]");
    const Value longestName(std::string(PreferenceController::kMaxDisplaySetBytes, 'd'));
    struct Row {
        const char *name;
        const char *key;
        Value stored;
        Value read; // null: left out
        const char *logged;  // a fragment of the log line, or none when nothing is cut
    };
    const Row rows[] = {
        {"a display-set name", "lastDisplaySet", displaySet, displaySet, nullptr},
        {"the longest display-set name", "lastDisplaySet", longestName, longestName, nullptr},
        {"a display-set name of 10 MB", "lastDisplaySet", Value(std::string(10 << 20, 'x')), Value(),
         "\"lastDisplaySet\" holds 10485760 bytes of text"},
        {"two folders", "customCollections", Value::array({shortPath, "/mnt/b"}), Value::array({shortPath, "/mnt/b"}),
         nullptr},
        {"200,000 folders", "customCollections", folders(200'000), folders(PreferenceController::kMaxCustomCollections),
         "\"customCollections\" holds 200000 entries"},
        {"a path longer than a path can be", "customCollections", Value::array({shortPath, longPath, "/mnt/b"}),
         Value::array({shortPath, "/mnt/b"}), "holds 3 entries (1 of them text longer"},
    };
    const std::string path = Paths::preferencesFile(PreferenceController::kSuiteIdentifier);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        write(path, Value::dictionary({{row.key, row.stored}, {"liveUpdate", Value(true)}}));
        LogCapture log;
        UserDefaults defaults(PreferenceController::kSuiteIdentifier);
        EXPECT_EQ(defaults.objectForKey(row.key), row.read);
        EXPECT_EQ(defaults.objectForKey("liveUpdate"), Value(true));
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged));
            EXPECT_TRUE(log.contains(path));
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
        {
            // Read again (every synchronisation reads the file): cut again, logged once.
            LogCapture again;
            UserDefaults second(PreferenceController::kSuiteIdentifier);
            EXPECT_EQ(second.objectForKey(row.key), row.read);
            EXPECT_TRUE(again.lines().empty());
        }
        // The next write stores what was read.
        defaults.setBool("pscShuffle", true);
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ((*read(path))[row.key], row.read);
    }
}

} // namespace
