/*
 * Runs photo-source discovery on a lazily made one-thread pool. It returns the answer either to a
 * callback on the main thread (run) or by turning a local event loop until it arrives (await).
 * discover turns any exception into a logged failure and an empty list.
 */
#include "editor/chooser/SourceDiscovery.h"

#include "platform/base/Log.h"

#include <QEventLoop>

namespace vistrel::SourceDiscovery {

QThreadPool &thread()
{
    // A QPointer, so a pool destroyed with the application object is made again on the next call.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
    }
    return *pool;
}

void logFailure(const std::exception &e)
{
    Log::logf("Couldn't list the photo sources: %s", e.what());
}

PhotoBookList discover(bool includeCamera, bool includeAllCollections)
{
    try {
        return PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(includeCamera, includeAllCollections);
    } catch (const std::exception &e) {
        logFailure(e);
        return {};
    }
}

PhotoBookList await(bool includeCamera, bool includeAllCollections)
{
    // Guards the callback: once await returns, a late answer is not delivered.
    QObject receiver;
    QEventLoop loop;
    PhotoBookList answer;
    bool answered = false;
    run<PhotoBookList>(
        &receiver, [includeCamera, includeAllCollections] { return discover(includeCamera, includeAllCollections); },
        [&](PhotoBookList found) {
            answer = std::move(found);
            answered = true;
            loop.quit();
        });
    // exec is entered only if the answer has not come yet; a quit issued before exec would not end
    // a later loop.
    if (!answered)
        loop.exec();
    return answer;
}

} // namespace vistrel::SourceDiscovery
