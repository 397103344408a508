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

// Places on the screen away from the photo in the middle: upper left of the left screen, upper
// right of the right screen (root coordinates, y down).
const QPoint kLeftSpot(200, 150), kRightSpot(2 * kScreenW - 200, 150);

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

    // Waits until both spots show their colours; how long it took goes to the log. The photo stays.
    auto shows = [&](QColor left, QColor right, const char *what) {
        QElapsedTimer clock;
        clock.start();
        QColor l, r;
        const bool ok = waitFor([&] {
            l = pixelAt(server, kLeftSpot);
            r = pixelAt(server, kRightSpot);
            return near(l, left) && near(r, right);
        }, 10000);
        std::cout << what << ": shown after " << clock.elapsed() << " ms" << std::endl;
        EXPECT_TRUE(ok) << what << ": left " << describe(l) << " instead of " << describe(left) << ", right "
                        << describe(r) << " instead of " << describe(right);
        EXPECT_TRUE(near(pixelAt(server, middle), photo)) << what << ": the photo";
    };

    // A wallpaper of two halves, one per screen: each window shows its own screen's part.
    const QColor leftBlue(30, 60, 200), rightGreen(40, 160, 60);
    QImage halves(2 * kScreenW, kScreenH, QImage::Format_RGB32);
    halves.fill(leftBlue);
    for (int y = 0; y < kScreenH; ++y)
        std::fill_n(reinterpret_cast<QRgb *>(halves.scanLine(y)) + kScreenW, kScreenW, rightGreen.rgb());
    const QString halvesFile = home.path() + "/halves.png";
    ASSERT_TRUE(halves.save(halvesFile));
    ASSERT_TRUE(server.run(hsetroot, {"-fill", halvesFile}));
    shows(leftBlue, rightGreen, "the first wallpaper");

    // The editor's canvas shows the same picture per screen behind its photo.
    {
        QProcess editor;
        QProcessEnvironment env = environment(server.display());
        editor.setProcessEnvironment(env);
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
        const QImage canvas = QImage::fromData(editorCall("Snapshot"), "PNG");
        ASSERT_FALSE(canvas.isNull());
        // The canvas mirrors the whole desktop: its left half is the left screen.
        const QPoint left(canvas.width() / 8, canvas.height() / 5), right(canvas.width() * 7 / 8, canvas.height() / 5);
        EXPECT_TRUE(near(canvas.pixelColor(left), leftBlue, 40)) << describe(canvas.pixelColor(left));
        EXPECT_TRUE(near(canvas.pixelColor(right), rightGreen, 40)) << describe(canvas.pixelColor(right));
        editor.terminate();
        ASSERT_TRUE(editor.waitForFinished(15000));
    }

    // Changed once more, to one colour.
    const QColor amber(192, 160, 32);
    ASSERT_TRUE(server.run(hsetroot, {"-solid", amber.name()}));
    shows(amber, amber, "the second wallpaper");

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
