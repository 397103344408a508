#include "platform/ui/SessionEnd.h"

#include "platform/base/Log.h"
#include "platform/foundation/ProgramEnd.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QObject>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace vistrel {

namespace {

int signalPipe[2] = {-1, -1};
// Lock-free, so that the signal handler may set it.
std::atomic<bool> endRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Async-signal-safe: one store and one write of one byte, errno kept for the interrupted code.
extern "C" void writeSignalNumber(int signalNumber)
{
    endRequested.store(true);
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

// Lives as long as the application; receives the main loop's side of all three ways.
class SessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionEndWatcher(QObject *parent) : QObject(parent) {}

    std::function<void()> quit;
    // A request came while there was no quit path yet.
    bool pending = false;

    void request(const char *why)
    {
        endRequested.store(true);
        Log::logf("Quitting: %s", why);
        if (quit)
            quit();
        else
            pending = true;
    }

public slots:
    void prepareForShutdown(bool starting)
    {
        if (starting)
            request("the system shuts down");
    }

    void readSignals()
    {
        unsigned char bytes[16];
        ssize_t n;
        int last = 0;
        while ((n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0)
            last = bytes[n - 1];
        if (last == 0)
            return;
        request(last == SIGTERM  ? "SIGTERM received"
                : last == SIGHUP ? "SIGHUP received"
                : last == SIGQUIT ? "SIGQUIT received"
                                  : "SIGINT received");
    }
};

bool SessionEnd::catchSignals()
{
    static const bool caught = [] {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            Log::logf("Signals cannot end the program through its quit path: no pipe (errno %d)", errno);
            signalPipe[0] = signalPipe[1] = -1;
            return false;
        }
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
            sigaction(s, &action, nullptr);
        return true;
    }();
    return caught;
}

bool SessionEnd::install(std::function<void()> quit)
{
    static SessionEndWatcher *watcher = nullptr;
    if (watcher) {
        watcher->quit = std::move(quit);
        if (watcher->pending && watcher->quit) {
            watcher->pending = false;
            QTimer::singleShot(0, watcher, [] {
                if (watcher->quit)
                    watcher->quit();
            });
        }
        return signalPipe[0] >= 0;
    }
    const bool caught = catchSignals();
    watcher = new SessionEndWatcher(qApp);
    watcher->quit = std::move(quit);
    // The signals first: a byte written before the main loop ran is read at its first turn.
    if (caught) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, watcher);
        QObject::connect(notifier, &QSocketNotifier::activated, watcher, &SessionEndWatcher::readSignals);
    }

    if (qGuiApp) {
        QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, watcher,
                         [](QSessionManager &) { watcher->request("the session ends"); });
    }
    auto shutdown = [](bool connect) {
        QDBusConnection bus = QDBusConnection::systemBus();
        const QString service = QStringLiteral("org.freedesktop.login1");
        const QString path = QStringLiteral("/org/freedesktop/login1");
        const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
        const QString name = QStringLiteral("PrepareForShutdown");
        if (connect)
            bus.connect(service, path, interface, name, watcher, SLOT(prepareForShutdown(bool)));
        else
            bus.disconnect(service, path, interface, name, watcher, SLOT(prepareForShutdown(bool)));
    };
    shutdown(true);
    // Before main returns the bus no longer calls it.
    ProgramEnd::add([shutdown] { shutdown(false); });
    return caught;
}

bool SessionEnd::requested() { return endRequested.load(); }

namespace {
// The status of the first end asked of the main loop; main thread only.
std::optional<int> quitStatus;
} // namespace

void SessionEnd::quitApplication(int status)
{
    if (!quitStatus)
        quitStatus = status;
    QCoreApplication::exit(status);
}

int SessionEnd::exec()
{
    if (quitStatus)
        return *quitStatus;
    return QCoreApplication::exec();
}

} // namespace vistrel

#include "SessionEnd.moc"
