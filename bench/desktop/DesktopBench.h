#pragma once
// What the desktop program's benchmarks share: a private session bus and two dummy screens of
// their own, pixels read off the X server, and the built program started on those screens.
//
// Threads: the main thread.
#include "support/DesktopProgramProbe.h"
#include "support/DummyXorgScreens.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace desktopbench {

// A private bus and Xorg with two screens of `width` x `height`, this process's display from now
// on; null after printing why `bench` is skipped.
inline std::unique_ptr<DummyXorgScreens> twoScreens(const char *bench, int width, int height)
{
    if (!PrivateSessionBus::start()) {
        std::printf("%s: skipped, no dbus-daemon\n", bench);
        return nullptr;
    }
    auto server = std::make_unique<DummyXorgScreens>(width, height);
    if (const QString why = server->start(); !why.isEmpty()) {
        std::printf("%s: skipped, %s\n", bench, qPrintable(why));
        return nullptr;
    }
    // On the same screens as the program, so a store is prepared for the display set it finds.
    qputenv("DISPLAY", server->display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return server;
}

// What a benchmark of the programs on two screens runs in: its private bus and Xorg (twoScreens),
// this process's application on them and a temporary home. Made by setUp.
struct Session {
    std::unique_ptr<DummyXorgScreens> server;
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<TempHome> home;
};

// The session of `bench` with screens of `width` x `height`; none after printing why it is skipped.
// `argc` must outlive the session (the application keeps it).
inline std::optional<Session> setUp(const char *bench, int &argc, char **argv, int width, int height)
{
    Session session;
    session.server = twoScreens(bench, width, height);
    if (!session.server)
        return std::nullopt;
    session.app = std::make_unique<QGuiApplication>(argc, argv);
    session.home = std::make_unique<TempHome>();
    return session;
}

// One pixel of the root window as the X server shows it; invalid when it cannot be read.
inline QColor pixel(xcb_connection_t *c, xcb_window_t root, QPoint p)
{
    xcb_get_image_reply_t *r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(p.x()), int16_t(p.y()), 1, 1, ~0u), nullptr);
    QColor colour;
    if (r && xcb_get_image_data_length(r) >= 4) {
        const uint8_t *d = xcb_get_image_data(r);
        colour = QColor(d[2], d[1], d[0]);
    }
    std::free(r);
    return colour;
}

// Pixels of the root window at `points`, asked for all at once (one round trip); invalid colours
// where they cannot be read.
inline std::vector<QColor> pixels(xcb_connection_t *c, xcb_window_t root, const std::vector<QPoint> &points)
{
    std::vector<xcb_get_image_cookie_t> asked;
    asked.reserve(points.size());
    for (const QPoint &p : points)
        asked.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(p.x()), int16_t(p.y()), 1, 1, ~0u));
    std::vector<QColor> colours;
    colours.reserve(points.size());
    for (const xcb_get_image_cookie_t &cookie : asked) {
        xcb_get_image_reply_t *r = xcb_get_image_reply(c, cookie, nullptr);
        QColor colour;
        if (r && xcb_get_image_data_length(r) >= 4) {
            const uint8_t *d = xcb_get_image_data(r);
            colour = QColor(d[2], d[1], d[0]);
        }
        std::free(r);
        colours.push_back(colour);
    }
    return colours;
}

// Starts the built desktop program (or the one at `path`) on `server`'s display; false after
// printing why not.
inline bool startProgram(QProcess &program, const DummyXorgScreens &server, const char *bench,
                         const QString &path = desktopprobe::program())
{
    QProcessEnvironment env = desktopprobe::environment(server.display());
    // The benchmark posts and asks as the editor does: the program takes it for one of the suite's
    // executables.
    env.insert("VISTREL_TEST_TRUSTED_EXECUTABLE", QCoreApplication::applicationFilePath());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // VISTREL_BENCH_WRAP runs the program under a profiler ("perf record -g -o FILE --"); the
    // memory figures are then the profiler's.
    QStringList wrap = QString::fromLocal8Bit(qgetenv("VISTREL_BENCH_WRAP")).split(' ', Qt::SkipEmptyParts);
    if (wrap.isEmpty()) {
        program.start(path, {});
    } else {
        const QString first = wrap.takeFirst();
        program.start(first, wrap << path);
    }
    if (program.waitForStarted(5000))
        return true;
    std::printf("%s: %s could not be started\n", bench, qPrintable(path));
    return false;
}

// Processor time a living process has used so far (user and system, every thread), in ms; -1
// when unknown.
inline long cpuMilliseconds(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 13)
        return -1;
    return (f[11].toLong() + f[12].toLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// Runs the event loop for `ms`.
inline void pause(int ms)
{
    desktopprobe::waitFor([] { return false; }, ms, 20);
}

// Waits until the processes together have used less than 20 ms of processor time each in each of
// two seconds in a row (at most `seconds`); their processor time then, in ms.
inline long atRest(const std::vector<qint64> &pids, int seconds)
{
    const auto total = [&] {
        long sum = 0;
        for (qint64 pid : pids)
            sum += cpuMilliseconds(pid);
        return sum;
    };
    long last = total();
    int quiet = 0;
    for (int i = 0; i < seconds && quiet < 2; ++i) {
        pause(1000);
        const long now = total();
        quiet = now - last < 20 * long(pids.size()) ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

// Ends the program when a benchmark gives up on it.
inline void kill(QProcess &program)
{
    program.kill();
    program.waitForFinished(2000);
}

} // namespace desktopbench
