// The desktop program's memory after a round trip to a large set with the editor open: the built
// program and editor on two 1920 x 1080 screens (Xorg with the dummy driver) with the realistic
// set of --photos photos (300) shown and a set of --large photos (5,000) stored. The status menu
// switches the desktop to the large set and, once both programs are at rest, back; 15 s after they
// are at rest again (a still desktop gives up its caches 3 s after its last frame) the resident
// memory of each process is read, and the desktop's before the round trip (at rest as long) and
// its peak. Once with "liveUpdate" off and once on (the editor's heartbeat then keeps the desktop
// mirroring it live), each on programs started afresh.
// Options: --photos N, --large N, --bundle DIR (the bundle folder of another build, for figures
// before a change), --only on|off (that round trip alone).
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "library/PhotoSet.h"
#include "platform/foundation/UserDefaults.h"
#include "DesktopBench.h"
#include "LargeSet.h"
#include "ProgramsBench.h"
#include "RealisticDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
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
    int photos, large;
    QString bundle;
    QString only; // "on" or "off": that round trip alone

    static Options parse(int argc, char **argv)
    {
        using namespace programsbench;
        const char *only = option(argc, argv, "--only");
        return {count(argc, argv, "--photos", 300), count(argc, argv, "--large", 5000), programsbench::bundle(argc, argv),
                only ? QString::fromLocal8Bit(only) : QString()};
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
    long desktopBefore = 0; // kB, at rest before the round trip
    long desktopPeak = 0;   // kB, the most it held until after the round trip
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
        desktopbench::pause(15000);
        r.desktopBefore = residentKilobytes(desktop.processId());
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
        r.desktopPeak = statusKilobytes(desktop.processId(), "VmHWM:");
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
    const auto session = desktopbench::setUp("live_memory", argc, argv, kScreenW, kScreenH);
    if (!session)
        return 0;
    const auto &server = session->server;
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
    const auto report = [&](bool live) {
        if (!opt.only.isEmpty() && opt.only != (live ? "on" : "off"))
            return Resident();
        const Resident r = roundTrip(opt, *server, live, shown.setId, large);
        if (r.desktop)
            std::printf("  liveUpdate %-3s: desktop %4ld MB before, %4ld MB after the round trip (peak %4ld MB); editor %4ld MB after\n",
                        live ? "on" : "off", r.desktopBefore / 1024, r.desktop / 1024, r.desktopPeak / 1024,
                        r.editor / 1024);
        return r;
    };
    const Resident off = report(false);
    const Resident on = report(true);
    if (off.desktop && on.desktop)
        std::printf("  desktop on / off: %.2fx (goal: at most 1.2x plus 30 MB, %ld MB)\n",
                    double(on.desktop) / double(off.desktop), (off.desktop * 12 / 10) / 1024 + 30);
    return 0;
}
