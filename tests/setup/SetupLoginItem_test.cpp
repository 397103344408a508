// The desktop application's login item after the user's start-at-login choice.
#include "setup/SetupLoginItem.h"

#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Log.h"
#include "platform/system/KyLoginItems.h"
#include "TempHome.h"

#include <gtest/gtest.h>

using namespace vistrel;

namespace {

// The desktop application path that apply is given in each case.
const std::string kDesktop = "/opt/vistrel/Vistrel.app";

// The registered item's path, or "" when there is none.
std::string item()
{
    for (const char *name : {"Vistrel.app", "Vistrel Editor.app", "Vistrel"}) {
        if (auto path = KyLoginItems::isLoginItem(name))
            return *path;
    }
    return "";
}

} // namespace

TEST(SetupLoginItem, ChoiceAddsRepairsKeepsOrRemovesTheItem)
{
    struct Case {
        const char *what;
        const char *existing; // "" for none
        bool wish;
        const char *expected;
        const char *logged;
    } cases[] = {
        {"added when missing", "", true, "/opt/vistrel/Vistrel.app", "Setting startup item, at /opt/vistrel/Vistrel.app"},
        {"moved bundle repaired", "/old/place/Vistrel.app", true, "/opt/vistrel/Vistrel.app",
         "Fixing startup item, moved from /old/place/Vistrel.app to /opt/vistrel/Vistrel.app"},
        {"same path in other case kept", "/OPT/vistrel/Vistrel.app", true, "/OPT/vistrel/Vistrel.app", nullptr},
        {"legacy editor item replaced", "/old/Vistrel Editor.app", true, "/opt/vistrel/Vistrel.app",
         "Fixing startup item, moved from  to /opt/vistrel/Vistrel.app"},
        {"removed when not wished", "/opt/vistrel/Vistrel.app", false, "", "Removing startup item"},
        {"legacy editor item removed", "/old/Vistrel Editor.app", false, "", "Removing startup item"},
        {"nothing to remove", "", false, "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each case, before the case's item is added.
        TempHome home;
        if (*c.existing)
            KyLoginItems::addLoginItem(c.existing);
        // Started after the existing item is added, so only the messages from apply are checked.
        LogCapture log;
        SetupLoginItem::apply(c.wish, kDesktop);
        EXPECT_EQ(item(), c.expected);
        // Where a message is expected its text must appear; where none is, no message about a
        // startup item may appear.
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged));
        else
            EXPECT_FALSE(log.contains("startup item"));
    }
}
