/*
 * Implements PreferenceController's static helpers. The inter-app settings file is reached through
 * StoreFiles and guarded by StoreLock on its path, and the preference defaults live in a table
 * built once. Stored preferences are bounded through UserDefaults::setBounds, and "startAtLogin"
 * is edited in place in the editor's domain file. updateInterAppSettings reads, edits and stores
 * the file while holding its lock.
 */
#include "library/PreferenceController.h"

#include "library/StoreFiles.h"
#include "library/StoreLock.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

namespace vistrel {

std::string PreferenceController::desktopDomain() { return std::string(kSuiteIdentifier) + ".desktop"; }

Value PreferenceController::interAppSettings()
{
    StoreFiles::makeSupportFolder();
    if (std::optional<Value> dict = StoreFiles::readDictionary(StoreFiles::interAppSettingsPath()))
        return *dict;
    return Value::dictionary();
}

void PreferenceController::storeInterAppSettings(const Value &settings)
{
    StoreFiles::makeSupportFolder();
    const std::string path = StoreFiles::interAppSettingsPath();
    StoreLock lock(path);
    // A settings value that is not a dictionary is stored as an empty dictionary, so the file
    // always holds a dictionary.
    StoreFiles::writePropertyList(path, settings.isDictionary() ? settings : Value::dictionary());
}

void PreferenceController::updateInterAppSettings(const std::function<bool(Value &)> &change)
{
    StoreFiles::makeSupportFolder();
    StoreLock lock(StoreFiles::interAppSettingsPath());
    // The read comes after the lock is taken, so `change` sees the latest contents and not a copy
    // that another program could have replaced in between.
    Value settings = interAppSettings();
    if (change(settings))
        storeInterAppSettings(settings);
}

const std::vector<std::pair<std::string, Value>> &PreferenceController::preferenceDefaults()
{
    // The table is a function-local static, built on the first call only; C++ makes that first
    // initialisation safe when several threads call at once.
    static const std::vector<std::pair<std::string, Value>> defaults = [] {
        // The components are given as byte values and scaled to 0…1, for example 15 / 255 ≈ 0.059.
        const Value colour = ColorCodec::toValue(KyColor{15.0f / 255.0f, 165.0f / 255.0f, 183.0f / 255.0f, 1.0f});
        auto integer = [](long long v) { return Value(v); };
        return std::vector<std::pair<std::string, Value>>{
            {"editorWindowSize", integer(3)},
            {"showSplashScreen", Value(true)},
            {"photoSetDrawerOpen", Value(true)},
            {"hideAllWhenStartingEditor", Value(true)},
            {"editorEffects", Value(true)},
            {"liveUpdate", Value(false)},
            {"liveUpdateAutoHide", Value(true)},
            {"openInfoPanelOnStartup", Value(true)},
            {"startEditorWhenStarting", Value(false)},
            {"pscPeriodicallyIndex", integer(4)},
            {"pscChange", integer(0)},
            {"pscShuffle", Value(false)},
            {"pssEnabled", Value(false)},
            {"pssPeriodicallyIndex", integer(5)},
            {"pssLocationCorner", integer(3)},
            {"pssCaption", Value(true)},
            {"pssKeep", integer(4)},
            {"pssPhotoset", integer(0)},
            {"pscUpdateSmart", Value(true)},
            {"autoUpdateCheck", Value(true)},
            {"restartDeskopOnMultipleDesktopChanges", Value(false)},
            {"liveEditingQuality", integer(1)},
            {"savePanelPhotoSource", integer(1)},
            {"savePanelPhotoShadow", Value(true)},
            {"savePanelPhotoStraighten", Value(false)},
            {"savePanelPhotoBackground", integer(0)},
            {"savePanelPhotoSize", integer(1)},
            {"savePanelPhotoBackgroundColor", colour},
            {"savePanelWallPaperResolution", integer(0)},
            {"savePanelWallPaperBackground", integer(0)},
            {"savePanelWallPaperColor", colour},
        };
    }();
    return defaults;
}

void PreferenceController::writeMissingPreferenceDefaults(UserDefaults &editorDefaults)
{
    for (const auto &[key, value] : preferenceDefaults()) {
        // Only a missing value counts as absent: a stored value of another type, such as a string
        // under "pscChange", is kept as it is.
        if (editorDefaults.objectForKey(key).isNull())
            editorDefaults.setObject(key, value);
    }
}

void PreferenceController::boundStoredPreferences()
{
    UserDefaults::setBounds({
        {"lastDisplaySet", {kMaxDisplaySetBytes, 0}},
        {"customCollections", {kMaxPathBytes, kMaxCustomCollections}},
    });
}

void PreferenceController::writeStartAtLoginIntoEditorPreferences(bool startAtLogin)
{
    UserDefaults::updateDomainFile(
        kSuiteIdentifier,
        [startAtLogin](Value &dict) {
            // Returning true tells updateDomainFile to write the changed dictionary; with
            // createWhenMissing false, a file that is not there is not created.
            dict.set("startAtLogin", Value(startAtLogin));
            return true;
        },
        /*createWhenMissing=*/false);
}

} // namespace vistrel
