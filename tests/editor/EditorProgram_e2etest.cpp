// The built editor on a private session bus, with a fresh home: it comes up with the default photo
// set on its canvas, tells the desktop application that it is alive (9 s after start, then every
// 5 s), hands a second start over to the first, and on the bus's Quit fades out, says that editing
// has ended and exits. This test stands in for the desktop application (it owns its bus name, so
// the editor neither starts one nor refuses the test's Quit).
#include "Xdotool.h"
#include "library/PreferenceController.h"
#include "library/SuiteNotifications.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"
#include "support/EditorProgramProbe.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <memory>
#include <vector>

using namespace vistrel;
using N = SuiteNotifications;

namespace {

const char *const kEditorBus = "org.vistrel.Vistrel";
const char *const kDesktopBus = "org.vistrel.Vistrel.desktop";

using editorprobe::waitFor;

// The test listens to the real editor's notifications, which are heard only from the suite's own
// executables: it takes the built bundle as its own, so the editor's executable is one of them.
void hearTheBuiltSuite() { qputenv("VISTREL_BUNDLE", QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app"); }

// The editor's state through its test interface; null while it does not answer.
Value editorState()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kEditorBus, "/org/vistrel/Vistrel/Test",
                                                       "org.vistrel.Vistrel.Test", "State");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Value();
    const QByteArray xml = reply.arguments().first().toByteArray();
    return PropertyList::parse(std::string_view(xml.constData(), size_t(xml.size()))).value_or(Value());
}

// True when a stored photo list under `home` holds `text`.
bool storedListsContain(const QString &home, const QByteArray &text)
{
    QDirIterator it(home, {QStringLiteral("Photos-*.xml")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            return true;
    }
    return false;
}

struct Heard {
    std::string name;
    qint64 ms;
};

} // namespace

TEST(EditorProgram, HeartbeatSecondStartAndQuit)
{
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;
    hearTheBuiltSuite();

    int desktopReopened = 0;
    ASSERT_TRUE(SingleInstance::claim(kDesktopBus, [&] { ++desktopReopened; }, {}));
    // Observers stay with the notification centre after the test: they hold what they write to.
    auto clockHeld = std::make_shared<QElapsedTimer>();
    auto heardHeld = std::make_shared<std::vector<Heard>>();
    QElapsedTimer &clock = *clockHeld;
    std::vector<Heard> &heard = *heardHeld;
    for (const char *name : {N::kEditorAlive, N::kEditingEnded, N::kPhotoToFront, N::kCurrentPhotoSetUpdated}) {
        DistributedNotificationCenter::defaultCenter().addObserver(
            name, [clockHeld, heardHeld](const std::string &n, const Value &) {
                heardHeld->push_back({n, clockHeld->elapsed()});
            });
    }
    auto count = [&](const char *name) {
        return std::count_if(heard.begin(), heard.end(), [&](const Heard &h) { return h.name == name; });
    };

    QProcess editor;
    editor.setProcessEnvironment(editorprobe::environment());
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    clock.start();
    editor.start(editorprobe::program(), {});
    ASSERT_TRUE(editor.waitForStarted(5000));

    // Up and shown (after its splash), the default set's two photos on the canvas.
    Value state;
    ASSERT_TRUE(waitFor([&] {
        state = editorState();
        return state["windowVisible"].boolValue() && !state["busy"].boolValue();
    }, 20000)) << state.debugDescription();
    EXPECT_EQ(state["layers"]["1"].size(), 2u);
    EXPECT_TRUE(state["heartbeat"].boolValue());
    EXPECT_EQ(desktopReopened, 0); // it runs: nothing to open

    // The heartbeat: 9 s after start, then 5 s apart.
    ASSERT_TRUE(waitFor([&] { return count(N::kEditorAlive) >= 2; }, 20000));
    EXPECT_GE(heard[0].ms, 8500);
    const qint64 interval = heard[1].ms - heard[0].ms;
    EXPECT_GE(interval, 4500);
    EXPECT_LE(interval, 6500);

    // Selecting a photo through the test interface tells the desktop application (coarsely: live
    // updates are off by default).
    const long long photoId = state["layers"]["1"].at(0).intValue();
    QDBusMessage select = QDBusMessage::createMethodCall(kEditorBus, "/org/vistrel/Vistrel/Test",
                                                         "org.vistrel.Vistrel.Test", "SelectPhoto");
    select << qlonglong(photoId);
    const QDBusMessage selected = QDBusConnection::sessionBus().call(select, QDBus::Block, 2000);
    ASSERT_EQ(selected.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(selected.arguments().value(0).toBool());
    EXPECT_TRUE(waitFor([&] { return count(N::kCurrentPhotoSetUpdated) == 1; }, 5000));
    EXPECT_EQ(count(N::kPhotoToFront), 0);

    // A second start hands over to the first and ends.
    QProcess second;
    second.setProcessEnvironment(editorprobe::environment());
    second.start(editorprobe::program(), {});
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(editor.state(), QProcess::Running);

    // Holding the desktop application's name is not enough to make the editor quit: this test is
    // not one of the suite's executables. The editor still answers after the refused request.
    ASSERT_TRUE(SingleInstance::requestQuit(kEditorBus));
    EXPECT_FALSE(editorState().isNull());
    EXPECT_EQ(editor.state(), QProcess::Running);

    // The quit path (here from the session's SIGTERM): the editor fades out, says editing has
    // ended, and exits.
    editor.terminate();
    ASSERT_TRUE(waitFor([&] { return editor.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(editor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(editor.exitCode(), 0);
    ASSERT_TRUE(waitFor([&] { return count(N::kEditingEnded) == 1; }, 3000));
    EXPECT_EQ(heard.back().name, N::kEditingEnded);
    EXPECT_FALSE(SuiteBus::isRunning(kEditorBus));

    QDBusConnection::sessionBus().unregisterService(kDesktopBus);
}

TEST(EditorProgram, SigtermRightAfterAChangeLosesNothing)
{
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;
    hearTheBuiltSuite();
    ASSERT_TRUE(SingleInstance::claim(kDesktopBus, [] {}, {}));
    auto editingEnded = std::make_shared<int>(0);
    DistributedNotificationCenter::defaultCenter().addObserver(
        N::kEditingEnded, [editingEnded](const std::string &, const Value &) { ++*editingEnded; });

    QProcess editor;
    editor.setProcessEnvironment(editorprobe::environment());
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    editor.start(editorprobe::program(), {});
    ASSERT_TRUE(editor.waitForStarted(5000));
    Value state;
    ASSERT_TRUE(waitFor([&] {
        state = editorState();
        return state["windowVisible"].boolValue() && !state["busy"].boolValue();
    }, 20000)) << state.debugDescription();

    // A change the editor keeps in memory until its periodic save, then the session's SIGTERM.
    const QByteArray caption = "Kept at logout";
    QDBusMessage update = QDBusMessage::createMethodCall(kEditorBus, "/org/vistrel/Vistrel/Test",
                                                         "org.vistrel.Vistrel.Test", "UpdatePhoto");
    const std::string changes = PropertyList::toXml(Value::dictionary({{"caption", Value(caption.toStdString())}}));
    update << qlonglong(state["layers"]["1"].at(0).intValue()) << QByteArray::fromStdString(changes);
    const QDBusMessage updated = QDBusConnection::sessionBus().call(update, QDBus::Block, 2000);
    ASSERT_EQ(updated.type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(updated.arguments().value(0).toBool());
    ASSERT_FALSE(storedListsContain(home.path(), caption)); // not yet saved
    editor.terminate(); // SIGTERM

    ASSERT_TRUE(waitFor([&] { return editor.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(editor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(editor.exitCode(), 0);
    EXPECT_TRUE(storedListsContain(home.path(), caption));
    EXPECT_TRUE(waitFor([&] { return *editingEnded == 1; }, 3000));

    QDBusConnection::sessionBus().unregisterService(kDesktopBus);
}

// The editor opened from the desktop's menu with only its preferences window (as the menu's
// Preferences command does), on the X server: SIGTERM ends it with its pending change saved, also
// when another client destroyed that window first. A hang shows as the generous wait running out.
TEST(EditorProgram, SigtermEndsAnEditorShowingOnlyItsPreferences)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X server";
    if (!xdotool({"version"}))
        GTEST_SKIP() << "no xdotool";
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";

    for (const bool destroyedFromOutside : {false, true}) {
        SCOPED_TRACE(destroyedFromOutside ? "preferences window destroyed from outside" : "preferences window shown");
        TempHome home;
        ASSERT_TRUE(SingleInstance::claim(kDesktopBus, [] {}, {}));
        PreferenceController::storeInterAppSettings(Value::dictionary({{"action", Value("Preferences")}}));

        QProcess editor;
        QProcessEnvironment env = editorprobe::environment();
        env.remove("QT_QPA_PLATFORM");
        editor.setProcessEnvironment(env);
        editor.setProcessChannelMode(QProcess::ForwardedChannels);
        editor.start(editorprobe::program(), {});
        ASSERT_TRUE(editor.waitForStarted(5000));

        QByteArray found;
        ASSERT_TRUE(waitFor([&] {
            return xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(editor.processId()),
                            "--name", "^Vistrel - .*Preferences$"},
                           &found);
        }, 20000));
        const QString preferencesWindow = QString::fromLatin1(found).split('\n', Qt::SkipEmptyParts).value(0);
        Value state;
        ASSERT_TRUE(waitFor([&] {
            state = editorState();
            return !state.isNull() && !state["busy"].boolValue() && state["layers"]["1"].size() > 0;
        }, 20000)) << state.debugDescription();
        EXPECT_FALSE(state["windowVisible"].boolValue());

        const QByteArray caption = destroyedFromOutside ? "Kept after a destroyed window" : "Kept beside the panel";
        QDBusMessage update = QDBusMessage::createMethodCall(kEditorBus, "/org/vistrel/Vistrel/Test",
                                                             "org.vistrel.Vistrel.Test", "UpdatePhoto");
        const std::string changes =
            PropertyList::toXml(Value::dictionary({{"caption", Value(caption.toStdString())}}));
        update << qlonglong(state["layers"]["1"].at(0).intValue()) << QByteArray::fromStdString(changes);
        const QDBusMessage updated = QDBusConnection::sessionBus().call(update, QDBus::Block, 2000);
        ASSERT_EQ(updated.type(), QDBusMessage::ReplyMessage);
        ASSERT_TRUE(updated.arguments().value(0).toBool());

        if (destroyedFromOutside) {
            // XDestroyWindow from another client, as a window manager's forced close does.
            ASSERT_TRUE(xdotool({"windowclose", preferencesWindow}));
        }
        editor.terminate(); // SIGTERM (nothing when the editor already ended with its last window)

        ASSERT_TRUE(waitFor([&] { return editor.state() == QProcess::NotRunning; }, 15000));
        EXPECT_EQ(editor.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(editor.exitCode(), 0);
        EXPECT_TRUE(storedListsContain(home.path(), caption));
        QDBusConnection::sessionBus().unregisterService(kDesktopBus);
    }
}
