#pragma once
// What the desktop program's benchmarks share: a private session bus and two dummy screens of
// their own, pixels read off the X server, and the built program started on those screens.
//
// Threads: the main thread.
#include "support/DesktopProgramProbe.h"
#include "support/DummyXorgScreens.h"
#include "PrivateSessionBus.h"

#include <QColor>
#include <QPoint>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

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

// Starts the built desktop program on `server`'s display; false after printing why not.
inline bool startProgram(QProcess &program, const DummyXorgScreens &server, const char *bench)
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
        program.start(desktopprobe::program(), {});
    } else {
        const QString first = wrap.takeFirst();
        program.start(first, wrap << desktopprobe::program());
    }
    if (program.waitForStarted(5000))
        return true;
    std::printf("%s: %s could not be started\n", bench, qPrintable(desktopprobe::program()));
    return false;
}

// Ends the program when a benchmark gives up on it.
inline void kill(QProcess &program)
{
    program.kill();
    program.waitForFinished(2000);
}

} // namespace desktopbench
