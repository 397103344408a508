#include "platform/ui/SingleInstance.h"

#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/ui/BusDoor.h"
#include "platform/ui/SuiteBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QSocketNotifier>
#include <QThread>

#include <dbus/dbus.h>

#include <atomic>

#include <unistd.h>

namespace vistrel {

namespace {
const char *const kPath = "/org/vistrel/Vistrel/Application";
const char *const kInterface = "org.vistrel.Vistrel.Application";

std::function<void(const std::vector<std::string> &)> &openHandler()
{
    static std::function<void(const std::vector<std::string> &)> handler;
    return handler;
}
} // namespace

// The object served on the program's bus name (through BusDoor, which judges the callers: a
// second start of this program owns no name of the suite, so any process of this same user may ask
// to reopen or open; quitting is for the suite's own programs only).
class ApplicationAdaptor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vistrel.Vistrel.Application")
public:
    ApplicationAdaptor(std::function<void()> onReopen, std::function<void()> onQuit)
        : onReopen_(std::move(onReopen)), onQuit_(std::move(onQuit))
    {
    }

    static BusDoor::Callers callers(const QString &method)
    {
        return method == QLatin1String("Quit") ? BusDoor::Callers::Suite : BusDoor::Callers::SameUser;
    }

public slots:
    void Reopen()
    {
        if (onReopen_)
            onReopen_();
    }
    // A second start given documents hands them over.
    void Open(const QStringList &paths)
    {
        if (!openHandler())
            return;
        std::vector<std::string> taken;
        for (qsizetype i = 0; i < paths.size() && i < SingleInstance::kMaxOpenPaths; ++i) {
            const QByteArray bytes = paths[i].toUtf8();
            if (!bytes.isEmpty() && bytes.size() <= SingleInstance::kMaxOpenPathBytes && !bytes.contains('\0'))
                taken.push_back(bytes.toStdString());
        }
        if (qsizetype(taken.size()) < paths.size())
            Log::logf("Open: %d of %d paths are left out (empty, too long or too many)",
                      int(paths.size() - qsizetype(taken.size())), int(paths.size()));
        openHandler()(taken);
    }
    void Quit()
    {
        if (onQuit_)
            onQuit_();
    }

private:
    std::function<void()> onReopen_;
    std::function<void()> onQuit_;
};

// QtDBus reads the session bus on a thread of its own, through a socket notifier that libdbus
// turns off while the messages it has received and not yet freed exceed its bound (63 MB by
// default) and on again once they are freed. A message freed on the main thread turns it on from
// there, which Qt refuses with a warning while marking the notifier enabled: the connection then
// keeps its name and never reads again. The suite's own objects and signals are taken and freed on
// the reading thread (BusDoor, DistributedNotificationCenter), but the bus daemon's signals and the
// answers to the main thread's calls still end there.
//
// So the bound is raised by the largest message libdbus receives at all (it refuses a longer one
// as it reads it): no single message, however large and wherever it is freed, stops the reading;
// BusReadWatch below turns the reading on again when several do.
static void raiseReceivedBound(const QDBusConnection &bus)
{
    auto *connection = static_cast<DBusConnection *>(bus.internalPointer());
    if (!connection) {
        Log::write("Session bus: its bound on received messages cannot be raised; an oversized message may leave "
                   "it unread");
        return;
    }
    const long bound = dbus_connection_get_max_received_size(connection);
    if (bound < DBUS_MAXIMUM_MESSAGE_LENGTH)
        dbus_connection_set_max_received_size(connection, bound + DBUS_MAXIMUM_MESSAGE_LENGTH);
}

// Several large messages at once may still reach the raised bound while another thread holds them
// (the bus's own objects take and free their messages on the reading thread: see BusDoor and
// DistributedNotificationCenter; a few small ones still end on the main thread). The notifier
// that Qt then failed to turn on from that thread is turned on again from its own as soon as Qt
// says so (its warning "Socket notifiers cannot be enabled or disabled from another thread"): no
// timer looks at the bus while it reads. The notifiers are found as children of the connection's
// private object: where Qt keeps them elsewhere, this is logged once and nothing is watched.
class BusReadWatch : public QObject {
public:
    // Watches the connection that `bus` reads through; once per process.
    static void start(const QDBusConnection &bus)
    {
        QDBusConnectionInterface *interface = bus.interface();
        // The bus's interface object is a child of the connection's private object, which owns
        // the socket notifiers and lives on the thread that reads.
        QObject *connection = interface ? interface->parent() : nullptr;
        if (!connection) {
            Log::write("Session bus: its reading cannot be watched; several oversized messages may leave it unread");
            return;
        }
        static std::atomic<bool> started{false};
        if (started.exchange(true))
            return;
        auto *watch = new BusReadWatch;
        // Lives on the reading thread until the bus's end, which takes it off that thread before it
        // could end with the connection there.
        if (!SuiteBus::adopt(watch, [] { stopWatching(); })) {
            delete watch;
            return;
        }
        watch->moveToThread(connection->thread());
        QMetaObject::invokeMethod(
            watch,
            [watch, connection] {
                watch->setParent(connection);
                current_.store(watch);
            },
            Qt::QueuedConnection);
        previous_ = qInstallMessageHandler(&BusReadWatch::message);
    }

    ~BusReadWatch() override { current_.store(nullptr); }

private:
    // The handler is put back as it was (unless another came after it, which is left in place).
    static void stopWatching()
    {
        current_.store(nullptr);
        const QtMessageHandler now = qInstallMessageHandler(previous_);
        if (now != &BusReadWatch::message)
            qInstallMessageHandler(now);
    }

    static void message(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg && text.startsWith(QLatin1String("QSocketNotifier: Socket notifiers cannot be enabled"))) {
            if (BusReadWatch *watch = current_.load())
                QMetaObject::invokeMethod(watch, [watch] { watch->resume(); }, Qt::QueuedConnection);
        }
        if (previous_)
            previous_(type, context, text);
    }

    // Registers again, from their own thread, the read notifiers that count as enabled.
    void resume()
    {
        bool reading = false;
        for (QSocketNotifier *notifier : parent()->findChildren<QSocketNotifier *>(Qt::FindDirectChildrenOnly)) {
            if (notifier->type() != QSocketNotifier::Read)
                continue;
            reading = true;
            if (notifier->isEnabled()) {
                notifier->setEnabled(false);
                notifier->setEnabled(true);
            }
        }
        if (!reading && !missingLogged_) {
            missingLogged_ = true;
            Log::write("Session bus: the notifier that reads it is not where it was looked for; its reading is not "
                       "watched");
        }
    }

    static inline std::atomic<BusReadWatch *> current_{nullptr};
    static inline QtMessageHandler previous_ = nullptr;
    bool missingLogged_ = false;
};

bool SingleInstance::claim(const std::string &busName, std::function<void()> onReopen, std::function<void()> onQuit)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::write("No session bus: this program runs alone and cannot be reopened or quit by the others");
        return false;
    }
    if (!bus.registerService(QString::fromStdString(busName))) {
        Log::logf("Another process owns '%s' already", busName.c_str());
        return false;
    }
    auto *adaptor = new ApplicationAdaptor(std::move(onReopen), std::move(onQuit));
    if (QCoreApplication *app = QCoreApplication::instance())
        adaptor->setParent(app);
    BusDoor::registerObject(QString::fromLatin1(kPath), adaptor, &ApplicationAdaptor::callers);
    raiseReceivedBound(bus);
    BusReadWatch::start(bus);
    // Given back before main returns: the others learn at once that this program ended.
    ProgramEnd::add([name = QString::fromStdString(busName)] {
        QDBusConnection::sessionBus().unregisterService(name);
    });
    return true;
}

namespace {
bool call(const std::string &busName, const char *method)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !SuiteBus::isRunning(busName))
        return false;
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromStdString(busName), kPath, kInterface, method);
    QDBusMessage reply = bus.call(m, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
} // namespace

bool SingleInstance::requestReopen(const std::string &busName) { return call(busName, "Reopen"); }

SingleInstance::Owner SingleInstance::owner(const std::string &busName)
{
    Owner result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return result;
    const QDBusReply<QString> unique = bus.interface()->serviceOwner(QString::fromStdString(busName));
    if (!unique.isValid() || unique.value().isEmpty())
        return result;
    result.exists = true;
    const QDBusReply<uint> pid = bus.interface()->servicePid(unique.value());
    if (pid.isValid())
        result.pid = pid.value();
    result.suiteProgram = SuiteBus::askIsSuiteConnection(unique.value());
    return result;
}

SingleInstance::HandOver SingleInstance::handOver(const std::string &busName, int waitMs,
                                                  const std::vector<std::string> &documents)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return HandOver::NoOwner;
    QDeadlineTimer deadline(waitMs);
    while (!SuiteBus::isRunning(busName)) {
        if (deadline.hasExpired())
            return HandOver::NoOwner;
        QThread::msleep(100);
    }
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromStdString(busName), kPath, kInterface,
                                                    documents.empty() ? "Reopen" : "Open");
    m.setAutoStartService(false);
    if (!documents.empty()) {
        QStringList paths;
        for (const std::string &path : documents)
            paths << QString::fromStdString(path);
        m << paths;
    }
    // A call that times out was delivered all the same: the owner acts on it when it is free.
    const QDBusMessage reply = bus.call(m, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return HandOver::Answered;
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ? HandOver::Pending
                                                                                     : HandOver::NoOwner;
}

void SingleInstance::setOpenHandler(std::function<void(const std::vector<std::string> &)> onOpen)
{
    openHandler() = std::move(onOpen);
}

bool SingleInstance::requestQuit(const std::string &busName) { return call(busName, "Quit"); }

bool SingleInstance::waitUntilGone(const std::string &busName, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (SuiteBus::isRunning(busName)) {
        if (deadline.hasExpired())
            return false;
        if (isMainThread() && QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

bool SingleInstance::openApplication(const std::string &busName, const std::string &executable,
                                     const std::vector<std::string> &arguments)
{
    // A running program learnt from the bus's own signals is asked to reopen without waiting for
    // its answer; only before those are known is the bus asked and the answer awaited.
    QString owner;
    if (SuiteBus::knownOwner(busName, &owner) && !owner.isEmpty()) {
        QDBusMessage m = QDBusMessage::createMethodCall(owner, kPath, kInterface, "Reopen");
        if (QDBusConnection::sessionBus().send(m))
            return true;
    } else if (!SuiteBus::knownOwner(busName, nullptr) && requestReopen(busName)) {
        return true;
    }
    QStringList args;
    for (const std::string &a : arguments)
        args << QString::fromStdString(a);
    if (!QProcess::startDetached(QString::fromStdString(executable), args)) {
        Log::logf("Cannot start '%s'", executable.c_str());
        return false;
    }
    return true;
}

} // namespace vistrel

#include "SingleInstance.moc"
