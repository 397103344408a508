#pragma once
// Holds a worker at a point of the test's choosing (a hook calls pass()) until the test lets it go
// on; the test waits for reached() before it acts. Header only.
#include <condition_variable>
#include <mutex>

namespace vistrel::test {

class Gate {
public:
    ~Gate() { release(); }
    void pass()
    {
        std::unique_lock lock(mutex_);
        reached_ = true;
        open_.wait(lock, [this] { return released_; });
    }
    bool reached()
    {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool reached_ = false, released_ = false;
};

} // namespace vistrel::test
