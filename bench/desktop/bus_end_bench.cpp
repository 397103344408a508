// The programs' end and their bus door under other clients, on the X server of DISPLAY (run under
// xvfb-run) with a session bus of their own:
//   - end: the desktop program and the editor, each started on a set of three photos and, once
//     shown, while another client (a child process, not one of the suite's programs) broadcasts the
//     suite's notification signal as a steady stream (--rate a second, 300), ended --runs times (20)
//     by SIGTERM and --others times (3) each by SIGINT, SIGHUP, SIGQUIT and a Quit asked on the bus by
//     one of the suite's programs (this process, standing in for one); each end's status (0, another
//     status, or the signal that ended it) and the slowest end;
//   - burst: while another client sends --calls State calls (10,000) at once to a program's test
//     interface, a second client asks State every 100 ms and, of the editor, moves a photo
//     (UpdatePhoto) each time; how many of its calls were answered and how many refused, and how the
//     burst itself was answered;
//   - moves: both programs running, in each of --others + 2 bursts of --calls State calls at the
//     desktop's door, a photo moved in the editor: whether the editor answered the move and the
//     desktop followed it (and the slowest), and how the desktop's door answered meanwhile.
// Options: --runs N, --others N, --rate N, --calls N, --bundle DIR (the bundle folder of another
// build, for figures before a change), --program desktop|editor (both when not given), --only
// end|burst|moves (all when not given), --ending SIGTERM|SIGINT|SIGHUP|SIGQUIT|Quit (every one when not
// given). Asserts nothing.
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
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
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
// the suite's names, a steady `perSecond` a second (sent every 10 ms as the clock says is due), until
// killed. Says "sending" once its first signals are out and "sent N" each hundred.
int broadcast(int perSecond)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage signal = programsbench::strangersNotification();
    QElapsedTimer clock;
    clock.start();
    long sent = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const long due = long(clock.elapsed() * perSecond / 1000) + 1;
        for (; sent < due; ++sent) {
            bus.send(signal);
            if (sent == 0)
                std::printf("sending\n");
            else if (sent % 100 == 0)
                std::printf("sent %ld\n", sent);
        }
    });
    tick.start(10);
    return QCoreApplication::exec();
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

bool start(QProcess &process, const Program &p, const QString &errors = QString())
{
    QProcessEnvironment env = programsbench::environment();
    // This process asks Quit as one of the suite's programs would.
    env.insert("VISTREL_TEST_TRUSTED_EXECUTABLE", QCoreApplication::applicationFilePath());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(errors.isEmpty() ? QProcess::nullDevice() : errors);
    process.start(p.path, {});
    return process.waitForStarted(5000) && desktopprobe::waitFor([&] { return shown(p); }, 60000, 100);
}

void stop(QProcess &process)
{
    process.kill();
    process.waitForFinished(5000);
}

// A way to end a program: a signal, or (0) the suite's Quit on the bus.
struct Ending {
    const char *name;
    int signal;
};

// The last lines of a file (a program's errors).
QByteArray tailOf(const QString &path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QList<QByteArray> all = file.readAll().split('\n');
    while (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join("\n             ");
}

void endWhileBroadcast(const Program &p, const Ending &how, int runs, int rate)
{
    std::map<std::string, int> ends;
    qint64 slowest = 0;
    for (int run = 0; run < runs; ++run) {
        TempHome home;
        if (desktopstore::prepareSideBySide(3).empty()) {
            std::printf("  %-8s end: the store could not be written\n", p.name);
            return;
        }
        const QString errors = home.path() + "/errors.txt";
        QProcess process;
        if (!start(process, p, errors)) {
            ++ends["did not start or show"];
            stop(process);
            continue;
        }
        // The stream begins once the program is up, and the end comes while it flows: after its
        // first two hundred signals are out.
        QProcess broadcaster;
        broadcaster.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray said;
        QObject::connect(&broadcaster, &QProcess::readyReadStandardOutput,
                         [&] { said += broadcaster.readAllStandardOutput(); });
        broadcaster.start(QCoreApplication::applicationFilePath(), {"--broadcast", QString::number(rate)});
        if (!broadcaster.waitForStarted(5000) ||
            !desktopprobe::waitFor([&] { return said.contains("sent 200\n") || broadcaster.state() == QProcess::NotRunning; },
                                   60000)) {
            ++ends["the broadcast did not start"];
            stop(process);
            stop(broadcaster);
            continue;
        }
        QElapsedTimer clock;
        clock.start();
        if (how.signal)
            ::kill(pid_t(process.processId()), how.signal);
        else
            QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
                QString::fromLatin1(p.busName), "/org/vistrel/Vistrel/Application", "org.vistrel.Vistrel.Application",
                "Quit"));
        const bool ended = process.waitForFinished(60000);
        slowest = std::max(slowest, clock.elapsed());
        std::string what;
        if (!ended)
            what = "still running 60 s after the end was asked";
        else if (process.exitStatus() == QProcess::NormalExit)
            what = "status " + std::to_string(process.exitCode());
        else
            what = "ended by signal " + std::to_string(process.exitCode());
        ++ends[what];
        if (what != "status 0")
            std::printf("  %-8s run %d by %s: %s; its last errors:\n             %s\n", p.name, run + 1, how.name,
                        what.c_str(), tailOf(errors, 12).constData());
        stop(process);
        stop(broadcaster);
    }
    std::printf("  %-8s %d x %s while a stranger broadcasts %d a second:", p.name, runs, how.name, rate);
    for (const auto &[what, count] : ends)
        std::printf(" %d %s;", count, what.c_str());
    std::printf(" slowest end %lld ms\n", slowest);
}

// The child that bursts (burst()) at `busName`, from when its calls are sent until it is destroyed.
class Burst {
public:
    Burst(const char *busName, int calls)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { out_ += process_.readAllStandardOutput(); });
        process_.start(QCoreApplication::applicationFilePath(), {"--burst", busName, QString::number(calls)});
        desktopprobe::waitFor([this] { return out_.contains("sent\n") || !running(); }, 60000);
    }
    ~Burst() { stop(process_); }

    bool running() const { return process_.state() != QProcess::NotRunning; }
    // How its calls were answered, once all were.
    QByteArray answers()
    {
        process_.waitForFinished(300000);
        out_ += process_.readAllStandardOutput();
        const qsizetype at = out_.indexOf("burst ");
        return at >= 0 ? out_.mid(at + 6).trimmed() : QByteArray("no report");
    }

private:
    QProcess process_;
    QByteArray out_;
};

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

    Burst burst(p.busName, calls);

    int states = 0, statesAnswered = 0, moved = 0, movesAnswered = 0;
    std::map<QString, int> refusals;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; burst.running() && clock.elapsed() < 300000; ++i) {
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
    const QByteArray answers = burst.answers();
    std::printf("  %-8s during %d State calls of another client (%s), %lld ms:\n", p.name, calls, answers.constData(),
                clock.elapsed());
    std::printf("             a second client's State answered %d of %d", statesAnswered, states);
    if (moves)
        std::printf(", its moves answered %d of %d", movesAnswered, moved);
    for (const auto &[name, count] : refusals)
        std::printf("; %d %s", count, qPrintable(name));
    std::printf("\n");
    process.terminate();
    if (!process.waitForFinished(60000))
        stop(process);
}

// The editor's moves followed by the desktop program while another client bursts `calls` State
// calls at the desktop's door: both programs run as a user has them (the editor posts what it
// changes; the desktop reloads or follows live), and in each of `rounds` bursts this process moves a
// photo in the editor and asks the desktop (a second client of its door) until it has followed: the
// desktop's loads count grows, or it shows live updates.
void movesFollowedDuringADesktopBurst(const std::array<Program, 2> &programs, int calls, int rounds)
{
    const Program &desktop = programs[0], &editor = programs[1];
    TempHome home;
    if (desktopstore::prepareSideBySide(3).empty()) {
        std::printf("  editor's moves: the store could not be written\n");
        return;
    }
    QProcess desktopProcess, editorProcess;
    if (!start(desktopProcess, desktop) || !start(editorProcess, editor)) {
        std::printf("  editor's moves: the programs did not start\n");
        stop(editorProcess);
        stop(desktopProcess);
        return;
    }
    const qlonglong photo = stateOf(editor)["layers"]["1"].at(0).intValue();
    int moved = 0, movesAnswered = 0, followed = 0, states = 0, statesAnswered = 0;
    qint64 slowestFollow = 0;
    std::map<QString, int> burstAnswers;
    for (int round = 0; round < rounds && photo > 0; ++round) {
        Burst burst(desktop.busName, calls);
        const qlonglong loads = stateOf(desktop)["loads"].intValue();
        QDBusMessage move = testCall(editor.busName, "UpdatePhoto");
        move << photo
             << QByteArray::fromStdString(
                    PropertyList::toXml(Value::dictionary({{"x", Value(round % 2 ? 0.3 : 0.6)}})));
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage m = QDBusConnection::sessionBus().call(move, QDBus::Block, 30000);
        ++moved;
        movesAnswered += m.type() == QDBusMessage::ReplyMessage ? 1 : 0;
        const bool seen = desktopprobe::waitFor(
            [&] {
                const QDBusMessage reply = QDBusConnection::sessionBus().call(testCall(desktop.busName, "State"),
                                                                              QDBus::Block, 30000);
                ++states;
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                    return false;
                ++statesAnswered;
                const QByteArray xml = reply.arguments().first().toByteArray();
                const Value s = PropertyList::parse(std::string_view(xml.constData(), size_t(xml.size())))
                                    .value_or(Value());
                return s["loads"].intValue() > loads || s["liveUpdating"].boolValue();
            },
            60000, 100);
        if (seen) {
            ++followed;
            slowestFollow = std::max(slowestFollow, clock.elapsed());
        }
        ++burstAnswers[QString::fromUtf8(burst.answers())];
        // The next move starts from a desktop at rest.
        desktopprobe::waitFor([&] { return !stateOf(desktop)["reloadPending"].boolValue(); }, 60000, 100);
    }
    std::printf("  editor's moves during %d bursts of %d State calls at the desktop's door:\n", rounds, calls);
    for (const auto &[what, count] : burstAnswers)
        std::printf("             %d bursts answered %s\n", count, qPrintable(what));
    std::printf("             moves answered by the editor %d of %d, followed by the desktop %d of %d (slowest "
                "%lld ms); the desktop's State answered %d of %d\n",
                movesAnswered, moved, followed, moved, slowestFollow, statesAnswered, states);
    editorProcess.terminate();
    desktopProcess.terminate();
    if (!editorProcess.waitForFinished(60000))
        stop(editorProcess);
    if (!desktopProcess.waitForFinished(60000))
        stop(desktopProcess);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 3 && std::strcmp(argv[1], "--broadcast") == 0) {
        QCoreApplication app(argc, argv);
        return broadcast(std::max(1, std::atoi(argv[2])));
    }
    if (argc >= 4 && std::strcmp(argv[1], "--burst") == 0) {
        QCoreApplication app(argc, argv);
        ProgramEnd end;
        return burst(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    const int runs = programsbench::count(argc, argv, "--runs", 20);
    const int others = programsbench::count(argc, argv, "--others", 3);
    const int rate = programsbench::count(argc, argv, "--rate", 300);
    const int calls = programsbench::count(argc, argv, "--calls", 10000);
    const char *part = programsbench::option(argc, argv, "--only");
    const char *ending = programsbench::option(argc, argv, "--ending");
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
    // This process owns the setup assistant's name: one of the suite's programs, asking Quit.
    if (!part || std::strcmp(part, "end") == 0)
        SingleInstance::claim("org.vistrel.Vistrel.setup", [] {}, {});
    for (const Program &p : programs) {
        if (!only.isEmpty() && only != p.name)
            continue;
        // The editor measured alone: this process holds the desktop program's name, so the editor
        // does not start it.
        const bool holdDesktop =
            std::string(p.name) == "editor" && SingleInstance::claim(programs[0].busName, [] {}, {});
        if (!part || std::strcmp(part, "end") == 0) {
            for (const Ending &how : {Ending{"SIGTERM", SIGTERM}, Ending{"SIGINT", SIGINT}, Ending{"SIGHUP", SIGHUP},
                                      Ending{"SIGQUIT", SIGQUIT}, Ending{"Quit", 0}})
                if (!ending || std::strcmp(ending, how.name) == 0)
                    endWhileBroadcast(p, how, how.signal == SIGTERM ? runs : others, rate);
        }
        if (!part || std::strcmp(part, "burst") == 0)
            answersDuringABurst(p, calls);
        if (holdDesktop)
            QDBusConnection::sessionBus().unregisterService(programs[0].busName);
    }
    if (only.isEmpty() && (!part || std::strcmp(part, "moves") == 0))
        movesFollowedDuringADesktopBurst(programs, calls, others + 2);
    return 0;
}
