/*
 * Checks the parser for strings tables and the lookup of localized strings in a bundle's
 * resources. parseStrings takes the raw bytes of a file and a name for its log lines. The bytes
 * may be UTF-8, with or without a byte-order mark, or UTF-16 in either byte order. It returns the
 * table, or nothing after logging the fault. localizedString loads a named table from the bundle,
 * taking en.lproj over the top-level copy, and caches it. It answers the key itself when no entry
 * is found. clearCache is what makes later file changes visible.
 */
#include "platform/foundation/Localization.h"

#include "platform/foundation/Bundle.h"
#include "platform/base/Log.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vistrel;

namespace {

using Table = Localization::Table;

// name labels failures and is also passed to the parser as the file name for its log lines;
// expected is the whole table the text must give.
struct ParseCase {
    const char *name;
    std::string text;
    Table expected;
};

// Prepends the byte-order mark (FE FF for big endian, FF FE for little) and splits each 16-bit
// code unit into two bytes, high byte first only for big endian; a character past U+FFFF is
// already two units in the u16string, so it becomes four bytes.
std::string utf16(const std::u16string &s, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : s) {
        // For U+20AC, hi is 0x20 and lo is 0xAC, so the little-endian output gets AC 20.
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    // The .lproj folders do not exist in a fresh temporary directory, so parents are created
    // before the stream opens; binary mode keeps the bytes exactly as given.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(Localization, ParsesStringsText)
{
    const std::vector<ParseCase> cases = {
        {"plain", "\"Cancel\" = \"Abbrechen\";\n\"OK\"=\"OK\";", {{"Cancel", "Abbrechen"}, {"OK", "OK"}}},
        {"empty", "  \n/* nothing */\n", {}},
        {"comments",
         "/* block\n   over lines */ \"a\" = \"1\"; // line comment\n"
         "// \"b\" = \"commented out\";\n\"c\" /* inside */ = /**/ \"3\" ;",
         {{"a", "1"}, {"c", "3"}}},
        {"comment markers inside strings", "\"x // y\" = \"/* z */\";", {{"x // y", "/* z */"}}},
        {"escapes", R"("q" = "say \"hi\"\\ \n\tend\r";)", {{"q", "say \"hi\"\\ \n\tend\r"}}},
        {"unicode escapes", R"("u" = "caf\U00e9 \u20AC \UD83D\UDE00";)", {{"u", "caf\u00e9 \u20ac \U0001F600"}}},
        {"lone surrogate", R"("s" = "\UD83Dx";)", {{"s", "\uFFFDx"}}},
        {"other escaped character", R"("e" = "\q\'";)", {{"e", "q'"}}},
        {"utf-8 text and bom", "\xEF\xBB\xBF\"\xC3\xA9t\xC3\xA9\" = \"\xE2\x82\xAC\";", {{"\u00e9t\u00e9", "\u20ac"}}},
        {"key alone", "\"Photos\";", {{"Photos", "Photos"}}},
        {"bare words", "PLACES_LANG = en-US;\nkey.with/path:$+ = \"v\";",
         {{"PLACES_LANG", "en-US"}, {"key.with/path:$+", "v"}}},
        {"later entry wins", "\"k\" = \"1\"; \"k\" = \"2\";", {{"k", "2"}}},
        {"empty value", "\"k\" = \"\";", {{"k", ""}}},
        {"utf-16 little endian", utf16(u"/* c */ \"Photo\u00e9\" = \"\u00c9\u20ac\";\n", false),
         {{"Photo\u00e9", "\u00c9\u20ac"}}},
        {"utf-16 big endian with a pair", utf16(u"\"k\" = \"\U0001F600\";", true), {{"k", "\U0001F600"}}},
    };
    // ASSERT_TRUE leaves the test at the first case that fails to parse, so the dereference below
    // never touches an empty optional.
    for (const ParseCase &c : cases) {
        const auto table = Localization::parseStrings(c.text, c.name);
        ASSERT_TRUE(table.has_value()) << c.name;
        EXPECT_EQ(*table, c.expected) << c.name;
    }
}

TEST(Localization, RejectsMalformedTextWithALogLine)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"a\" = \"1\"\n\"b\" = \"2\";", "line 2: expected ';'"},
        {"\"a\" = \"1\";\n\n\"b\" = \"unterminated;\n", "line 3: unterminated string"},
        {"\"a\" = \"1\"; /* open comment", "unterminated comment"},
        {"\"a\" = ;", "expected a string"},
        {"\"a\" =", "unexpected end of text"},
        {"\"a\" = \"\\U\";", "\\U without hexadecimal digits"},
        {std::string("\xFF\xFE\x22", 3), "truncated UTF-16"},
    };
    for (const auto &[text, message] : cases) {
        // A fresh capture per case, so a message logged by an earlier case cannot satisfy this
        // case's checks.
        LogCapture log;
        EXPECT_FALSE(Localization::parseStrings(text, "bad.strings").has_value()) << text;
        EXPECT_TRUE(log.contains("bad.strings")) << text;
        EXPECT_TRUE(log.contains(message)) << text << " -> " << (log.lines().empty() ? "" : log.lines()[0]);
    }
}

TEST(Localization, LooksUpTablesInTheBundleResources)
{
    QTemporaryDir tmp;
    const std::filesystem::path app = tmp.path().toStdString() + "/Some Folder/Vistrel Editor.app";
    const auto resources = app / "Contents/Resources";
    writeFile(resources / "en.lproj/toolbar.strings", "\"Add\" = \"Add Photo\";");
    writeFile(resources / "toolbar.strings", "\"Add\" = \"not this one\"; \"Remove\" = \"nor this\";");
    writeFile(resources / "init.strings", "\"Default Photoset\" = \"My Photos\";");
    writeFile(resources / "en.lproj/broken.strings", "\"a\" = ");
    // Cleared first so tables named toolbar or init that are already cached from another bundle
    // cannot answer these lookups.
    Localization::clearCache();
    const Bundle bundle(app.string());

    // The en.lproj table is the table: its missing keys are not looked for in the other one.
    EXPECT_EQ(Localization::localizedString("Add", "toolbar", bundle), "Add Photo");
    // Remove exists only in the top-level table, but the en.lproj table is used whole, so the key
    // comes back unchanged.
    EXPECT_EQ(Localization::localizedString("Remove", "toolbar", bundle), "Remove");
    // init has no en.lproj copy, so the top-level table is used.
    EXPECT_EQ(Localization::localizedString("Default Photoset", "init", bundle), "My Photos");
    EXPECT_EQ(Localization::localizedString("Missing key", "init", bundle), "Missing key");
    EXPECT_EQ(Localization::localizedString("No table", "nosuchtable", bundle), "No table");
    {
        LogCapture log;
        // The broken table fails to parse and the failure is logged with its file name; the lookup
        // still answers, with the key.
        EXPECT_EQ(Localization::localizedString("a", "broken", bundle), "a");
        EXPECT_TRUE(log.contains("broken.strings"));
    }

    // Tables are parsed once and cached, also for lookups from several threads at once.
    writeFile(resources / "init.strings", "\"Default Photoset\" = \"changed\";");
    // Four threads making 200 lookups each, all after init.strings was rewritten: each of the 800
    // answers must still be the cached "My Photos".
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (Localization::localizedString("Default Photoset", "init", bundle) != "My Photos")
                    ++wrong;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Dropping the cache makes the next lookup parse the rewritten file again.
    Localization::clearCache();
    EXPECT_EQ(Localization::localizedString("Default Photoset", "init", bundle), "changed");
}
