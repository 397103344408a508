#pragma once
// ApplicationStartup: what the suite's three applications do before they enter their event loop,
// and whether they enter it at all. It brings the data of older versions up to the suite's version
// 2.6, makes sure a photo set exists, writes the missing preferences, keeps the desktop
// application's login item right, and drives the first run across the programs:
//
//   state (stored values)                  desktop application start           editor start
//   "didSetupAssistant20" not set          opens the setup assistant, quits     -
//   set, "version" < 2.6 or no photo set   "action" := "FirstRun2.0", opens     upgrades, makes the default
//                                          the editor, quits                    set, "action" :=
//                                                                               "openedByEditorOnFirstRun",
//                                                                               opens the desktop application
//   set, "version" >= 2.6, a photo set     upgrades the library and runs        normal start
//
// "didSetupAssistant20" and "activateDesktop" live in the desktop application's own domain,
// "version" and "startAtLogin" in the editor's (the desktop application reads it as a suite, and
// "version" from the editor's domain alone, whatever its own domain holds under that key); the
// photo sets in the store; "action" in the inter-app settings file. Versions are compared as
// single-precision floats, so a stored 2.3 is not below 2.3.
//
// The programs are found by their places in the bundle tree (Bundle) and opened through the
// single-instance stand-in (reopened when running, else started detached). Opening is never waited
// for; a failed open is logged and handed back to the caller (the desktop application still quits).
//
// Programs call the entry sequences (desktopApplicationStart, editorApplicationStart) or the single
// operations, named as the suite names them. Everything runs on the main thread of the calling
// program, before its event loop or from its preference handling; nothing here calls exit.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class ApplicationStartup {
public:
    ApplicationStartup() = delete;

    static constexpr float kSuiteVersion = 2.6f;

    // One program of the suite to open: its bundle, its well-known bus name and its executable.
    struct OpenRequest {
        std::string bundlePath;
        std::string busName;
        std::string executable;
    };

    // What the start-up uses beyond the store and the preferences. Tests put recorders in place.
    struct Services {
        // Reopens the program when it runs, else starts it detached; false when neither worked.
        std::function<bool(const OpenRequest &)> openApplication;
        // Imports one image file into a photo set on the calling thread; returns the target base.
        std::function<std::string(const std::string &sourcePath, const std::string &photoSetId)> importFile;
        // Sets the nice value of the whole process.
        std::function<void(int priority)> renice;
        // The running program's bundle; empty: the main bundle.
        std::string bundlePath;
    };
    // The real ones: SingleInstance, Importer, KySystemUtils, the main bundle.
    static Services defaultServices();
    // Replaces the services until resetServices (tests).
    static void setServices(Services services);
    static void resetServices();

    // What the desktop application's start-up decided.
    struct DesktopDecision {
        bool quit = false;              // end at once with status 0 instead of entering the loop
        std::string unopenedBundlePath; // the program it had to open but could not, else empty
    };

    // --- Entry sequences ---

    // The desktop application, before its loop: desktopApplicationInit, the database copies that
    // an ended process left behind deleted, fixAndReadOutStartAtLoginInDesktop (always), "restarted" := YES when the first argument (after
    // the program's name) is "-relaunch", the random generator seeded from the clock, and, when it is
    // to run, its priority lowered to 20.
    static DesktopDecision desktopApplicationStart(const std::vector<std::string> &arguments);
    // The editor, before its loop: the random generator seeded from the clock,
    // fixAndSetStartAtLoginInEditor, applicationInit, the database copies that an ended process
    // left behind deleted.
    static void editorApplicationStart();

    // --- The operations ---

    // Editor: support folders, upgrades, the answer to a first-run request (which opens the desktop
    // application), the missing preference defaults.
    static void applicationInit();
    // Desktop application: quit = YES when it has handed over to the setup assistant or the editor.
    static DesktopDecision desktopApplicationInit();
    // Desktop application: notes in the editor preferences file whether a login item exists, and
    // points an existing item at this bundle. Never adds an item that does not exist, never removes.
    static void fixAndReadOutStartAtLoginInDesktop();
    // Editor and setup assistant: makes the login item match the wish (nullopt: the preference
    // "startAtLogin").
    static void fixAndSetStartAtLoginInEditorOrSetup(std::optional<bool> startAtLogin);
    static void fixAndSetStartAtLoginInEditor();
    // Editor: data of versions before 2.6 (version-1 photos, the chooser's thumbnails), then
    // "version" := 2.6.
    static void upgradeToVistrel2();
    // Editor: a default photo set when no set is current or none exists.
    static void fixPreferences();
    // A photo set "Default Photoset" with the two example photos, made current; nothing when a
    // photo set exists.
    static void createDefaultPhotoSet();

    // "<support folder>/Photo Chooser Thumbs".
    static std::string chooserThumbsFolder();
};

} // namespace vistrel
