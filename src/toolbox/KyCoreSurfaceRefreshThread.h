#pragma once
// KyCoreSurfaceRefreshThread: the thread a surface has while it animates (KyCoreSurface::
// setAnimates). Effects tick at their own frame rate only while their surface has one. With the
// surface's throttle on, full redraw requests are gathered here and turned into at most one
// display every 1/30 s; without it (the default) the loop asks for nothing. The loop sleeps until
// a request comes: a surface that animates but shows no change does not wake it.
//
// Each tick, under the thread's own lock (which only orders stop() against a tick; the surface
// lock is never taken): when a redraw was asked for and the thread is active, mark the surface as
// needing display (which never waits); then clear the request, so a request made while inactive
// is dropped.
//
// Lifetime: owned by the surface; the destructor stops and joins the loop, so the loop never
// outlives the surface it points to.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vistrel {

class KyCoreSurface;

class KyCoreSurfaceRefreshThread {
public:
    // Starts the loop. `surface` must outlive this object.
    explicit KyCoreSurfaceRefreshThread(KyCoreSurface *surface);
    ~KyCoreSurfaceRefreshThread();
    KyCoreSurfaceRefreshThread(const KyCoreSurfaceRefreshThread &) = delete;
    KyCoreSurfaceRefreshThread &operator=(const KyCoreSurfaceRefreshThread &) = delete;

    void setActive(bool active) { active_.store(active); }
    bool isActive() const { return active_.load(); }
    // Asks for a display at the next tick (within 1/30 s); wakes the loop.
    void setShouldRefresh();
    // The loop ends at its next tick (at once when it is waiting).
    void stop();

protected:
    struct NoLoop {};
    // For tests: the same object without a running loop; they call tick() themselves.
    KyCoreSurfaceRefreshThread(KyCoreSurface *surface, NoLoop);
    // One tick; false once stopped.
    bool tick();

private:
    void actualRun();

    KyCoreSurface *surface_;
    std::atomic<bool> active_{false};
    std::atomic<bool> shouldRefresh_{false};
    bool shouldStop_ = false; // guarded by lock_
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace vistrel
