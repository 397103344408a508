// The desktop application's login item as the three programs keep it at start-up: the desktop
// application repairs an item that points elsewhere and reports whether one exists; the editor and
// the setup assistant make it match the user's wish.
#include "library/ApplicationStartup.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/KyLoginItems.h"

#include "support/StartupFixture.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vistrel;

namespace {

constexpr const char *kEditorDomain = "org.vistrel.Vistrel";

// Where an item points before the start: "own" is the desktop application's bundle, "ownOtherCase"
// the same path with a folder's letters in another case, anything else a path below /opt/old; ""
// is no item.
class LoginItemTest : public StartupTest {
protected:
    std::string pathFor(const std::string &where) const
    {
        if (where == "own")
            return desktop_;
        if (where == "ownOtherCase")
            return home_.str() + "/APPLICATIONS/Vistrel.app";
        return "/opt/old/" + where;
    }
    void placeItem(const std::string &where)
    {
        if (!where.empty())
            KyLoginItems::addLoginItem(pathFor(where));
    }
    std::string itemNow() const
    {
        for (const char *name : {"Vistrel.app", "Vistrel Editor.app", "Vistrel"})
            if (auto p = KyLoginItems::isLoginItem(name))
                return *p;
        return {};
    }
    static bool touchedLoginItems(const LogCapture &log)
    {
        return log.contains("adding login item") || log.contains("remove login item");
    }
};

// ---------------------------------------------------------------------------------------------
// The desktop application

struct DesktopItemCase {
    const char *name;
    const char *item;
    bool editorFile; // the editor's preferences file exists
    // Expected:
    const char *itemAfter;       // "own", "" (none) or as before
    std::optional<bool> startAtLogin; // in the editor's file; nullopt: no file
    const char *movedFrom;       // nullptr: no repair; "" or the old path's `where`
};

class DesktopLoginItem : public LoginItemTest, public ::testing::WithParamInterface<DesktopItemCase> {};

TEST_P(DesktopLoginItem, IsRepairedNeverAddedAndReported)
{
    const DesktopItemCase &c = GetParam();
    placeItem(c.item);
    if (c.editorFile)
        writePreferences(kEditorDomain, Value::dictionary({{"liveUpdate", Value(true)}}));
    become(Program::Desktop);

    LogCapture log;
    ApplicationStartup::fixAndReadOutStartAtLoginInDesktop();

    const std::string after = c.itemAfter;
    EXPECT_EQ(itemNow(), after.empty() ? "" : pathFor(after));
    if (c.startAtLogin) {
        EXPECT_EQ(preferences(kEditorDomain),
                  Value::dictionary({{"liveUpdate", Value(true)}, {"startAtLogin", Value(*c.startAtLogin)}}));
    } else {
        EXPECT_FALSE(exists(Paths::preferencesFile(kEditorDomain)));
    }
    if (c.movedFrom) {
        const std::string from = *c.movedFrom ? pathFor(c.movedFrom) : "";
        EXPECT_TRUE(log.contains("Fixing startup item, moved from " + from + " to " + desktop_));
    } else {
        EXPECT_FALSE(log.contains("Fixing startup item"));
        EXPECT_FALSE(touchedLoginItems(log));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Items, DesktopLoginItem,
    ::testing::Values(DesktopItemCase{"NoItem", "", true, "", false, nullptr},
                      DesktopItemCase{"NoItemNoEditorFile", "", false, "", std::nullopt, nullptr},
                      DesktopItemCase{"ItemInPlace", "own", true, "own", true, nullptr},
                      DesktopItemCase{"ItemInPlaceOtherCase", "ownOtherCase", true, "ownOtherCase", true, nullptr},
                      DesktopItemCase{"ApplicationMoved", "Vistrel.app", true, "own", true, "Vistrel.app"},
                      DesktopItemCase{"MovedWithoutEditorFile", "Vistrel.app", false, "own", std::nullopt,
                                      "Vistrel.app"},
                      DesktopItemCase{"LegacyEditorItem", "Vistrel Editor.app", true, "own", true, ""},
                      DesktopItemCase{"LegacyPlainItem", "Vistrel", true, "own", true, ""}),
    [](const ::testing::TestParamInfo<DesktopItemCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The editor and the setup assistant

struct WishCase {
    const char *name;
    bool setup;                   // called by the setup assistant (else by the editor)
    std::optional<bool> argument; // the setup assistant's choice
    bool preference;              // "startAtLogin" in the editor's preferences
    const char *item;
    // Expected:
    const char *itemAfter;
    const char *logLine; // nullptr: no login-item work at all
};

class WishedLoginItem : public LoginItemTest, public ::testing::WithParamInterface<WishCase> {};

TEST_P(WishedLoginItem, FollowsTheWish)
{
    const WishCase &c = GetParam();
    placeItem(c.item);
    become(c.setup ? Program::Setup : Program::Editor);
    // The preference arrives in the file while the program runs (the desktop application writes it
    // directly): the program reads its defaults back before it decides.
    UserDefaults::standard().objectForKey("startAtLogin");
    writePreferences(kEditorDomain, Value::dictionary({{"startAtLogin", Value(c.preference)}}));

    LogCapture log;
    if (c.setup)
        ApplicationStartup::fixAndSetStartAtLoginInEditorOrSetup(c.argument);
    else
        ApplicationStartup::fixAndSetStartAtLoginInEditor();

    const std::string after = c.itemAfter;
    EXPECT_EQ(itemNow(), after.empty() ? "" : pathFor(after));
    if (c.logLine) {
        std::string line = c.logLine;
        if (const size_t at = line.find("<own>"); at != std::string::npos)
            line.replace(at, 5, desktop_);
        EXPECT_TRUE(log.contains(line)) << line;
    } else {
        EXPECT_FALSE(touchedLoginItems(log));
        EXPECT_FALSE(log.contains("startup item"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wishes, WishedLoginItem,
    ::testing::Values(
        WishCase{"EditorNoWishNoItem", false, {}, false, "", "", nullptr},
        WishCase{"EditorWishNoItem", false, {}, true, "", "own", "Setting startup item, at <own>"},
        WishCase{"EditorWishItemInPlace", false, {}, true, "own", "own", nullptr},
        WishCase{"EditorWishItemMoved", false, {}, true, "Vistrel.app", "own",
                 "Fixing startup item, moved from /opt/old/Vistrel.app to <own>"},
        WishCase{"EditorWishLegacyEditorItem", false, {}, true, "Vistrel Editor.app", "own",
                 "Fixing startup item, moved from  to <own>"},
        WishCase{"EditorNoWishLegacyEditorItem", false, {}, false, "Vistrel Editor.app", "", "Removing startup item"},
        WishCase{"EditorNoWishLegacyPlainItem", false, {}, false, "Vistrel", "", "Removing startup item"},
        WishCase{"EditorNoWishItemInPlace", false, {}, false, "own", "", "Removing startup item"},
        WishCase{"SetupChoiceWinsOverPreference", true, true, false, "", "own", "Setting startup item, at <own>"},
        WishCase{"SetupChoiceOff", true, false, true, "Vistrel.app", "", "Removing startup item"}),
    [](const ::testing::TestParamInfo<WishCase> &info) { return std::string(info.param.name); });

} // namespace
