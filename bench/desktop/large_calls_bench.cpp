// Large calls from another client: twelve calls of 50 MB each sent at once to the running desktop
// program by a connection that is not one of the suite's programs (a child process of this
// benchmark): four to its test interface's State, which takes no argument; four to its Reopen,
// which takes none either; four to its Open with a 50 MB list of paths. Meanwhile:
//   - the benchmark asks State every 250 ms, as a test or a panel would, and notes each wait;
//   - it posts an edit as the editor does (a photo moved), during the flood and after it, and
//     notes when each shows on screen.
// Prints when the last of the twelve was answered (or refused), the longest State wait and the
// States unanswered within 10 s, the time each edit took to show, the program's refusals of the
// editor in its log, and its peak resident memory. Asserts nothing. Needs Xorg with the dummy driver
// and a dbus-daemon.
//
// --calls N and --megabytes M change the flood (12 and 50); --program PATH measures another build
// of the desktop program (its executable) instead of the one built with the benchmark.
#include "DesktopBench.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "support/DesktopStoreFixture.h"
#include "TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace vistrel;
using namespace desktopprobe;

namespace {

constexpr int kScreenW = 960, kScreenH = 540;
const QColor kColour(220, 30, 30);

// The child: sends the calls to `target` at once and prints, for each, when its answer came.
int flood(const QString &target, int calls, int megabytes)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QByteArray bytes(qsizetype(megabytes) << 20, 'x');
    QStringList paths;
    for (int i = 0; i < megabytes; ++i)
        paths << QString(qsizetype(1) << 19, QChar('p')); // 1 MB each as UTF-16
    QElapsedTimer clock;
    clock.start();
    int left = calls;
    for (int i = 0; i < calls; ++i) {
        QDBusMessage call;
        switch (i % 3) {
        case 0:
            call = QDBusMessage::createMethodCall(target, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test", "State");
            call << bytes;
            break;
        case 1:
            call = QDBusMessage::createMethodCall(target, "/org/vistrel/Vistrel/Application",
                                                  "org.vistrel.Vistrel.Application", "Reopen");
            call << bytes;
            break;
        default:
            call = QDBusMessage::createMethodCall(target, "/org/vistrel/Vistrel/Application",
                                                  "org.vistrel.Vistrel.Application", "Open");
            call << paths;
            break;
        }
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 300000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&, i](QDBusPendingCallWatcher *w) {
            std::printf("answer %d %lld %s\n", i, clock.elapsed(),
                        w->isError() ? w->error().name().toUtf8().constData() : "reply");
            std::fflush(stdout);
            w->deleteLater();
            if (--left == 0)
                QCoreApplication::quit();
        });
    }
    std::printf("sent %lld\n", clock.elapsed());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

const char *option(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

int argument(int argc, char **argv, const char *name, int fallback)
{
    const char *value = option(argc, argv, name);
    return value ? std::atoi(value) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int calls = std::max(1, argument(argc, argv, "--calls", 12));
    const int megabytes = std::max(1, argument(argc, argv, "--megabytes", 50));
    if (argc >= 3 && std::strcmp(argv[1], "--flood") == 0) {
        QCoreApplication app(argc, argv);
        return flood(QString::fromLocal8Bit(argv[2]), calls, megabytes);
    }

    const auto server = desktopbench::twoScreens("large calls", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    TempHome home;
    const desktopstore::Photo photo{1, kColour, 0.25, 0.5, 0.12};
    const std::string setId = desktopstore::prepare({photo});
    if (setId.empty()) {
        std::printf("large calls: the store could not be written\n");
        return 1;
    }
    {
        // Edits are shown as they come, as while the editor runs.
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("liveUpdate", true);
        editor.synchronize();
    }
    const ValueArray storedPhotos = desktopstore::storedPhotos(setId);
    if (storedPhotos.empty()) {
        std::printf("large calls: the store could not be read back\n");
        return 1;
    }
    const Value stored = storedPhotos.front();
    const KySize desktop(2 * kScreenW, kScreenH);
    auto centreAt = [&](double x) {
        desktopstore::Photo moved = photo;
        moved.x = x;
        const PhotoGeometry g = desktopstore::geometryOf(moved, desktop);
        return QPoint(int(g.cx), int(kScreenH - g.cy));
    };
    xcb_connection_t *x = xcb_connect(server->display().toUtf8().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    // Whether the photo shows with its centre at `atX` over the black desktop: while edits come,
    // the desktop draws a moved photo dimmed, so its hue is looked for rather than its colour.
    auto shows = [&](double atX) {
        const QColor c = desktopbench::pixel(x, root, centreAt(atX));
        return c.red() >= 15 && c.red() > 3 * std::max(c.green(), c.blue());
    };

    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = environment(server->display());
    env.insert("VISTREL_TEST_TRUSTED_EXECUTABLE", QCoreApplication::applicationFilePath());
    program.setProcessEnvironment(env);
    const char *other = option(argc, argv, "--program");
    program.start(other ? QString::fromLocal8Bit(other) : desktopprobe::program(), {});
    QByteArray log;
    QObject::connect(&program, &QProcess::readyReadStandardError, [&] { log += program.readAllStandardError(); });
    if (!program.waitForStarted(5000) ||
        !waitFor([&] { return near(desktopbench::pixel(x, root, centreAt(photo.x)), kColour); }, 60000)) {
        std::printf("large calls: the desktop did not show its photo\n");
        desktopbench::kill(program);
        return 1;
    }
    // Posting as the editor does, under its name.
    SingleInstance::claim("org.vistrel.Vistrel", [] {}, {});
    QString desktopUnique;
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner")
                                                                           << QString(kBusName));
        desktopUnique = reply.arguments().value(0).toString();
    }
    auto edit = [&](double toX) {
        // The whole record, as the editor's photos hold them.
        Value record = stored;
        record.set("x", Value(toX));
        DistributedNotificationCenter::defaultCenter().postNotificationName(
            "VistrelPhotoUpdatedNotification", Value::dictionary({{"id", Value(photo.id)}, {"newProperties", record}}));
    };

    std::printf("large calls: %d calls of %d MB sent at once to the desktop program\n", calls, megabytes);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--flood", desktopUnique, "--calls", QString::number(calls), "--megabytes", QString::number(megabytes)});
    QElapsedTimer clock;
    clock.start();
    int answered = 0;
    qint64 lastAnswer = -1;
    QStringList refusals;
    QByteArray childOut;
    auto readChild = [&] {
        childOut += child.readAllStandardOutput();
        qsizetype nl;
        while ((nl = childOut.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = childOut.left(nl).split(' ');
            childOut.remove(0, nl + 1);
            if (words.value(0) == "answer") {
                ++answered;
                lastAnswer = words.value(2).toLongLong();
                refusals << QString::fromUtf8(words.value(3));
            }
        }
    };
    QObject::connect(&child, &QProcess::readyReadStandardOutput, readChild);

    qint64 longestState = 0;
    int unansweredStates = 0, states = 0;
    auto askState = [&] {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kBusName, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test", "State");
        QElapsedTimer wait;
        wait.start();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
        ++states;
        if (reply.type() != QDBusMessage::ReplyMessage)
            ++unansweredStates;
        longestState = std::max(longestState, wait.elapsed());
    };

    // The first edit half a second into the flood; each shown when the photo's centre shows at the
    // new place (see `shows`). The benchmark gives up on the flood after 5 minutes.
    qint64 firstShown = -1, secondShown = -1, secondPosted = -1;
    bool firstPosted = false;
    const qint64 deadline = 300000;
    while (clock.elapsed() < deadline && (answered < calls || firstShown < 0)) {
        if (!firstPosted && clock.elapsed() >= 500) {
            edit(0.4);
            firstPosted = true;
        }
        askState();
        if (firstPosted && firstShown < 0 && shows(0.4))
            firstShown = clock.elapsed() - 500;
        waitFor([] { return false; }, 250, 25);
    }
    // The second edit to a third place: the desktop may have gone back to the stored place meanwhile
    // (the benchmark, unlike the editor, does not write the store).
    bool placeTaken = false;
    if (answered == calls) {
        // A place that shows the photo's hue already cannot tell when the edit arrives.
        placeTaken = shows(0.05);
        edit(0.05);
        secondPosted = clock.elapsed();
        const auto moved = [&] { return shows(0.05); };
        waitFor(moved, 60000, 25);
        if (moved())
            secondShown = clock.elapsed() - secondPosted;
    }
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished(2000);
    }
    readChild();
    QObject::disconnect(&child, nullptr, nullptr, nullptr);
    const long peakKb = statusKilobytes(program.processId(), "VmHWM:");
    program.terminate();
    program.waitForFinished(10000);
    log += program.readAllStandardError();
    QObject::disconnect(&program, nullptr, nullptr, nullptr);
    // The program's log, for a look at what it said meanwhile.
    std::fwrite(log.constData(), 1, size_t(log.size()), stderr);
    const int dropped = int(log.count("Dropping notifications from '" + QDBusConnection::sessionBus().baseService().toUtf8()));

    refusals.removeDuplicates();
    std::printf("  calls answered or refused              %6d of %d (%s)\n", answered, calls,
                qPrintable(refusals.join(", ")));
    std::printf("  the last of them answered after        %6lld ms\n", lastAnswer);
    std::printf("  State asked every 250 ms               %6d times, longest wait %lld ms, %d unanswered in 10 s\n",
                states, longestState, unansweredStates);
    std::printf("  edit during the flood shown after      %6lld ms%s\n", firstShown,
                firstShown < 0 ? " (not shown)" : "");
    std::printf("  edit after the flood shown after       %6lld ms%s\n", secondShown,
                placeTaken ? " (not measured: the place showed the photo's hue before)"
                : secondShown < 0 ? " (not shown within 60 s)"
                                  : "");
    std::printf("  the editor's notifications refused     %6d times in the program's log\n", dropped);
    std::printf("  the program's peak resident memory     %6ld MB\n", peakKb / 1024);
    xcb_disconnect(x);
    return 0;
}
