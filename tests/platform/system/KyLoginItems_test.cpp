// The login item as an XDG autostart file, and the quoting of its Exec line.
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/system/DesktopEntry.h"
#include "platform/system/KyLoginItems.h"

#include "TempHome.h"

#include <gtest/gtest.h>

using namespace vistrel;

namespace {

// Returns the file's text, or "(none)" when readFile yields nothing, so a failed comparison shows
// that the file is missing rather than an empty string.
std::string fileText(const std::string &path)
{
    auto bytes = FileUtils::readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
}

} // namespace

// Each row: the arguments and the value as it stands in the file after "Exec=".
TEST(DesktopEntry, execQuoting)
{
    // In the values, a reserved character inside a quoted argument gets two levels of escaping.
    // For example, a quote in the path shows as \\" in the file. A backslash shows as four. A
    // percent sign is always doubled. Newline and tab become \n and \t. A space, apostrophe or
    // shell sign only forces the surrounding quotes. An empty argument is written as "".
    const struct {
        std::vector<std::string> arguments;
        const char *value;
    } cases[] = {
        {{"/opt/vistrel/Vistrel.app/Contents/bin/Vistrel"}, "/opt/vistrel/Vistrel.app/Contents/bin/Vistrel"},
        {{"/home/a b/Vistrel"}, "\"/home/a b/Vistrel\""},
        {{"/home/say \"hi\"/x"}, "\"/home/say \\\\\"hi\\\\\"/x\""},
        {{"/tmp/$HOME/x"}, "\"/tmp/\\\\$HOME/x\""},
        {{"/tmp/back\\slash"}, "\"/tmp/back\\\\\\\\slash\""},
        {{"/tmp/tick`x`"}, "\"/tmp/tick\\\\`x\\\\`\""},
        {{"/tmp/100%"}, "/tmp/100%%"},
        {{"/tmp/100% sure"}, "\"/tmp/100%% sure\""},
        {{"/tmp/new\nline"}, "\"/tmp/new\\nline\""},
        {{"/tmp/tab\there"}, "\"/tmp/tab\\there\""},
        {{"/tmp/it's"}, "\"/tmp/it's\""},
        {{"~/x;y&z|(w)"}, "\"~/x;y&z|(w)\""},
        {{"/bin/prog", "", "a b", "-relaunch"}, "/bin/prog \"\" \"a b\" -relaunch"},
    };
    // Each row is checked both ways: execValue builds the value, and execArguments must parse that
    // same value back to the original list.
    for (const auto &c : cases) {
        EXPECT_EQ(DesktopEntry::execValue(c.arguments), c.value);
        EXPECT_EQ(DesktopEntry::execArguments(c.value), c.arguments) << c.value;
    }
    // An unclosed quote and a value of only blanks both give nullopt, not a partial or empty list.
    EXPECT_EQ(DesktopEntry::execArguments("\"/open/quote"), std::nullopt);
    EXPECT_EQ(DesktopEntry::execArguments("   "), std::nullopt);
    // A leading space is escaped as \s, and unescapeString keeps an unknown escape such as \q as
    // written.
    EXPECT_EQ(DesktopEntry::escapeString(" lead"), "\\slead");
    EXPECT_EQ(DesktopEntry::unescapeString("\\slead\\q"), " lead\\q");
}

TEST(KyLoginItems, addQueryRemoveAreIdempotent)
{
    TempHome home;
    // The file lives under the temporary home set up by TempHome, so the test never touches the
    // real autostart folder.
    const std::string file = KyLoginItems::autostartFile();
    EXPECT_EQ(file, home.str() + "/.config/autostart/vistrel.desktop");
    EXPECT_EQ(KyLoginItems::isLoginItem("Vistrel.app"), std::nullopt);

    const std::string app = "/opt/My Apps/Vistrel.app";
    LogCapture log;
    // The second add must leave the same single file. The log check below only needs the first
    // add's message to be present.
    KyLoginItems::addLoginItem(app);
    KyLoginItems::addLoginItem(app);
    EXPECT_TRUE(log.contains("adding login item /opt/My Apps/Vistrel.app"));
    // Exec points at Contents/bin/Vistrel inside the bundle. It is quoted because the path has a
    // space.
    EXPECT_EQ(fileText(file), "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Vistrel\n"
                              "Exec=\"/opt/My Apps/Vistrel.app/Contents/bin/Vistrel\"\n");

    // isLoginItem matches the bundle's last path component exactly and gives back the full bundle
    // path. The loop shows that case, a missing ".app", a longer name and a directory name all
    // fail to match.
    EXPECT_EQ(KyLoginItems::isLoginItem("Vistrel.app"), app);
    for (const char *other : {"Vistrel", "vistrel.app", "Vistrel Editor.app", "My Apps"})
        EXPECT_EQ(KyLoginItems::isLoginItem(other), std::nullopt) << other;

    KyLoginItems::removeLoginItem("Vistrel Editor.app"); // another item's name: nothing happens
    // The log names the item without ".app" even when no item matches.
    EXPECT_TRUE(log.contains("remove login item Vistrel Editor"));
    EXPECT_EQ(KyLoginItems::isLoginItem("Vistrel.app"), app);

    KyLoginItems::removeLoginItem("Vistrel.app");
    EXPECT_TRUE(log.contains("remove login item Vistrel"));
    // Removing the only item deletes the file itself. Removing again with no file present must
    // change nothing.
    EXPECT_FALSE(FileUtils::exists(file));
    KyLoginItems::removeLoginItem("Vistrel.app");
    EXPECT_EQ(KyLoginItems::isLoginItem("Vistrel.app"), std::nullopt);

    KyLoginItems::addLoginItem(app);
    KyLoginItems::removeLoginItem("Vistrel"); // the name without ".app" removes the same item
    EXPECT_FALSE(FileUtils::exists(file));
}

TEST(KyLoginItems, pathsRoundTripThroughTheFile)
{
    TempHome home;
    // Each path holds characters that need quoting or escaping (quote, dollar, backslash,
    // backtick, percent, apostrophe), and one path is not a bundle.
    const std::string paths[] = {"/tmp/we\"ird $dir\\with`tick`/Vistrel.app", "/tmp/100% it's/Vistrel.app",
                                 "/usr/local/bin/vistrel-start"};
    for (const std::string &path : paths) {
        KyLoginItems::addLoginItem(path);
        // The name asked for is the last path component, the form isLoginItem compares against.
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(KyLoginItems::isLoginItem(name), path) << fileText(KyLoginItems::autostartFile());
    }
    // A trailing slash is dropped from the stored path.
    KyLoginItems::addLoginItem("/opt/v/Vistrel.app/");
    EXPECT_EQ(KyLoginItems::isLoginItem("Vistrel.app"), "/opt/v/Vistrel.app");
    KyLoginItems::addLoginItem(paths[2]);
    // One file, one item: the last one added replaced the others.
    EXPECT_EQ(KyLoginItems::isLoginItem("Vistrel.app"), std::nullopt);
    // The non-bundle item is removed by its last path component, and that deletes the file.
    KyLoginItems::removeLoginItem("vistrel-start");
    EXPECT_FALSE(FileUtils::exists(KyLoginItems::autostartFile()));
}

TEST(KyLoginItems, readsEntriesWrittenByTheDesktop)
{
    TempHome home;
    const std::string file = KyLoginItems::autostartFile();
    // These cases check how entries from other writers are read. Comments, localized keys and
    // blanks around "=" are accepted. An Exec line counts only inside the [Desktop Entry] group,
    // so the [Other] group's Exec is ignored. Hidden=true, an unclosed quote, a missing Exec and a
    // missing group header each mean there is no item.
    const struct {
        const char *text;
        std::optional<std::string> item;
    } cases[] = {
        {"# written by the session\n[Desktop Entry]\nName[de]=Vistrel\nType = Application\n"
         "Exec = /opt/v/Vistrel.app/Contents/bin/Vistrel\nX-GNOME-Autostart-enabled=true\n",
         "/opt/v/Vistrel.app"},
        {"[Other]\nExec=/x/Vistrel.app/Contents/bin/Vistrel\n[Desktop Entry]\nExec=\"/y/Vistrel.app/Contents/bin/Vistrel\"\n",
         "/y/Vistrel.app"},
        {"[Desktop Entry]\nExec=/opt/v/Vistrel.app/Contents/bin/Vistrel\nHidden=true\n", std::nullopt},
        {"[Desktop Entry]\nExec=\"/opt/v/Vistrel.app/Contents/bin/Vistrel\n", std::nullopt},
        {"[Desktop Entry]\nName=Vistrel\n", std::nullopt},
        {"Exec=/opt/v/Vistrel.app/Contents/bin/Vistrel\n", std::nullopt},
    };
    for (const auto &c : cases) {
        // Each case overwrites the file before asking, so earlier cases leave nothing behind.
        ASSERT_TRUE(FileUtils::writeFileAtomically(file, c.text));
        EXPECT_EQ(KyLoginItems::isLoginItem("Vistrel.app"), c.item) << c.text;
    }
    // A disabled entry is no item of ours to delete: it stays.
    ASSERT_TRUE(FileUtils::writeFileAtomically(file, cases[2].text));
    // The name given without ".app" would remove an enabled entry, so the file surviving is due to
    // Hidden=true alone.
    KyLoginItems::removeLoginItem("Vistrel");
    EXPECT_TRUE(FileUtils::exists(file));
}
