#pragma once
// The editor's preferences file as the setup assistant reads and writes it: the editor's
// user-defaults domain ("org.vistrel.Vistrel") as one property-list dictionary.
//
//   key                    written as                     read back
//   "liveEditingQuality"   real, the quality 0..2         the quality (rounded, kept within 0..2)
//   "liveUpdate"           bool                           on iff the integer value is 1
//   "editorEffects"        bool                           on iff the integer value is 1
//   "editorWindowSize"     integer, 2 (larger) / 3        the smaller row iff the value is 3
//   "autoUpdateCheck"      bool                           its boolean value; on when absent
//   "startAtLogin"         bool                           its boolean value; on when absent
//
// Writing merges these six keys into the file under its lock and keeps every other key. A missing
// file is created; a damaged one is moved aside (UserDefaults) and written afresh; one that cannot
// be opened at all is left as it is (never replaced by the six keys alone).
#include "platform/foundation/Value.h"
#include "setup/PerformanceSettings.h"

#include <optional>
#include <string>

namespace vistrel {

class EditorPreferencesFile {
public:
    EditorPreferencesFile() = delete;

    static constexpr const char *kDomain = "org.vistrel.Vistrel";

    struct StartupChoices {
        bool startAtLogin = true;
        bool checkForUpdates = true;
        bool operator==(const StartupChoices &) const = default;
    };

    enum class WriteResult { Written, Unreadable, Failed };

    static std::string path();
    // The file's dictionary; nullopt when it is missing or cannot be read.
    static std::optional<Value> read();

    // The start-up choices the file holds (both on without a file).
    static StartupChoices startupChoices(const std::optional<Value> &preferences);
    // Sets each setting whose key the file holds; the others keep their value.
    static void applyStoredSettings(const Value &preferences, PerformanceSettings &settings);
    // Sets the six keys in `dictionary`.
    static void mergeInto(Value &dictionary, const PerformanceSettings &settings, const StartupChoices &startup);

    static WriteResult write(const PerformanceSettings &settings, const StartupChoices &startup);
};

} // namespace vistrel
