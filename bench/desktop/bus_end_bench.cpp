// The programs' end and their bus door under other clients, on the X server of DISPLAY (run under
// xvfb-run) with a session bus of their own:
//   - end: the desktop program and the editor, each started --runs times (20) on a set of three
//     photos and ended by SIGTERM once shown, while another client (a child process, not one of the
//     suite's programs) broadcasts the suite's notification signal without pause; each end's status
//     (0, another status, or the signal that ended it);
//   - burst: while another client sends --calls State calls (10,000) at once to a program's test
//     interface, a second client asks State every 100 ms and, of the editor, moves a photo
//     (UpdatePhoto) each time; how many of its calls were answered and how many refused, and how the
//     burst itself was answered.
// Options: --runs N, --calls N, --bundle DIR (the bundle folder of another build, for figures before
// a change), --program desktop|editor (both when not given). Asserts nothing.
#include "ProgramsBench.h"
#include "support/DesktopStoreFixture.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include "platform/foundation/ProgramEnd.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace vistrel;

namespace {

using programsbench::Program;

QDBusMessage testCall(const char *busName, const char *method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(busName), "/org/vistrel/Vistrel/Test",
                                          "org.vistrel.Vistrel.Test", QString::fromLatin1(method));
}

Value stateOf(const Program &p)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(testCall(p.busName, "State"), QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Value();
    const QByteArray xml = reply.arguments().first().toByteArray();
    return PropertyList::parse(std::string_view(xml.constData(), size_t(xml.size()))).value_or(Value());
}

bool shown(const Program &p)
{
    const Value s = stateOf(p);
    return s["mainWindowInitialized"].boolValue() || (s["windowVisible"].boolValue() && !s["busy"].boolValue());
}

// The child that broadcasts: the suite's notification signal from a connection that owns none of
// the suite's names, without pause (each thousand waits until the bus has taken them), until killed.
int broadcast()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage signal = QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications",
                                                     "org.vistrel.Vistrel.Notifications", "Notification");
    signal << QString("VistrelPhotoRemovedNotification")
           << QByteArray::fromStdString(PropertyList::toXml(Value::dictionary({{"id", Value(1)}})));
    for (long i = 1;; ++i) {
        bus.send(signal);
        if (i % 1000 == 0)
            bus.interface()->call("GetId");
    }
}

// The child that bursts: `calls` State calls to `target` at once; prints how they were answered.
int burst(const QString &target, int calls)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    int left = calls;
    std::map<QString, int> answers;
    for (int i = 0; i < calls; ++i) {
        auto *watcher = new QDBusPendingCallWatcher(
            bus.asyncCall(testCall(target.toUtf8().constData(), "State"), 300000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&](QDBusPendingCallWatcher *w) {
            ++answers[w->isError() ? w->error().name() : QStringLiteral("answered")];
            w->deleteLater();
            if (--left == 0)
                QCoreApplication::quit();
        });
    }
    std::printf("sent\n");
    std::fflush(stdout);
    QCoreApplication::exec();
    QStringList parts;
    for (const auto &[name, count] : answers)
        parts << QString("%1 %2").arg(count).arg(name);
    std::printf("burst %s\n", qPrintable(parts.join(", ")));
    std::fflush(stdout);
    return 0;
}

bool start(QProcess &process, const Program &p)
{
    process.setProcessEnvironment(programsbench::environment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(p.path, {});
    return process.waitForStarted(5000) && desktopprobe::waitFor([&] { return shown(p); }, 60000, 100);
}

void stop(QProcess &process)
{
    process.kill();
    process.waitForFinished(5000);
}

void endWhileBroadcast(const Program &p, int runs)
{
    std::map<std::string, int> ends;
    for (int run = 0; run < runs; ++run) {
        TempHome home;
        if (desktopstore::prepareSideBySide(3).empty()) {
            std::printf("  %-8s end: the store could not be written\n", p.name);
            return;
        }
        QProcess broadcaster;
        broadcaster.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        broadcaster.start(QCoreApplication::applicationFilePath(), {"--broadcast"});
        QProcess process;
        if (!broadcaster.waitForStarted(5000) || !start(process, p)) {
            ++ends["did not start or show"];
            stop(process);
            stop(broadcaster);
            continue;
        }
        ::kill(pid_t(process.processId()), SIGTERM);
        const bool ended = process.waitForFinished(60000);
        if (!ended)
            ++ends["still running 60 s after SIGTERM"];
        else if (process.exitStatus() == QProcess::NormalExit)
            ++ends["status " + std::to_string(process.exitCode())];
        else
            ++ends["ended by a signal"];
        stop(process);
        stop(broadcaster);
    }
    std::printf("  %-8s %d SIGTERMs while a stranger broadcasts:", p.name, runs);
    for (const auto &[what, count] : ends)
        std::printf(" %d %s;", count, what.c_str());
    std::printf("\n");
}

void answersDuringABurst(const Program &p, int calls)
{
    TempHome home;
    if (desktopstore::prepareSideBySide(3).empty()) {
        std::printf("  %-8s burst: the store could not be written\n", p.name);
        return;
    }
    QProcess process;
    if (!start(process, p)) {
        std::printf("  %-8s burst: did not start\n", p.name);
        stop(process);
        return;
    }
    const Value first = stateOf(p);
    const qlonglong photo = first["layers"]["1"].at(0).intValue();
    const bool moves = std::string(p.name) == "editor" && photo > 0;

    QProcess burster;
    burster.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray out;
    QObject::connect(&burster, &QProcess::readyReadStandardOutput, [&] { out += burster.readAllStandardOutput(); });
    burster.start(QCoreApplication::applicationFilePath(), {"--burst", p.busName, QString::number(calls)});
    desktopprobe::waitFor([&] { return out.contains("sent\n") || burster.state() == QProcess::NotRunning; }, 60000);

    int states = 0, statesAnswered = 0, moved = 0, movesAnswered = 0;
    std::map<QString, int> refusals;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; burster.state() != QProcess::NotRunning && clock.elapsed() < 300000; ++i) {
        const QDBusMessage s = QDBusConnection::sessionBus().call(testCall(p.busName, "State"), QDBus::Block, 30000);
        ++states;
        if (s.type() == QDBusMessage::ReplyMessage)
            ++statesAnswered;
        else
            ++refusals[s.errorName()];
        if (moves) {
            QDBusMessage move = testCall(p.busName, "UpdatePhoto");
            move << photo
                 << QByteArray::fromStdString(PropertyList::toXml(Value::dictionary({{"x", Value(i % 2 ? 0.3 : 0.6)}})));
            const QDBusMessage m = QDBusConnection::sessionBus().call(move, QDBus::Block, 30000);
            ++moved;
            if (m.type() == QDBusMessage::ReplyMessage)
                ++movesAnswered;
            else
                ++refusals[m.errorName()];
        }
        desktopprobe::waitFor([] { return false; }, 100, 20);
    }
    burster.waitForFinished(300000);
    out += burster.readAllStandardOutput();
    const qsizetype at = out.indexOf("burst ");
    std::printf("  %-8s during %d State calls of another client (%s), %lld ms:\n", p.name, calls,
                at >= 0 ? out.mid(at + 6).trimmed().constData() : "no report", clock.elapsed());
    std::printf("             a second client's State answered %d of %d", statesAnswered, states);
    if (moves)
        std::printf(", its moves answered %d of %d", movesAnswered, moved);
    for (const auto &[name, count] : refusals)
        std::printf("; %d %s", count, qPrintable(name));
    std::printf("\n");
    stop(burster);
    process.terminate();
    if (!process.waitForFinished(60000))
        stop(process);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2 && std::strcmp(argv[1], "--broadcast") == 0) {
        QCoreApplication app(argc, argv);
        return broadcast();
    }
    if (argc >= 4 && std::strcmp(argv[1], "--burst") == 0) {
        QCoreApplication app(argc, argv);
        ProgramEnd end;
        return burst(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    const int runs = programsbench::count(argc, argv, "--runs", 20);
    const int calls = programsbench::count(argc, argv, "--calls", 10000);
    const QString bundle = programsbench::bundle(argc, argv);
    const QString only = programsbench::only(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("bus end: skipped, no X server (run under xvfb-run)\n");
        return 0;
    }
    if (!PrivateSessionBus::start()) {
        std::printf("bus end: skipped, no dbus-daemon\n");
        return 0;
    }
    QGuiApplication app(argc, argv);
    ProgramEnd end;
    const auto programs = programsbench::programs(bundle);
    std::printf("bus end, programs of %s\n", qPrintable(bundle));
    for (const Program &p : programs) {
        if (!only.isEmpty() && only != p.name)
            continue;
        // The editor measured alone: this process holds the desktop program's name, so the editor
        // does not start it.
        const bool holdDesktop =
            std::string(p.name) == "editor" && SingleInstance::claim(programs[0].busName, [] {}, {});
        endWhileBroadcast(p, runs);
        answersDuringABurst(p, calls);
        if (holdDesktop)
            QDBusConnection::sessionBus().unregisterService(programs[0].busName);
    }
    return 0;
}
