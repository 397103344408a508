/*
 * Starts a private dbus-daemon the first time start() is called and keeps the outcome, so later
 * calls return that first result without trying again.
 */
#include "PrivateSessionBus.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <cstdlib>
#include <sys/types.h>

bool PrivateSessionBus::start()
{
    // A function-local static is initialised once, so the daemon starts at most once per process.
    static bool started = [] {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            return false;
        // Deliberately leaked: the daemon must outlive every test of the process.
        auto *p = new QProcess;
        p->start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!p->waitForStarted(5000) || !p->waitForReadyRead(5000))
            return false;
        // With --print-address=1, the daemon writes its address as the first line of its standard
        // output.
        QByteArray address = p->readLine().trimmed();
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // The pid is static so that the captureless atexit lambda can reach it and send SIGTERM
        // when the process exits.
        static pid_t pid = static_cast<pid_t>(p->processId());
        std::atexit([] { ::kill(pid, SIGTERM); });
        return true;
    }();
    return started;
}
