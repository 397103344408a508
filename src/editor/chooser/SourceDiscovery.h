#pragma once
// Discovery of the photo sources away from the main thread. Discovery reads the user's libraries
// and folders, which can take long; the chooser, the smart-set sheet and the test interface hand
// it to one discovery thread and take the answer back on the main thread, so the editor keeps
// drawing and answering meanwhile.
//
// Threads: `run` and `await` are called on the main thread; the work runs on the discovery thread
// and `done` on the main thread.
#include "library/sources/PhotoBook.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>

namespace vistrel::SourceDiscovery {

// The one thread discoveries run on: they take one lock anyway. The pool belongs to the
// application object, whose end waits for a discovery still running (each one is bounded).
QThreadPool &thread();

// The sources, found on the calling thread; a failure is logged and gives none.
PhotoBookList discover(bool includeCamera, bool includeAllCollections);

void logFailure(const std::exception &e);

// Runs `work` on the discovery thread and hands its answer to `done` on the main thread, unless
// `receiver` is gone by then. A failing `work` is logged and answers an empty result.
template <typename Result>
void run(QObject *receiver, std::function<Result()> work, std::function<void(Result)> done)
{
    QPointer<QObject> guard(receiver);
    thread().start([guard, work = std::move(work), done = std::move(done)] {
        auto answer = std::make_shared<Result>();
        try {
            *answer = work();
        } catch (const std::exception &e) {
            logFailure(e);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, answer] {
                if (guard)
                    done(std::move(*answer));
            },
            Qt::QueuedConnection);
    });
}

// The sources, found on the discovery thread while the calling thread's event loop turns.
PhotoBookList await(bool includeCamera, bool includeAllCollections);

} // namespace vistrel::SourceDiscovery
