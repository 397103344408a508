/*
 * Carries out the controller's start-up, builds one window and surface per screen, handles screen
 * changes and the quit sequence, and reports state for tests, with all shared state kept in the
 * Private object `d`. awakeFromNib reads the inter-app settings and defaults, then either shows a
 * splash whose completion calls splashCompleted, or goes straight to initDesktopAndTimers and
 * showDesktop. initDesktopAndTimers arms the schedules, builds surfaces through prepareDesktop and
 * only then reloads photos onto them. Screen changes are debounced through screenChangeTimer into
 * screenChanged, which rebuilds, reloads and fades back in. A non-prompt quit fades the windows
 * out, and FadedOutForTermination calls terminate again.
 */
#include "desktop/DesktopViewController.h"

#include "desktop/DesktopFrameGroup.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/DesktopScreenWindow.h"
#include "desktop/DesktopStatusItem.h"
#include "desktop/DesktopViewControllerPrivate.h"
#include "library/ApplicationStartup.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "photo/CorePhoto.h"
#include "photo/SplashInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/KySystemUtils.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include <chrono>
#include <ctime>

namespace vistrel {

using namespace std::chrono_literals;

namespace {
// The inter-app "action" the editor leaves on the first run; awakeFromNib clears it after reading
// it, so only one start acts on it.
constexpr const char *kFirstRunAnswer = "openedByEditorOnFirstRun";
// Lets the editor's window open first on the first run before showDesktop runs.
constexpr auto kFirstRunWait = 6s;
// Each further screen change pushes the rebuild this far ahead again.
constexpr auto kScreenChangeDelay = 5s;
// Fade-in length in seconds, passed to fadeIn.
constexpr float kShowFade = 1.0f;
// One week in seconds (7 × 86400 = 604800); the chooser's thumbnails go once the editor has not
// used them for longer.
constexpr double kThumbsKeptSeconds = 604800;
} // namespace

// Set and cleared by the refill's threads; read here on the main thread.
std::atomic<bool> DesktopViewController::isUpdatingSmartSet{false};

DesktopViewController::DesktopViewController(DesktopPlatform &platform, UserDefaults &defaults)
    : d(std::make_unique<Private>(*this, platform, defaults))
{
    // One delegate object is shared by every surface that prepareDesktop builds; it is made after
    // `d` because it refers back to the controller.
    d->surfaceDelegate = std::make_shared<Private::SurfaceDelegate>(*this);
    // The default way to return freed memory captures the Private pointer, and the lambda is
    // stored in that same object.
    d->returnFreedMemory = [d = d.get()] { d->freedMemory.request(); };
}

void DesktopViewController::setReturnFreedMemory(std::function<void()> returnFreedMemory)
{
    // Replaces the default set up in the constructor.
    d->returnFreedMemory = std::move(returnFreedMemory);
}

DesktopViewController::~DesktopViewController()
{
    // The editor watch and observers are dropped first, then the worker and threads are stopped,
    // then the timers; windows and surfaces are ended last.
    d->editorWatch.reset();
    d->observing.reset();
    d->stopLiveUpdateWorker();
    stopSmartThreads();
    stopSpyThread();
    d->updateChecks.invalidate();
    for (auto *timer : {&d->photoSetUpdatedTimer, &d->liveUpdateEndedTimer, &d->photoSetChangerTimer,
                        &d->vistrelSpyTimer, &d->photoSetSmartUpdateTimer, &d->screenChangeTimer, &d->firstRunWait,
                        &d->housekeepingReload, &d->reloadAfterEditing}) {
        // Timers that were never armed, or were reset after firing, are empty and skipped.
        if (*timer)
            (*timer)->invalidate();
    }
    for (const auto &timer : d->shuffleUpdates)
        timer->invalidate();
    d->endSurfacesAndWindows();
}

void DesktopViewController::setStatusItem(DesktopStatusItem *statusItem)
{
    d->statusItem = statusItem;
}

void DesktopViewController::buildMenuItem()
{
    if (d->statusItem)
        d->statusItem->buildMenuItem();
}

// ── Start-up ──────────────────────────────────────────────────────────────────────────────────

void DesktopViewController::awakeFromNib()
{
    d->photoSetUpdatedTimer.reset();
    // The callback reads "autoUpdateCheck" each time it fires, so the preference can change after
    // start-up.
    d->updateChecks = UpdateController::scheduleAutomaticChecks([this] { updateCheck(); });

    const Value settings = PreferenceController::interAppSettings();
    UserDefaults &defaults = d->defaults;
    // Written on every start, so the retina branch of prepareDesktop depends only on the screens.
    defaults.setBool("RetinaSupport", true);

    // First run when the editor left kFirstRunAnswer as the inter-app action.
    const bool firstRun = settings["action"] == Value(kFirstRunAnswer);
    const bool restarted = defaults.boolForKey("restarted");
    const bool startEditor = defaults.boolForKey("startEditorWhenStarting");
    // A splash needs the preference and none of first run, editor-at-start or restart; for example
    // restarted=true with showSplashScreen=true gives no splash.
    bool splash = defaults.boolForKey("showSplashScreen") && !firstRun && !startEditor && !restarted;

    // The restart flag is consumed once and written out with synchronize, so the next start may
    // show the splash again.
    if (restarted)
        defaults.setBool("restarted", false);
    defaults.synchronize();

    if (firstRun) {
        // Clears the answer so a later start is not taken for a first run.
        PreferenceController::updateInterAppSettings([](Value &s) {
            s.set("action", Value(""));
            return true;
        });
    }
    if (startEditor)
        startupEditor();

    // With a splash, initDesktopAndTimers and showDesktop wait until splashCompleted.
    if (splash) {
        const Image picture = SplashInfo::splashImage();
        if (picture.isNull())
            splash = false; // no picture to show: start as without a splash
        else
            d->platform.showSplash(picture, [this] { splashCompleted(); });
    }

    // Observers are registered before the desktop is built, on both paths.
    setupNotifications();

    if (!splash) {
        initDesktopAndTimers();
        if (firstRun) {
            // The editor opens its window on the first run; the desktop follows a little later.
            d->firstRunWait = Scheduler::current().scheduleTimer(kFirstRunWait, false, [this] {
                d->firstRunWait.reset();
                showDesktop();
            });
        } else {
            showDesktop();
        }
    }
    // On the no-splash path this write follows initDesktopAndTimers; with a splash it comes before
    // splashCompleted.
    d->secondsSindsLastSpy = -40;
}

void DesktopViewController::updateCheck()
{
    if (d->defaults.boolForKey("autoUpdateCheck"))
        d->platform.checkForUpdates();
}

void DesktopViewController::initDesktopAndTimers()
{
    initPhotoSetChanger();
    initVistrelSpy();
    initSmartUpdateTimer();
    // The login-time change runs only when both flags are set; showNow=false because reloadPhotos
    // follows.
    if (d->defaults.boolForKey("pscEnabled") && d->defaults.boolForKey("pscLogin"))
        photoSetChangerChange(false);
    // Surfaces must exist before reloadPhotos loads the set onto them.
    prepareDesktop();
    reloadPhotos();
    if (d->defaults.boolForKey("pssEnabled") && d->defaults.boolForKey("pssLogin"))
        photoSetSpy();
}

void DesktopViewController::splashCompleted()
{
    initDesktopAndTimers();
    showDesktop();
}

void DesktopViewController::Private::endFrameGroup()
{
    // A frame group still in flight is abandoned before it is dropped.
    if (frameGroup)
        frameGroup->abandon();
    frameGroup.reset();
}

void DesktopViewController::Private::endSurfacesAndWindows()
{
    // The frame group ends first, then surfaces are told to end and windows close. An empty list
    // is then published, so coreSurfaces() holders see no surfaces. Pending cache drops are
    // cancelled because their surfaces are gone.
    endFrameGroup();
    for (const auto &surface : *coreSurfaces)
        surface->prepareEnd();
    for (const auto &window : coreWindows)
        window->close();
    coreWindows.clear();
    setSurfaces(std::make_shared<const Surfaces>());
    for (auto &[surface, timer] : cacheDrops)
        timer->invalidate();
    cacheDrops.clear();
}

void DesktopViewController::prepareDesktop()
{
    d->endSurfacesAndWindows();

    // The bounding rectangle of all screens, which is the virtual desktop.
    const KyRect all = KyMultiMonitor::surface();
    const std::vector<KyScreen> screens = KyMultiMonitor::screenSource()->screens();
    auto surfaces = std::make_shared<Surfaces>();
    surfaces->reserve(screens.size());
    for (const KyScreen &screen : screens) {
        // Each surface shows its screen's part of one virtual desktop covering all screens, so a
        // photo's position (a fraction of the surface) is a fraction of the whole desktop.
        const KyRect frame(0, 0, screen.frame.width(), screen.frame.height());
        // Example: screens of 1920×1080 at x=0 and x=1920 give all=(0,0,3840,1080); the second
        // surface gets frame (0,0,1920,1080), origin (1920,0) and source size 3840×1080.
        const KyPoint sourceOrigin(screen.frame.x() - all.x(), screen.frame.y() - all.y());
        auto surface = std::make_shared<KyCoreSurface>(frame, sourceOrigin, all.size);
        surface->setUsesDoubleBuffering(true);
        surface->setDelegate(d->surfaceDelegate);
        surface->setAnimates(false);
        surface->setAcceptFileNameDrop(false);
        surface->setDisableInteraction(true);
        surface->setUsesOpenGLTransparancy(true);
        // Delegate calls are synchronous only when more than one screen is shown.
        surface->setSynchronousDelegateCalls(screens.size() > 1);
        surface->setDisableCleaningLayers(false);
        d->coreWindows.push_back(d->platform.makeScreenWindow(screen, surface));
        surfaces->push_back(std::move(surface));
    }

    // Double resolution only for a single high-density screen.
    if (d->defaults.boolForKey("RetinaSupport") && d->coreWindows.size() == 1 &&
        d->coreWindows.front()->backingScaleFactor() > 1.0) {
        for (const auto &surface : *surfaces)
            surface->setRetina(true);
    }
    // Published as a new list; earlier holders keep the old one unchanged.
    d->setSurfaces(std::move(surfaces));
}

void DesktopViewController::showDesktop()
{
    // With the desktop off there is no fade-in, so fadedIn never runs and mainWindowInitialized
    // stays false; the menu is built here instead.
    if (!d->defaults.boolForKey("activateDesktop")) {
        buildMenuItem();
        return;
    }
    for (const auto &window : d->coreWindows)
        window->fadeIn(kShowFade, [this] { fadedIn(); });
}

void DesktopViewController::fadedIn()
{
    d->mainWindowInitialized = true;
    buildMenuItem();
}

void DesktopViewController::windowDidChangeScreen(std::size_t windowIndex)
{
    // Ignored before the first fade-in has completed, for windows other than 0, or with the
    // desktop off.
    if (d->coreWindows.empty() || windowIndex != 0 || !d->mainWindowInitialized ||
        !d->defaults.boolForKey("activateDesktop"))
        return;
    // The stored display set is only compared here; an unchanged arrangement needs no rebuild.
    if (d->defaults.stringForKey("lastDisplaySet") == KyMultiMonitor::displaySetString())
        return;
    // Debounce: the timer is created once and each call moves its fire date 5 s ahead; the windows
    // stay hidden until it fires.
    if (!d->screenChangeTimer)
        d->screenChangeTimer = Scheduler::current().scheduleTimer(kScreenChangeDelay, false, [this] { screenChanged(); });
    d->screenChangeTimer->setFireDateFromNow(kScreenChangeDelay);
    for (const auto &window : d->coreWindows)
        window->orderOut();
}

void DesktopViewController::screenChanged()
{
    // Reset so hasPendingScreenChange reports false and the next change creates a new timer.
    if (d->screenChangeTimer) {
        d->screenChangeTimer->invalidate();
        d->screenChangeTimer.reset();
    }
    prepareDesktop();
    reloadPhotos();
    const std::size_t n = d->coreWindows.size();
    // Unlike showDesktop, only the last window's fade calls fadedIn, so it runs once per rebuild.
    for (std::size_t i = 0; i < n; ++i) {
        DesktopScreenWindow::Completion done;
        if (i + 1 == n)
            done = [this] { fadedIn(); };
        d->coreWindows[i]->fadeIn(kShowFade, std::move(done));
    }
}

// ── Reopen and quit ───────────────────────────────────────────────────────────────────────────

void DesktopViewController::applicationShouldHandleReopen()
{
    // A reopen during a refill or its prefetch does nothing.
    if (isUpdatingSmartSet.load())
        return;
    startupEditor();
}

void DesktopViewController::startEditor(const std::string &action)
{
    const std::string path = Bundle::main().editorPath();
    // The action is written before the editor opens so the editor can read it when it starts.
    PreferenceController::updateInterAppSettings([&action](Value &settings) {
        settings.set("action", Value(action));
        return true;
    });
    // A failed open is only logged.
    if (!d->platform.openApplication(path, PreferenceController::kSuiteIdentifier))
        Log::logf("Could not open the editor at %s", path.c_str());
}

void DesktopViewController::startupEditor()
{
    startEditor("Editor");
}

bool DesktopViewController::applicationShouldTerminate(bool promptly)
{
    // The program ends now with the desktop off, no windows, or the first window hidden.
    if (!d->defaults.boolForKey("activateDesktop") || d->coreWindows.empty() || !d->coreWindows.front()->isVisible())
        return true;
    if (promptly) {
        // Ended by a signal or the session: the windows go at once, and the program with them,
        // without waiting for a turn of the main loop that may be busy.
        for (const auto &window : d->coreWindows)
            window->orderOut();
        // The prompt path also drops stale thumbnails, since FadedOutForTermination never runs on
        // it.
        dropUnusedThumbnails();
        return true;
    }
    // `promptly` is false here, so each fade lasts 0.5 s; only the last window's completion ends
    // the program.
    const std::size_t n = d->coreWindows.size();
    for (std::size_t i = 0; i < n; ++i) {
        DesktopScreenWindow::Completion done;
        if (i + 1 == n)
            done = [this] { FadedOutForTermination(); };
        d->coreWindows[i]->fadeOut(promptly ? 0.0f : 0.5f, std::move(done));
    }
    return false;
}

void DesktopViewController::FadedOutForTermination()
{
    dropUnusedThumbnails();
    terminate();
}

void DesktopViewController::dropUnusedThumbnails()
{
    // Adds the editor's suite so "lastThumbsAccess", read through that suite, is found.
    d->defaults.addSuiteNamed(PreferenceController::kSuiteIdentifier);
    const Value lastAccess = d->defaults.objectForKey("lastThumbsAccess");
    const double now = double(std::time(nullptr));
    // With no record or a stale one the folder goes; for example now − last = 700000 > 604800
    // removes it.
    if (lastAccess.isNull() || now - lastAccess.doubleValue() > kThumbsKeptSeconds)
        Paths::removeInsideSupportFolder(ApplicationStartup::chooserThumbsFolder());
}

void DesktopViewController::terminate(bool promptly)
{
    // False means a fade-out has started, and FadedOutForTermination calls back here later.
    if (!applicationShouldTerminate(promptly))
        return;
    // What the schedules changed in the store (a refill, the changer's pick) is written before the
    // program ends.
    PhotoSet::storePendingChanges();
    d->platform.terminate();
}

// ── State ─────────────────────────────────────────────────────────────────────────────────────

std::shared_ptr<const DesktopViewController::Surfaces> DesktopViewController::coreSurfaces() const
{
    return d->coreSurfaces;
}

std::size_t DesktopViewController::windowCount() const { return d->coreWindows.size(); }

DesktopScreenWindow *DesktopViewController::window(std::size_t index) const
{
    // An out-of-range index gives null rather than failing.
    return index < d->coreWindows.size() ? d->coreWindows[index].get() : nullptr;
}

bool DesktopViewController::mainWindowInitialized() const { return d->mainWindowInitialized; }
// Live mode, a pending reload and a pending screen change are each reported by whether their timer
// exists.
bool DesktopViewController::isLiveUpdating() const { return d->liveUpdateEndedTimer != nullptr; }
bool DesktopViewController::hasPendingReload() const { return d->photoSetUpdatedTimer != nullptr; }
bool DesktopViewController::hasPendingScreenChange() const { return d->screenChangeTimer != nullptr; }
int DesktopViewController::secondsSindsLastPhotosetChange() const { return d->secondsSindsLastPhotosetChange; }
int DesktopViewController::secondsSindsLastSpy() const { return d->secondsSindsLastSpy; }

Value DesktopViewController::stateDescription() const
{
    ValueArray surfaces;
    // Layers are keyed by their number as a decimal string; only CorePhoto elements add an id.
    for (const auto &surface : *d->coreSurfaces) {
        Value layers = Value::dictionary();
        for (int layer : surface->layerNumbers()) {
            ValueArray ids;
            for (const auto &element : surface->coreElementsOnLayer(layer)) {
                if (const auto photo = std::dynamic_pointer_cast<CorePhoto>(element))
                    ids.push_back(photo->properties()["id"]);
            }
            layers.set(std::to_string(layer), Value(std::move(ids)));
        }
        const KyRect bounds = surface->surfaceBounds();
        surfaces.push_back(Value::dictionary({
            {"sourceOrigin", Value::array({Value(surface->sourceOrigin().x), Value(surface->sourceOrigin().y)})},
            {"sourceSize", Value::array({Value(surface->sourceSize().width), Value(surface->sourceSize().height)})},
            {"surfaceBounds", Value::array({Value(bounds.width()), Value(bounds.height())})},
            {"retina", Value(surface->retina())},
            {"quality", Value(surface->coreSurfaceQuality())},
            {"layers", layers},
        }));
    }
    ValueArray windows;
    for (const auto &window : d->coreWindows)
        windows.push_back(Value::dictionary({{"visible", Value(window->isVisible())}}));
    // No current set is reported as an empty string.
    const std::optional<std::string> current = PhotoSet::currentPhotoSetId();
    return Value::dictionary({
        {"windows", Value(std::move(windows))},
        {"surfaces", Value(std::move(surfaces))},
        {"currentPhotoSetId", current ? Value(*current) : Value("")},
        {"mainWindowInitialized", Value(d->mainWindowInitialized)},
        {"liveUpdating", Value(isLiveUpdating())},
        {"reloadPending", Value(hasPendingReload())},
        {"loads", Value(d->loads)},
        {"screenChangePending", Value(hasPendingScreenChange())},
        {"lastDisplaySet", Value(d->defaults.stringForKey("lastDisplaySet").value_or(""))},
        {"isUpdatingSmartSet", Value(isUpdatingSmartSet.load())},
        {"isPrefetching", Value(isPrefetching.load())},
        {"lastRefillTime", Value(d->lastRefillTime.load())},
        {"lastRefillCount", Value(d->lastRefillCount.load())},
        {"takingSnapshot", Value(d->spyRunning.load())},
        {"secondsSindsLastPhotosetChange", Value(d->secondsSindsLastPhotosetChange)},
        {"secondsSindsLastSpy", Value(d->secondsSindsLastSpy)},
        // What the schedules made of the preferences when they last read them.
        {"photoSetChangerRunning", Value(d->photoSetChangerTimer != nullptr)},
        {"vistrelSpyRunning", Value(d->vistrelSpyTimer != nullptr)},
    });
}

} // namespace vistrel
