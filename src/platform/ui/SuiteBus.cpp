#include "platform/ui/SuiteBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QString>

#include <mutex>
#include <set>

namespace vistrel {

namespace {
std::mutex g_mutex;
std::set<QString> g_verified;
} // namespace

const std::vector<std::string> &SuiteBus::busNames()
{
    static const std::vector<std::string> names = {"org.vistrel.Vistrel", "org.vistrel.Vistrel.desktop",
                                                   "org.vistrel.Vistrel.setup"};
    return names;
}

bool SuiteBus::available() { return QDBusConnection::sessionBus().isConnected(); }

bool SuiteBus::isSuiteConnection(const QString &uniqueName)
{
    if (uniqueName.isEmpty())
        return false;
    {
        std::lock_guard lock(g_mutex);
        if (g_verified.count(uniqueName))
            return true;
    }
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    for (const std::string &name : busNames()) {
        QDBusReply<QString> owner = bus->serviceOwner(QString::fromStdString(name));
        if (owner.isValid() && owner.value() == uniqueName) {
            std::lock_guard lock(g_mutex);
            g_verified.insert(uniqueName);
            return true;
        }
    }
    return false;
}

bool SuiteBus::isRunning(const std::string &busName)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    QDBusReply<bool> reply = bus->isServiceRegistered(QString::fromStdString(busName));
    return reply.isValid() && reply.value();
}

} // namespace vistrel
