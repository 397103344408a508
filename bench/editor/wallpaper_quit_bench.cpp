// A large wallpaper export ended by the session: the built editor on two 1920 x 1080 screens with
// a realistic set of many photos (RealisticDesktop.h) exports a 16000 x 12000 wallpaper through its
// test interface (the path the save panel's answer takes); while it runs a photo's caption is
// changed, and after a delay the editor gets SIGTERM. For each delay: the time from the signal to
// the process's end, its exit status, its peak resident memory, whether any file (final or
// temporary) was left in the export's folder, and whether the caption changed meanwhile was saved.
// A delay of 0 lets the export finish instead: its time, its peak and the file written; a negative
// one sends the signal to the idle editor (no export), the time its ending takes anyway.
//
// Options: --photos N (3000), --size WxH (16000x12000), --term-after ms[,ms...] (-1,2000,8000,0),
// --max-gb N (12): the editor's address space is limited to that, so that a fault that takes
// memory without bound fails in the editor instead of exhausting the machine; --key: the Quit key
// typed into the editor's window (xdotool) instead of the signal, timed from the key's typing.
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver, a dbus-daemon and, for --key,
// xdotool and openbox.
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "library/PreferenceController.h"
#include "platform/ui/SingleInstance.h"
#include "DesktopBench.h"
#include "EditorProgram.h"
#include "RealisticDesktop.h"
#include "TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace vistrel;
using namespace desktopprobe;
using namespace editorbench;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

struct Options {
    int photos = 3000;
    int width = 16000, height = 12000;
    std::vector<int> delays{-1, 2000, 8000, 0};
    int maxGigabytes = 12;
    bool key = false;

    static Options parse(int argc, char **argv)
    {
        Options o;
        for (int i = 1; i < argc; ++i) {
            const QString a = argv[i], next = i + 1 < argc ? argv[i + 1] : "";
            if (a == "--key") {
                o.key = true;
            } else if (a == "--photos") {
                o.photos = std::max(1, next.toInt());
                ++i;
            } else if (a == "--max-gb") {
                o.maxGigabytes = std::max(1, next.toInt());
                ++i;
            } else if (a == "--size") {
                editorbench::parseSize(next, o.width, o.height);
                ++i;
            } else if (a == "--term-after") {
                o.delays.clear();
                for (const QString &d : next.split(','))
                    o.delays.push_back(d.toInt());
                ++i;
            }
        }
        return o;
    }
};

// Whether any layout file of the set's folder holds `text`.
bool storedListsContain(const std::string &folder, const QByteArray &text)
{
    const QDir dir(QString::fromStdString(folder));
    for (const QString &name : dir.entryList({"Photos-*.xml"}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            return true;
    }
    return false;
}

struct Run {
    qint64 untilEnd = -1; // ms from the signal (or the export's start, without one) to the end
    int exitCode = -1;
    bool normalExit = false;
    long peakKilobytes = 0;
    QStringList left;     // files in the export's folder afterwards
    bool changeSaved = false;
    bool started = false;
};

Run runOnce(const DummyXorgScreens &server, const realistic::Desktop &set, const Options &opt, int delay,
            const QString &outDir, int round)
{
    Run run;
    QDir().mkpath(outDir);
    QProcess editor;
    QProcessEnvironment env = environment(server.display());
    // The quit this benchmark asks for once the export has finished is taken.
    env.insert("VISTREL_TEST_TRUSTED_EXECUTABLE", QCoreApplication::applicationFilePath());
    editor.setProcessEnvironment(env);
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const rlim_t limit = rlim_t(opt.maxGigabytes) << 30;
    editor.setChildProcessModifier([limit] {
        const rlimit bound{limit, limit};
        ::setrlimit(RLIMIT_AS, &bound);
    });
    editor.start(editorProgram(), {});
    // Measured from an editor that has drawn its canvas and built it whole, as a user's is when
    // they choose the export.
    if (!editor.waitForStarted(5000) || !waitFor([] { return editorDrew(); }, 300000, 200) ||
        !waitFor([] { return editorIdle(); }, 300000, 100)) {
        std::printf("  the editor did not start and draw\n");
        desktopbench::kill(editor);
        return run;
    }
    run.started = true;
    const qint64 pid = editor.processId();
    const unsigned long window = opt.key ? editorWindow(pid) : 0;
    if (opt.key && !window)
        std::printf("  the editor's window was not found: the Quit key goes to the focused window\n");
    const auto quit = [&] {
        if (opt.key)
            typeQuit(window);
        else
            ::kill(pid_t(pid), SIGTERM);
    };
    long peak = 0;
    const auto sample = [&] { peak = std::max(peak, statusKilobytes(pid, "VmHWM:")); };

    if (delay < 0) {
        QElapsedTimer clock;
        clock.start();
        quit();
        waitFor([&] {
            sample();
            return editor.state() == QProcess::NotRunning;
        }, 120000, 2);
        run.untilEnd = clock.elapsed();
        run.exitCode = editor.exitCode();
        run.normalExit = editor.exitStatus() == QProcess::NormalExit;
        run.peakKilobytes = peak;
        return run;
    }
    const QString path = outDir + "/Wall.jpg";
    QDBusPendingCall exported = QDBusConnection::sessionBus().asyncCall(
        editorCall("ExportWallpaper", {path, false, opt.width, opt.height}), 24 * 3600 * 1000);
    QElapsedTimer clock;
    clock.start();
    if (delay == 0) {
        waitFor([&] {
            sample();
            return exported.isFinished();
        }, 3600 * 1000, 20);
        run.untilEnd = clock.elapsed();
        run.peakKilobytes = peak;
        run.left = QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        SingleInstance::requestQuit(kEditorBus);
        if (!editor.waitForFinished(60000))
            desktopbench::kill(editor);
        run.exitCode = editor.exitCode();
        run.normalExit = editor.exitStatus() == QProcess::NormalExit;
        return run;
    }

    // A change made while the export runs: kept in memory until a save, which the quit makes.
    const QByteArray caption = "Changed during export " + QByteArray::number(round);
    waitFor([&] {
        sample();
        return clock.elapsed() >= delay / 2;
    }, delay, 20);
    QDBusMessage update = editorCall("UpdatePhoto");
    const std::string changes =
        PropertyList::toXml(Value::dictionary({{"caption", Value(caption.toStdString())}}));
    update << qlonglong(set.photos.back().record["id"].intValue()) << QByteArray::fromStdString(changes);
    const QDBusMessage updated = QDBusConnection::sessionBus().call(update, QDBus::Block, 5000);
    if (updated.type() != QDBusMessage::ReplyMessage || !updated.arguments().value(0).toBool())
        std::printf("  the caption could not be changed during the export (%s)\n",
                    qPrintable(updated.errorMessage()));
    waitFor([&] {
        sample();
        return clock.elapsed() >= delay;
    }, delay, 20);

    if (exported.isFinished())
        std::printf("  the export had ended before the signal\n");
    clock.restart();
    quit();
    waitFor([&] {
        sample();
        return editor.state() == QProcess::NotRunning;
    }, 120000, 2);
    run.untilEnd = clock.elapsed();
    if (editor.state() != QProcess::NotRunning)
        desktopbench::kill(editor);
    run.exitCode = editor.exitCode();
    run.normalExit = editor.exitStatus() == QProcess::NormalExit;
    run.peakKilobytes = peak;
    run.left = QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    run.changeSaved = storedListsContain(set.folder, caption);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = Options::parse(argc, argv);
    const auto server = desktopbench::twoScreens("wallpaper quit", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    TempHome home;
    QElapsedTimer made;
    made.start();
    const realistic::Desktop set = realistic::prepare(opt.photos, KySize(2 * kScreenW, kScreenH));
    if (set.setId.empty()) {
        std::printf("wallpaper quit: the store could not be written\n");
        return 1;
    }
    const char *how = opt.key ? "Quit key" : "SIGTERM";
    std::printf("wallpaper quit: a %dx%d export of %d realistic photos (made in %.1f s), %s during it\n",
                opt.width, opt.height, opt.photos, made.elapsed() / 1000.0, how);
    // The editor as the desktop program opens it: its window at once, without the splash (while
    // the splash plays it is the editor's only window, and a key typed at it never reaches the
    // editor).
    UserDefaults::setStandardDomain(PreferenceController::kSuiteIdentifier);
    UserDefaults::resetStandard();
    UserDefaults::standard().setBool("showSplashScreen", false);
    UserDefaults::standard().synchronize();
    // The editor asks for the desktop program by its name: held here, nothing else answers.
    SingleInstance::claim(kBusName, [] {}, {});
    // Keys reach the window the window manager gives the focus, as on a user's desktop.
    QProcess windowManager;
    const auto endWindowManager = [&windowManager] {
        if (windowManager.state() == QProcess::NotRunning)
            return;
        windowManager.terminate();
        if (!windowManager.waitForFinished(5000))
            desktopbench::kill(windowManager);
    };
    if (opt.key) {
        windowManager.setProcessEnvironment(environment(server->display()));
        windowManager.start("openbox", {});
        if (!windowManager.waitForStarted(5000))
            std::printf("  openbox could not be started: the Quit key may reach no window\n");
    }
    int round = 0;
    for (const int delay : opt.delays) {
        ++round;
        const QString outDir = home.path() + QString("/Exports %1").arg(round);
        const Run r = runOnce(*server, set, opt, delay, outDir, round);
        if (!r.started) {
            endWindowManager();
            return 1;
        }
        if (delay < 0) {
            std::printf("  %s to the idle editor: ended %5lld ms later, %s %d\n", how, r.untilEnd,
                        r.normalExit ? "exit" : "crashed,", r.exitCode);
            continue;
        }
        if (delay == 0) {
            std::printf("  finished export            %6lld ms, peak resident %5ld MB, files: %s\n", r.untilEnd,
                        r.peakKilobytes / 1024, qPrintable(r.left.join(", ")));
            std::fflush(stdout);
            continue;
        }
        std::printf("  %s after %6d ms: ended %5lld ms later, %s %d, peak resident %5ld MB, files left: %s, "
                    "change %s\n",
                    how, delay, r.untilEnd, r.normalExit ? "exit" : "crashed,", r.exitCode, r.peakKilobytes / 1024,
                    r.left.isEmpty() ? "none" : qPrintable(r.left.join(", ")), r.changeSaved ? "saved" : "LOST");
        std::fflush(stdout);
    }
    endWindowManager();
    return 0;
}
