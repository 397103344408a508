#pragma once
// A fixed set of worker threads that run the tiles of renders. The calling thread works along, so
// a pool of n threads has n - 1 workers. Several threads may run parallelFor on one pool at once;
// a parallelFor called from inside a worker runs inline (no nested waiting, no deadlock).
#include <functional>
#include <memory>

namespace vistrel {

class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int threadCount() const;
    // Calls fn(i) for every i in [0, n), spread over the threads; returns when all are done.
    void parallelFor(int n, const std::function<void(int)> &fn);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
