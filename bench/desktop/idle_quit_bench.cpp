// Quiet when idle, prompt to end: the desktop program and the editor on the X server of DISPLAY
// (run under xvfb-run) with a session bus of their own.
//   - idle: each program with a set of three photos, shown and left alone; the processor time it
//     takes (all its threads, user and system) and how often its threads wake, over --idle seconds
//     (30) after a settling pause of 15 s (the start-up's splash has ended by then);
//   - quit: each program started on a set of --photos photos (5,000) and sent SIGTERM while it
//     loads it, at several moments after its start; how long it takes to end and its status.
// Options: --idle S, --photos N, --bundle DIR (the bundle folder of another build, for figures
// before a change), --program desktop|editor (both when not given).
#include "ProgramsBench.h"
#include "support/DesktopStoreFixture.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>

#include <csignal>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace vistrel;

namespace {

using programsbench::Program;

// Processor time of all threads of a process in seconds, and the wake-ups (voluntary context
// switches) of each of its threads.
struct Usage {
    double cpuSeconds = 0;
    std::map<qint64, long> wakeups;
};

Usage usageOf(qint64 pid)
{
    Usage u;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            u.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + "/" + task + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                u.wakeups[task.toLongLong()] = line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return u;
}

// The wake-ups between two looks of the threads that ran through both.
long wakeupsBetween(const Usage &before, const Usage &after)
{
    long sum = 0;
    for (const auto &[task, count] : after.wakeups)
        if (const auto it = before.wakeups.find(task); it != before.wakeups.end())
            sum += count - it->second;
    return sum;
}

void pause(int ms)
{
    desktopprobe::waitFor([] { return false; }, ms, 50);
}

bool start(QProcess &process, const Program &p)
{
    process.setProcessEnvironment(programsbench::environment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(p.path, {});
    return process.waitForStarted(5000);
}

void end(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

void idle(const Program &p, int seconds)
{
    TempHome home;
    if (desktopstore::prepareSideBySide(3).empty()) {
        std::printf("  %-8s idle: the store could not be written\n", p.name);
        return;
    }
    QProcess process;
    if (!start(process, p) || !desktopprobe::waitFor([&] { return SuiteBus::isRunning(p.busName); }, 30000)) {
        std::printf("  %-8s idle: did not start\n", p.name);
        return;
    }
    pause(15000);
    const Usage before = usageOf(process.processId());
    pause(seconds * 1000);
    const Usage after = usageOf(process.processId());
    const long wakeups = wakeupsBetween(before, after);
    std::printf("  %-8s idle %d s: %.2f s of processor time, %ld wake-ups (%.0f a second)\n", p.name, seconds,
                after.cpuSeconds - before.cpuSeconds, wakeups, double(wakeups) / seconds);
    end(process);
}

void quitWhileLoading(const Program &p, int photos)
{
    for (int delayMs : {500, 1500, 3000, 6000}) {
        TempHome home;
        if (desktopstore::prepareSideBySide(photos).empty()) {
            std::printf("  %-8s quit: the store could not be written\n", p.name);
            return;
        }
        QProcess process;
        if (!start(process, p)) {
            std::printf("  %-8s quit: did not start\n", p.name);
            return;
        }
        pause(delayMs);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        const bool ended = process.waitForFinished(30000);
        const qint64 ms = clock.elapsed();
        if (!ended) {
            std::printf("  %-8s SIGTERM %4d ms after start, %d photos: still running after 30 s\n", p.name, delayMs,
                        photos);
            process.kill();
            process.waitForFinished(2000);
            continue;
        }
        std::printf("  %-8s SIGTERM %4d ms after start, %d photos: ended after %5lld ms, status %d%s\n", p.name,
                    delayMs, photos, ms, process.exitCode(),
                    process.exitStatus() == QProcess::NormalExit ? "" : " (crashed)");
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int idleSeconds = programsbench::count(argc, argv, "--idle", 30);
    const int photos = programsbench::count(argc, argv, "--photos", 5000);
    const QString bundle = programsbench::bundle(argc, argv);
    const QString only = programsbench::only(argc, argv);
    if (!programsbench::canRun("idle and quit"))
        return 0;
    QGuiApplication app(argc, argv);
    const auto programs = programsbench::programs(bundle);
    std::printf("idle and quit, programs of %s\n", qPrintable(bundle));
    for (const Program &p : programs) {
        if (!only.isEmpty() && only != p.name)
            continue;
        // The editor measured alone: this process holds the desktop program's name, so the editor
        // does not start it.
        const bool holdDesktop = std::string(p.name) == "editor" &&
                                 SingleInstance::claim(programs[0].busName, [] {}, {});
        idle(p, idleSeconds);
        quitWhileLoading(p, photos);
        if (holdDesktop)
            QDBusConnection::sessionBus().unregisterService(programs[0].busName);
    }
    return 0;
}
