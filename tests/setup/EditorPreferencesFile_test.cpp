// Reading and merging the editor's preferences file.
#include "setup/EditorPreferencesFile.h"

#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vistrel;

namespace {

// Writes `dictionary` as the whole preferences file, making its folder first; an ASSERT failure
// inside this void helper only returns from the helper, so the calling test goes on and fails at
// its own checks.
void writePreferences(const Value &dictionary)
{
    std::filesystem::create_directories(Paths::preferencesFolder());
    ASSERT_TRUE(PropertyList::writeFile(EditorPreferencesFile::path(), dictionary));
}

// Reads the file's bytes unchanged in binary mode, so the moved-aside copy can be compared byte
// for byte with what was written; a file that cannot be opened gives an empty string.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(EditorPreferencesFile, StoredValuesAreReadByTheirOwnRules)
{
    // The baseline every case starts from: live updates on, quality 0, the larger editor row,
    // effects on.
    const PerformanceSettings recommended{true, 0, PerformanceSettings::kLargerEditorRow, true};
    struct Case {
        const char *what;
        Value preferences;
        PerformanceSettings expected;
    } cases[] = {
        {"nothing stored keeps the recommendation", Value::dictionary(), recommended},
        {"all four stored",
         Value::dictionary({{"liveUpdate", Value(false)},
                            {"liveEditingQuality", Value(2.0)},
                            {"editorWindowSize", Value(3)},
                            {"editorEffects", Value(false)}}),
         {false, 2, PerformanceSettings::kSmallerEditorRow, false}},
        {"effects without a window size keeps the recommended row",
         Value::dictionary({{"editorEffects", Value(false)}}),
         {true, 0, PerformanceSettings::kLargerEditorRow, false}},
        {"only the integer 1 turns live updates and effects on",
         Value::dictionary({{"liveUpdate", Value(2)}, {"editorEffects", Value("YES")}}),
         {false, 0, PerformanceSettings::kLargerEditorRow, false}},
        {"a window size other than 3 is the larger row",
         Value::dictionary({{"editorWindowSize", Value(5)}}), recommended},
        {"quality rounds and stays within 0..2",
         Value::dictionary({{"liveEditingQuality", Value(7.5)}}),
         {true, 2, PerformanceSettings::kLargerEditorRow, true}},
        {"quality 0.6 reads as 1", Value::dictionary({{"liveEditingQuality", Value(0.6)}}),
         {true, 1, PerformanceSettings::kLargerEditorRow, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case, so a key that is not stored shows as the field left untouched, as
        // in the effects-only case where the row stays the larger one.
        PerformanceSettings s = recommended;
        EditorPreferencesFile::applyStoredSettings(c.preferences, s);
        EXPECT_EQ(s, c.expected);
    }
}

TEST(EditorPreferencesFile, StartupChoicesAreOnUnlessTheFileSaysOtherwise)
{
    using Choices = EditorPreferencesFile::StartupChoices;
    // With no file, or a file holding neither key, both choices stay on; a stored false or integer
    // 0 turns a choice off, and each key is read on its own.
    EXPECT_EQ(EditorPreferencesFile::startupChoices(std::nullopt), (Choices{true, true}));
    EXPECT_EQ(EditorPreferencesFile::startupChoices(Value::dictionary()), (Choices{true, true}));
    EXPECT_EQ(EditorPreferencesFile::startupChoices(
                  Value::dictionary({{"startAtLogin", Value(false)}, {"autoUpdateCheck", Value(0)}})),
              (Choices{false, false}));
    EXPECT_EQ(EditorPreferencesFile::startupChoices(Value::dictionary({{"autoUpdateCheck", Value(false)}})),
              (Choices{true, false}));
}

TEST(EditorPreferencesFile, WriteMergesTheSixKeysAndKeepsTheRest)
{
    TempHome home;
    // The file starts with keys the editor does not write, one of them nested and one a float,
    // plus a stale liveUpdate that the write must replace.
    writePreferences(Value::dictionary({{"pscShuffle", Value(true)},
                                        {"prototypePhoto", Value::dictionary({{"frameSize", Value(0.15)}})},
                                        {"liveUpdate", Value(true)},
                                        {"version", Value(2.6f)}}));

    const PerformanceSettings settings{false, 1, PerformanceSettings::kSmallerEditorRow, true};
    // Settings {false, 1, smaller row, true} and choices {false, true} become the six keys checked
    // below: the smaller row is stored as the integer 3 and the quality as the real 1.0.
    ASSERT_EQ(EditorPreferencesFile::write(settings, {false, true}), EditorPreferencesFile::WriteResult::Written);

    const auto stored = EditorPreferencesFile::read();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->get("pscShuffle").boolValue());
    EXPECT_EQ(stored->get("prototypePhoto").get("frameSize").doubleValue(), 0.15);
    // Keys outside the six come back with their values and types.
    EXPECT_EQ(stored->get("version").floatValue(), 2.6f);

    EXPECT_TRUE(stored->get("liveEditingQuality").isReal());
    EXPECT_EQ(stored->get("liveEditingQuality").doubleValue(), 1.0);
    EXPECT_TRUE(stored->get("liveUpdate").isBool());
    EXPECT_FALSE(stored->get("liveUpdate").boolValue());
    EXPECT_TRUE(stored->get("editorEffects").isBool());
    EXPECT_TRUE(stored->get("editorEffects").boolValue());
    EXPECT_TRUE(stored->get("editorWindowSize").isInteger());
    EXPECT_EQ(stored->get("editorWindowSize").intValue(), 3);
    EXPECT_FALSE(stored->get("startAtLogin").boolValue());
    EXPECT_TRUE(stored->get("autoUpdateCheck").boolValue());

    // What was written reads back as the same choices.
    PerformanceSettings back;
    // Reading what was written through applyStoredSettings gives back the settings that were
    // written, so write and read agree on how each of the four keys is encoded.
    EditorPreferencesFile::applyStoredSettings(*stored, back);
    EXPECT_EQ(back, settings);
}

TEST(EditorPreferencesFile, MissingFileIsCreatedDamagedFileIsMovedAside)
{
    TempHome home;
    const PerformanceSettings settings{true, 0, PerformanceSettings::kLargerEditorRow, true};

    ASSERT_FALSE(FileUtils::exists(EditorPreferencesFile::path()));
    // With no file, write creates one holding only the six keys, and the larger row is stored as
    // the integer 2.
    EXPECT_EQ(EditorPreferencesFile::write(settings, {}), EditorPreferencesFile::WriteResult::Written);
    const auto created = EditorPreferencesFile::read();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->size(), 6u);
    EXPECT_EQ(created->get("editorWindowSize").intValue(), 2);

    // A file cut short is kept beside the new one, which then holds the settings.
    const std::string broken = "<?xml version=\"1.0\"?><plist><dict><key>pscShuffle</key><true/>";
    {
        std::ofstream out(EditorPreferencesFile::path(), std::ios::binary | std::ios::trunc);
        out << broken;
    }
    // A cut-short file does not parse, so read gives nothing.
    EXPECT_FALSE(EditorPreferencesFile::read());
    // write still succeeds: it moves the unreadable file to the same path plus ".damaged" with its
    // bytes as they were, then writes the settings anew.
    EXPECT_EQ(EditorPreferencesFile::write(settings, {}), EditorPreferencesFile::WriteResult::Written);
    EXPECT_EQ(fileText(EditorPreferencesFile::path() + ".damaged"), broken);
    const auto rewritten = EditorPreferencesFile::read();
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->get("editorWindowSize").intValue(), 2);
}
