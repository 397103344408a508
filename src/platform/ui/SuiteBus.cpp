#include "platform/ui/SuiteBus.h"

#include "platform/foundation/Bundle.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProgramEnd.h"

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

const char *const kDBusService = "org.freedesktop.DBus";
const char *const kDBusPath = "/org/freedesktop/DBus";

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

// An object of the suite on the reading thread, and how it is cut from the bus at the end.
struct Part {
    QObject *object = nullptr;
    std::function<void()> detach;
};

// What the reading thread and the others share. Never destroyed: the reading thread outlives main.
struct Shared {
    std::mutex mutex;
    std::atomic<bool> started{false};
    bool ended = false;                        // end() has begun
    SuiteBusState *state = nullptr;            // on the reading thread until the end; set before
                                               // `started`
    std::map<QString, Owner> owners;           // well-known name -> owner
    std::map<QString, Peer> peers;             // unique name -> credentials
    std::map<QString, SuiteBus::Trust> verdicts; // unique name -> verdict, until a name changes owner
    std::set<QString> reported;                // connections refused once already
    std::vector<Part> parts;                   // what end() takes off the reading thread
};

Shared &shared()
{
    static Shared *s = new Shared;
    return *s;
}

// Asks on the reading thread (the state object's), whatever thread wants it; nothing once the
// end has begun.
void onReadingThread(std::function<void(SuiteBusState *)> fn)
{
    Shared &g = shared();
    std::lock_guard lock(g.mutex);
    if (SuiteBusState *state = g.state; state && !g.ended)
        QMetaObject::invokeMethod(state, [state, fn = std::move(fn)] { fn(state); }, Qt::QueuedConnection);
}

} // namespace

void SuiteBusState::ask(const QString &method, const QString &argument,
                        std::function<void(QDBusPendingCallWatcher *)> answered)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kDBusService), QLatin1String(kDBusPath),
                                                       QLatin1String(kDBusService), method);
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
            Shared &g = shared();
            std::lock_guard lock(g.mutex);
            Owner &owner = g.owners[name];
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
            if (!prefetch.isEmpty() && !g.peers.count(prefetch))
                g.peers[prefetch] = Peer{};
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
            Shared &g = shared();
            std::lock_guard lock(g.mutex);
            g.peers[unique] = peer;
        }
        emit settled();
    });
}

void SuiteBusState::ownerChanged(const QString &name, const QString &, const QString &newOwner)
{
    bool ask = false;
    {
        Shared &g = shared();
        std::lock_guard lock(g.mutex);
        Owner &owner = g.owners[name];
        owner.unique = newOwner;
        owner.failed = false;
        owner.changedWhileAsking = true;
        g.verdicts.clear();
        // The new owner is asked about at once, before it posts or calls.
        if (!newOwner.isEmpty() && !g.peers.count(newOwner)) {
            g.peers[newOwner] = Peer{};
            ask = true;
        }
    }
    if (ask)
        askCredentials(newOwner);
    emit settled();
}

const std::vector<std::string> &SuiteBus::busNames()
{
    // Never destroyed: the reading thread may ask while the statics are destroyed.
    static const auto *names = new std::vector<std::string>{"org.vistrel.Vistrel", "org.vistrel.Vistrel.desktop",
                                                            "org.vistrel.Vistrel.setup"};
    return *names;
}

bool SuiteBus::available() { return QDBusConnection::sessionBus().isConnected(); }

QThread *SuiteBus::readingThread()
{
    QDBusConnectionInterface *interface = QDBusConnection::sessionBus().interface();
    return interface ? interface->thread() : nullptr;
}

bool SuiteBus::start()
{
    Shared &g = shared();
    auto running = [&g] {
        std::lock_guard lock(g.mutex);
        return g.state != nullptr;
    };
    if (g.started.load())
        return running();
    // Not under g.mutex: making the watcher waits on the reading thread, which may want g.mutex.
    static std::mutex *starting = new std::mutex;
    std::lock_guard lock(*starting);
    if (g.started.load())
        return running();
    QDBusConnection bus = QDBusConnection::sessionBus();
    QThread *reading = readingThread();
    if (!bus.isConnected() || !reading || ended()) {
        g.started.store(true);
        return false;
    }
    // QtDBus connects a watcher's match rule by waiting on its reading thread: the watcher is made
    // here and moved there afterwards, never made there.
    if (QThread::currentThread() == reading)
        return false;
    auto *state = new SuiteBusState;
    QStringList names;
    for (const std::string &name : busNames())
        names << QString::fromStdString(name);
    auto *watcher = new QDBusServiceWatcher(state);
    watcher->setConnection(bus);
    watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    watcher->setWatchedServices(names);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, state, &SuiteBusState::ownerChanged);
    state->moveToThread(reading);
    {
        std::lock_guard data(g.mutex);
        g.state = state;
    }
    g.started.store(true);
    ProgramEnd::add([] { end(); });
    // The first owners are asked once the changes are followed, so that none falls in between.
    for (const QString &name : names)
        QMetaObject::invokeMethod(state, [state, name] { state->askOwner(name); }, Qt::QueuedConnection);
    return true;
}

bool SuiteBus::adopt(QObject *part, std::function<void()> detach)
{
    Shared &g = shared();
    std::lock_guard lock(g.mutex);
    if (g.ended || !part)
        return false;
    g.parts.push_back(Part{part, std::move(detach)});
    return true;
}

bool SuiteBus::ended()
{
    Shared &g = shared();
    std::lock_guard lock(g.mutex);
    return g.ended;
}

void SuiteBus::end()
{
    Shared &g = shared();
    std::vector<Part> parts;
    SuiteBusState *state = nullptr;
    {
        std::lock_guard lock(g.mutex);
        if (g.ended)
            return;
        g.ended = true;
        parts.swap(g.parts);
        state = g.state;
    }
    QThread *reading = readingThread();
    if (reading && QThread::currentThread() == reading) {
        Log::write("Session bus: its end was asked on its own reading thread; its objects stay there");
        return;
    }
    // Nothing sends the parts messages from now on (this waits for the reading thread to take it).
    for (const Part &part : parts)
        if (part.detach)
            part.detach();
    // Once the reading thread is out of their code, the parts and the state leave it, with what was
    // posted to them: undelivered, it goes when they are destroyed here.
    QThread *here = QThread::currentThread();
    auto leave = [&] {
        for (const Part &part : parts) {
            part.object->setParent(nullptr);
            part.object->moveToThread(here);
        }
        if (state)
            state->moveToThread(here);
    };
    QObject *there = state ? static_cast<QObject *>(state) : parts.empty() ? nullptr : parts.front().object;
    if (there && there->thread() != here)
        QMetaObject::invokeMethod(there, leave, Qt::BlockingQueuedConnection);
    else
        leave();
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        delete it->object;
    {
        std::lock_guard lock(g.mutex);
        g.state = nullptr;
    }
    delete state;
}

SuiteBus::Trust SuiteBus::trust(const QString &uniqueName, bool suiteOnly)
{
    if (uniqueName.isEmpty())
        return Trust::Stranger;
    Shared &g = shared();
    if (!g.started.load()) {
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
        std::lock_guard lock(g.mutex);
        if (!g.state || g.ended)
            return Trust::Stranger;
        bool owns = false;
        bool ownersKnown = true;
        bool ownersFailed = false;
        for (const std::string &name : busNames()) {
            const Owner &owner = g.owners[QString::fromStdString(name)];
            ownersKnown = ownersKnown && owner.unique.has_value();
            ownersFailed = ownersFailed || owner.failed;
            owns = owns || (owner.unique && *owner.unique == uniqueName);
        }
        if (!owns && suiteOnly)
            return ownersKnown ? Trust::Stranger : ownersFailed ? Trust::Unchecked : Trust::Unknown;
        const auto cached = g.verdicts.find(uniqueName);
        if (cached != g.verdicts.end())
            verdict = cached->second;
        else {
            auto peer = g.peers.find(uniqueName);
            if (peer == g.peers.end()) {
                if (g.peers.size() >= kMaxPeers) {
                    std::set<QString> owners;
                    for (const auto &[name, owner] : g.owners)
                        if (owner.unique)
                            owners.insert(*owner.unique);
                    for (auto it = g.peers.begin(); it != g.peers.end();)
                        it = (it->second.state != Peer::State::Asking && !owners.count(it->first)) ? g.peers.erase(it)
                                                                                                  : std::next(it);
                }
                g.peers[uniqueName] = Peer{};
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
                    g.verdicts[uniqueName] = verdict;
            }
        }
    }
    if (!ask.isEmpty())
        onReadingThread([ask](SuiteBusState *state) { state->askCredentials(ask); });
    if (suiteOnly && verdict == Trust::SameUser)
        return Trust::Stranger;
    return verdict;
}

void SuiteBus::recheck(const QString &uniqueName)
{
    std::vector<QString> owners;
    bool credentials = false;
    {
        Shared &g = shared();
        std::lock_guard lock(g.mutex);
        if (!g.state || g.ended)
            return;
        for (auto &[name, owner] : g.owners) {
            if (owner.failed) {
                owner.failed = false;
                owner.changedWhileAsking = false;
                owners.push_back(name);
            }
        }
        auto peer = g.peers.find(uniqueName);
        if (peer != g.peers.end() && peer->second.state == Peer::State::Failed) {
            peer->second = Peer{};
            credentials = true;
        }
    }
    for (const QString &name : owners)
        onReadingThread([name](SuiteBusState *state) { state->askOwner(name); });
    if (credentials)
        onReadingThread([uniqueName](SuiteBusState *state) { state->askCredentials(uniqueName); });
}

void SuiteBus::onSettled(QObject *receiver, std::function<void()> fn)
{
    start();
    Shared &g = shared();
    std::lock_guard lock(g.mutex);
    if (g.state && !g.ended)
        QObject::connect(g.state, &SuiteBusState::settled, receiver, std::move(fn));
}

bool SuiteBus::firstRefusal(const QString &uniqueName)
{
    Shared &g = shared();
    std::lock_guard lock(g.mutex);
    if (g.reported.size() >= kMaxReported)
        g.reported.clear();
    return g.reported.insert(uniqueName).second;
}

bool SuiteBus::knownOwner(const std::string &busName, QString *owner)
{
    Shared &g = shared();
    std::lock_guard lock(g.mutex);
    const auto it = g.owners.find(QString::fromStdString(busName));
    if (it == g.owners.end() || !it->second.unique)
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
