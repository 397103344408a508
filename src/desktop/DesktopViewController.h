#pragma once
// DesktopViewController: the desktop application's controller. It lays one window per screen at
// the desktop level, each showing a surface that is a viewport onto one virtual desktop covering
// all screens, puts the current photo set on those surfaces, and keeps them in step with the store,
// the editor's notifications and the arrangement of screens.
//
// Start-up (awakeFromNib()):
//   update-check timers ─ "RetinaSupport" := YES ─ first run? ─ editor at start? ─ splash?
//     splash:    splash ──(splashCompleted)──▶ initDesktopAndTimers ─▶ showDesktop
//     no splash: initDesktopAndTimers ─▶ showDesktop (on the first run 6 s later)
//   initDesktopAndTimers: changer, camera and smart-set timers; the login-time set change;
//   prepareDesktop (windows and surfaces); reloadPhotos; the login-time camera snapshot.
//
// Reloads: a change of the set as a whole arms a 5 s timer that every further change pushes back
// (photoSetUpdated); when it fires the set is loaded from the store onto the surfaces as they are,
// and each screen goes on showing what it showed (the set before the edit, or the set before
// another was chosen) until it has composed and drawn the new photos: an edit or a switch of sets
// never empties the desktop. A change of screens, once the desktop has been shown, hides the
// windows and rebuilds them 5 s after the last change (screenChanged). After every drawn frame a
// surface drops its caches 3 s later, and the set is reloaded 12 h after the last frame, unless the
// editor is being mirrored live or a smart set is being refilled.
//
// Surfaces hold the set's photos on layer 1; layer 2 holds the photo the editor works on.
//
// Live mirror: while the editor runs, its fine-grained notifications add, update, remove and bring
// to the front single photos without a reload (live-update mode, ended 20 s after the editor's last
// event, at its quit, or when it leaves the session bus without a word). What the mode keeps of a
// set (its photos' renderings and pictures, the updates queued for it) goes when another set is
// shown: the queue is emptied, and once every screen has drawn the new set the memory freed goes
// back to the system. Photo updates are queued
// per photo (newest record wins, photos in the order they were first queued) and applied by one
// worker thread, which moves elements between layers itself and has the main thread apply each
// record while it waits. Payloads are checked (types, ranges, an integer "id", a "photosource"
// inside the support folder or "smart") and a bad one is logged and dropped.
//
// Threads: main thread only, as are its timers (the current Scheduler) and the notifications it
// observes, except the live-update worker. isUpdatingSmartSet is shared with worker threads. The
// destructor stops the worker and waits for it.
#include "platform/foundation/Value.h"
#include "platform/ui/DistributedNotificationCenter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDateTime;

namespace vistrel {

class DesktopPlatform;
class DesktopScreenWindow;
class DesktopStatusItem;
class KyCoreSurface;
class PhotoSet;
class UserDefaults;

class DesktopViewController {
public:
    using Surfaces = std::vector<std::shared_ptr<KyCoreSurface>>;

    static constexpr const char *kBusName = "org.vistrel.Vistrel.desktop";
    static constexpr const char *kEmptySetText = "Vistrel 2\n \nUse the Vistrel Editor\nto add photos to the desktop.";

    // `defaults`: the desktop application's own domain with the editor's added as a suite. Both
    // must outlive the controller.
    DesktopViewController(DesktopPlatform &platform, UserDefaults &defaults);
    // Stops every timer; the windows go, the surfaces are ended.
    ~DesktopViewController();
    DesktopViewController(const DesktopViewController &) = delete;
    DesktopViewController &operator=(const DesktopViewController &) = delete;

    // The status item, once there is one (not owned; null: none).
    void setStatusItem(DesktopStatusItem *statusItem);

    // A smart-set refill or its prefetch runs (set and cleared by the refill's threads).
    static std::atomic<bool> isUpdatingSmartSet;
    // The prefetch of the next refill's pictures runs.
    static std::atomic<bool> isPrefetching;

    // ── Start-up and windows ────────────────────────────────────────────────────────────────
    // The start-up sequence (see the file comment).
    void awakeFromNib();
    // Silent update check when "autoUpdateCheck" is on.
    void updateCheck();
    void initDesktopAndTimers();
    void splashCompleted();
    // Replaces every window and surface by a new one per screen (not shown).
    void prepareDesktop();
    // With "activateDesktop" every window fades in over 1 s; without it only the status item.
    void showDesktop();
    void fadedIn();
    // The screens changed under window `windowIndex` (only window 0 counts).
    void windowDidChangeScreen(std::size_t windowIndex);
    void screenChanged();

    // ── Loading and reload scheduling ───────────────────────────────────────────────────────
    void reloadPhotos();
    // Arms or pushes back the debounced reload; `fromController` carries it out at once.
    void photoSetUpdated(bool fromController);
    // Carries out the pending reload (the timer's, or at once): the set is loaded onto the shown
    // windows, which go on showing the photos before until the new ones are drawn.
    void photoSetUpdatedTimerRang();
    void surfaceHasDrawn(KyCoreSurface &surface);
    void reloadIfNotEditing();
    // 3 s after a surface's last frame: its caches go, or while the editor is mirrored live what
    // its photos' kept renderings were composed from.
    void dropCachesOfStillSurface(const std::shared_ptr<KyCoreSurface> &surface);

    // ── Notifications from the editor and the screen saver ──────────────────────────────────
    using Observe = std::function<void(const std::string &name, DistributedNotificationCenter::Observer)>;
    // Registers the observers; by default on DistributedNotificationCenter::defaultCenter().
    void setupNotifications(const Observe &observe = {});
    void photoSetUpdatedNotification(const Value &userInfo);
    void currentPhotoSetUpdatedNotification(const Value &userInfo);
    void currentPhotoSetSmartUpdatedNotification(const Value &userInfo);
    void photoUpdatedNotification(const Value &userInfo);
    void VistrelPhotoAddedNotification(const Value &userInfo);
    void VistrelPhotoRemovedNotification(const Value &userInfo);
    void photoUpdatedToFrontNotification(const Value &userInfo);
    void menuItemPreferenceUpdatedNotification(const Value &userInfo);
    void VistrelEditingEndedNotification(const Value &userInfo);
    void VistrelChangerUpdateNotification(const Value &userInfo);
    void VistrelSpyUpdateNotification(const Value &userInfo);
    void VistrelShuffledNotification(const Value &userInfo);
    void VistrelEditorAliveNotification(const Value &userInfo);
    void VistrelQualityUpdateNotification(const Value &userInfo);
    void VistrelSaverAliveNotification(const Value &userInfo);
    // The editor's bus name was left without an owner. While the desktop follows the editor
    // (smart refills held back or live-update mode on), an editor that ended without its
    // editing-ended notice (killed, crashed, its session lost) has ended its editing all the same:
    // the notice's handler runs. Otherwise nothing happens.
    void editorLeftBus();

    // ── Live mirror of the editor ───────────────────────────────────────────────────────────
    // Enters live-update mode (live quality, element caches) or pushes its end 20 s ahead.
    void enableLiveUpdating();
    // Leaves live-update mode: full quality, then a reload from the store.
    void liveUpdateEnded();
    // Every photo on layer 2 goes back on top of layer 1.
    void moveLayer2PhotosToLayer1();
    void doShuffleUpdate();
    // The worker that applies queued photo updates runs (false once the queue is drained).
    bool hasLiveUpdateThread() const;
    // How freed memory goes back to the system (by default the C library's trim): after a still
    // desktop dropped its caches, and in live-update mode once every screen has drawn another set.
    void setReturnFreedMemory(std::function<void()> returnFreedMemory);

    // ── Smart-set refill (DesktopViewControllerSmart.cpp) ─────────────────────────────────
    // A refill runs on a worker thread when one is due (or forced), then the next refill's
    // pictures are imported ahead on a second one; the smart-updated notification that follows
    // reloads the set. A refill asked for while one (or its prefetch) runs is logged and dropped.
    void doRefillSmartPhotoSetForce(const std::shared_ptr<PhotoSet> &set, bool force);
    // The 31-s check: from the third tick after the screen saver's last heartbeat, with the editor
    // not running, a smart current set whose interval has passed is reloaded, which refills it.
    void smartUpdateTimerRang();
    // The same check with the refill taken as due (interval and screen-saver ticks); false when
    // it started nothing (the editor runs, or the current set is not smart).
    bool refillNow();
    // How pictures are imported into a smart set (by default the import tool, one process each).
    void setSmartRefillImport(std::function<std::optional<std::string>(const std::string &path,
                                                                       const std::string &photoSetId)> import);

    // ── Photo-set changer and camera snapshots (DesktopViewControllerSchedule.cpp) ──────────
    // One tick of the changer's / the snapshots' 1-s timer.
    void photoSetChangerRang();
    void vistrelSpyRang();
    // `seconds` ticks of each of the two timers that exists (a feature that is off has none).
    void tick(int seconds);
    // The computer woke from sleep / the user switched back to this session.
    void computerWokeUp();
    void userSignedIn();
    // How a snapshot is taken (by default the snapshot tool): called on a worker thread with the
    // target set's id; the new target base, or none on failure.
    void setSnapshotImport(std::function<std::optional<std::string>(const std::string &photoSetId)> import);
    // A snapshot is being taken (its worker runs or its photo is not added yet).
    bool isTakingSnapshot() const;
    // Adds the snapshot at `base` to the set `targetId`, keeps only the newest few snapshots there
    // and reloads when that set is shown and nothing else owns the desktop.
    void importedFromSpyCaption(const std::string &base, const std::string &caption, const std::string &targetId);
    // A snapshot's caption: the date in the medium style and the time in the short style of the
    // locale (empty: the user's locale for times, LC_ALL, else LC_TIME, else LANG), in the local
    // time zone.
    static std::string snapshotCaption(const QDateTime &when, const std::string &localeName = {});

    // ── Status menu actions ─────────────────────────────────────────────────────────────────
    // Shows or hides the photos as "activateDesktop" says.
    void activate();
    // Makes the set at `index` of the set list current, announces it and reloads at once.
    void selectPhotoset(int index);
    // Refills the current set at once when it is smart.
    void refillSmartPhotoSet();
    void startupPreferences();
    // The status menu's items as validation tells them apart.
    enum class MenuItem { Other, Refresh, Quit };
    // Whether a menu item may be chosen: Quit always (a running refill is stopped by the quit and
    // leaves the set as it was); nothing else while a refill runs; the refresh item only for a
    // smart current set while the editor is not running.
    bool validateMenuItem(MenuItem item) const;

    // ── Reopen and quit ─────────────────────────────────────────────────────────────────────
    // The program was opened again: opens the editor, unless a smart refill runs.
    void applicationShouldHandleReopen();
    // Writes `action` as the inter-app request and opens the editor.
    void startEditor(const std::string &action);
    void startupEditor();
    // True: end now. False: the windows fade out first and the program ends afterwards.
    // `promptly`: ended by a signal or the session, the windows are taken off the screen at once
    // and the program ends now.
    bool applicationShouldTerminate(bool promptly = false);
    void FadedOutForTermination();
    // Asks to end the program: at once, or after the windows have faded out.
    void terminate(bool promptly = false);

    // ── State ───────────────────────────────────────────────────────────────────────────────
    // The surfaces of the windows, in screen order; the list is replaced (never changed) by a
    // rebuild, so a holder keeps a consistent list.
    std::shared_ptr<const Surfaces> coreSurfaces() const;
    std::size_t windowCount() const;
    DesktopScreenWindow *window(std::size_t index) const;
    bool mainWindowInitialized() const;
    bool isLiveUpdating() const;
    bool hasPendingReload() const;
    bool hasPendingScreenChange() const;
    int secondsSindsLastPhotosetChange() const;
    int secondsSindsLastSpy() const;
    // The controller's state for the test interface: windows, surfaces with the photo ids per
    // layer, the current set, the pending timers, the number of sets loaded so far ("loads").
    Value stateDescription() const;

private:
    struct Private;
    std::unique_ptr<Private> d;

    void buildMenuItem();
    // The photo chooser's thumbnails go when the editor has not used them for a week.
    void dropUnusedThumbnails();
    // Seams of the photo-set changer, the camera snapshots and the smart-set refill.
    void initPhotoSetChanger();
    void initVistrelSpy();
    void initSmartUpdateTimer();
    void photoSetChangerChange(bool showNow);
    void photoSetSpy();
    void doRefillSmartPhotoSet(const std::shared_ptr<PhotoSet> &set);
    // The bodies of the refill and prefetch threads.
    void updateSmartPhotoSet(const std::string &photoSetId);
    void preFetchSmartSet(const std::string &photoSetId, const ValueArray &picks);
    void stopSmartThreads();
    void stopSpyThread();
    void loadSetOntoSurfaces(const Surfaces &surfaces, const PhotoSet *set, const ValueArray &records);
    // The worker's body: applies queued photo updates until the queue is empty.
    void liveUpdateThread();
};

} // namespace vistrel
