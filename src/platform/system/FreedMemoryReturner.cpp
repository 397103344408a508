/*
 * Runs the give function on a thread started at the first request, and clears the request flag
 * before each run so that requests made during a run cause exactly one more.
 */
#include "platform/system/FreedMemoryReturner.h"

#include "platform/system/KySystemUtils.h"

namespace vistrel {

FreedMemoryReturner::FreedMemoryReturner(std::function<void()> give)
    : m_give(give ? std::move(give) : std::function<void()>(&KySystemUtils::returnFreedMemory))
{
}

FreedMemoryReturner::~FreedMemoryReturner()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FreedMemoryReturner::request()
{
    std::lock_guard lock(m_mutex);
    if (m_stop)
        return;
    m_asked = true;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    else
        m_wake.notify_all();
}

void FreedMemoryReturner::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_asked || m_stop; });
        if (m_stop)
            return;
        m_asked = false;
        // The lock is released while memory is returned, so request() never waits for a return to
        // finish.
        lock.unlock();
        m_give();
        lock.lock();
    }
}

} // namespace vistrel
