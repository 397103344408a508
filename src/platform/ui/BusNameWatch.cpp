#include "platform/ui/BusNameWatch.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QString>
#include <QTimer>

#include <memory>
#include <utility>

namespace vistrel {

BusNameWatch::BusNameWatch(const std::string &busName, std::function<void()> left)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromStdString(busName), bus,
                                                     QDBusServiceWatcher::WatchForOwnerChange);
    // The owner as the bus last told it, in order with everything else it delivers.
    auto owner = std::make_shared<QString>();
    QDBusServiceWatcher *watcher = watcher_.get();
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, watcher,
                     [watcher, owner, left = std::move(left)](const QString &, const QString &, const QString &newOwner) {
                         *owner = newOwner;
                         if (!newOwner.isEmpty())
                             return;
                         // The bus tells the loss and a new owner's arrival one after the other:
                         // judged once what it delivered meanwhile was handled, a name owned again
                         // belongs to a new copy, which has not left.
                         QTimer::singleShot(0, watcher, [owner, left] {
                             if (owner->isEmpty())
                                 left();
                         });
                     });
}

BusNameWatch::~BusNameWatch() = default;

} // namespace vistrel
