/*
 * Reads and writes the editor's preference dictionary for the setup assistant. read() loads the
 * domain's property-list file, and startupChoices and applyStoredSettings turn its keys into
 * values, with fixed defaults for absent keys. write() merges the current values back through
 * UserDefaults::updateDomainFile, calling mergeInto from inside its update callback. mergeInto is
 * the one place that maps settings to keys, so the key table and the value mapping must stay in
 * step with the reading functions.
 */
#include "setup/EditorPreferencesFile.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

std::string EditorPreferencesFile::path()
{
    return Paths::preferencesFile(kDomain);
}

std::optional<Value> EditorPreferencesFile::read()
{
    return PropertyList::readDictionary(path());
}

EditorPreferencesFile::StartupChoices EditorPreferencesFile::startupChoices(const std::optional<Value> &preferences)
{
    StartupChoices choices;
    // A missing or unreadable file yields the defaults, with both choices on.
    if (!preferences)
        return choices;
    // Each key is taken only when present, so an absent key keeps the default true.
    if (preferences->contains("autoUpdateCheck"))
        choices.checkForUpdates = preferences->get("autoUpdateCheck").boolValue();
    if (preferences->contains("startAtLogin"))
        choices.startAtLogin = preferences->get("startAtLogin").boolValue();
    return choices;
}

void EditorPreferencesFile::applyStoredSettings(const Value &preferences, PerformanceSettings &settings)
{
    if (preferences.contains("liveEditingQuality")) {
        const double quality = preferences.get("liveEditingQuality").doubleValue();
        // A non-finite stored quality becomes 0 (best). Any other value is clamped to 0..2 before
        // rounding, so the int conversion cannot overflow: 1.6 gives 2, -3 gives 0, 7.4 gives 2.
        settings.liveUpdateQuality = std::isfinite(quality) ? static_cast<int>(std::lround(std::clamp(quality, 0.0, 2.0))) : 0;
    }
    if (preferences.contains("liveUpdate"))
        settings.liveUpdate = preferences.get("liveUpdate").intValue() == 1;
    if (preferences.contains("editorEffects"))
        settings.editorEffects = preferences.get("editorEffects").intValue() == 1;
    if (preferences.contains("editorWindowSize")) {
        // Only the stored value kSmallerEditorValue selects the smaller row; every other value,
        // including unexpected ones, selects the larger row.
        settings.editorSizeRow = preferences.get("editorWindowSize").intValue() == PerformanceSettings::kSmallerEditorValue
                                     ? PerformanceSettings::kSmallerEditorRow
                                     : PerformanceSettings::kLargerEditorRow;
    }
}

void EditorPreferencesFile::mergeInto(Value &dictionary, const PerformanceSettings &settings,
                                      const StartupChoices &startup)
{
    // The quality is stored as a real, and 0, 1 and 2 convert exactly, so they read back unchanged
    // after rounding.
    dictionary.set("liveEditingQuality", Value(static_cast<float>(settings.liveUpdateQuality)));
    dictionary.set("liveUpdate", Value(settings.liveUpdate));
    dictionary.set("editorEffects", Value(settings.editorEffects));
    // Any row other than the smaller one stores the larger value, mirroring applyStoredSettings.
    dictionary.set("editorWindowSize",
                   Value(static_cast<long long>(settings.editorSizeRow == PerformanceSettings::kSmallerEditorRow
                                                    ? PerformanceSettings::kSmallerEditorValue
                                                    : PerformanceSettings::kLargerEditorValue)));
    dictionary.set("autoUpdateCheck", Value(startup.checkForUpdates));
    dictionary.set("startAtLogin", Value(startup.startAtLogin));
}

EditorPreferencesFile::WriteResult EditorPreferencesFile::write(const PerformanceSettings &settings,
                                                                const StartupChoices &startup)
{
    bool changed = false;
    // `changed` is captured by reference and records whether the callback ran at all; it is read
    // after the call returns.
    const bool written = UserDefaults::updateDomainFile(kDomain, [&](Value &dictionary) {
        // A root that is not a dictionary is replaced by an empty one, so the merge always has a
        // dictionary to set keys in. The callback always returns true.
        if (!dictionary.isDictionary())
            dictionary = Value(ValueDict{});
        mergeInto(dictionary, settings, startup);
        changed = true;
        return true;
    });
    // Failed means the merge ran but the file was not written; Unreadable means the callback never
    // ran.
    if (written)
        return WriteResult::Written;
    // The change is offered only a file that could be read (or a missing one).
    return changed ? WriteResult::Failed : WriteResult::Unreadable;
}

} // namespace vistrel
