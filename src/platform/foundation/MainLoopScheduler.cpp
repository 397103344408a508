#include "platform/foundation/MainLoopScheduler.h"

#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>

namespace vistrel {

namespace {

std::chrono::steady_clock::time_point epoch()
{
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

} // namespace

struct MainLoopScheduler::Private {
    MainLoopScheduler *owner;
    // Main thread only: the QTimer, a child of the application object (so it goes with it).
    QPointer<QTimer> timer;

    explicit Private(MainLoopScheduler *o) : owner(o) {}

    void rearm()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        if (!timer) {
            timer = new QTimer(app);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [this] { fireDue(); });
        }
        const auto next = owner->nextFireDate();
        if (!next) {
            timer->stop();
            return;
        }
        const auto delay = std::clamp<std::int64_t>((*next - owner->now()).count(), 0, INT_MAX);
        timer->start(static_cast<int>(delay));
    }

    void fireDue()
    {
        // Only what is due at the start of the pass: a timer that comes due while callbacks run
        // (or a repeating one that is always late) waits for the next turn of the loop.
        const TimePoint until = owner->now();
        while (owner->fireNext(until)) {
        }
        rearm();
    }
};

MainLoopScheduler::MainLoopScheduler() : d(std::make_shared<Private>(this))
{
    epoch();
}

MainLoopScheduler::~MainLoopScheduler()
{
    if (QTimer *timer = d->timer.data()) {
        QObject::disconnect(timer, nullptr, nullptr, nullptr);
        timer->deleteLater();
    }
}

Scheduler::TimePoint MainLoopScheduler::now() const
{
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - epoch()));
}

void MainLoopScheduler::queueChanged()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (isMainThread()) {
        d->rearm();
        return;
    }
    std::weak_ptr<Private> weak = d;
    QMetaObject::invokeMethod(
        app,
        [weak] {
            if (auto p = weak.lock())
                p->rearm();
        },
        Qt::QueuedConnection);
}

} // namespace vistrel
