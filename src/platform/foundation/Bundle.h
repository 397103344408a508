#pragma once
// Bundles: a program's directory `<Name>.app/Contents/{Info.plist, bin/<Name>, Resources/}`.
//
// The suite's programs find each other by fixed places, all below the desktop application:
//
//   Vistrel.app/Contents/Resources/
//       Vistrel Importer, Vistrel Reridev                (plain executables)
//       libvistrel-import-general.so                     (the import tool's image readers)
//       Vistrel Editor.app/Contents/Resources/
//           Vistrel Setup Assistant.app
//
// so the editor reaches the desktop application three path components above its own bundle path
// and the setup assistant six above its own. Paths are taken apart as text, component by
// component; nothing is resolved on disk.
//
// A Bundle is an immutable value (its Info.plist is read when it is made); copies are cheap and it
// may be used from any thread.
#include "platform/foundation/Value.h"

#include <memory>
#include <string>
#include <string_view>

namespace vistrel {

class Bundle {
public:
    static constexpr const char *kDesktopBundleName = "Vistrel.app";
    static constexpr const char *kEditorBundleName = "Vistrel Editor.app";
    static constexpr const char *kSetupAssistantBundleName = "Vistrel Setup Assistant.app";
    static constexpr const char *kImporterName = "Vistrel Importer";
    static constexpr const char *kReridevName = "Vistrel Reridev";

    // The bundle whose directory is `bundlePath` (a trailing slash is dropped). A missing or unreadable
    // Info.plist reads as an empty dictionary.
    explicit Bundle(std::string bundlePath);

    // The running program's bundle: the path in VISTREL_BUNDLE when that is set; else the X.app that
    // holds the executable (/proc/self/exe) as `X.app/Contents/bin/<exe>`, or, for the command-line
    // tools, as `X.app/Contents/Resources/<exe>`; else the executable's own folder.
    static Bundle main();

    const std::string &bundlePath() const;
    std::string resourcePath() const;   // <bundle>/Contents/Resources
    std::string executablePath() const; // <bundle>/Contents/bin/<CFBundleExecutable> (else the name before ".app")
    std::string bundleIdentifier() const;   // CFBundleIdentifier, empty when absent
    std::string shortVersionString() const; // CFBundleShortVersionString, empty when absent
    const Value &infoDictionary() const;

    // The path of the resource `name` + "." + `extension` (just `name` when the extension is
    // empty) in the resources folder, else in its "en.lproj" folder; empty when neither has it.
    std::string pathForResource(std::string_view name, std::string_view extension) const;

    // The suite's bundles as seen from this one: the desktop application is three components up
    // from the editor ("Vistrel Editor.app"), six up from the setup assistant ("Vistrel Setup
    // Assistant.app") and this bundle itself otherwise.
    std::string desktopApplicationPath() const;
    std::string editorPath() const;         // <desktop>/Contents/Resources/Vistrel Editor.app
    std::string setupAssistantPath() const; // <editor>/Contents/Resources/Vistrel Setup Assistant.app
    std::string importerPath() const;       // <desktop>/Contents/Resources/Vistrel Importer
    std::string reridevPath() const;        // <desktop>/Contents/Resources/Vistrel Reridev

    // `path` without its last `count` components ("/a/b/c", 2 -> "/a"; never above "/").
    static std::string removingLastComponents(std::string_view path, int count);
    // The bundle directory that holds the executable at `executablePath`, as main() finds it.
    static std::string bundlePathForExecutable(std::string_view executablePath);

private:
    struct Private;
    std::shared_ptr<const Private> d;
};

} // namespace vistrel
