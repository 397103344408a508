#include "toolbox/KyCoreSurfaceRefreshThread.h"

#include "toolbox/KyCoreSurface.h"

#include <chrono>

namespace vistrel {

KyCoreSurfaceRefreshThread::KyCoreSurfaceRefreshThread(KyCoreSurface *surface) : surface_(surface)
{
    thread_ = std::thread([this] { actualRun(); });
}

KyCoreSurfaceRefreshThread::KyCoreSurfaceRefreshThread(KyCoreSurface *surface, NoLoop) : surface_(surface) {}

KyCoreSurfaceRefreshThread::~KyCoreSurfaceRefreshThread()
{
    stop();
    if (thread_.joinable())
        thread_.join();
}

void KyCoreSurfaceRefreshThread::stop()
{
    {
        std::lock_guard lock(lock_);
        shouldStop_ = true;
    }
    wake_.notify_all();
}

bool KyCoreSurfaceRefreshThread::tick()
{
    std::lock_guard lock(lock_);
    if (shouldStop_)
        return false;
    if (shouldRefresh_.load() && active_.load())
        surface_->setNeedsDisplay();
    shouldRefresh_.store(false);
    return true;
}

void KyCoreSurfaceRefreshThread::setShouldRefresh()
{
    {
        // Under the loop's lock, so that the request cannot fall between the loop's look at it
        // and its wait.
        std::lock_guard lock(lock_);
        shouldRefresh_.store(true);
    }
    wake_.notify_all();
}

void KyCoreSurfaceRefreshThread::actualRun()
{
    using namespace std::chrono;
    for (;;) {
        {
            // Asleep until a redraw is asked for: a still surface wakes nobody.
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return shouldStop_ || shouldRefresh_.load(); });
            if (shouldStop_)
                return;
        }
        const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(0.0333333));
        if (!tick())
            return;
        // At most one display every 1/30 s: the requests of that time wait for the next tick.
        std::unique_lock lock(lock_);
        if (wake_.wait_until(lock, deadline, [this] { return shouldStop_; }))
            return;
    }
}

} // namespace vistrel
