#include "platform/foundation/MainThread.h"

#include "platform/base/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace vistrel {

namespace {

// What a waiting caller blocks on.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;

    void finish(bool didRun, std::exception_ptr e)
    {
        std::lock_guard lock(mutex);
        if (done)
            return;
        done = true;
        ran = didRun;
        error = std::move(e);
        cv.notify_all();
    }
};

// One queued call. It lives inside the event posted to the main loop; when that event is dropped
// undelivered (the application went away), its destructor still releases the waiter.
struct Call {
    std::function<void()> fn;
    std::shared_ptr<Waiter> waiter; // null for a call nobody waits for

    ~Call()
    {
        if (waiter)
            waiter->finish(false, nullptr);
    }

    void run()
    {
        if (!waiter) {
            fn();
            return;
        }
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        waiter->finish(true, error);
    }
};

} // namespace

bool isMainThread()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return ::gettid() == ::getpid();
}

void runOnMain(std::function<void()> fn, bool wait)
{
    if (!fn)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || (wait && isMainThread())) {
        fn();
        return;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    std::shared_ptr<Waiter> waiter;
    if (wait) {
        waiter = std::make_shared<Waiter>();
        call->waiter = waiter;
    }
    QMetaObject::invokeMethod(
        app, [call = std::move(call)] { call->run(); }, Qt::QueuedConnection);
    if (!waiter)
        return;

    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->done; });
    if (waiter->error)
        std::rethrow_exception(waiter->error);
    if (!waiter->ran)
        Log::write("runOnMain: the main loop ended before a waiting call could run");
}

} // namespace vistrel
