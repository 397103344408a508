#include "editor/EditorJobs.h"

#include "platform/base/Log.h"

#include <QTimer>

#include <stdexcept>

namespace vistrel {

void EditorJobs::Job::onWorker(std::function<void()> work, std::function<void()> then)
{
    EditorJobs *queue = queue_;
    if (!queue || finished_ || queue->current_.get() != this || queue->worker_.joinable())
        throw std::logic_error("EditorJobs: a worker only for the running job, one at a time");
    queue->then_ = std::move(then);
    queue->workerJob_ = queue->current_;
    // The job stays alive while its worker runs, whatever the queue does meanwhile.
    queue->worker_ = std::thread([job = queue->current_, work = std::move(work), queue] {
        work();
        emit queue->workerEnded();
    });
}

void EditorJobs::Job::finish()
{
    if (finished_ || !queue_)
        return;
    finished_ = true;
    queue_->finished(*this);
}

EditorJobs::EditorJobs(QObject *parent) : QObject(parent)
{
    // The worker's end is taken on the main loop.
    connect(this, &EditorJobs::workerEnded, this, &EditorJobs::takeWorkerEnd, Qt::QueuedConnection);
}

EditorJobs::~EditorJobs()
{
    cancelAll();
    waitForWorker();
}

bool EditorJobs::add(std::shared_ptr<Job> job)
{
    if (!job)
        return false;
    if (cancelled_) {
        Log::logf("Quitting: %s is not begun", job->what().c_str());
        return false;
    }
    if (waiting_.size() >= kMaxWaiting) {
        Log::logf("%s is not begun: %zu others wait their turn already", job->what().c_str(), waiting_.size());
        return false;
    }
    waiting_.push_back(std::move(job));
    startNextLater();
    if (!current_ && waiting_.size() == 1)
        emit busyChanged();
    return true;
}

void EditorJobs::startNextLater()
{
    // From the main loop, so that what added the job, or what the job before finished in, has
    // returned first.
    if (nextQueued_ || current_ || waiting_.empty() || cancelled_)
        return;
    nextQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        nextQueued_ = false;
        startNext();
    });
}

void EditorJobs::startNext()
{
    // A worker of a job that finished without waiting for it is waited for first (its end comes
    // back as a signal).
    if (current_ || waiting_.empty() || cancelled_ || worker_.joinable())
        return;
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    current_->queue_ = this;
    const std::shared_ptr<Job> job = current_;
    job->start();
}

void EditorJobs::takeWorkerEnd()
{
    if (worker_.joinable())
        worker_.join();
    std::function<void()> then = std::move(then_);
    then_ = nullptr;
    // The follow-up belongs to the job whose worker ended: it runs only while that job has not
    // finished (a job that finished early, or one waited for at the end, has no follow-up).
    const std::shared_ptr<Job> job = std::move(workerJob_);
    workerJob_.reset();
    if (job && !job->finished_ && then)
        then();
    startNextLater();
}

void EditorJobs::finished(Job &job)
{
    if (current_.get() != &job)
        return;
    const std::shared_ptr<Job> done = std::move(current_);
    current_.reset();
    startNextLater();
    if (!busy()) {
        emit busyChanged();
        emit idle();
    }
}

void EditorJobs::cancelAll()
{
    if (cancelled_)
        return;
    cancelled_ = true;
    std::deque<std::shared_ptr<Job>> dropped = std::move(waiting_);
    waiting_.clear();
    if (!dropped.empty())
        Log::logf("Quitting while %zu jobs wait their turn: they are not begun", dropped.size());
    for (const std::shared_ptr<Job> &job : dropped)
        job->drop();
    if (const std::shared_ptr<Job> job = current_) {
        Log::logf("Quitting while %s is under way: it is cancelled", job->what().c_str());
        job->cancel_ = true;
        job->cancel();
    } else if (!dropped.empty()) {
        emit busyChanged();
    }
}

void EditorJobs::waitForWorker()
{
    if (worker_.joinable())
        worker_.join();
    // What would have followed on the main loop is not done.
    then_ = nullptr;
    workerJob_.reset();
}

} // namespace vistrel
