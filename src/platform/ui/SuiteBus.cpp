#include "platform/ui/SuiteBus.h"

#include "platform/foundation/Bundle.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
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

// How long one question to the bus may take before it counts as unanswered.
constexpr int kAskTimeoutMs = 10000;
// Connections whose credentials are kept; past this, those that own none of the names are forgotten
// (unique names are never reused, so a forgotten one is only asked again if it calls again).
constexpr std::size_t kMaxPeers = 1024;
constexpr std::size_t kMaxReported = 4096;

const QString kDBusService = QStringLiteral("org.freedesktop.DBus");
const QString kDBusPath = QStringLiteral("/org/freedesktop/DBus");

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

bool runsSuiteExecutable(unsigned pid)
{
    FileId exe;
    return pid != 0 && fileId("/proc/" + std::to_string(pid) + "/exe", exe) && suiteExecutables().count(exe) > 0;
}

// What is known of one connection.
struct Peer {
    enum class State { Asking, Known, Failed } state = State::Asking;
    unsigned uid = 0;
    unsigned pid = 0;
};

// An owner as learnt: nothing yet, failed to learn, or the unique name (empty for none).
struct Owner {
    std::optional<QString> unique;
    bool failed = false;
    bool changedWhileAsking = false;
};

} // namespace

// Lives on the bus's reading thread: asks the bus and takes its answers there.
class SuiteBusState : public QObject {
    Q_OBJECT
public:
    // Calls `method` of the bus daemon with one argument; `answered` runs here with its answer.
    void ask(const QString &method, const QString &argument, std::function<void(QDBusPendingCallWatcher *)> answered);
    void askOwner(const QString &name);
    void askCredentials(const QString &unique);
    void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

signals:
    void settled();
};

namespace {

std::mutex g_mutex;
std::atomic<bool> g_started{false};
SuiteBusState *g_state = nullptr;            // on the reading thread; lives as long as the process;
                                             // set before g_started
std::map<QString, Owner> g_owners;           // well-known name -> owner
std::map<QString, Peer> g_peers;             // unique name -> credentials
std::map<QString, SuiteBus::Trust> g_verdicts; // unique name -> verdict, until a name changes owner
std::set<QString> g_reported;                // connections refused once already

// Asks on the reading thread (the state object's), whatever thread wants it.
template <class F> void onReadingThread(F fn)
{
    if (g_state)
        QMetaObject::invokeMethod(g_state, std::move(fn), Qt::QueuedConnection);
}

} // namespace

void SuiteBusState::ask(const QString &method, const QString &argument,
                        std::function<void(QDBusPendingCallWatcher *)> answered)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kDBusService, kDBusPath, kDBusService, method);
    call << argument;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kAskTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [answered = std::move(answered)](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        answered(w);
    });
}

void SuiteBusState::askOwner(const QString &name)
{
    ask(QStringLiteral("GetNameOwner"), name, [this, name](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QString> reply = *w;
        QString prefetch;
        {
            std::lock_guard lock(g_mutex);
            Owner &owner = g_owners[name];
            // A change of owner seen meanwhile is as new as this answer, or newer.
            if (owner.changedWhileAsking)
                return;
            if (!reply.isError()) {
                owner.unique = reply.value();
                prefetch = reply.value();
            } else if (reply.error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                owner.unique = QString();
            } else {
                owner.failed = true;
                Log::logf("Session bus: the owner of '%s' could not be learnt (%s)", name.toUtf8().constData(),
                          reply.error().message().toUtf8().constData());
            }
            if (!prefetch.isEmpty() && !g_peers.count(prefetch))
                g_peers[prefetch] = Peer{};
            else
                prefetch.clear();
        }
        if (!prefetch.isEmpty())
            askCredentials(prefetch);
        emit settled();
    });
}

void SuiteBusState::askCredentials(const QString &unique)
{
    ask(QStringLiteral("GetConnectionCredentials"), unique, [this, unique](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QVariantMap> reply = *w;
        Peer peer;
        peer.state = Peer::State::Failed;
        if (!reply.isError()) {
            const QVariantMap credentials = reply.value();
            const auto uid = credentials.find(QStringLiteral("UnixUserID"));
            const auto pid = credentials.find(QStringLiteral("ProcessID"));
            if (uid != credentials.end() && pid != credentials.end()) {
                peer.state = Peer::State::Known;
                peer.uid = uid->toUInt();
                peer.pid = pid->toUInt();
            }
        }
        {
            std::lock_guard lock(g_mutex);
            g_peers[unique] = peer;
        }
        emit settled();
    });
}

void SuiteBusState::ownerChanged(const QString &name, const QString &, const QString &newOwner)
{
    bool ask = false;
    {
        std::lock_guard lock(g_mutex);
        Owner &owner = g_owners[name];
        owner.unique = newOwner;
        owner.failed = false;
        owner.changedWhileAsking = true;
        g_verdicts.clear();
        // The new owner is asked about at once, before it posts or calls.
        if (!newOwner.isEmpty() && !g_peers.count(newOwner)) {
            g_peers[newOwner] = Peer{};
            ask = true;
        }
    }
    if (ask)
        askCredentials(newOwner);
    emit settled();
}

const std::vector<std::string> &SuiteBus::busNames()
{
    static const std::vector<std::string> names = {"org.vistrel.Vistrel", "org.vistrel.Vistrel.desktop",
                                                   "org.vistrel.Vistrel.setup"};
    return names;
}

bool SuiteBus::available() { return QDBusConnection::sessionBus().isConnected(); }

QThread *SuiteBus::readingThread()
{
    QDBusConnectionInterface *interface = QDBusConnection::sessionBus().interface();
    return interface ? interface->thread() : nullptr;
}

bool SuiteBus::start()
{
    if (g_started.load())
        return g_state != nullptr;
    // Not under g_mutex: making the watcher waits on the reading thread, which may want g_mutex.
    static std::mutex starting;
    std::lock_guard lock(starting);
    if (g_started.load())
        return g_state != nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QThread *reading = readingThread();
    if (!bus.isConnected() || !reading) {
        g_started.store(true);
        return false;
    }
    // QtDBus connects a watcher's match rule by waiting on its reading thread: the watcher is made
    // here and moved there afterwards, never made there.
    if (QThread::currentThread() == reading)
        return false;
    auto *state = new SuiteBusState;
    state->moveToThread(reading);
    QStringList names;
    for (const std::string &name : busNames())
        names << QString::fromStdString(name);
    auto *watcher = new QDBusServiceWatcher;
    watcher->setConnection(bus);
    watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    watcher->setWatchedServices(names);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, state, &SuiteBusState::ownerChanged);
    watcher->moveToThread(reading);
    {
        std::lock_guard data(g_mutex);
        g_state = state;
    }
    g_started.store(true);
    // The first owners are asked once the changes are followed, so that none falls in between.
    for (const QString &name : names)
        QMetaObject::invokeMethod(state, [state, name] { state->askOwner(name); }, Qt::QueuedConnection);
    return true;
}

SuiteBus::Trust SuiteBus::trust(const QString &uniqueName, bool suiteOnly)
{
    if (uniqueName.isEmpty())
        return Trust::Stranger;
    if (!g_started.load()) {
        // Started from the main thread when asked first on the reading thread.
        if (QThread::currentThread() == readingThread()) {
            runOnMain([] { start(); }, false);
            return Trust::Unknown;
        }
        start();
    }
    QString ask;
    Trust verdict = Trust::Unknown;
    {
        std::lock_guard lock(g_mutex);
        if (!g_state)
            return Trust::Stranger;
        bool owns = false;
        bool ownersKnown = true;
        bool ownersFailed = false;
        for (const std::string &name : busNames()) {
            const Owner &owner = g_owners[QString::fromStdString(name)];
            ownersKnown = ownersKnown && owner.unique.has_value();
            ownersFailed = ownersFailed || owner.failed;
            owns = owns || (owner.unique && *owner.unique == uniqueName);
        }
        if (!owns && suiteOnly)
            return ownersKnown ? Trust::Stranger : ownersFailed ? Trust::Unchecked : Trust::Unknown;
        const auto cached = g_verdicts.find(uniqueName);
        if (cached != g_verdicts.end())
            verdict = cached->second;
        else {
            auto peer = g_peers.find(uniqueName);
            if (peer == g_peers.end()) {
                if (g_peers.size() >= kMaxPeers) {
                    std::set<QString> owners;
                    for (const auto &[name, owner] : g_owners)
                        if (owner.unique)
                            owners.insert(*owner.unique);
                    for (auto it = g_peers.begin(); it != g_peers.end();)
                        it = (it->second.state != Peer::State::Asking && !owners.count(it->first)) ? g_peers.erase(it)
                                                                                                  : std::next(it);
                }
                g_peers[uniqueName] = Peer{};
                ask = uniqueName;
            } else if (peer->second.state == Peer::State::Failed) {
                verdict = Trust::Unchecked;
            } else if (peer->second.state == Peer::State::Known) {
                if (peer->second.uid != ::getuid())
                    verdict = Trust::Stranger;
                else if (!owns)
                    verdict = Trust::SameUser;
                else
                    verdict = runsSuiteExecutable(peer->second.pid) ? Trust::Suite : Trust::SameUser;
                // A verdict on a connection that owns none of the names may change once all owners
                // are known: kept only then.
                if (ownersKnown)
                    g_verdicts[uniqueName] = verdict;
            }
        }
    }
    if (!ask.isEmpty())
        onReadingThread([ask] { g_state->askCredentials(ask); });
    if (suiteOnly && verdict == Trust::SameUser)
        return Trust::Stranger;
    return verdict;
}

void SuiteBus::recheck(const QString &uniqueName)
{
    std::vector<QString> owners;
    bool credentials = false;
    {
        std::lock_guard lock(g_mutex);
        if (!g_state)
            return;
        for (auto &[name, owner] : g_owners) {
            if (owner.failed) {
                owner.failed = false;
                owner.changedWhileAsking = false;
                owners.push_back(name);
            }
        }
        auto peer = g_peers.find(uniqueName);
        if (peer != g_peers.end() && peer->second.state == Peer::State::Failed) {
            peer->second = Peer{};
            credentials = true;
        }
    }
    for (const QString &name : owners)
        onReadingThread([name] { g_state->askOwner(name); });
    if (credentials)
        onReadingThread([uniqueName] { g_state->askCredentials(uniqueName); });
}

void SuiteBus::onSettled(QObject *receiver, std::function<void()> fn)
{
    start();
    if (g_state)
        QObject::connect(g_state, &SuiteBusState::settled, receiver, std::move(fn));
}

bool SuiteBus::firstRefusal(const QString &uniqueName)
{
    std::lock_guard lock(g_mutex);
    if (g_reported.size() >= kMaxReported)
        g_reported.clear();
    return g_reported.insert(uniqueName).second;
}

bool SuiteBus::knownOwner(const std::string &busName, QString *owner)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_owners.find(QString::fromStdString(busName));
    if (it == g_owners.end() || !it->second.unique)
        return false;
    if (owner)
        *owner = *it->second.unique;
    return true;
}

bool SuiteBus::askIsSuiteConnection(const QString &uniqueName)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (uniqueName.isEmpty() || !bus)
        return false;
    bool ownsName = false;
    for (const std::string &name : busNames()) {
        QDBusReply<QString> owner = bus->serviceOwner(QString::fromStdString(name));
        ownsName = ownsName || (owner.isValid() && owner.value() == uniqueName);
    }
    if (!ownsName)
        return false;
    const QDBusReply<uint> uid = bus->serviceUid(uniqueName);
    if (!uid.isValid() || uid.value() != ::getuid())
        return false;
    const QDBusReply<uint> pid = bus->servicePid(uniqueName);
    return pid.isValid() && runsSuiteExecutable(pid.value());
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

#include "SuiteBus.moc"
