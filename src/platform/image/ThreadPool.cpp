/*
 * Runs index loops over a fixed set of worker threads plus the calling thread. parallelFor queues
 * a shared Job and wakes the workers; they and the caller claim indices from the job's atomic
 * counter. The caller then waits until the done count reaches n. A worker that finds the front
 * job's indices all claimed pops it.
 */
#include "platform/image/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrel {

namespace {
// Set in every worker, so a parallelFor nested in a task runs inline instead of queueing a job and
// waiting on itself.
thread_local bool t_isWorker = false;

struct Job {
    const std::function<void(int)> *fn;
    int n;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex m;
    std::condition_variable finished;

    // Runs indices until none is left; true when this call finished the job.
    void work()
    {
        int i;
        while ((i = next.fetch_add(1)) < n) {
            (*fn)(i);
            // Only the thread that completes the nth index notifies. Taking m first keeps the
            // caller from missing it between testing its predicate and sleeping.
            if (done.fetch_add(1) + 1 == n) {
                std::lock_guard l(m);
                finished.notify_all();
            }
        }
    }
};
} // namespace

struct ThreadPool::Private {
    std::vector<std::thread> workers;
    std::mutex m;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> jobs;
    bool stopping = false;

    void run()
    {
        t_isWorker = true;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock l(m);
                wake.wait(l, [&] { return stopping || !jobs.empty(); });
                if (stopping)
                    return;
                job = jobs.front();
                // Every index is already claimed, though other threads may still be running some,
                // so the job is popped.
                if (job->next.load() >= job->n) {
                    jobs.pop_front();
                    continue;
                }
            }
            job->work();
            std::lock_guard l(m);
            if (!jobs.empty() && jobs.front() == job && job->next.load() >= job->n)
                jobs.pop_front();
        }
    }
};

ThreadPool::ThreadPool(int threads) : d(new Private)
{
    // threads - 1 workers, since the caller works too; threads of 1 or less gives none.
    for (int i = 1; i < std::max(1, threads); ++i)
        d->workers.emplace_back([this] { d->run(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard l(d->m);
        d->stopping = true;
    }
    d->wake.notify_all();
    for (auto &t : d->workers)
        t.join();
}

int ThreadPool::threadCount() const { return int(d->workers.size()) + 1; }

void ThreadPool::parallelFor(int n, const std::function<void(int)> &fn)
{
    if (n <= 0)
        return;
    if (n == 1 || d->workers.empty() || t_isWorker) {
        for (int i = 0; i < n; ++i)
            fn(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->n = n;
    {
        std::lock_guard l(d->m);
        d->jobs.push_back(job);
    }
    d->wake.notify_all();
    job->work();
    std::unique_lock l(job->m);
    // Waits on done, not next, because claimed indices may still be running elsewhere.
    job->finished.wait(l, [&] { return job->done.load() == n; });
}

} // namespace vistrel
