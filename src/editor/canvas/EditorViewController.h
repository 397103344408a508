#pragma once
// EditorViewController: the editor's central controller. It brings the editor up, lays the window
// and its canvas over a miniature of all screens, fills the canvas with the current photo set,
// keeps it in step with screen changes and with sets made current elsewhere, announces every edit
// to the desktop application, enables the commands, and takes the editor down.
//
// Start-up (doAwakeSequence), in order:
//   seed ─ camera check ─ notifications + heartbeat ─ busy; read "action"; "RetinaSupport" := YES
//   ─ "autoOpenFromDesktop" (cleared) ─ splash? ─ hide others? ─ splash plays ─ opaque window
//   ─ prepareDesktop ─ reloadPhotos ─ setSurfaceOptions ─ toolbar
//   ─ showDesktop now, or when the splash has ended ─ open the desktop application unless it runs
// showDesktop answers an "About" or "Preferences" request, or fades the window in (1 s); fadedIn
// opens the drawer, plays the reveal, opens the inspector once, ends the busy state and starts the
// silent update check.
//
// Canvas layers: 1 the photos in stacking order (first record at the bottom), 2 the selected photo,
// 11 water drops, 99 the drag pointer. Photo positions are fractions of the canvas, so the canvas
// is a miniature of the whole desktop whatever its size.
//
// Quitting: applicationShouldTerminate fades a visible window out (0.75 s) and asks again;
// applicationWillTerminate then stops the heartbeat, stores pending changes, cleans the support
// folder from the eleventh quit on ("lastCleanup" counts the earlier quits), posts the
// editing-ended notification last and repairs the login item.
//
// Commands arrive by action name (perform); the controller answers its own and those other parts of
// the editor register (registerAction), and enables them by one rule (validateSelector,
// EditorCommands).
//
// Ownership: make with std::make_shared (the canvas and the photos hold it as a weak delegate). The
// window, platform, sink and defaults are not owned and must outlive it; so must the companions
// plugged in (inspector, preferences, chooser, photo-set list) or be unplugged first.
//
// Threads: main thread only, as are its timers (the current Scheduler) and the notification it
// observes. Selection callbacks arrive with the canvas lock held.
#include "editor/EditorCommands.h"
#include "editor/canvas/EditorNotifier.h"
#include "library/ImportFileDescriptor.h"
#include "photo/CorePhotoDelegate.h"
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "toolbox/KyCoreSurfaceDelegate.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vistrel {

class CorePhoto;
class EditorHeartbeat;
class EditorJobs;
struct KyCoreDrag;
class EditorPhotoImport;
class PhotoInfo;
class EditorPhotoChooser;
class EditorPhotoSetList;
class EditorPlatform;
class EditorPreferences;
class EditorWindow;
class KyCoreSurface;
class NotificationSink;
class Timer;
class UserDefaults;
struct UnusablePicture;

class EditorViewController : public KyCoreSurfaceDelegate,
                             public CorePhotoDelegate,
                             public std::enable_shared_from_this<EditorViewController> {
public:
    static constexpr int kPhotoLayer = 1;
    static constexpr int kSelectedLayer = 2;
    static constexpr int kEffectLayer = 11;
    static constexpr int kPointerLayer = 99;
    // Seconds.
    static constexpr float kFadeInSeconds = 1.0f;
    static constexpr float kResetFadeOutSeconds = 0.5f;
    static constexpr float kCloseFadeOutSeconds = 0.75f;
    static constexpr int kScreenCheckDelaySeconds = 5;
    // The quit from which on the support folder is cleaned (counting from 1).
    static constexpr long long kCleanupFromQuit = 11;

    // Where the product's web page and the feedback mail go; empty turns the command off.
    struct Addresses {
        std::string site;
        std::string feedbackMail;
    };

    EditorViewController(EditorPlatform &platform, EditorWindow &window, NotificationSink &sink,
                         UserDefaults &defaults);
    ~EditorViewController() override;
    EditorViewController(const EditorViewController &) = delete;
    EditorViewController &operator=(const EditorViewController &) = delete;

    // ── Companions built by other parts of the editor (not owned; null unplugs) ──────────────────
    void setPhotoInfo(PhotoInfo *photoInfo);
    void setPreferences(EditorPreferences *preferences);
    void setPhotoChooser(EditorPhotoChooser *chooser);
    EditorPhotoChooser *photoChooser() const;
    void setPhotoSetList(EditorPhotoSetList *list);
    void setAddresses(Addresses addresses);

    // ── Start-up and the window ─────────────────────────────────────────────────────────────────
    // Once the window exists: makes the first canvas and runs doAwakeSequence.
    void awakeFromNib();
    void doAwakeSequence();
    using Observe = std::function<void(const std::string &name, DistributedNotificationCenter::Observer)>;
    // Observes the desktop application's set change (by default on the bus's centre), then starts
    // the heartbeat.
    void setupNotifications();
    void setObserve(Observe observe);
    void splashCompleted();
    void showDesktop();
    void fadedIn();
    void prepareDesktop();
    // Puts the current set on the canvas. A set of up to kPhotosAtOnce photos is there when the
    // call returns (unless a backup being opened asks for slices); a larger one is built a slice
    // of the main loop's turn at a time (photosLoading() meanwhile), its photos put on the canvas
    // together at the end, beneath any the user added meanwhile, and composed off the main thread,
    // so the window keeps answering.
    void reloadPhotos();
    static constexpr std::size_t kPhotosAtOnce = 1000;
    bool photosLoading() const;
    // The photos of the set being loaded built so far, and their number (0, 0 when none is).
    std::pair<std::size_t, std::size_t> photosLoaded() const;
    // Builds what is left of a load now (before the canvas's photos are stored as a whole).
    void finishPhotoLoad();
    // The set whose photos the canvas shows: while a large set is built, the set shown before.
    const std::string &shownPhotoSetId() const;
    // For tests: runs when the photos of a set built a slice at a time have replaced those shown
    // before on the canvas, before the canvas has composed and drawn them.
    static void setPlacedHookForTesting(std::function<void()> hook);
    // The canvas's progress with the set shown, 0 to 1: a large set's photos built a slice at a
    // time, then composed off the main thread (kPhotosAtOnce and more), then drawn (1).
    double canvasProgress() const;
    // `drawn` runs on the main loop once the canvas has drawn what it holds when this is called:
    // the set shown built and composed, and a pass of the canvas after the call (when the canvas is
    // not on screen, as soon as the set's photos are on it). Also when a reload replaces the set
    // shown first.
    void whenCanvasDrawn(std::function<void()> drawn);
    void setSurfaceOptions();
    // The desktop pictures of all screens composed in global screen coordinates.
    Image backgroundImage() const;
    // The desktop environment's picture file of the primary screen, "" when there is none.
    static std::string systemDefaultDesktopPicture();
    void testForScreenSaverUpgradeOrUpdate();

    // ── Lifecycle ───────────────────────────────────────────────────────────────────────────────
    void windowDidChangeScreen();
    // The desktop picture changed (a new wallpaper): the canvas shows it at once, unless the set
    // has a background photo of its own.
    void desktopPictureChanged() { setCanvasBackground(); }
    void checkScreenSize();
    void desktopSizeReset();
    void desktopSizeResetHidden();
    // Another set was made current in the editor (the photo-set list, a backup opened).
    void photoSetUpdated();
    // The desktop application made another set current.
    void photoSetUpdatedExternally();
    // A backup opened as a new set, made current: the list learns of it and the canvas shows it,
    // its photos built once, in slices of the main loop's turns whatever their number
    // (photosLoading() meanwhile).
    void photoSetAddedFromBackup();
    // That set (`undoneId`) was taken back (a quit while the canvas built it): its build ends, and
    // the list and the desktop application learn that the set before is current again.
    void photoSetOpenUndone(const std::string &undoneId);
    // The end of editing or removing a set: stored now, announced.
    void photosetAddOrEditEnded();
    void showPhotoInfo();
    void showPhotoSets();
    void togglePhotoSets();
    void openPreferences();
    void openAutoSetChanger();
    void openAbout();
    void openSite();
    void sendFeedback();
    void checkForUpdates();
    void showSetupAssistant();
    void installVistrelScreenSaver();
    void openEditor();
    // The status-item preference changed.
    void statusItemUpdated();
    // The application was opened again while it runs; always true.
    bool applicationShouldHandleReopen();
    // The window's close button: fades out (and quits unless the preferences stay); always false.
    bool windowShouldClose();
    // true: quit now; false: the window fades out first and the quit is asked again afterwards.
    // `promptly` (a signal or the session's end): the window goes at once instead of fading.
    bool applicationShouldTerminate(bool promptly = false);
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // The preferences window was closed: an editor started for the preferences only, with no window
    // left and nothing in progress, quits.
    void preferencesClosed();
    // The last duties, once.
    void applicationWillTerminate();

    // ── Commands ────────────────────────────────────────────────────────────────────────────────
    using ActionHandler = std::function<void()>;
    // Registers (or, with an empty handler, removes) the handler of an action.
    void registerAction(const std::string &action, ActionHandler handler);
    bool hasAction(std::string_view action) const;
    // The enable rule for an action the controller answers; false for one without a handler.
    bool validateSelector(std::string_view action) const;
    // Runs the action when it is enabled; false otherwise.
    bool perform(std::string_view action);
    EditorCommandState commandState() const;
    bool isBusy() const;

    // ── Photo and set commands, clipboard (EditorViewControllerActions.cpp) ──────────────────────
    // Each does nothing when it needs a selected photo and none is selected.
    void removePhoto();
    void pushToBack();
    void shufflePhotoSet();
    void doShuffle();
    void straightenPhotoSet();
    void alignPhotoSet();
    void clearPhotosetBackground();
    // After the current set's background picture changed: the set written, the canvas redrawn
    // with the reveal, the photo-set list and the desktop application told.
    void photosetBackgroundChanged();
    // The clipboard holds the photo as its record, an XML property list ("KyCorePhoto"). A photo
    // removed while the clipboard holds it keeps its copies until the clipboard holds something
    // else or the editor quits, so a cut can be pasted.
    void copy();
    void cut();
    // Paste and duplicate make new photos: a new id, their own copies, a new tilt.
    void paste();
    void duplicate();

    // ── Canvas ──────────────────────────────────────────────────────────────────────────────────
    // Starts (true) or ends a batch: while it runs photo changes are neither stored nor announced;
    // its end stores every photo and posts one coarse notification.
    void setApplyAllUpdatePending(bool pending);
    void photoSetRevealAnimation();
    bool effectsEnabled() const;
    // The auto-hide ticker (every 0.1 s while the mouse is held) and one of its ticks.
    void updateInterfaceHiding();
    void updateInterfaceHidingRang();
    // The water-drop pointer that follows a file drag (only with effects on), and its end.
    void setDropPointer();
    void clearPointer();
    // The import descriptors of a drop's item ("VLPhoto" or file names, KyCoreDrag's types) for the
    // set `photoSetId`: only files that exist as absolute paths and are readable images; captions
    // are the chooser's or the file's name without its extension. The other files of the item go
    // to `refused` (when given) with the reason they cannot be used; only the first few, those an
    // alert names, are looked at for it.
    static std::vector<ImportFileDescriptor> importFileDescriptorsForDrop(const Value &item, const std::string &type,
                                                                          const std::string &photoSetId,
                                                                          std::vector<UnusablePicture> *refused = nullptr);
    // The canvas's layer-1 photos (every photo but the selected one).
    std::vector<std::shared_ptr<CorePhoto>> noneSelectedPhotos() const;

    // ── State ───────────────────────────────────────────────────────────────────────────────────
    const std::shared_ptr<KyCoreSurface> &coreSurface() const;
    std::shared_ptr<CorePhoto> selectedPhoto() const;
    EditorNotifier &notifier();
    EditorWindow &mainWindow() const;
    // The editor's importer and the completions that add imported photos.
    EditorPhotoImport &photoImport();
    // The queue of the editor's long work: backups opened and saved, imports, and the canvas built
    // for a large set (EditorJobs).
    EditorJobs &jobs();
    // A drag over the canvas while long work runs, seen by the window without asking the canvas
    // (which may be composing): whether the editor takes it, and its drop, which waits its turn in
    // the queue and then adds its pictures as new photos of the set shown when it was dropped
    // (stored there when another set is shown by then), around the point dropped on (view
    // coordinates, y up), whatever photo lies there by then.
    bool acceptsWaitingDrag(const KyCoreDrag &drag);
    void dropWhenFree(const KyCoreDrag &drag);
    // The pictures of such drops that wait their turn.
    std::size_t dropsWaiting() const;
    bool showInProgress() const;
    void setShowInProgress(bool inProgress);
    bool isTerminating() const;
    bool grabbingCapabilities() const;
    // The camera snapshot counter (above 0 while a snapshot runs: busy).
    int flashing() const;
    void setFlashing(int flashing);
    void setPlanRevealAnimation();
    bool heartbeatRunning() const;
    // For the test interface: flags, the current set, the photo ids per layer.
    Value stateDescription() const;

    // ── KyCoreSurfaceDelegate ─────────────────────────────────────────────────────────────────
    void surfaceHasDrawn(KyCoreSurface &surface) override;
    void surfaceDidSelectCoreElement(KyCoreSurface &surface, const std::shared_ptr<KyCoreElement> &element) override;
    void surfaceDidDeselectCoreElement(KyCoreSurface &surface, const std::shared_ptr<KyCoreElement> &element) override;
    // Drags (EditorViewControllerDrop.cpp): file names of images and the photo chooser's "VLPhoto"
    // are accepted unless a sheet is open or the current set is smart; a drop on a photo gives it a
    // new picture, a drop on empty canvas adds photos there. Files of picture types that cannot be
    // read (a type no reader knows) are accepted too, so that the drop tells the user why they are
    // not used.
    bool surfaceShouldAcceptType(KyCoreSurface &surface, const Value &item, const std::string &type) override;
    void surfaceCouldReceiveDropAtElement(KyCoreSurface &surface, const std::shared_ptr<KyCoreElement> &element) override;
    void surfaceEndedReceiveDrop(KyCoreSurface &surface) override;
    void surfaceReceivedDropOfItemTypeOnElementAtPoint(KyCoreSurface &surface, const Value &item, const std::string &type,
                                                       const std::shared_ptr<KyCoreElement> &element,
                                                       KyPoint point) override;
    // Holding the mouse on the canvas with "liveUpdate" and "liveUpdateAutoHide" on fades the
    // editor's windows out after 2 s, so the desktop shows; releasing it brings them back.
    void surfaceHadMouseDownAtPoint(KyCoreSurface &surface, KyPoint point) override;
    void surfaceHadMouseUpAtPoint(KyCoreSurface &surface, KyPoint point) override;

    // ── CorePhotoDelegate / KyCoreElementDelegate ─────────────────────────────────────────────
    void corePhotoUpdated(CorePhoto &photo) override;
    void corePhotoRequestSettingsRead(CorePhoto &photo) override;
    void effectCompleted(const std::shared_ptr<KyCoreEffect> &effect) override;

private:
    // The large set's load (reloadPhotos): a photo of the canvas for a record, the slices and the end.
    static constexpr int kPhotoSliceMs = 30;
    std::shared_ptr<CorePhoto> newCanvasPhoto(const Value &record);
    // What the canvas holds changed: a pass after this one counts as drawing it.
    void canvasChanged();
    void checkCanvasDrawn();
    // Whether the canvas is on screen, where passes draw it.
    bool canvasShown() const;
    void scheduleLoadSlice();
    void loadPhotoSlice(std::uint64_t generation);
    void placeLoadedPhotos(bool composeAhead);
    // The photos of the set shown before a slice load leave the load (they are gone or going).
    void endShowingBefore();
    struct Private;
    std::unique_ptr<Private> d;

    void setCanvasBackground();
    void registerOwnActions();
    void registerCanvasActions();
    // The end of a paste or duplicate: watched, stored, greeted, announced, selected.
    void addPastedPhoto(const std::shared_ptr<CorePhoto> &photo);
    // Deletes the copies a removed photo kept for the clipboard (all of them, or only when the
    // clipboard no longer holds that photo).
    void releaseKeptCopies(bool always);
    std::weak_ptr<EditorViewController> weakSelf();
};

} // namespace vistrel
