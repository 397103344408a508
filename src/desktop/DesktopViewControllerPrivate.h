#pragma once
// The state of DesktopViewController, shared by its source files (start-up and windows, loading,
// notifications). Not for use elsewhere.
#include "desktop/DesktopScreenWindow.h"
#include "desktop/DesktopViewController.h"
#include "library/UpdateController.h"
#include "toolbox/KyCoreSurfaceDelegate.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace vistrel {

class Timer;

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

    // One window per screen, in the order of the screen list, and the surface it shows.
    std::vector<std::unique_ptr<DesktopScreenWindow>> coreWindows;
    std::shared_ptr<const Surfaces> coreSurfaces = std::make_shared<const Surfaces>();

    std::shared_ptr<Timer> photoSetUpdatedTimer; // the pending debounced reload
    // Editor updates waiting for the live-update worker, newest record per photo id, under
    // liveUpdateLock together with hasLiveUpdateThread.
    std::map<std::int64_t, Value> photoUpdatedQueue;
    std::recursive_mutex liveUpdateLock;
    bool hasLiveUpdateThread = false;
    std::shared_ptr<Timer> liveUpdateEndedTimer; // set exactly while the editor is mirrored live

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

    void endSurfacesAndWindows();
};

} // namespace vistrel
