// Start-up and memory of the desktop program on two 1920 x 1080 screens with a realistic photo set
// (RealisticDesktop.h): the time from starting the process until each screen shows every photo it
// holds, its resident memory after that frame, its peak, and its memory after reload cycles such
// as the housekeeping reload of a long idle. With --editor the editor is started on the same store
// afterwards and its peak is reported too. Memory is always the one process's own figure.
//
// Options: --photos N (30), --cores N (2; "all": every processor; the benchmark, the X server and
// the programs are pinned to the first N the process may use, before any of them starts),
// --reloads N (30), --editor.
//
// The frames are read off the X server. Every photo whose centre no photo above it covers is
// watched at that centre (with up to 30 photos on their grid that is every photo; with more, the
// topmost of each place, which a screen can show only once it draws the photos below them too);
// a screen shows its photos at the first moment every photo watched on it shows its colour, and
// the whole desktop is settled when both screens are. Without a compositor a window's opacity is
// not applied, so the fade-in does not delay what the server shows; the splash screen is off in
// the store.
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "DesktopBench.h"
#include "RealisticDesktop.h"
#include "TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

using namespace vistrel;
using namespace desktopprobe;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

struct Options {
    int photos = 30;
    int cores = 2; // 0: all
    int reloads = 30;
    bool editor = false;

    static Options parse(int argc, char **argv)
    {
        Options o;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const char *next = i + 1 < argc ? argv[i + 1] : "";
            if (a == "--photos")
                o.photos = std::max(1, std::atoi(next)), ++i;
            else if (a == "--cores")
                o.cores = std::strcmp(next, "all") == 0 ? 0 : std::max(1, std::atoi(next)), ++i;
            else if (a == "--reloads")
                o.reloads = std::max(0, std::atoi(next)), ++i;
            else if (a == "--editor")
                o.editor = true;
        }
        return o;
    }
};

// Peak resident memory of a living process in kB; 0 when unknown.
long peakKilobytes(qint64 pid) { return statusKilobytes(pid, "VmHWM:"); }

// The editor's canvas drawn once: a snapshot through its test interface.
bool editorDrew()
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.vistrel.Vistrel", "/org/vistrel/Vistrel/Test",
                                                       "org.vistrel.Vistrel.Test", "Snapshot");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 120000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           !reply.arguments().first().toByteArray().isEmpty();
}

void quit(QProcess &program, const char *busName)
{
    SingleInstance::requestQuit(busName);
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(2000);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Options opt = Options::parse(argc, argv);
    const int cores = benchsupport::pinToCores(opt.cores);
    const auto server = desktopbench::twoScreens("desktop start-up", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);
    TempHome home;
    xcb_connection_t *c = server->connection();
    const xcb_window_t root = server->screen()->root;

    const KySize desktop(2 * kScreenW, kScreenH);
    QElapsedTimer made;
    made.start();
    const realistic::Desktop set = realistic::prepare(opt.photos, desktop);
    if (set.setId.empty()) {
        std::printf("desktop start-up: the store could not be written\n");
        return 1;
    }
    const qint64 madeMs = made.elapsed();
    publishRootPicture(c, 0x0000ff);
    // The photos told apart on screen, per screen: those whose centre no photo above covers.
    std::array<std::vector<const realistic::Photo *>, 2> watched;
    for (std::size_t i = 0; i < set.photos.size(); ++i) {
        const realistic::Photo &p = set.photos[i];
        bool covered = false;
        for (std::size_t above = set.photos.size(); above-- > i + 1 && !covered;)
            covered = realistic::covers(set.photos[above].record, desktop, p.centre);
        if (!covered)
            watched[p.centre.x() < kScreenW ? 0 : 1].push_back(&p);
    }
    // How many of a screen's watched photos show; the pixels are asked for all at once.
    auto showing = [&](int screen) {
        const auto &list = watched[std::size_t(screen)];
        std::vector<QPoint> points;
        for (const realistic::Photo *p : list)
            points.push_back(p->centre.toPoint());
        const std::vector<QColor> seen = desktopbench::pixels(c, root, points);
        std::size_t n = 0;
        for (std::size_t i = 0; i < list.size(); ++i)
            n += near(seen[i], list[i]->colour);
        return n;
    };
    auto screenShows = [&](int screen) { return showing(screen) == watched[std::size_t(screen)].size(); };
    auto allShown = [&] { return screenShows(0) && screenShows(1); };

    QProcess program;
    QElapsedTimer clock;
    clock.start();
    if (!desktopbench::startProgram(program, *server, "desktop start-up"))
        return 1;
    qint64 firstPhoto = -1;
    std::array<qint64, 2> screenDone{-1, -1};
    const bool shown = waitFor([&] {
        for (int screen = 0; screen < 2; ++screen) {
            if (screenDone[std::size_t(screen)] >= 0)
                continue;
            const std::size_t n = showing(screen);
            if (n > 0 && firstPhoto < 0)
                firstPhoto = clock.elapsed();
            if (n == watched[std::size_t(screen)].size())
                screenDone[std::size_t(screen)] = clock.elapsed();
        }
        return screenDone[0] >= 0 && screenDone[1] >= 0;
    }, 300000, 5);
    const qint64 firstFrame = clock.elapsed();
    if (!shown) {
        std::printf("desktop start-up: the photos did not show within 300 s\n");
        desktopbench::kill(program);
        return 1;
    }
    const long rssFirst = residentKilobytes(program.processId());
    const long cpuFirst = desktopbench::cpuMilliseconds(program.processId());
    Value s;
    waitFor([&] {
        s = state();
        return s["mainWindowInitialized"].boolValue();
    }, 60000);
    const qint64 fadedIn = clock.elapsed();

    std::printf("desktop start-up, 2 screens of %dx%d, %d realistic photos (made in %.1f s), pinned to %d cores\n",
                kScreenW, kScreenH, opt.photos, madeMs / 1000.0, cores);
    std::printf("  first photo on screen      %6lld ms\n", firstPhoto);
    std::printf("  left screen settled        %6lld ms (%zu photos watched)\n", screenDone[0], watched[0].size());
    std::printf("  right screen settled       %6lld ms (%zu photos watched)\n", screenDone[1], watched[1].size());
    std::printf("  all photos on screen       %6lld ms (the last screen %lld ms after the first)\n", firstFrame,
                std::llabs(screenDone[1] - screenDone[0]));
    std::printf("  program's CPU time by then %6ld ms (all threads; a load-independent reading)\n", cpuFirst);
    std::printf("  fade-in reported done      %6lld ms (less the 1 s fade: %lld ms)\n", fadedIn, fadedIn - 1000);
    std::printf("  resident after that frame  %6ld MB (the program's process)\n", rssFirst / 1024);
    std::fflush(stdout);

    // Reload cycles as the housekeeping reload does them, each one waited for on screen; the
    // editor's name lets this process post to the program.
    if (opt.reloads > 0) {
        SingleInstance::claim("org.vistrel.Vistrel", [] {}, {});
        std::vector<long> rss;
        QElapsedTimer reloadClock;
        reloadClock.start();
        for (int i = 0; i < opt.reloads; ++i) {
            DistributedNotificationCenter::defaultCenter().postNotificationName(
                "VistrelCurrentPhotoSetSmartUpdatedNotification");
            // The reload empties the surfaces and draws them anew; a snapshot waits for that frame.
            callTest("Snapshot");
            waitFor(allShown, 60000);
            if ((i + 1) % 10 == 0 || i + 1 == opt.reloads)
                rss.push_back(residentKilobytes(program.processId()));
        }
        const qint64 reloadMs = reloadClock.elapsed();
        // The caches of a still surface go 3 s after its last frame.
        waitFor([] { return false; }, 4000);
        const long rssIdle = residentKilobytes(program.processId());
        for (std::size_t i = 0; i < rss.size(); ++i)
            std::printf("  resident after %2zu reloads  %6ld MB\n", std::min<std::size_t>((i + 1) * 10, opt.reloads),
                        rss[i] / 1024);
        std::printf("  resident 4 s after reloads %6ld MB (caches dropped), %+.1f%% of the first figure\n",
                    rssIdle / 1024, 100.0 * (double(rssIdle) / double(rssFirst) - 1));
        std::printf("  reload cycle               %6lld ms on average\n", reloadMs / opt.reloads);
    }
    std::printf("  peak resident              %6ld MB\n", peakKilobytes(program.processId()) / 1024);
    std::fflush(stdout);

    if (opt.editor) {
        QDBusConnection::sessionBus().unregisterService("org.vistrel.Vistrel");
        QProcess editor;
        QProcessEnvironment env = environment(server->display());
        editor.setProcessEnvironment(env);
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer editorClock;
        editorClock.start();
        editor.start(QString::fromUtf8(VISTREL_BUNDLE_DIR) +
                         "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor",
                     {});
        const bool drew = editor.waitForStarted(5000) && waitFor(editorDrew, 300000, 200);
        std::printf("  editor: %s after %lld ms, peak resident %ld MB\n", drew ? "canvas drawn" : "did not draw",
                    editorClock.elapsed(), peakKilobytes(editor.processId()) / 1024);
        quit(editor, "org.vistrel.Vistrel");
    }

    quit(program, kBusName);
    return 0;
}
