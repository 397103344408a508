#include "platform/ui/BusNameWatch.h"

#include "platform/ui/SuiteBus.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QString>

#include <utility>

namespace vistrel {

BusNameWatch::BusNameWatch(const std::string &busName, std::function<void()> left)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromStdString(busName), bus,
                                                     QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, watcher_.get(),
                     [busName, left = std::move(left)] {
                         // The bus tells the loss and a new owner's arrival one after the other: a
                         // name owned again by now belongs to a new copy, which has not left.
                         if (!SuiteBus::isRunning(busName))
                             left();
                     });
}

BusNameWatch::~BusNameWatch() = default;

} // namespace vistrel
