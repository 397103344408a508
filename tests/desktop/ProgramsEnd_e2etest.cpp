// Each GUI program ended by SIGTERM while a stranger's notification waits for its judgement on the
// session bus's reading thread: the programs' test hook (VISTREL_TEST_HOLD_NOTIFICATION) keeps it
// there until the program's end begins. The program ends through its quit path with status 0, the
// notification judged or dropped before main returned; one left waiting there past main makes the
// hook end the process with status 70.
#include "platform/ui/SingleInstance.h"
#include "support/BothPrograms.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <functional>

using namespace vistrel;

namespace {

constexpr const char *kProbe = "VistrelEndProbeNotification";
constexpr int kHang = 120000; // ends a test that hangs; nothing waits for it to pass

// Starts `executable` until `ready`, has a stranger post while it runs, and ends it by SIGTERM
// once the hook holds that notification.
void endWhileAStrangerIsJudged(const QString &executable, const std::function<bool()> &ready)
{
    QProcessEnvironment env = desktopprobe::environment();
    env.insert("VISTREL_TEST_HOLD_NOTIFICATION", kProbe);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QByteArray said;
    QObject::connect(&program, &QProcess::readyReadStandardError, [&] { said += program.readAllStandardError(); });
    program.start(executable, {});
    ASSERT_TRUE(program.waitForStarted(kHang));
    ASSERT_TRUE(desktopprobe::waitFor(ready, kHang)) << said.constData();

    // Another client of the bus, not one of the suite's programs.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "end-stranger");
    QDBusMessage signal = QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications",
                                                     "org.vistrel.Vistrel.Notifications", "Notification");
    signal << QString::fromLatin1(kProbe) << QByteArray();
    ASSERT_TRUE(stranger.send(signal));
    ASSERT_TRUE(desktopprobe::waitFor([&] { return said.contains("waits for its judgement"); }, kHang))
        << said.constData();

    program.terminate(); // SIGTERM
    const bool ended = desktopprobe::waitFor([&] { return program.state() == QProcess::NotRunning; }, kHang);
    if (!ended)
        program.kill();
    program.waitForFinished(kHang);
    said += program.readAllStandardError();
    ASSERT_TRUE(ended) << said.constData();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said.constData();
    EXPECT_EQ(program.exitCode(), 0) << said.constData();
    EXPECT_TRUE(said.contains("Quitting: SIGTERM received")) << said.constData();
    EXPECT_FALSE(said.contains("still waited for its judgement")) << said.constData();
    QDBusConnection::disconnectFromBus("end-stranger");
}

class ProgramsEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            GTEST_SKIP() << "no X display";
        if (!PrivateSessionBus::start())
            GTEST_SKIP() << "no dbus-daemon";
        home_.emplace();
        ASSERT_FALSE(desktopstore::prepare({{1, QColor(220, 30, 30), 0.5, 0.5, 0.2}}).empty());
    }

    std::optional<TempHome> home_;
};

} // namespace

TEST_F(ProgramsEnd, TheDesktopEndsWithStatusZeroWhileAStrangerIsJudged)
{
    endWhileAStrangerIsJudged(desktopprobe::program(),
                              [] { return desktopprobe::state()["mainWindowInitialized"].boolValue(); });
}

TEST_F(ProgramsEnd, TheEditorEndsWithStatusZeroWhileAStrangerIsJudged)
{
    // This test stands in for the desktop program, which the editor would otherwise start.
    ASSERT_TRUE(SingleInstance::claim(desktopprobe::kBusName, [] {}, {}));
    endWhileAStrangerIsJudged(bothprograms::kEditor, [] {
        const Value state = bothprograms::editorState();
        return state["windowVisible"].boolValue() && !state["busy"].boolValue();
    });
    QDBusConnection::sessionBus().unregisterService(desktopprobe::kBusName);
}
