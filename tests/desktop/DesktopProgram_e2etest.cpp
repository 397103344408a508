// The real program on the X server and a session bus of its own, with a store holding one photo:
// it lays the photo on a desktop-type window below an ordinary window and over the desktop
// picture, answers over its test interface, hands a second start over to itself (which opens the
// editor), and ends when asked over the bus.
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "support/DesktopProgramProbe.h"
#include "support/DesktopStoreFixture.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace vistrel;

namespace {

using desktopprobe::atom;
using desktopprobe::atomsOf;
using desktopprobe::callTest;
using desktopprobe::contains;
using desktopprobe::kBusName;
using desktopprobe::state;
using desktopprobe::waitFor;

// A desktop picture as wallpaper setters publish it: a pixmap of one colour in the root window's
// "_XROOTPMAP_ID". Taken down again when the object goes.
class RootPicture {
public:
    RootPicture(xcb_connection_t *c, std::uint32_t rgb) : c_(c)
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root_ = screen->root;
        pixmap_ = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap_, root_, screen->width_in_pixels, screen->height_in_pixels);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
        xcb_poly_fill_rectangle(c, pixmap_, gc, 1, &all);
        xcb_free_gc(c, gc);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root_, atom(c, "_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pixmap_);
        xcb_aux_sync();
    }
    ~RootPicture()
    {
        xcb_delete_property(c_, root_, atom(c_, "_XROOTPMAP_ID"));
        xcb_free_pixmap(c_, pixmap_);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t *c_;
    xcb_window_t root_;
    xcb_pixmap_t pixmap_;
};

void expectColour(const QImage &image, QPoint p, QColor expected, int tolerance = 24)
{
    const QColor c = image.pixelColor(p);
    EXPECT_NEAR(c.red(), expected.red(), tolerance) << "at " << p.x() << "," << p.y();
    EXPECT_NEAR(c.green(), expected.green(), tolerance) << "at " << p.x() << "," << p.y();
    EXPECT_NEAR(c.blue(), expected.blue(), tolerance) << "at " << p.x() << "," << p.y();
}

} // namespace

TEST(DesktopProgram, LaysThePhotoOnTheDesktopAndQuitsOnlyForTheSuite)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        GTEST_SKIP() << "no X display";
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    xcb_connection_t *c = x11->connection();
    TempHome home;

    // Set up and upgraded, with one photo set of one red photo in the middle of the desktop.
    ASSERT_TRUE(desktopstore::markSuiteSetUp());
    PhotoSet::resetCachingForTesting();
    FileUtils::makeDirectories(Paths::supportFolder());
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("E2E", KyMultiMonitor::displaySetString());
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    const std::string base = Paths::supportFolder() + "/PhotoSet-" + set->photoSetId() + "/Image-1";
    QImage red(600, 400, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    ASSERT_TRUE(red.save(QString::fromStdString(base + "-600.jpg"), "JPEG", 95));
    ASSERT_TRUE(red.scaled(300, 200).save(QString::fromStdString(base + "-200.jpg"), "JPEG", 95));
    {
        std::lock_guard lock(set->mutex());
        set->photos().push_back(Value::dictionary({{"id", Value(41)},
                                                   {"photosource", Value(base)},
                                                   {"imported", Value(true)},
                                                   {"x", Value(0.5)},
                                                   {"y", Value(0.5)},
                                                   {"size", Value(0.3)},
                                                   {"rotation", Value(0.0)},
                                                   {"showCaption", Value(false)}}));
    }
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    PhotoSet::resetCachingForTesting();

    RootPicture desktopPicture(c, 0x0000ff); // blue
    // An ordinary window that the desktop must stay below.
    QWidget ordinary;
    ordinary.setGeometry(100, 100, 200, 150);
    ordinary.show();
    ASSERT_TRUE(waitFor([&] { return ordinary.windowHandle() && ordinary.windowHandle()->isExposed(); }));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VISTREL_TEST", "1");
    env.remove("QT_QPA_PLATFORM");
    env.remove("VISTREL_BUNDLE");
    env.remove("VISTREL_UPDATE_HOST");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(desktopprobe::program(), {});
    ASSERT_TRUE(program.waitForStarted(5000));

    Value s;
    ASSERT_TRUE(waitFor([&] {
        s = state();
        return s["mainWindowInitialized"].boolValue();
    })) << "the desktop was not shown";

    // One desktop-type window over the screen, below the others, click-through, with the photo.
    ASSERT_EQ(s["screenWindows"].size(), 1u);
    const Value &w = s["screenWindows"].at(0);
    EXPECT_TRUE(w["visible"].boolValue());
    EXPECT_EQ(w["windowType"].intValue(), 0x2);
    EXPECT_TRUE(w["stayOnBottom"].boolValue());
    EXPECT_TRUE(w["transparentForInput"].boolValue());
    EXPECT_FALSE(s["compositor"].boolValue());
    EXPECT_TRUE(w["hasBackdrop"].boolValue());
    EXPECT_EQ(s["surfaces"].at(0)["layers"]["1"], Value::array({Value(41)}));
    EXPECT_EQ(s["currentPhotoSetId"].stringValue(), set->photoSetId());

    const auto windowId = xcb_window_t(w["windowId"].intValue());
    EXPECT_TRUE(contains(atomsOf(c, windowId, "_NET_WM_WINDOW_TYPE"), atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP")));
    const std::vector<xcb_atom_t> states = atomsOf(c, windowId, "_NET_WM_STATE");
    for (const char *state : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(contains(states, atom(c, state))) << state;

    // Below the ordinary window in the stacking order (the root's children, bottom first).
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
        ASSERT_NE(tree, nullptr);
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const std::vector<xcb_window_t> order(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
        const auto desktopAt = std::find(order.begin(), order.end(), windowId);
        const auto ordinaryAt = std::find(order.begin(), order.end(), xcb_window_t(ordinary.winId()));
        ASSERT_NE(desktopAt, order.end());
        ASSERT_NE(ordinaryAt, order.end());
        EXPECT_LT(desktopAt, ordinaryAt);
    }

    // What the window shows: the red photo in the middle over the blue desktop picture.
    const QByteArray png = callTest("Snapshot");
    const QImage shown = QImage::fromData(png, "PNG");
    ASSERT_FALSE(shown.isNull());
    const QRect g(int(w["geometry"].at(0).intValue()), int(w["geometry"].at(1).intValue()),
                  int(w["geometry"].at(2).intValue()), int(w["geometry"].at(3).intValue()));
    ASSERT_EQ(shown.size(), g.size());
    expectColour(shown, QPoint(g.width() / 2, g.height() / 2), QColor(220, 20, 20));
    expectColour(shown, QPoint(g.width() / 2 + 20, g.height() / 2 - 15), QColor(220, 20, 20));
    expectColour(shown, QPoint(5, 5), QColor(0, 0, 255));
    expectColour(shown, QPoint(g.width() - 5, g.height() - 5), QColor(0, 0, 255));

    // This test stands in for a running editor from here on.
    int editorReopened = 0;
    ASSERT_TRUE(SingleInstance::claim("org.vistrel.Vistrel", [&] { ++editorReopened; }, {}));

    // A second start asks the first to reopen and ends; the first opens the editor with the
    // request "Editor".
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(desktopprobe::program(), {});
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return editorReopened == 1; }));
    EXPECT_EQ(PreferenceController::interAppSettings()["action"], Value("Editor"));
    EXPECT_EQ(program.state(), QProcess::Running);

    // Only the suite's programs may make it quit: holding the editor's name is not enough for a
    // process that runs none of the suite's executables. It still answers after the request.
    EXPECT_TRUE(SingleInstance::requestQuit(kBusName));
    EXPECT_FALSE(state().isNull());
    EXPECT_EQ(program.state(), QProcess::Running);
    // It ends through its quit path (SIGTERM, as at the session's end).
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    QDBusConnection::sessionBus().unregisterService("org.vistrel.Vistrel");

    // A process that is not Vistrel holds its name and answers its reopen request: a start does
    // not take that for a running Vistrel; it says so and ends with a failure.
    int impostorReopened = 0;
    ASSERT_TRUE(SingleInstance::claim(kBusName, [&] { ++impostorReopened; }, {}));
    QProcess third;
    third.setProcessEnvironment(env);
    third.setProcessChannelMode(QProcess::MergedChannels);
    third.start(desktopprobe::program(), {});
    ASSERT_TRUE(waitFor([&] { return third.state() == QProcess::NotRunning; }));
    EXPECT_EQ(third.exitCode(), 1);
    const QByteArray said = third.readAll();
    EXPECT_TRUE(said.contains("which is not one of the suite's programs")) << said.constData();
    EXPECT_EQ(impostorReopened, 0);
    QDBusConnection::sessionBus().unregisterService(QString::fromStdString(kBusName));
}

// One oversized call (100 MB, more than the bus library keeps received at once, and with the wrong
// signature) leaves the program reading its bus: the next calls are answered, and the reading was
// never stopped (no watch had to resume it). The main thread is held busy while the call comes, so
// that the main thread, not the reading thread, frees it: the order that stopped the reading.
TEST(DesktopProgram, KeepsReadingItsBusAfterAnOversizedCall)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        GTEST_SKIP() << "no X display";
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;
    // Set up, with an empty photo set: the desktop starts by itself.
    ASSERT_TRUE(desktopstore::markSuiteSetUp());
    PhotoSet::resetCachingForTesting();
    FileUtils::makeDirectories(Paths::supportFolder());
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("E2E", KyMultiMonitor::displaySetString());
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    PhotoSet::storePendingChanges();
    PhotoSet::resetCachingForTesting();

    QProcess program;
    program.setProcessEnvironment(desktopprobe::environment());
    program.start(desktopprobe::program(), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(waitFor([] { return state()["mainWindowInitialized"].boolValue(); })) << "the desktop was not shown";

    // An array argument holds at most 64 MB: two of 50 MB.
    QDBusMessage oversized = QDBusMessage::createMethodCall(QString::fromStdString(kBusName),
                                                            "/org/vistrel/Vistrel/Application",
                                                            "org.vistrel.Vistrel.Application", "Reopen");
    oversized << QByteArray(50 << 20, 'x') << QByteArray(50 << 20, 'y');
    const QDBusMessage hold = QDBusMessage::createMethodCall(QString::fromStdString(kBusName), "/org/vistrel/Vistrel/Test",
                                                             "org.vistrel.Vistrel.Test", "Hold")
                              << 1000;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QDBusConnection::sessionBus().asyncCall(hold);
        QThread::msleep(100);
        // Its answer (an error, or none in time) does not matter.
        QDBusConnection::sessionBus().call(oversized, QDBus::Block, 30000);
        EXPECT_FALSE(state().isNull()) << "no answer after the oversized call";
        EXPECT_FALSE(state().isNull()) << "no answer to the call after that";
    }
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    const QByteArray said = program.readAllStandardError();
    EXPECT_FALSE(said.contains("waited unread")) << said.constData();
}

// SIGTERM while the program composes a set of 5,000 photos ends it through its quit path: status 0
// (not the signal's), and what it changed in its preferences during the load is on disk. The
// photos lie side by side, none hiding another, each with a costly picture of its own, so that the
// composition holds the screen's surface far longer than the bound waited for.
TEST(DesktopProgram, SigtermWhileALargeSetLoadsEndsThroughTheQuitPath)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        GTEST_SKIP() << "no X display";
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;
    ASSERT_FALSE(desktopstore::prepareSideBySide(5000).empty());

    QProcess program;
    program.setProcessEnvironment(desktopprobe::environment());
    program.start(desktopprobe::program(), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(waitFor([] { return SuiteBus::isRunning(kBusName); }));
    // The set is read and laid out at once; its composition takes the rest of the time.
    waitFor([] { return false; }, 1000, 50);
    program.terminate(); // SIGTERM
    ASSERT_TRUE(waitFor([&] { return program.state() == QProcess::NotRunning; }, 10000))
        << "still running 10 s after SIGTERM";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray said = program.readAllStandardError();
    EXPECT_TRUE(said.contains("Quitting: SIGTERM received")) << said.constData();
    UserDefaults stored("org.vistrel.Vistrel.desktop");
    EXPECT_EQ(stored.stringForKey("lastDisplaySet").value_or(""), KyMultiMonitor::displaySetString());
}
