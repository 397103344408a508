#pragma once
// Hands the heap memory the program has freed back to the system (KySystemUtils::returnFreedMemory)
// on a thread of its own: with a large heap that takes tens of milliseconds, which the main loop
// does not wait for. One return runs at a time: asked while one runs, one more follows it, however
// often it was asked meanwhile.
//
// Threads: request() from any thread; the owner's destructor stops the thread and joins it (a
// return not yet begun is not made).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vistrel {

class FreedMemoryReturner {
public:
    // `give` hands the memory back (default KySystemUtils::returnFreedMemory); tests bring their own.
    explicit FreedMemoryReturner(std::function<void()> give = {});
    ~FreedMemoryReturner();
    FreedMemoryReturner(const FreedMemoryReturner &) = delete;
    FreedMemoryReturner &operator=(const FreedMemoryReturner &) = delete;

    // Asks for a return; the thread starts at the first.
    void request();

private:
    void run();

    std::function<void()> m_give;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_asked = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace vistrel
