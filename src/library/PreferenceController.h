#pragma once
// PreferenceController: the settings the suite's programs share.
//
// - The editor's user-defaults domain (the suite's bundle identifier) holds every preference; the
//   editor writes each missing key with its default when it starts (writeMissingPreferenceDefaults).
// - The inter-app settings file "VistrelData.xml" in the support folder carries one-shot requests
//   between the programs ("action") and the shared photo-id counter ("lastId"). It is read and
//   written whole; keys no program knows survive. Read-modify-write cycles go through
//   updateInterAppSettings, which holds the file's lock, so two programs never lose each other's
//   change (and never hand out one id twice).
// - The editor preferences file, which the desktop application writes "startAtLogin" into directly.
//
// Thread safety: every operation may be called from any thread.
#include "platform/foundation/Value.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {

class UserDefaults;

class PreferenceController {
public:
    PreferenceController() = delete;

    // The suite's bundle identifier (the editor's domain) and the desktop application's own domain.
    static constexpr const char *kSuiteIdentifier = "org.vistrel.Vistrel";
    static std::string desktopDomain(); // kSuiteIdentifier + ".desktop"

    // A new dictionary with the file's contents; an empty one when the file is missing, unreadable
    // or not a dictionary. Creates the support folder (not its parents) when missing.
    static Value interAppSettings();
    // Writes the dictionary atomically (under the file's lock); failures are not reported.
    static void storeInterAppSettings(const Value &settings);
    // Reads, lets `change` edit, and stores the file, holding its lock throughout so that no other
    // program's change lands in between. `change` returns false to store nothing.
    static void updateInterAppSettings(const std::function<bool(Value &settings)> &change);

    // The preference keys the editor writes when missing, with their defaults, in order.
    static const std::vector<std::pair<std::string, Value>> &preferenceDefaults();
    // For every key of preferenceDefaults, in order: when the domain has no value for it (of any
    // type), store the default. Nothing is forced to disk.
    static void writeMissingPreferenceDefaults(UserDefaults &editorDefaults);

    // Bounds the stored preferences that a file filled from outside could make costly to what each
    // can mean (UserDefaults::setBounds): "lastDisplaySet", one display-set name, at most
    // kMaxDisplaySetBytes; "customCollections", a list of folders, at most kMaxCustomCollections
    // paths of at most kMaxPathBytes each. The programs call it before their first preference read.
    static void boundStoredPreferences();
    static constexpr std::size_t kMaxDisplaySetBytes = 4096;
    static constexpr std::size_t kMaxCustomCollections = 1000;
    static constexpr std::size_t kMaxPathBytes = 4096;

    // Sets "startAtLogin" in the editor preferences file directly (under the file's lock, other keys
    // kept); a missing or unreadable file is left alone.
    static void writeStartAtLoginIntoEditorPreferences(bool startAtLogin);
};

} // namespace vistrel
