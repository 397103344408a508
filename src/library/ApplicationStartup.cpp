/*
 * Runs the start-up work shared by the desktop application and the editor. It creates the support
 * and thumbnail folders, upgrades stored preferences and version-1 photos, seeds a default photo
 * set, hands first-run control between the two programs, and keeps the login item pointing at the
 * desktop application. Outside actions (opening another program, importing a file, renicing) go
 * through a Services value that setServices can override and resetServices restores; services()
 * reads it afresh on every call. The two programs coordinate through the inter-app settings key
 * "action": the desktop writes a request, and the editor's applicationInit answers it and opens
 * the desktop again.
 */
#include "library/ApplicationStartup.h"

#include "library/CorePhotoUtils.h"
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "library/StoreFiles.h"
#include "library/readers/SqliteDatabase.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/KyLoginItems.h"
#include "platform/system/KySystemUtils.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/SingleInstance.h"

#include <QString>

#include <ctime>
#include <mutex>

namespace vistrel {

namespace {

// The desktop writes kFirstRunRequest into "action" when it hands over to the editor;
// applicationInit swaps in kFirstRunAnswer, so the handover back happens only once per request.
constexpr const char *kFirstRunRequest = "FirstRun2.0";
constexpr const char *kFirstRunAnswer = "openedByEditorOnFirstRun";
// A stored "version" below kVersion2 marks version-1 preferences whose photos get imported; below
// kVersionWithNewThumbs the chooser thumbs are purged.
constexpr float kVersion2 = 2.0f;
constexpr float kVersionWithNewThumbs = 2.3f;

// Login-item names: the desktop application's item and the two names older versions used.
constexpr const char *kItem = "Vistrel.app";
constexpr const char *kLegacyEditorItem = "Vistrel Editor.app";
constexpr const char *kLegacyItem = "Vistrel";

// A function-local static, built on first use; when it is empty, services() falls back to the
// defaults.
std::optional<ApplicationStartup::Services> &overriddenServices()
{
    static std::optional<ApplicationStartup::Services> services;
    return services;
}

// Each call copies the override or builds fresh defaults, so callers take the one member they need
// and test it for emptiness before calling it.
ApplicationStartup::Services services()
{
    if (const auto &s = overriddenServices())
        return *s;
    return ApplicationStartup::defaultServices();
}

Bundle runningBundle()
{
    // An empty bundlePath in the services means the main bundle.
    const std::string path = services().bundlePath;
    return path.empty() ? Bundle::main() : Bundle(path);
}

// Looks the key up in the "init" string table of the given bundle.
std::string localized(const char *key, const Bundle &bundle) { return Localization::localizedString(key, "init", bundle); }

// Opens the program at `bundlePath` without waiting for it. A failure is logged and reported.
bool openApplication(const std::string &bundlePath, const std::string &busName)
{
    const ApplicationStartup::OpenRequest request{bundlePath, busName, Bundle(bundlePath).executablePath()};
    // A missing openApplication service counts as a failure, the same as a false return, and both
    // are logged.
    const auto open = services().openApplication;
    if (open && open(request))
        return true;
    Log::logf("Could not open %s", bundlePath.c_str());
    return false;
}

// ---------------------------------------------------------------------------------------------
// Version-1 photos

// The archived colour of an old record, `fallback` when it has none that decodes. (The platform's
// white and black are the calibrated ones here, so they need no replacing.)
Value archivedColour(const Value &old, const KyColor &fallback)
{
    // Any record whose colour does not decode gets `fallback`. A colour that does decode is still
    // re-encoded through ColorCodec before it is stored.
    return ColorCodec::toValue(ColorCodec::fromValue(old).value_or(fallback));
}

// Version-1 records with the version-2 look of a taken-over photo; the example photos of version 1
// are dropped, and each photo's id is its place in the old array plus 1.
ValueArray convertVersion1Photos(const ValueArray &old)
{
    ValueArray photos;
    // The id uses the index in the old array, so skipped records leave gaps: for old records
    // [example1, A, B], A gets id 2 and B gets id 3.
    for (size_t i = 0; i < old.size(); ++i) {
        const Value &record = old[i];
        if (!record.isDictionary())
            continue;
        const Value &source = record["photosource"];
        // Non-dictionary records and both example sources are dropped before any copying.
        if (source == Value("example1") || source == Value("example2"))
            continue;
        // The copy keeps every other key of the old record; the sets below overwrite the framing
        // and caption keys with fixed version-2 values.
        Value photo = record;
        photo.set("ratio", Value(1.0f));
        photo.set("zoom", Value(1.0f));
        photo.set("panX", Value(0.0f));
        photo.set("panY", Value(0.0f));
        photo.set("sourceRotate", Value(0.0f));
        photo.set("caption3d", Value(false));
        photo.set("captionShadow", Value(true));
        photo.set("captionOnImage", Value(false));
        photo.set("captionPosition", Value(0.0f));
        photo.set("captionSize", Value(0.0f));
        // A record without a size keeps none, so the photo's default size applies (0.8 times
        // nothing would be a photo too small to see).
        if (!record["size"].isNull())
            photo.set("size", Value(static_cast<float>(record["size"].floatValue() * 0.8)));
        // The frame width is set to 0.15 whatever the old record held.
        photo.set("frameSize", Value(0.15f));
        photo.set("id", Value(static_cast<long long>(i + 1)));
        // Fallbacks are opaque white for the frame and opaque black for the caption text.
        photo.set("frameColor", archivedColour(record["frameColor"], KyColor{1.0f, 1.0f, 1.0f, 1.0f}));
        photo.set("fontColor", archivedColour(record["fontColor"], KyColor{0.0f, 0.0f, 0.0f, 1.0f}));
        photos.push_back(std::move(photo));
    }
    return photos;
}

// ---------------------------------------------------------------------------------------------
// Login items

struct LoginItems {
    // Holds a value only when isLoginItem finds the item. needsRepair compares it with a bundle
    // path, and replaceWith logs it as the old location.
    std::optional<std::string> current; // "Vistrel.app"
    std::optional<std::string> legacy;  // "Vistrel Editor.app", else "Vistrel"

    // The older "Vistrel" name is consulted only when no "Vistrel Editor.app" item is found, so
    // `legacy` holds at most one of them.
    static LoginItems lookUp()
    {
        LoginItems items;
        items.current = KyLoginItems::isLoginItem(kItem);
        items.legacy = KyLoginItems::isLoginItem(kLegacyEditorItem);
        if (!items.legacy)
            items.legacy = KyLoginItems::isLoginItem(kLegacyItem);
        return items;
    }

    bool exists() const { return current || legacy; }

    // A legacy item, or the current one pointing elsewhere than `desktopApplication`.
    bool needsRepair(const std::string &desktopApplication) const
    {
        // Any legacy item needs repair whatever it points at. The current item is compared
        // case-insensitively, so "/A/Vistrel.app" and "/a/vistrel.app" count as the same and need
        // no repair.
        if (legacy)
            return true;
        return current && QString::fromStdString(*current).compare(QString::fromStdString(desktopApplication),
                                                                   Qt::CaseInsensitive) != 0;
    }

    void replaceWith(const std::string &desktopApplication) const
    {
        // value_or("") lets the log line work when only a legacy item exists.
        Log::logf("Fixing startup item, moved from %s to %s", current.value_or("").c_str(),
                  desktopApplication.c_str());
        // All three names are removed before the single add, so no leftover or duplicate item
        // survives, whichever one was found.
        KyLoginItems::removeLoginItem(kLegacyItem);
        KyLoginItems::removeLoginItem(kItem);
        KyLoginItems::removeLoginItem(kLegacyEditorItem);
        KyLoginItems::addLoginItem(desktopApplication);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Services

ApplicationStartup::Services ApplicationStartup::defaultServices()
{
    Services s;
    // Opening goes through SingleInstance with the bus name and executable; the request's
    // bundlePath is not used here.
    s.openApplication = [](const OpenRequest &r) { return SingleInstance::openApplication(r.busName, r.executable); };
    s.importFile = [](const std::string &sourcePath, const std::string &photoSetId) {
        // Each import uses a new Importer, and the returned string becomes the photo's
        // imported-source base.
        return Importer().importFileTargetPhotoSetId(sourcePath, photoSetId);
    };
    s.renice = [](int priority) { KySystemUtils::renice(priority); };
    return s;
}

// The override replaces the whole set until resetServices. A member left empty makes its action
// unavailable: opening fails, imports yield an empty base, and renice is skipped.
void ApplicationStartup::setServices(Services s) { overriddenServices() = std::move(s); }

void ApplicationStartup::resetServices() { overriddenServices().reset(); }

std::string ApplicationStartup::chooserThumbsFolder() { return Paths::supportFolder() + "/Photo Chooser Thumbs"; }

// ---------------------------------------------------------------------------------------------
// Entry sequences

ApplicationStartup::DesktopDecision ApplicationStartup::desktopApplicationStart(const std::vector<std::string> &arguments)
{
    // The decision is made first. The cleanup, the login-item repair and the seeding below still
    // run when it says to quit.
    const DesktopDecision decision = desktopApplicationInit();
    SqliteDatabase::removeAbandonedCopies();
    fixAndReadOutStartAtLoginInDesktop();
    // Only "-relaunch" as the first argument marks the run as a restart.
    if (!arguments.empty() && arguments.front() == "-relaunch")
        UserDefaults::standard().setBool("restarted", true);
    Random::seed(static_cast<unsigned int>(std::time(nullptr)));
    // Priority is lowered only when the desktop application stays running.
    if (!decision.quit) {
        if (const auto renice = services().renice)
            renice(20);
    }
    return decision;
}

void ApplicationStartup::editorApplicationStart()
{
    Random::seed(static_cast<unsigned int>(std::time(nullptr)));
    // The editor repairs the login item from its stored "startAtLogin" before initialising.
    fixAndSetStartAtLoginInEditor();
    applicationInit();
    SqliteDatabase::removeAbandonedCopies();
}

// ---------------------------------------------------------------------------------------------
// The operations

void ApplicationStartup::applicationInit()
{
    // Both folders exist before the upgrade, which may purge and recreate the thumbs folder.
    StoreFiles::makeSupportFolder();
    StoreFiles::makeFolder(chooserThumbsFolder());

    // The upgrade may create the default set and import old photos; fixPreferences runs after it
    // and creates a set only if one is still missing.
    upgradeToVistrel2();
    fixPreferences();
    PhotoSet::upgradeLibrary();
    PhotoSet::removeLeftovers();

    bool firstRun = false;
    // The callback returns whether it changed the settings. It acts only on a pending
    // kFirstRunRequest, so a later editor start does not reopen the desktop application.
    PreferenceController::updateInterAppSettings([&firstRun](Value &settings) {
        if (settings["action"] != Value(kFirstRunRequest))
            return false;
        settings.set("action", Value(kFirstRunAnswer));
        firstRun = true;
        return true;
    });
    if (firstRun) {
        // Defaults are flushed before the desktop application is opened, since its start reads
        // "version" and the setup flag.
        UserDefaults::standard().synchronize();
        // Hiding the other applications first has no counterpart here: it is skipped.
        // The editor lies three components below the desktop application's bundle.
        openApplication(Bundle::removingLastComponents(runningBundle().bundlePath(), 3),
                        PreferenceController::desktopDomain());
    }

    // Missing preference defaults are written last, after the upgrade and any handover.
    PreferenceController::writeMissingPreferenceDefaults(UserDefaults::standard());
}

ApplicationStartup::DesktopDecision ApplicationStartup::desktopApplicationInit()
{
    UserDefaults &defaults = UserDefaults::standard();
    // The suite lets the standard defaults also see values in the editor's domain.
    defaults.addSuiteNamed(PreferenceController::kSuiteIdentifier);
    StoreFiles::makeSupportFolder();

    // "version" is the editor's, which the upgrade writes: it is read from the editor's domain
    // alone, since a value an older version left in the desktop application's own domain would
    // hide it and hand over to the editor at every start.
    const float storedVersion = UserDefaults(PreferenceController::kSuiteIdentifier).floatForKey("version");
    const bool setupDone = defaults.boolForKey("didSetupAssistant20");
    // The desktop application stays only when all three conditions hold. For example, a current
    // version with setup finished but no photo sets still hands over to the editor.
    if (storedVersion >= kSuiteVersion && setupDone && !PhotoSet::photoSetIds().empty()) {
        // The library is upgraded here too, because the editor's applicationInit does not run on
        // this path.
        PhotoSet::upgradeLibrary();
        PhotoSet::removeLeftovers();
        return {};
    }

    DesktopDecision decision;
    decision.quit = true; // also when the other program cannot be opened
    const std::string resources = runningBundle().resourcePath();
    // With setup done but an old version or no sets, the editor is asked to do the first run and
    // reopen the desktop application. Otherwise this is a first start and the setup assistant is
    // opened instead.
    if (setupDone) {
        PreferenceController::updateInterAppSettings([](Value &settings) {
            settings.set("action", Value(kFirstRunRequest));
            return true;
        });
        const std::string editor = resources + "/" + Bundle::kEditorBundleName;
        if (!openApplication(editor, PreferenceController::kSuiteIdentifier))
            decision.unopenedBundlePath = editor;
    } else {
        // "activateDesktop" gets true only when it has no value, so an existing choice is kept.
        if (defaults.objectForKey("activateDesktop").isNull())
            defaults.setBool("activateDesktop", true);
        // The setup flag is stored and flushed before the assistant opens, so the next start takes
        // the editor branch.
        defaults.setBool("didSetupAssistant20", true);
        defaults.synchronize();
        // The setup assistant lies inside the editor bundle's Resources folder.
        const std::string setup = resources + "/" + Bundle::kEditorBundleName + "/Contents/Resources/" +
                                  Bundle::kSetupAssistantBundleName;
        if (!openApplication(setup, std::string(PreferenceController::kSuiteIdentifier) + ".setup"))
            decision.unopenedBundlePath = setup;
    }
    return decision;
}

void ApplicationStartup::fixAndReadOutStartAtLoginInDesktop()
{
    const LoginItems items = LoginItems::lookUp();
    const std::string own = runningBundle().bundlePath();
    // The editor's preference records whether any item, current or legacy, existed before the
    // repair.
    PreferenceController::writeStartAtLoginIntoEditorPreferences(items.exists());
    if (items.needsRepair(own))
        items.replaceWith(own);
}

void ApplicationStartup::fixAndSetStartAtLoginInEditorOrSetup(std::optional<bool> startAtLogin)
{
    const LoginItems items = LoginItems::lookUp();

    // Three up from the editor; from the setup assistant that lands on the editor, three more.
    std::string desktopApplication = Bundle::removingLastComponents(runningBundle().bundlePath(), 3);
    if (StoreFiles::lastPathComponent(desktopApplication) == Bundle::kEditorBundleName)
        desktopApplication = Bundle::removingLastComponents(desktopApplication, 3);

    UserDefaults &defaults = UserDefaults::standard();
    defaults.synchronize();
    // An explicit argument wins; with nullopt, as from the editor, the stored "startAtLogin"
    // decides.
    const bool wish = startAtLogin.value_or(defaults.boolForKey("startAtLogin"));

    if (wish) {
        // An item that already points at the desktop application is left alone; only a wrong or
        // legacy item is replaced.
        if (items.exists() && items.needsRepair(desktopApplication)) {
            items.replaceWith(desktopApplication);
        } else if (!items.exists()) {
            Log::logf("Setting startup item, at %s", desktopApplication.c_str());
            KyLoginItems::addLoginItem(desktopApplication);
        }
    } else if (items.exists()) {
        Log::write("Removing startup item");
        KyLoginItems::removeLoginItem(kItem);
        KyLoginItems::removeLoginItem(kLegacyEditorItem);
    }
}

void ApplicationStartup::fixAndSetStartAtLoginInEditor() { fixAndSetStartAtLoginInEditorOrSetup(std::nullopt); }

void ApplicationStartup::upgradeToVistrel2()
{
    UserDefaults &defaults = UserDefaults::standard();
    // Returns at once when the version is current, so the upgrade runs at most once per version.
    const float storedVersion = defaults.floatForKey("version");
    if (storedVersion >= kSuiteVersion)
        return;

    Log::logf("Upgrading to Vistrel 2 (%f)", static_cast<double>(kSuiteVersion));
    const std::optional<std::string> lastDisplaySet = defaults.stringForKey("lastDisplaySet");
    // The default set is created before any import, so version-1 photos land in an extra "Imported
    // Photoset".
    createDefaultPhotoSet();

    // Only version-1 preferences whose "lastDisplaySet" names a stored key are imported; an empty
    // array creates no set.
    if (lastDisplaySet && storedVersion < kVersion2) {
        const Value old = defaults.objectForKey(*lastDisplaySet);
        if (!old.isNull()) {
            Log::write("Importing Vistrel 1");
            if (old.isArray() && old.size() > 0) {
                const Bundle bundle = runningBundle();
                std::shared_ptr<PhotoSet> set = PhotoSet::createPhotoSetWithNameAndDisplaySet(
                    localized("Imported Photoset", bundle), KyMultiMonitor::displaySetString());
                {
                    // The photos are replaced under the set's mutex, and the lock is released
                    // before the set is stored.
                    std::lock_guard lock(set->mutex());
                    set->photos() = convertVersion1Photos(old.asArray());
                }
                set->storePhotoSet();
            }
        }
    }

    // Every version below kVersionWithNewThumbs, version 1 included, loses its cached thumbs; the
    // folder is then recreated empty.
    if (storedVersion < kVersionWithNewThumbs) {
        Log::write("Purging thumbs");
        Paths::removeInsideSupportFolder(chooserThumbsFolder());
        StoreFiles::makeFolder(chooserThumbsFolder());
    }

    // "version" is written last, so an upgrade cut short runs again at the next start.
    defaults.setFloat("version", kSuiteVersion);
}

void ApplicationStartup::fixPreferences()
{
    // When sets exist but none is current, createDefaultPhotoSet returns at once and nothing
    // changes.
    if (!PhotoSet::currentPhotoSetId() || PhotoSet::photoSetIds().empty())
        createDefaultPhotoSet();
}

void ApplicationStartup::createDefaultPhotoSet()
{
    if (!PhotoSet::photoSetIds().empty())
        return;

    Log::write("Creating default photoset");
    const Bundle bundle = runningBundle();
    std::shared_ptr<PhotoSet> set = PhotoSet::createPhotoSetWithNameAndDisplaySet(
        localized("Default Photoset", bundle), KyMultiMonitor::displaySetString());

    const std::string example = bundle.resourcePath() + "/ExamplePhoto.jpg";
    const auto importFile = services().importFile;
    // The example file is imported twice, so each photo gets its own base. Without an importFile
    // service, both bases are empty.
    const std::string firstBase = importFile ? importFile(example, set->photoSetId()) : std::string();
    const std::string secondBase = importFile ? importFile(example, set->photoSetId()) : std::string();

    Value first = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(firstBase, "Pelda",
                                                                                 KyPoint(0.094487f, 0.275160f));
    first.set("rotation", Value(336.205658f));
    first.set("zoom", Value(1.886076f));
    first.set("panX", Value(-0.739744f));
    first.set("panY", Value(-0.118254f));
    first.set("sourceRotate", Value(0.0f));
    first.set("imported", Value(true));

    // Both example photos share the same zoom and differ in caption, location, rotation and pan.
    Value second = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(secondBase, "Mosun",
                                                                                  KyPoint(0.196193f, 0.189207f));
    second.set("rotation", Value(10.372543f));
    second.set("zoom", Value(1.886076f));
    second.set("panX", Value(0.720277f));
    second.set("panY", Value(0.0f));
    second.set("sourceRotate", Value(0.0f));
    second.set("imported", Value(true));

    {
        // The first photo lies on top.
        std::lock_guard lock(set->mutex());
        set->photos().push_back(std::move(second));
        set->photos().push_back(std::move(first));
    }
    // The new set is made current before it is stored, and storePendingChanges then writes the
    // pending photo-set changes.
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
}

} // namespace vistrel
