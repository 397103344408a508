// The real program with an XEmbed tray (trayer) on the X server and a session bus of its own, a
// store of three sets of one coloured photo each and a test pattern standing in for the camera:
// its item sits in the tray and its menu lists the sets; choosing one shows it; the changer moves
// on after its ticks; camera snapshots land on the desktop and only the newest is kept; Quit in the
// menu fades out and ends the program with status 0. Started before any tray runs, it says so once
// in its log, docks its item in the tray that comes up later, and a second start opens the editor.
#include "library/PhotoSet.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/SingleInstance.h"
#include "support/DesktopProgramProbe.h"
#include "support/DesktopStoreFixture.h"
#include "CameraPipeline.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace vistrel;

namespace {

using desktopprobe::kBusName;
using desktopstore::storedPhotos;

// With a tray and a camera running the program answers more slowly: a longer wait by default.
template <typename Condition>
bool waitFor(Condition condition, int ms = 20000)
{
    return desktopprobe::waitFor(condition, ms, 20);
}

QVariant callTest(const char *method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test",
                                                       method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    return reply.arguments().first();
}

Value plist(const char *method)
{
    const QByteArray xml = callTest(method).toByteArray();
    return PropertyList::parse(std::string_view(xml.constData(), std::size_t(xml.size()))).value_or(Value());
}

// Whether an XEmbed tray manages screen 0 (it owns the selection "_NET_SYSTEM_TRAY_S0").
bool trayPresent(xcb_connection_t *c)
{
    const xcb_atom_t a = desktopprobe::atom(c, "_NET_SYSTEM_TRAY_S0");
    if (a == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
    const bool owned = o && o->owner != XCB_NONE;
    std::free(o);
    return owned;
}

// A set of one photo of `colour` in the middle of the desktop; returns its id.
std::string makeSet(const std::string &name, QColor colour, int photoId)
{
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet(name, KyMultiMonitor::displaySetString());
    const std::string base = Paths::supportFolder() + "/PhotoSet-" + set->photoSetId() + "/Image-" + std::to_string(photoId);
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(colour);
    picture.save(QString::fromStdString(base + "-600.jpg"), "JPEG", 95);
    picture.scaled(300, 200).save(QString::fromStdString(base + "-200.jpg"), "JPEG", 95);
    {
        std::lock_guard lock(set->mutex());
        set->photos().push_back(Value::dictionary({{"id", Value(photoId)},
                                                   {"photosource", Value(base)},
                                                   {"imported", Value(true)},
                                                   {"x", Value(0.5)},
                                                   {"y", Value(0.5)},
                                                   {"size", Value(0.5)},
                                                   {"rotation", Value(0.0)},
                                                   {"showCaption", Value(false)}}));
    }
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    return set->photoSetId();
}

ValueArray shownOnLayer1(const Value &state)
{
    return state["surfaces"].at(0)["layers"]["1"].asArray();
}

QColor centreColour()
{
    const QImage shown = QImage::fromData(callTest("Snapshot").toByteArray(), "PNG");
    return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

// Ends the processes a test started, also when it gives up early, so nothing outlives it.
struct EndAtExit {
    std::vector<QProcess *> processes;
    ~EndAtExit()
    {
        for (QProcess *p : processes) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
};

// The test holds the editor's name, so nothing the program does starts the real editor; the
// program's requests to open it arrive here as reopens.
int g_editorReopens = 0;
bool holdEditorName()
{
    static const bool claimed = SingleInstance::claim("org.vistrel.Vistrel", [] { ++g_editorReopens; }, {});
    return claimed && QDBusConnection::sessionBus().registerService("org.vistrel.Vistrel");
}

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = desktopprobe::environment();
    env.insert("VISTREL_CAMERA_PIPELINE", "videotestsrc ! videoconvert ! appsink name=sink");
    return env;
}

// Starts trayer and waits until it holds the tray.
bool startTray(QProcess &tray, xcb_connection_t *c)
{
    tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                          "--SetDockType", "true", "--transparent", "false"});
    return tray.waitForStarted(5000) && waitFor([&] { return trayPresent(c); }, 10000);
}

// Starts the program and waits until its desktop is shown: its state then, or null.
Value startProgram(QProcess &program, QProcess::ProcessChannelMode channels)
{
    program.setProcessEnvironment(programEnvironment());
    program.setProcessChannelMode(channels);
    program.start(desktopprobe::program(), {});
    if (!program.waitForStarted(5000))
        return Value();
    Value s;
    const bool shown = waitFor([&] {
        s = plist("State");
        return s["mainWindowInitialized"].boolValue();
    });
    return shown ? s : Value();
}

bool near(QColor a, QColor b) { return desktopprobe::near(a, b, 30); }

} // namespace

TEST(DesktopStatusMenu, TrayMenuSetsChangerSnapshotsAndQuit)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        GTEST_SKIP() << "no X display";
    if (QStandardPaths::findExecutable("trayer").isEmpty())
        GTEST_SKIP() << "no trayer (scripts/install-deps installs it)";
    if (!cameratest::pluginsPresent({"videotestsrc", "videoconvert", "appsink"}))
        GTEST_SKIP() << "no GStreamer test source";
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    xcb_connection_t *c = x11->connection();
    TempHome home;

    PhotoSet::resetCachingForTesting();
    FileUtils::makeDirectories(Paths::supportFolder());
    const std::string red = makeSet("Red", QColor(220, 20, 20), 11);
    const std::string green = makeSet("Green", QColor(20, 200, 20), 21);
    const std::string blue = makeSet("Blue", QColor(20, 20, 220), 31);
    PhotoSet::setCurrentPhotoSetId(red);
    PhotoSet::resetCachingForTesting();
    ASSERT_TRUE(desktopstore::markSuiteSetUp());
    {
        UserDefaults editor("org.vistrel.Vistrel");
        // The changer every 180 s to the next set, a snapshot every 60 s in the exact centre,
        // one kept per set.
        editor.setBool("pscEnabled", true);
        editor.setBool("pscPeriodically", true);
        editor.setInteger("pscPeriodicallyIndex", 1);
        editor.setInteger("pscChange", 0);
        editor.setBool("pssEnabled", true);
        editor.setBool("pssPeriodically", true);
        editor.setInteger("pssPeriodicallyIndex", 0);
        editor.setInteger("pssLocation", 3);
        editor.setInteger("pssKeep", 0);
        ASSERT_TRUE(editor.synchronize());
    }

    QProcess tray;
    QProcess program;
    const EndAtExit ending{{&program, &tray}};
    ASSERT_TRUE(startTray(tray, c)) << "trayer did not take the tray";
    ASSERT_TRUE(holdEditorName());
    Value s = startProgram(program, QProcess::ForwardedErrorChannel);
    ASSERT_FALSE(s.isNull()) << "the desktop was not shown";
    EXPECT_TRUE(s["statusItemInTray"].boolValue());

    // The menu lists the sets in order, the current one checked.
    const Value menu = plist("StatusMenu");
    ASSERT_GE(menu.size(), 2u);
    const Value &sets = menu.at(1);
    EXPECT_EQ(sets["title"], Value("Photosets"));
    ASSERT_EQ(sets["items"].size(), 3u);
    EXPECT_EQ(sets["items"].at(0)["title"], Value("Red"));
    EXPECT_EQ(sets["items"].at(0)["checked"], Value(true));
    EXPECT_EQ(sets["items"].at(2)["title"], Value("Blue"));
    EXPECT_TRUE(near(centreColour(), QColor(220, 20, 20)));

    // Choosing another set there shows it.
    ASSERT_TRUE(callTest("TriggerStatusMenuItem", {QStringLiteral("Photosets/Green")}).toBool());
    EXPECT_TRUE(waitFor([&] {
        s = plist("State");
        return s["currentPhotoSetId"].stringValue() == green && shownOnLayer1(s) == ValueArray{Value(21)} &&
               s["windows"].at(0)["visible"].boolValue();
    }));
    EXPECT_TRUE(waitFor([&] { return near(centreColour(), QColor(20, 200, 20)); }));

    // A snapshot after the 60-s period: it lands in the green set and on the desktop, in the centre.
    callTest("Tick", {62});
    std::int64_t firstShot = 0;
    ASSERT_TRUE(waitFor([&] {
        s = plist("State");
        const ValueArray shown = shownOnLayer1(s);
        if (s["takingSnapshot"].boolValue() || shown.size() != 2)
            return false;
        firstShot = shown[1].intValue();
        return true;
    })) << "no snapshot on the desktop";
    EXPECT_TRUE(waitFor([&] { return !near(centreColour(), QColor(20, 200, 20)); }));
    ValueArray stored = storedPhotos(green);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[1].contains("SpyDate"));
    const std::string firstBase = stored[1]["photosource"].stringValue();
    EXPECT_TRUE(FileUtils::exists(firstBase + "-600.jpg"));

    // A second one replaces it: only the newest is kept, with its files.
    callTest("Tick", {62});
    ASSERT_TRUE(waitFor([&] {
        s = plist("State");
        const ValueArray shown = shownOnLayer1(s);
        return !s["takingSnapshot"].boolValue() && shown.size() == 2 && shown[1].intValue() != firstShot;
    })) << "no second snapshot on the desktop";
    stored = storedPhotos(green);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["id"], Value(21));
    EXPECT_NE(stored[1]["photosource"].stringValue(), firstBase);
    EXPECT_FALSE(FileUtils::exists(firstBase + "-600.jpg"));

    // The changer's 180 s are up: the next set follows.
    callTest("Tick", {60});
    EXPECT_TRUE(waitFor([&] {
        s = plist("State");
        return s["currentPhotoSetId"].stringValue() == blue && shownOnLayer1(s) == ValueArray{Value(31)};
    }));
    EXPECT_TRUE(waitFor([&] { return near(centreColour(), QColor(20, 20, 220)); }));

    // Quit in the menu: the windows fade out and the program ends with status 0.
    ASSERT_TRUE(callTest("TriggerStatusMenuItem", {QStringLiteral("Quit Vistrel")}).toBool());
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    QDBusConnection::sessionBus().unregisterService("org.vistrel.Vistrel");
}

TEST(DesktopStatusMenu, WithoutATrayOneLogLineALaterTrayGetsTheItemAndAnotherStartOpensTheEditor)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        GTEST_SKIP() << "no X display";
    if (QStandardPaths::findExecutable("trayer").isEmpty())
        GTEST_SKIP() << "no trayer (scripts/install-deps installs it)";
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    xcb_connection_t *c = x11->connection();
    ASSERT_TRUE(waitFor([&] { return !trayPresent(c); }, 10000)) << "a tray runs already";
    TempHome home;
    PhotoSet::resetCachingForTesting();
    FileUtils::makeDirectories(Paths::supportFolder());
    makeSet("Red", QColor(220, 20, 20), 11);
    PhotoSet::resetCachingForTesting();
    ASSERT_TRUE(desktopstore::markSuiteSetUp());
    ASSERT_TRUE(holdEditorName());

    QProcess tray;
    QProcess program;
    QProcess again;
    const EndAtExit ending{{&again, &program, &tray}};
    const Value s = startProgram(program, QProcess::MergedChannels);
    ASSERT_FALSE(s.isNull()) << "the desktop was not shown";
    EXPECT_FALSE(s["statusItemInTray"].boolValue());

    // The tray comes up later (a panel that starts after the login items): the item docks in it.
    ASSERT_TRUE(startTray(tray, c)) << "trayer did not take the tray";
    EXPECT_TRUE(waitFor([&] { return plist("State")["statusItemInTray"].boolValue(); }, 10000));

    // Starting the program again asks the editor to open, and the second copy ends at once.
    const int reopensBefore = g_editorReopens;
    again.setProcessEnvironment(programEnvironment());
    again.start(desktopprobe::program(), {});
    // (The events go on meanwhile: the editor's name is answered from here.)
    ASSERT_TRUE(waitFor([&] { return again.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return g_editorReopens > reopensBefore; }, 10000));

    ASSERT_TRUE(callTest("TriggerStatusMenuItem", {QStringLiteral("Quit Vistrel")}).toBool());
    ASSERT_TRUE(program.waitForFinished(10000));
    const QString log = QString::fromUtf8(program.readAll());
    EXPECT_EQ(log.count(QStringLiteral("No system tray")), 1) << log.toStdString();
    EXPECT_EQ(program.exitCode(), 0);
    QDBusConnection::sessionBus().unregisterService("org.vistrel.Vistrel");
}
