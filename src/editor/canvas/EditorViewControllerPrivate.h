#pragma once
// The editor controller's state, shared by its two source files (EditorViewController.cpp and
// EditorViewControllerLifecycle.cpp). Not for use elsewhere.
#include "editor/canvas/EditorNotifier.h"
#include "editor/chooser/EditorPhotoImport.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/EditorJobs.h"
#include "library/PreferenceController.h"
#include "platform/foundation/ProblemTally.h"
#include "platform/system/FreedMemoryReturner.h"
#include "toolbox/KyCoreEffect.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vistrel {

struct EditorViewController::Private {
    Private(EditorPlatform &p, EditorWindow &w, NotificationSink &sink, UserDefaults &u)
        : platform(p), window(w), defaults(u), notifier(sink, u)
    {
    }

    EditorPlatform &platform;
    EditorWindow &window;
    UserDefaults &defaults;
    EditorNotifier notifier;
    std::unique_ptr<EditorHeartbeat> heartbeat;
    // Made by the controller's constructor (it needs the controller).
    std::unique_ptr<EditorPhotoImport> photoImport;
    std::unique_ptr<EditorJobs> jobs;
    // What the sets shown before held goes back to the system off the main loop.
    FreedMemoryReturner freedMemory;

    std::shared_ptr<KyCoreSurface> coreSurface;
    std::weak_ptr<CorePhoto> selectedPhoto;
    // The pointer effect while a drag hovers (the canvas holds it on layer 99).
    std::weak_ptr<KyCoreEffect> pointer;
    // Where the last drop on empty canvas landed, in render space.
    KyPoint dropPoint;

    PhotoInfo *photoInfo = nullptr;
    EditorPreferences *preferences = nullptr;
    EditorPhotoChooser *chooser = nullptr;
    EditorPhotoSetList *photoSetList = nullptr;
    Addresses addresses;
    Observe observe;
    std::map<std::string, ActionHandler, std::less<>> actions;
    // One-shot checks after screen changes, kept so the controller can stop them when it goes.
    std::vector<std::shared_ptr<Timer>> screenChecks;

    bool terminating = false;
    bool willTerminateDone = false;
    bool observersRegistered = false;
    bool showInProgress = false;
    bool showInfoPanelAfterFade = false;
    bool applyAllUpdatePending = false;
    bool planRevealAnimation = false;
    bool planEasyClean = false;
    // The problems of the photos of the last load (records, pictures that cannot be read), counted
    // by kind and logged when the canvas has drawn them: a line per kind, not one per photo.
    std::shared_ptr<ProblemTally> loadProblems;
    // A large set being put on the canvas (reloadPhotos): its records, the photos built so far
    // (on no layer yet) and the slice that builds the next ones. A new load or the end of the
    // controller (generation) leaves a slice still queued without effect.
    // While it is built the canvas goes on showing the set before: its elements (`shownBefore`,
    // taking no clicks meanwhile) stay on their layers, composed, until the new photos replace them.
    struct PhotoLoad {
        std::uint64_t generation = 0;
        std::string setId;
        ValueArray records;
        std::vector<std::shared_ptr<CorePhoto>> built;
        bool smart = false;
        std::shared_ptr<Timer> slice;
        std::shared_ptr<Timer> background;
        std::vector<std::shared_ptr<KyCoreElement>> shownBefore;
        bool interactionDisabledBefore = false;
    };
    PhotoLoad photoLoad;
    // The set whose photos the canvas shows (the set before, while a large one is built), and
    // whether it is smart; the dropped pictures that wait for long work to end.
    std::string shownSetId;
    bool shownSetSmart = false;
    std::size_t dropsWaiting = 0;
    // The next reload builds the canvas in slices whatever the set's size (a backup opened: its
    // wait sheet shows the build's progress, the window drawing meanwhile).
    bool loadInSlices = false;
    // Whether the canvas has drawn what it holds (whenCanvasDrawn): the set shown is on its layers
    // (`placed`), a pass after the last change (`armed` once the notices of earlier passes, queued
    // before the change, have come by) drew it, and who waits for that.
    struct CanvasDrawn {
        bool placed = true;
        bool armed = false;
        bool drawn = false;
        std::uint64_t changes = 0;
        std::vector<std::function<void()>> waiting;
    };
    CanvasDrawn canvasDrawn;
    // Target bases of removed photos whose copies stay while the clipboard holds `keptClipboard`.
    std::vector<std::string> keptCopies;
    QByteArray keptClipboard;
    bool observingClipboard = false;
    // The auto-hide: its ticker, the tick count, and what was shown when the editor last hid.
    std::shared_ptr<Timer> interfaceHidingTimer;
    int interfaceHidingInfoDrawerVisibleMore = 0;
    bool interfaceHidingInfoVisible = false;
    bool interfaceHidingInfoDrawerVisible = false;
    bool interfaceHidingInfoChooserVisible = false;
    bool grabbingCapabilities = false;
    bool retina = false;
    int flashing = 0;

    // Reads the one-shot request "action" of the inter-app settings and leaves it empty.
    std::string takeAction()
    {
        std::string action;
        PreferenceController::updateInterAppSettings([&action](Value &settings) {
            const Value &a = settings["action"];
            action = a.isString() ? a.string() : std::string();
            settings.set("action", Value(""));
            return true;
        });
        return action;
    }
};

} // namespace vistrel
