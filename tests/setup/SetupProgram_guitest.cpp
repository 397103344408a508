// The program itself on a private session bus: it asks the editor to quit when it starts, and a
// second start brings the first to the front instead of running twice.
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

using namespace vistrel;

namespace {

const QString kProgram = QString::fromUtf8(VISTREL_BUNDLE_DIR) +
                         "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/Resources/"
                         "Vistrel Setup Assistant.app/Contents/bin/Vistrel Setup Assistant";

template <typename Condition>
bool waitFor(Condition condition, int ms = 15000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("VISTREL_BUNDLE");
    return env;
}

} // namespace

TEST(SetupProgram, AsksTheEditorToQuitAndRunsOnce)
{
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    TempHome home;

    // This test stands in for a running editor. Calls are taken from the suite's own executables
    // only: it takes the built bundle as its own, so the setup assistant's executable is one of them.
    qputenv("VISTREL_BUNDLE", QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app");
    bool editorAskedToQuit = false;
    ASSERT_TRUE(SingleInstance::claim("org.vistrel.Vistrel", {}, [&] { editorAskedToQuit = true; }));

    QProcess first;
    first.setProcessEnvironment(programEnvironment());
    first.start(kProgram, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    EXPECT_TRUE(waitFor([&] { return editorAskedToQuit; }));
    ASSERT_TRUE(waitFor([] { return SuiteBus::isRunning("org.vistrel.Vistrel.setup"); }));

    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.start(kProgram, {});
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The stand-in is not the editor's executable: the assistant does not take its Quit.
    EXPECT_TRUE(SingleInstance::requestQuit("org.vistrel.Vistrel.setup"));
    EXPECT_TRUE(SingleInstance::requestReopen("org.vistrel.Vistrel.setup"));
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    ASSERT_TRUE(waitFor([&] { return first.state() == QProcess::NotRunning; }));

    QDBusConnection::sessionBus().unregisterService("org.vistrel.Vistrel");
}
