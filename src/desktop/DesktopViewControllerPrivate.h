#pragma once
// The state of DesktopViewController, shared by its source files (start-up and windows, loading,
// notifications). Not for use elsewhere.
#include "desktop/DesktopScreenWindow.h"
#include "desktop/DesktopViewController.h"
#include "library/UpdateController.h"
#include "platform/ui/BusNameWatch.h"
#include "platform/system/FreedMemoryReturner.h"
#include "toolbox/KyCoreSurfaceDelegate.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace vistrel {

class DesktopFrameGroup;
class Image;
class PhotoSet;
class ProblemTally;
class Timer;

// The quality level of "liveEditingQuality": 1 half, 2 a third, anything else full resolution.
int liveQuality(const UserDefaults &defaults);
// The set's background picture scaled to fill the surface; none without one.
Image backgroundFor(const PhotoSet *set, const KyCoreSurface &surface);

struct DesktopViewController::Private {
    Private(DesktopViewController &q, DesktopPlatform &platform, UserDefaults &defaults)
        : q(q), platform(platform), defaults(defaults)
    {
    }

    // The surfaces report their frames through this object (they keep their delegate weakly).
    struct SurfaceDelegate : KyCoreSurfaceDelegate {
        explicit SurfaceDelegate(DesktopViewController &c) : controller(c) {}
        bool respondsTo(Callback c) const override { return c == Callback::SurfaceHasDrawn; }
        void surfaceHasDrawn(KyCoreSurface &surface) override { controller.surfaceHasDrawn(surface); }
        DesktopViewController &controller;
    };

    DesktopViewController &q;
    DesktopPlatform &platform;
    UserDefaults &defaults;
    DesktopStatusItem *statusItem = nullptr;
    std::shared_ptr<SurfaceDelegate> surfaceDelegate;

    // One window per screen, in the order of the screen list, and the surface it shows. The list
    // is replaced on the main thread under liveUpdateLock, which the worker takes to read it.
    std::vector<std::unique_ptr<DesktopScreenWindow>> coreWindows;
    std::shared_ptr<const Surfaces> coreSurfaces = std::make_shared<const Surfaces>();

    std::shared_ptr<Timer> photoSetUpdatedTimer; // the pending debounced reload
    // The set of the last load ("": none), and whether the load that showed it replaced another
    // set while live-update mode was on: once every screen has drawn it, what the set before held
    // goes back to the system (returnFreedMemory), as the cache drop of a still desktop, held back
    // in live mode, would do.
    std::string shownSetId;
    bool returnMemoryWhenDrawn = false;
    std::function<void()> returnFreedMemory;
    // The screens of the last load, shown together once each has drawn it (none: a single screen).
    std::shared_ptr<DesktopFrameGroup> frameGroup;
    // Gives up the screens' wait for each other (a newer load, or the windows go).
    void endFrameGroup();
    std::int64_t loads = 0;                      // sets loaded onto the surfaces (reloadPhotos)
    // Editor updates waiting for the live-update worker: the newest record per photo id, photos in
    // the order they were first queued. Under liveUpdateLock together with hasLiveUpdateThread.
    std::vector<std::pair<std::int64_t, Value>> photoUpdatedQueue;
    std::recursive_mutex liveUpdateLock;
    bool hasLiveUpdateThread = false;
    std::thread liveUpdateWorker; // joined before a new one starts and by the destructor
    std::shared_ptr<Timer> liveUpdateEndedTimer; // set exactly while the editor is mirrored live
    std::shared_ptr<Timer> reloadAfterEditing;   // the reload 15 s after the editor quit
    std::unique_ptr<BusNameWatch> editorWatch;   // tells when the editor leaves the bus
    std::shared_ptr<const int> observing = std::make_shared<const int>(0); // lives as long as the controller
    std::vector<std::shared_ptr<Timer>> shuffleUpdates;

    // The worker's calls to the main thread. `ending` (set by the destructor) releases a waiting
    // worker and keeps calls still queued on the main loop from running.
    struct MainCalls {
        std::mutex mutex;
        std::condition_variable done;
        std::uint64_t issued = 0;
        std::uint64_t finished = 0;
        bool ending = false;
    };
    std::shared_ptr<MainCalls> mainCalls = std::make_shared<MainCalls>();
    // From the worker: runs `fn` on the main thread and waits until it ran. False when the
    // controller is ending (fn may not have run).
    bool performOnMainAndWait(std::function<void()> fn);
    bool ending() const;
    // Stops the worker: the queue is emptied, a waiting worker released, the thread joined.
    void stopLiveUpdateWorker();

    std::shared_ptr<Timer> photoSetChangerTimer;
    std::shared_ptr<Timer> vistrelSpyTimer;
    std::shared_ptr<Timer> photoSetSmartUpdateTimer;
    std::int32_t secondsSindsLastPhotosetChange = 0;
    std::int32_t secondsSindsLastSpy = 0;
    std::atomic<bool> preventSmartUpdate{false}; // read by the prefetch thread
    std::uint32_t preventSmartUpdateBySaver = 0;

    bool mainWindowInitialized = false;
    std::shared_ptr<Timer> screenChangeTimer;

    UpdateController::AutomaticChecks updateChecks;
    std::shared_ptr<Timer> firstRunWait;
    // Housekeeping after drawn frames: one 12-hour reload pushed back by every frame, and one
    // cache drop per surface pushed back by that surface's frames.
    std::shared_ptr<Timer> housekeepingReload;
    std::map<const KyCoreSurface *, std::shared_ptr<Timer>> cacheDrops;
    // What the dropped caches held goes back to the system off the main loop.
    FreedMemoryReturner freedMemory;
    // The problems of the photos of the last load (records, pictures that cannot be read), counted
    // by kind: logged once every surface of that load has drawn (waitingToDraw empty), and after
    // that with each further frame that counted some.
    std::shared_ptr<ProblemTally> loadProblems;
    std::set<const KyCoreSurface *> waitingToDraw;

    // The smart-set refill: its threads (joined before a new one starts and by the destructor,
    // under smartThreadsLock), the import they use, whether the next load refills even when not
    // due (refillNow), and the last refill's end (seconds since 1970) and pictures.
    std::mutex smartThreadsLock;
    std::thread refillThread;
    std::thread prefetchThread;
    std::atomic<bool> refillRunning{false};
    std::function<std::optional<std::string>(const std::string &, const std::string &)> smartImport;
    bool forceRefillOnLoad = false;
    std::atomic<double> lastRefillTime{0};
    std::atomic<int> lastRefillCount{0};

    // The camera snapshot's worker (joined before a new one starts and by the destructor) and how
    // it takes the picture.
    std::mutex spyThreadLock;
    std::thread spyThread;
    std::atomic<bool> spyRunning{false};
    std::function<std::optional<std::string>(const std::string &)> snapshotImport;

    std::shared_ptr<const Surfaces> surfacesSnapshot();
    void setSurfaces(std::shared_ptr<const Surfaces> surfaces);

    void endSurfacesAndWindows();
};

} // namespace vistrel
