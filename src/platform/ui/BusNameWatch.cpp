#include "platform/ui/BusNameWatch.h"

#include "platform/foundation/ProgramEnd.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QString>

#include <memory>
#include <utility>

namespace vistrel {

BusNameWatch::BusNameWatch(const std::string &busName, std::function<void()> left)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    watcher_ = new QDBusServiceWatcher(QString::fromStdString(busName), bus, QDBusServiceWatcher::WatchForOwnerChange);
    ProgramEnd::add([watcher = watcher_] { delete watcher.data(); });
    // The owner as the bus last told it, in order with everything else it delivers.
    auto owner = std::make_shared<QString>();
    QDBusServiceWatcher *watcher = watcher_.data();
    const QString name = QString::fromStdString(busName);
    QObject::connect(
        watcher, &QDBusServiceWatcher::serviceOwnerChanged, watcher,
        [watcher, owner, name, bus, left = std::move(left)](const QString &, const QString &, const QString &newOwner) {
            *owner = newOwner;
            if (!newOwner.isEmpty())
                return;
            // The bus tells the loss and a new owner's arrival one after the other, and the second
            // may still be on its way. It answers a question asked now after everything it sent
            // before, on the same connection: once the answer is here, a name owned again
            // belongs to a new copy, which has not left.
            QDBusMessage ask = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
            ask << name;
            auto *answer = new QDBusPendingCallWatcher(bus.asyncCall(ask), watcher);
            QObject::connect(answer, &QDBusPendingCallWatcher::finished, watcher,
                             [owner, left](QDBusPendingCallWatcher *call) {
                                 call->deleteLater();
                                 const QDBusPendingReply<bool> reply = *call;
                                 // Without an answer, what the bus told meanwhile decides.
                                 const bool owned = reply.isValid() ? reply.value() : !owner->isEmpty();
                                 if (!owned && owner->isEmpty())
                                     left();
                             });
        });
}

BusNameWatch::~BusNameWatch() { delete watcher_.data(); }

} // namespace vistrel
