// The desktop program's memory after a round trip to a large set with the editor open: the built
// program and editor on two 1920 x 1080 screens (Xorg with the dummy driver) with the realistic
// set of --photos photos (300) shown and a set of --large photos (5,000) stored. The status menu
// switches the desktop to the large set and, once both programs are at rest, back; 15 s after they
// are at rest again (a still desktop gives up its caches 3 s after its last frame) the resident
// memory of each process is read. Once with "liveUpdate" off and once on (the editor's heartbeat
// then keeps the desktop mirroring it live), each on programs started afresh.
// Options: --photos N, --large N, --bundle DIR (the bundle folder of another build, for figures
// before a change).
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "library/PhotoSet.h"
#include "platform/foundation/UserDefaults.h"
#include "DesktopBench.h"
#include "LargeSet.h"
#include "RealisticDesktop.h"
#include "TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vistrel;
using namespace desktopprobe;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr const char *kEditorBus = "org.vistrel.Vistrel";

struct Options {
    int photos = 300;
    int large = 5000;
    QString bundle = QString::fromUtf8(VISTREL_BUNDLE_DIR);

    static Options parse(int argc, char **argv)
    {
        Options o;
        for (int i = 1; i + 1 < argc; ++i) {
            const std::string a = argv[i];
            const char *next = argv[i + 1];
            if (a == "--photos")
                o.photos = std::max(1, std::atoi(next)), ++i;
            else if (a == "--large")
                o.large = std::max(1, std::atoi(next)), ++i;
            else if (a == "--bundle")
                o.bundle = QString::fromLocal8Bit(next), ++i;
        }
        return o;
    }
};

// The editor's canvas drawn once: a snapshot through its test interface.
bool editorDrew()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kEditorBus, "/org/vistrel/Vistrel/Test",
                                                       "org.vistrel.Vistrel.Test", "Snapshot");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 120000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           !reply.arguments().first().toByteArray().isEmpty();
}

// The status menu shows the set of that name; true once the program has loaded it.
bool chooseSet(const std::string &name, const std::string &id)
{
    const long long loads = state()["loads"].intValue();
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test",
                                                       "TriggerStatusMenuItem");
    call.setArguments({QString::fromStdString("Photosets/" + name)});
    QDBusConnection::sessionBus().call(call, QDBus::Block, 60000);
    return waitFor(
        [&] {
            const Value s = state();
            return s["currentPhotoSetId"].stringValue() == id && s["loads"].intValue() > loads &&
                   !s["reloadPending"].boolValue();
        },
        300000, 200);
}

// Ends a program through its quit path (SIGTERM: this process owns none of the suite's names, so
// the programs refuse its Quit).
void quit(QProcess &program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(20000))
        desktopbench::kill(program);
}

struct Resident {
    long desktop = 0; // kB; 0: the round trip did not complete
    long editor = 0;
};

Resident roundTrip(const Options &opt, const DummyXorgScreens &server, bool live, const std::string &realistic,
                   const std::string &large)
{
    {
        UserDefaults editor(kEditorBus);
        editor.setBool("liveUpdate", live);
        editor.synchronize();
    }
    PhotoSet::resetCachingForTesting();
    PhotoSet::setCurrentPhotoSetId(realistic);
    PhotoSet::resetCachingForTesting();

    Resident r;
    QProcess desktop, editor;
    const QString bin = opt.bundle + "/Vistrel.app/Contents";
    if (!desktopbench::startProgram(desktop, server, "live_memory", bin + "/bin/Vistrel"))
        return r;
    editor.setProcessEnvironment(environment(server.display()));
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool ok = waitFor([] { return state()["mainWindowInitialized"].boolValue(); }, 600000, 200);
    if (ok) {
        editor.start(bin + "/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor", {});
        ok = editor.waitForStarted(5000) && waitFor(editorDrew, 300000, 500);
    }
    const std::vector<qint64> pids = {desktop.processId(), editor.processId()};
    if (ok) {
        desktopbench::atRest(pids, 120);
        ok = chooseSet("Large", large);
    }
    if (ok) {
        desktopbench::atRest(pids, 300);
        ok = chooseSet("Realistic", realistic);
    }
    if (ok) {
        desktopbench::atRest(pids, 300);
        desktopbench::pause(15000);
        r.desktop = residentKilobytes(desktop.processId());
        r.editor = residentKilobytes(editor.processId());
    } else {
        std::printf("  liveUpdate %s: the round trip did not complete\n", live ? "on" : "off");
    }
    quit(editor);
    quit(desktop);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = Options::parse(argc, argv);
    const auto server = desktopbench::twoScreens("live_memory", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    TempHome home;
    const KySize desktop(2 * kScreenW, kScreenH);
    const std::string large = largeset::make(opt.large, desktop, "Large");
    const realistic::Desktop shown = realistic::prepare(opt.photos, desktop);
    if (large.empty() || shown.setId.empty()) {
        std::printf("live_memory: the store could not be written\n");
        return 1;
    }
    {
        PhotoSet::resetCachingForTesting();
        const auto set = PhotoSet::photoSetWithIdAndDisplaySet(shown.setId, KyMultiMonitor::displaySetString());
        set->setName("Realistic");
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
    }
    publishRootPicture(server->connection(), 0x3060a0);
    server->sync();

    std::printf("live_memory, programs of %s, 2 screens of %dx%d, %d realistic photos shown, a round trip to %d\n",
                qPrintable(opt.bundle), kScreenW, kScreenH, opt.photos, opt.large);
    const Resident off = roundTrip(opt, *server, false, shown.setId, large);
    if (off.desktop)
        std::printf("  liveUpdate off: desktop %4ld MB, editor %4ld MB resident after the round trip\n",
                    off.desktop / 1024, off.editor / 1024);
    const Resident on = roundTrip(opt, *server, true, shown.setId, large);
    if (on.desktop)
        std::printf("  liveUpdate on:  desktop %4ld MB, editor %4ld MB resident after the round trip\n",
                    on.desktop / 1024, on.editor / 1024);
    if (off.desktop && on.desktop)
        std::printf("  desktop on / off: %.2fx (goal: at most 1.2x plus 30 MB, %ld MB)\n",
                    double(on.desktop) / double(off.desktop), (off.desktop * 12 / 10) / 1024 + 30);
    return 0;
}
