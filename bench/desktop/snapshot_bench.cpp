// The desktop program's main thread while a camera snapshot is taken: the program on two 1920 x 1080
// screens with a set of 30 photos and a live test pattern at three frames a second standing in
// for the camera (the snapshot tool waits for its sixth frame: about 2 s). The main thread draws the desktop's
// frames and answers the test interface; this benchmark asks it something every few milliseconds
// and reports the longest gap between two answers: idle, and from the snapshot's start until its
// photo is on the desktop. Five snapshots.
//
// Prints figures; asserts nothing. Needs Xorg with the dummy driver, a dbus-daemon and GStreamer's
// videotestsrc.
#include "library/PhotoSet.h"
#include "platform/foundation/UserDefaults.h"
#include "BenchSupport.h"
#include "DesktopBench.h"
#include "support/DesktopStoreFixture.h"
#include "TempHome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace vistrel;
using namespace desktopprobe;

namespace {

bool tick(int seconds)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test",
                                                       "Tick");
    call.setArguments({seconds});
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

struct Gaps {
    double longest = 0;     // ms
    double whileTaking = 0; // ms: the longest gap that ended with the tool still running
    std::vector<double> all;
};

// Asks the program for its state until `done` says so or `limitMs` pass; the gaps between answers.
template <typename Done>
Gaps measure(Done done, int limitMs)
{
    Gaps g;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    while (clock.elapsed() < limitMs) {
        const Value s = state();
        const qint64 now = clock.nsecsElapsed();
        const double gap = double(now - last) / 1e6;
        g.all.push_back(gap);
        g.longest = std::max(g.longest, gap);
        if (s["takingSnapshot"].boolValue())
            g.whileTaking = std::max(g.whileTaking, gap);
        last = now;
        if (done(s))
            break;
        QThread::msleep(2);
    }
    return g;
}

std::size_t photosShown(const Value &s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s["surfaces"].size(); ++i)
        n += s["surfaces"].at(i)["layers"]["1"].size();
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    constexpr int kScreenW = 1920, kScreenH = 1080;
    TempHome home;
    const auto server = desktopbench::twoScreens("bench_desktop_snapshot", kScreenW, kScreenH);
    if (!server)
        return 0;
    QGuiApplication app(argc, argv);

    std::vector<desktopstore::Photo> photos;
    for (int i = 0; i < 30; ++i)
        photos.push_back({100 + i, QColor::fromHsv(i * 12, 200, 220), 0.1 + 0.8 * (i % 6) / 5.0, 0.15 + 0.7 * (i / 6) / 4.0, 0.04});
    desktopstore::prepare(photos);
    {
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("pssEnabled", true);
        editor.setBool("pssPeriodically", true);
        editor.setInteger("pssPeriodicallyIndex", 0);
        editor.setInteger("pssKeep", 10);
        editor.synchronize();
    }
    qputenv("VISTREL_CAMERA_PIPELINE",
            "videotestsrc is-live=true ! video/x-raw,framerate=3/1 ! videoconvert ! appsink name=sink");

    QProcess program;
    if (!desktopbench::startProgram(program, *server, "bench_desktop_snapshot"))
        return 0;
    QElapsedTimer wait;
    wait.start();
    while (!state()["mainWindowInitialized"].boolValue() && wait.elapsed() < 30000)
        QThread::msleep(50);

    const Gaps idle = measure([](const Value &) { return false; }, 10000);
    std::printf("bench_desktop_snapshot: two %dx%d screens, 30 photos, camera: live test pattern at 3 frames/s\n",
                kScreenW, kScreenH);
    std::printf("  idle: longest gap between two answers of the main thread  %7.1f ms (median %.1f ms)\n",
                idle.longest, benchsupport::percentile(idle.all, 0.5));

    tick(45); // the counter starts at -40
    std::vector<double> longest, durations, taking;
    for (int i = 0; i < 5; ++i) {
        const std::size_t before = photosShown(state());
        QElapsedTimer t;
        t.start();
        tick(62); // past the 60-s period once
        const Gaps g = measure([&](const Value &s) { return !s["takingSnapshot"].boolValue() && photosShown(s) > before; },
                               15000);
        durations.push_back(double(t.elapsed()));
        longest.push_back(g.longest);
        taking.push_back(g.whileTaking);
        std::printf("  snapshot %d: on the desktop after %6.0f ms; longest gap %6.1f ms (while the tool ran %6.1f ms) "
                    "over %zu answers\n",
                    i + 1, durations.back(), g.longest, g.whileTaking, g.all.size());
    }
    std::printf("  during snapshots: longest gap %.1f ms, while the tool ran %.1f ms (goal < 100 ms)\n",
                *std::max_element(longest.begin(), longest.end()), *std::max_element(taking.begin(), taking.end()));

    program.terminate(); // the program's quit path
    if (!program.waitForFinished(10000))
        desktopbench::kill(program);
    return 0;
}
