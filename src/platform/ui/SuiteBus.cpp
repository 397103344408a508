#include "platform/ui/SuiteBus.h"

#include "platform/foundation/Bundle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::mutex g_mutex;
std::map<QString, bool> g_verdicts; // unique name -> verdict, until a suite name changes owner
std::set<QString> g_reported;       // connections refused once already (unique names are never reused)
unsigned long g_generation = 0;     // counts the times the verdicts were dropped
QDBusServiceWatcher *g_watcher = nullptr;

bool fileId(const std::string &path, FileId &id)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// The files of the suite's executables, known by device and inode so that any path to them (a
// link, another spelling) names the same program. Read again for each verdict: an upgrade replaces
// the files while this program runs, and the programs started afterwards run the new ones. This
// program's own file counts as it was started.
std::set<FileId> suiteExecutables()
{
    static const std::optional<FileId> self = [] {
        FileId id;
        return fileId("/proc/self/exe", id) ? std::optional<FileId>(id) : std::nullopt;
    }();
    std::set<FileId> out;
    if (self)
        out.insert(*self);
    FileId id;
    const Bundle own = Bundle::main();
    for (const std::string &bundle : {own.desktopApplicationPath(), own.editorPath(), own.setupAssistantPath()}) {
        if (fileId(Bundle(bundle).executablePath(), id))
            out.insert(id);
    }
    // Under the test interface (VISTREL_TEST=1) a benchmark may name its own executable, to post
    // and ask as one of the programs would.
    if (qgetenv("VISTREL_TEST") == "1" && fileId(qgetenv("VISTREL_TEST_TRUSTED_EXECUTABLE").toStdString(), id))
        out.insert(id);
    return out;
}

// Starts watching the suite's names; from then on every change of owner drops all verdicts. The
// watcher lives on the main thread, where the bus delivers its signals in order with the others.
void watchSuiteNames(QDBusConnection &bus)
{
    if (g_watcher)
        return;
    QStringList names;
    for (const std::string &name : SuiteBus::busNames())
        names << QString::fromStdString(name);
    g_watcher = new QDBusServiceWatcher;
    g_watcher->setConnection(bus);
    g_watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    g_watcher->setWatchedServices(names);
    QObject::connect(g_watcher, &QDBusServiceWatcher::serviceOwnerChanged, g_watcher, [] {
        std::lock_guard lock(g_mutex);
        g_verdicts.clear();
        ++g_generation;
    });
    if (QCoreApplication *app = QCoreApplication::instance())
        g_watcher->moveToThread(app->thread());
}

// The verdict from the bus: the name, the user and the executable of the connection's process.
bool askBus(QDBusConnectionInterface *bus, const QString &uniqueName)
{
    bool ownsName = false;
    for (const std::string &name : SuiteBus::busNames()) {
        QDBusReply<QString> owner = bus->serviceOwner(QString::fromStdString(name));
        ownsName = ownsName || (owner.isValid() && owner.value() == uniqueName);
    }
    if (!ownsName)
        return false;
    const QDBusReply<uint> uid = bus->serviceUid(uniqueName);
    if (!uid.isValid() || uid.value() != ::getuid())
        return false;
    const QDBusReply<uint> pid = bus->servicePid(uniqueName);
    FileId exe;
    if (!pid.isValid() || pid.value() == 0 || !fileId("/proc/" + std::to_string(pid.value()) + "/exe", exe))
        return false;
    return suiteExecutables().count(exe) > 0;
}

} // namespace

const std::vector<std::string> &SuiteBus::busNames()
{
    static const std::vector<std::string> names = {"org.vistrel.Vistrel", "org.vistrel.Vistrel.desktop",
                                                   "org.vistrel.Vistrel.setup"};
    return names;
}

bool SuiteBus::available() { return QDBusConnection::sessionBus().isConnected(); }

bool SuiteBus::isSuiteConnection(const QString &uniqueName, bool *firstRefusal)
{
    if (firstRefusal)
        *firstRefusal = false;
    if (uniqueName.isEmpty())
        return false;
    QDBusConnection connection = QDBusConnection::sessionBus();
    unsigned long generation = 0;
    {
        std::lock_guard lock(g_mutex);
        generation = g_generation;
        watchSuiteNames(connection);
        auto it = g_verdicts.find(uniqueName);
        if (it != g_verdicts.end()) {
            if (!it->second && firstRefusal)
                *firstRefusal = g_reported.insert(uniqueName).second;
            return it->second;
        }
    }
    QDBusConnectionInterface *bus = connection.interface();
    const bool verdict = bus && askBus(bus, uniqueName);
    std::lock_guard lock(g_mutex);
    // A verdict asked for while an owner changed may be stale already: it is not kept.
    if (generation == g_generation)
        g_verdicts[uniqueName] = verdict;
    if (!verdict && firstRefusal)
        *firstRefusal = g_reported.insert(uniqueName).second;
    return verdict;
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
