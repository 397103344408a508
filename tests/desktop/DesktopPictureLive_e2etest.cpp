// The desktop picture followed while the program runs, on an X server with two 1280 x 800 screens
// (Xorg with the dummy driver): a wallpaper set after the desktop application started, and changed
// again, shows under the photos on each screen, cut per screen; a compositing manager that starts
// midway and stops again leaves the desktop showing the picture; the editor's canvas shows the
// same picture per screen behind its miniature photos. The wallpaper is set by a real setter
// (hsetroot) and the compositor is xcompmgr.
#include "platform/foundation/PropertyList.h"
#include "support/DesktopProgramProbe.h"
#include "support/DesktopStoreFixture.h"
#include "support/DummyXorgScreens.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <iostream>

using namespace vistrel;
using namespace desktopprobe;

namespace {

constexpr int kScreenW = 1280, kScreenH = 800;

// One pixel of what the server shows (a whole-screen grab per poll would load the server).
QColor pixelAt(const DummyXorgScreens &server, QPoint p)
{
    xcb_connection_t *c = server.connection();
    xcb_get_image_reply_t *r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, server.screen()->root, int16_t(p.x()), int16_t(p.y()), 1, 1, ~0u),
        nullptr);
    QColor colour;
    if (r && xcb_get_image_data_length(r) >= 4) {
        const uint8_t *d = xcb_get_image_data(r);
        colour = QColor(d[2], d[1], d[0]); // 32-bit pixels, least significant byte first
    }
    std::free(r);
    return colour;
}

// Places near the top, away from the photo in the middle and from the editor's window: both ends of
// each screen (root coordinates, y down).
const QPoint kSpots[] = {{200, 60}, {kScreenW - 100, 60}, {kScreenW + 100, 60}, {2 * kScreenW - 200, 60}};

} // namespace

TEST(DesktopPictureLive, AWallpaperSetLaterShowsOnEachScreenWithOrWithoutACompositor)
{
    const QString hsetroot = QStandardPaths::findExecutable("hsetroot");
    const QString xcompmgr = QStandardPaths::findExecutable("xcompmgr");
    if (hsetroot.isEmpty() || xcompmgr.isEmpty())
        GTEST_SKIP() << "hsetroot and xcompmgr are needed (scripts/install-deps)";
    DummyXorgScreens server(kScreenW, kScreenH);
    if (const QString why = server.start(); !why.isEmpty())
        GTEST_SKIP() << "no X server with two screens: " << why.toStdString();
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;

    const QColor photo(220, 30, 30);
    ASSERT_FALSE(desktopstore::prepare({{21, photo, 0.5, 0.5, 0.08}}).empty());

    // No wallpaper yet: the program starts first (a login race between autostart items).
    QProcess program;
    ASSERT_TRUE(startProgram(program, server.display()));
    Value s;
    ASSERT_TRUE(waitFor([&] {
        s = state();
        return s["mainWindowInitialized"].boolValue() && s["screenWindows"].size() == 2 &&
               s["screenWindows"].at(0)["visible"].boolValue() && s["screenWindows"].at(1)["visible"].boolValue();
    })) << "the desktop was not shown";
    const QPoint middle(kScreenW, kScreenH / 2);
    ASSERT_TRUE(waitFor([&] { return near(pixelAt(server, middle), photo); }, 10000));

    // Waits until the spots of the left screen show `left` and those of the right screen `right`;
    // how long it took goes to the log. The photo stays.
    auto shows = [&](QColor left, QColor right, const char *what) {
        QElapsedTimer clock;
        clock.start();
        std::string seen;
        const bool ok = waitFor([&] {
            seen.clear();
            bool all = true;
            for (const QPoint &spot : kSpots) {
                const QColor c = pixelAt(server, spot);
                all = all && near(c, spot.x() < kScreenW ? left : right);
                seen += describe(c) + " ";
            }
            return all;
        }, 10000);
        std::cout << what << ": shown after " << clock.elapsed() << " ms" << std::endl;
        EXPECT_TRUE(ok) << what << ": " << seen << "instead of " << describe(left) << " on the left and "
                        << describe(right) << " on the right";
        EXPECT_TRUE(near(pixelAt(server, middle), photo)) << what << ": the photo";
    };

    // A wallpaper of two halves, one per screen: each window shows its own screen's part.
    const QColor leftBlue(30, 60, 200), rightGreen(40, 160, 60);
    publishRootPicture(server.connection(), leftBlue.rgb() & 0xffffff, rightGreen.rgb() & 0xffffff);
    shows(leftBlue, rightGreen, "the first wallpaper");

    // The editor's canvas shows the same picture per screen behind its photo, and follows a change.
    QProcess editor;
    editor.setProcessEnvironment(environment(server.display()));
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    editor.start(QString::fromUtf8(VISTREL_BUNDLE_DIR) +
                     "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor",
                 {});
    ASSERT_TRUE(editor.waitForStarted(5000));
    auto editorCall = [](const char *method) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.vistrel.Vistrel", "/org/vistrel/Vistrel/Test",
                                                           "org.vistrel.Vistrel.Test", method);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().first().toByteArray()
                   : QByteArray();
    };
    ASSERT_TRUE(waitFor([&] {
        const QByteArray xml = editorCall("State");
        if (xml.isEmpty())
            return false; // not on the bus yet
        const Value e = PropertyList::parse(std::string_view(xml.constData(), std::size_t(xml.size()))).value_or(Value());
        return e["windowVisible"].boolValue() && !e["busy"].boolValue();
    }, 30000)) << "the editor did not come up";
    // The canvas mirrors the whole desktop: its left half is the left screen.
    auto canvasShows = [&](QColor left, QColor right) {
        QImage canvas;
        const bool ok = waitFor([&] {
            canvas = QImage::fromData(editorCall("Snapshot"), "PNG");
            const QPoint l(canvas.width() / 8, canvas.height() / 5), r(canvas.width() * 7 / 8, canvas.height() / 5);
            return !canvas.isNull() && near(canvas.pixelColor(l), left, 40) && near(canvas.pixelColor(r), right, 40);
        }, 10000, 250);
        EXPECT_TRUE(ok) << "the canvas shows " << describe(canvas.pixelColor(canvas.width() / 8, canvas.height() / 5))
                        << " and " << describe(canvas.pixelColor(canvas.width() * 7 / 8, canvas.height() / 5));
    };
    canvasShows(leftBlue, rightGreen);

    // Changed once more, by a wallpaper setter, to one colour: the desktop and the canvas follow.
    // The editor's windows (its panels are kept on the screens) may lie over the spots now: what
    // the desktop's windows draw is read from their own snapshot.
    const QColor amber(192, 160, 32);
    ASSERT_TRUE(server.run(hsetroot, {"-solid", amber.name()}));
    {
        QElapsedTimer clock;
        clock.start();
        std::string seen;
        const bool ok = waitFor([&] {
            const QImage shown = QImage::fromData(callTest("Snapshot"), "PNG");
            seen.clear();
            bool all = !shown.isNull();
            for (const QPoint &spot : kSpots) {
                const QColor c = shown.isNull() ? QColor() : shown.pixelColor(spot);
                all = all && near(c, amber);
                seen += describe(c) + " ";
            }
            return all;
        }, 10000);
        std::cout << "the second wallpaper: shown after " << clock.elapsed() << " ms" << std::endl;
        EXPECT_TRUE(ok) << "the second wallpaper: " << seen << "instead of " << describe(amber);
    }
    canvasShows(amber, amber);
    editor.terminate();
    ASSERT_TRUE(editor.waitForFinished(15000));

    // A compositor starts midway: the windows leave the desktop to it, and a wallpaper set now shows.
    QProcess compositor;
    QProcessEnvironment compositorEnv = QProcessEnvironment::systemEnvironment();
    compositorEnv.insert("DISPLAY", server.display());
    compositor.setProcessEnvironment(compositorEnv);
    compositor.start(xcompmgr, {});
    ASSERT_TRUE(compositor.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] {
        s = state();
        return s["compositor"].boolValue() && !s["screenWindows"].at(0)["hasBackdrop"].boolValue() &&
               !s["screenWindows"].at(1)["hasBackdrop"].boolValue();
    }, 10000)) << "the windows kept their backdrop under a compositor";
    const QColor violet(128, 64, 192);
    ASSERT_TRUE(server.run(hsetroot, {"-solid", violet.name()}));
    shows(violet, violet, "the wallpaper under a compositor");

    // The compositor stops: the windows paint the picture themselves again.
    compositor.terminate();
    ASSERT_TRUE(compositor.waitForFinished(5000));
    ASSERT_TRUE(waitFor([&] {
        s = state();
        return !s["compositor"].boolValue() && s["screenWindows"].at(0)["hasBackdrop"].boolValue() &&
               s["screenWindows"].at(1)["hasBackdrop"].boolValue();
    }, 10000)) << "the windows did not take the picture back";
    shows(violet, violet, "the wallpaper after the compositor stopped");

    program.terminate(); // its quit path: the windows fade out, then it ends
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
