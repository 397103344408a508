// The real program started in a fresh HOME: it hands over to the setup assistant of its bundle and
// ends; started again while the assistant runs, it reopens that assistant instead of starting a
// second one.
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/SingleInstance.h"
#include "support/DesktopProgramProbe.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>

#include <algorithm>

#include <csignal>
#include <sys/types.h>

using namespace vistrel;
using namespace desktopprobe;

namespace {

const char *const kSetupBusName = "org.vistrel.Vistrel.setup";

const QString &setupExecutable()
{
    static const QString path = QString::fromUtf8(VISTREL_BUNDLE_DIR) +
                                "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/Resources/"
                                "Vistrel Setup Assistant.app/Contents/bin/Vistrel Setup Assistant";
    return path;
}

// The processes running the setup assistant's executable.
std::vector<qint64> setupProcesses()
{
    std::vector<qint64> pids;
    const QString wanted = QFileInfo(setupExecutable()).canonicalFilePath();
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo("/proc/" + entry + "/exe").canonicalFilePath() == wanted)
            pids.push_back(pid);
    }
    return pids;
}

qint64 setupBusOwner()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus || !bus->isServiceRegistered(kSetupBusName))
        return 0;
    return qint64(bus->servicePid(kSetupBusName).value());
}

// Runs the desktop program to its end; its exit code, or -1 when it did not end by itself.
int runDesktop(const QProcessEnvironment &env)
{
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(desktopprobe::program(), {});
    if (!program.waitForStarted(5000))
        return -1;
    if (!waitFor([&] { return program.state() == QProcess::NotRunning; }, 15000)) {
        program.kill();
        program.waitForFinished(2000);
        return -1;
    }
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

} // namespace

TEST(DesktopFirstRun, OpensTheSetupAssistantOnceAndReopensIt)
{
    if (!qGuiApp || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display";
    if (!QFileInfo::exists(setupExecutable()))
        GTEST_SKIP() << "the setup assistant is not built";
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;
    const QProcessEnvironment env = environment();
    const std::vector<qint64> before = setupProcesses();

    // First start: the desktop records the setup as begun, hands over and ends.
    EXPECT_EQ(runDesktop(env), 0);
    qint64 assistant = 0;
    ASSERT_TRUE(waitFor([&] { return (assistant = setupBusOwner()) != 0; })) << "the setup assistant did not start";
    const auto stopAssistant = qScopeGuard([&] {
        // Quit requests are taken from the suite's own executables only: this test ends it.
        ::kill(pid_t(assistant), SIGTERM);
        waitFor([&] { return !QFileInfo::exists(QString("/proc/%1").arg(assistant)); }, 5000);
    });
    EXPECT_EQ(QFileInfo(QString("/proc/%1/exe").arg(assistant)).canonicalFilePath(),
              QFileInfo(setupExecutable()).canonicalFilePath());
    {
        UserDefaults desktop("org.vistrel.Vistrel.desktop");
        EXPECT_TRUE(desktop.boolForKey("didSetupAssistant20"));
        EXPECT_TRUE(desktop.boolForKey("activateDesktop"));
        // As if the setup had not been recorded yet, so the next start hands over to it again.
        desktop.removeObjectForKey("didSetupAssistant20");
        ASSERT_TRUE(desktop.synchronize());
    }

    // Second start while the assistant runs: it is reopened, not started a second time.
    EXPECT_EQ(runDesktop(env), 0);
    EXPECT_EQ(setupBusOwner(), assistant);
    std::vector<qint64> now = setupProcesses();
    std::erase_if(now, [&](qint64 pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
    EXPECT_EQ(now, std::vector<qint64>{assistant});
    // No desktop stayed behind.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kBusName));
}
