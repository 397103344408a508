#pragma once
// EditorJobs: the editor's long work (a backup opened or saved, an import, the canvas built for
// what they bring) as jobs on one queue that the main loop drives. One job runs at a time; the
// others wait their turn in the order they came and start from the main loop once the one before
// has finished, never inside the caller. What a job does off the main thread runs on a worker,
// whose end comes back to the main loop as a signal: nothing waits in an event loop of its own,
// so whatever arrives meanwhile (a quit, a close, a drop, a second open) meets this queue.
//
//   add ──▶ waiting ──(main loop, the one before finished)──▶ start ─▶ … onWorker ─▶ then … ─▶ finish
//   cancelAll (a quit): the waiting jobs are dropped (each told), the running one is asked to end,
//   undoing what it began; `idle` follows once it has finished, and no job starts afterwards.
//
// Threads: main thread only, but for what a worker asks (Job::cancelRequested, any thread).
#include <QObject>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vistrel {

class EditorJobs : public QObject {
    Q_OBJECT
public:
    class Job {
    public:
        // `what` names the job in the log ("a backup opened").
        explicit Job(std::string what) : what_(std::move(what)) {}
        virtual ~Job() = default;
        Job(const Job &) = delete;
        Job &operator=(const Job &) = delete;

        const std::string &what() const { return what_; }
        // The job was asked to end early (any thread may ask).
        bool cancelRequested() const { return cancel_.load(); }
        bool started() const { return queue_ != nullptr; }
        bool finished() const { return finished_; }

    protected:
        // Its turn has come (main loop): the job begins; it ends by calling finish(), at once or
        // later.
        virtual void start() = 0;
        // Asked to end early while it runs (once, main thread): what the job does beyond
        // cancelRequested() turning true. It still calls finish() when it has undone its work.
        virtual void cancel() {}
        // It never started: the queue was cancelled before its turn (main thread).
        virtual void drop() {}

        // Runs `work` on a worker thread that the queue owns and joins; `then` runs on the main
        // loop once it has ended, unless the job has finished by then (or the worker was waited
        // for by waitForWorker). One worker at a time per job; the next job starts only once it
        // has been joined.
        void onWorker(std::function<void()> work, std::function<void()> then);
        // The job has ended: the next one starts from the main loop. Later calls do nothing.
        void finish();

    private:
        friend class EditorJobs;
        EditorJobs *queue_ = nullptr;
        std::string what_;
        std::atomic<bool> cancel_{false};
        bool finished_ = false;
    };

    explicit EditorJobs(QObject *parent = nullptr);
    // Cancels what runs and waits for its worker.
    ~EditorJobs() override;

    // Adds a job; it starts from the main loop at its turn. False (and a log line) once the queue
    // is cancelled or when kMaxWaiting jobs wait already: the job is not taken.
    bool add(std::shared_ptr<Job> job);
    static constexpr std::size_t kMaxWaiting = 64;
    // A job runs or waits.
    bool busy() const { return current_ || !waiting_.empty(); }
    // The running job, if any.
    const std::shared_ptr<Job> &current() const { return current_; }
    std::size_t waiting() const { return waiting_.size(); }

    // Quitting: the waiting jobs are dropped, the running one asked to end; no job starts
    // afterwards. `idle` follows when the running one has finished (nothing when none runs).
    void cancelAll();
    bool cancelled() const { return cancelled_; }
    // Blocks until the worker of the running job has ended, for the program's very end (the main
    // loop gone); what the job would have done on the main loop afterwards is not done.
    void waitForWorker();

signals:
    // A job started or finished (the editor's commands follow whether it is busy).
    void busyChanged();
    // Nothing runs or waits any more.
    void idle();
    // A worker has ended (from the worker's thread; taken on the main loop).
    void workerEnded();

private:
    void startNextLater();
    void startNext();
    void takeWorkerEnd();
    void finished(Job &job);

    std::deque<std::shared_ptr<Job>> waiting_;
    std::shared_ptr<Job> current_;
    bool cancelled_ = false;
    bool nextQueued_ = false;
    // The running job's worker, the job it works for and what follows it on the main loop.
    std::thread worker_;
    std::shared_ptr<Job> workerJob_;
    std::function<void()> then_;
};

} // namespace vistrel
