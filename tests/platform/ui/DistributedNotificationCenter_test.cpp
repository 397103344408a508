#include "platform/base/Log.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"

#include "PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace vistrel;

namespace {

// Spins the event loop until `done` or two seconds have passed.
template <class F> bool waitUntil(F done, int ms = 2000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class SuiteBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateSessionBus::start() || !SuiteBus::available())
            GTEST_SKIP() << "no session bus (the test command runs one)";
        // This test process plays the editor.
        static bool claimed = SingleInstance::claim("org.vistrel.Vistrel", [this] { ++reopened; }, [] {});
        ASSERT_TRUE(claimed);
    }
    static inline int reopened = 0;
};

} // namespace

TEST_F(SuiteBusTest, NotificationsReachObserversWithTheirPayload)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    std::vector<Value> received;
    center.addObserver("VistrelPhotoUpdatedNotification",
                       [&](const std::string &, const Value &info) { received.push_back(info); });
    int coarse = 0;
    center.addObserver("VistrelCurrentPhotoSetUpdatedNotification", [&](const std::string &, const Value &info) {
        EXPECT_TRUE(info.isNull());
        ++coarse;
    });

    Value record = Value::dictionary({{"id", 17}, {"x", 12.5f}, {"caption", "Beach"}});
    center.postNotificationName("VistrelPhotoUpdatedNotification",
                                Value::dictionary({{"id", 17}, {"newProperties", record}}));
    center.postNotificationName("VistrelCurrentPhotoSetUpdatedNotification");
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1 && coarse == 1; }));
    EXPECT_EQ(received[0]["newProperties"], record);
    EXPECT_EQ(received[0]["id"].intValue(), 17);
}

TEST_F(SuiteBusTest, StrangersAreNotHeard)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    int heard = 0;
    center.addObserver("VistrelEditorAliveNotification", [&](const std::string &, const Value &) { ++heard; });

    // Another connection on the same bus that owns none of the suite's names.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
    ASSERT_TRUE(stranger.isConnected());
    LogCapture log;
    QDBusMessage sig = QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications",
                                                  "org.vistrel.Vistrel.Notifications", "Notification");
    sig << QString("VistrelEditorAliveNotification") << QByteArray();
    stranger.send(sig);
    EXPECT_TRUE(waitUntil([&] { return log.contains("not one of the suite's programs"); }));
    EXPECT_EQ(heard, 0);

    // A trusted sender with a payload that is not a dictionary is dropped too.
    QDBusMessage bad = QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications",
                                                  "org.vistrel.Vistrel.Notifications", "Notification");
    bad << QString("VistrelEditorAliveNotification") << QByteArray("<plist><array/></plist>");
    QDBusConnection::sessionBus().send(bad);
    EXPECT_TRUE(waitUntil([&] { return log.contains("not a dictionary"); }));
    EXPECT_EQ(heard, 0);
    QDBusConnection::disconnectFromBus("stranger");
}

TEST_F(SuiteBusTest, RunningProgramsAreReopenedInsteadOfStartedAgain)
{
    EXPECT_TRUE(SuiteBus::isRunning("org.vistrel.Vistrel"));
    EXPECT_FALSE(SuiteBus::isRunning("org.vistrel.Vistrel.setup"));
    int before = reopened;
    EXPECT_TRUE(SingleInstance::openApplication("org.vistrel.Vistrel", "/nonexistent/should-not-start"));
    EXPECT_EQ(reopened, before + 1);
    EXPECT_FALSE(SingleInstance::requestQuit("org.vistrel.Vistrel.setup"));
}

TEST_F(SuiteBusTest, ASecondStartMayReopenButNotQuit)
{
    // A second copy of the program owns none of the suite's names; it is this user's process.
    QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-copy");
    ASSERT_TRUE(second.isConnected());
    auto call = [&](const char *method) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.vistrel.Vistrel", "/org/vistrel/Vistrel/Application",
                                                        "org.vistrel.Vistrel.Application", method);
        second.send(m);
    };
    LogCapture log;
    int before = reopened;
    call("Reopen");
    EXPECT_TRUE(waitUntil([&] { return reopened == before + 1; }));
    call("Quit");
    EXPECT_TRUE(waitUntil([&] { return log.contains("Refused Quit"); }));
    QDBusConnection::disconnectFromBus("second-copy");
}

namespace {
QDBusMessage notification(const char *name)
{
    QDBusMessage sig = QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications",
                                                  "org.vistrel.Vistrel.Notifications", "Notification");
    sig << QString(name) << QByteArray();
    return sig;
}

size_t linesContaining(const LogCapture &log, const std::string &fragment)
{
    size_t n = 0;
    for (const std::string &line : log.lines())
        n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

// Trust lasts only while the name is owned: a program of the suite (here another connection of this
// same executable) is heard while it owns the setup assistant's name and not after it released it.
TEST_F(SuiteBusTest, TrustEndsWhenTheNameIsReleased)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    int heard = 0;
    center.addObserver("VistrelTrustProbeNotification", [&](const std::string &, const Value &) { ++heard; });
    QDBusConnection setup = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "setup-copy");
    ASSERT_TRUE(setup.registerService("org.vistrel.Vistrel.setup"));
    setup.send(notification("VistrelTrustProbeNotification"));
    ASSERT_TRUE(waitUntil([&] { return heard == 1; }));

    ASSERT_TRUE(setup.unregisterService("org.vistrel.Vistrel.setup"));
    ASSERT_TRUE(waitUntil([&] { return !SuiteBus::isRunning("org.vistrel.Vistrel.setup"); }));
    LogCapture log;
    setup.send(notification("VistrelTrustProbeNotification"));
    EXPECT_TRUE(waitUntil([&] { return log.contains("not one of the suite's programs"); }));
    EXPECT_EQ(heard, 1);
    QDBusConnection::disconnectFromBus("setup-copy");
}

// A stranger's flood is dropped on its cached verdict and logged once; the suite's own notification
// sent after it still arrives.
TEST_F(SuiteBusTest, AFloodFromAStrangerIsLoggedOnce)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    int heard = 0;
    center.addObserver("VistrelFloodProbeNotification", [&](const std::string &, const Value &) { ++heard; });
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "flooding-stranger");
    ASSERT_TRUE(stranger.isConnected());
    LogCapture log;
    for (int i = 0; i < 20000; ++i)
        stranger.send(notification("VistrelFloodProbeNotification"));
    center.postNotificationName("VistrelFloodProbeNotification");
    // The whole flood comes first: on a busy machine that takes a while.
    EXPECT_TRUE(waitUntil([&] { return heard == 1; }, 60000));
    EXPECT_EQ(linesContaining(log, stranger.baseService().toStdString()), 1u);
    EXPECT_EQ(heard, 1);
    QDBusConnection::disconnectFromBus("flooding-stranger");
}

// The other side of the next test: run as a child process, it owns the setup assistant's name and
// posts one notification, then waits to be asked who it is.
TEST(SuiteBusChild, PostsAsTheSetupAssistant)
{
    if (qgetenv("VISTREL_SUITEBUS_CHILD") != "1")
        GTEST_SKIP() << "run by UpgradedProgramsAreHeard";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService("org.vistrel.Vistrel.setup"));
    bus.send(notification("VistrelUpgradeProbeNotification"));
    waitUntil([] { return false; }, 3000);
}

// A program of the suite replaced on disk while this one runs (an upgrade) is still one of the
// suite's programs: the copies started before and after the replacement are both heard.
TEST_F(SuiteBusTest, UpgradedProgramsAreHeard)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    int heard = 0;
    center.addObserver("VistrelUpgradeProbeNotification", [&](const std::string &, const Value &) { ++heard; });
    QTemporaryDir dir;
    const QString installed = dir.filePath("program");
    qputenv("VISTREL_TEST", "1");
    qputenv("VISTREL_TEST_TRUSTED_EXECUTABLE", installed.toUtf8());
    auto install = [&] {
        // As a package manager does: the new file is written beside the old one and renamed over it.
        const QString next = dir.filePath("program.new");
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), next));
        ASSERT_TRUE(QFile::setPermissions(next, QFile::permissions(next) | QFileDevice::ExeOwner));
        ASSERT_EQ(std::rename(next.toLocal8Bit().constData(), installed.toLocal8Bit().constData()), 0);
    };
    auto runChild = [&] {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VISTREL_SUITEBUS_CHILD", "1");
        child.setProcessEnvironment(env);
        child.start(installed, {"--gtest_filter=SuiteBusChild.*"});
        ASSERT_TRUE(child.waitForStarted(5000));
        const int before = heard;
        EXPECT_TRUE(waitUntil([&] { return heard == before + 1; }, 10000));
        child.kill();
        child.waitForFinished(5000);
        ASSERT_TRUE(waitUntil([&] { return !SuiteBus::isRunning("org.vistrel.Vistrel.setup"); }));
    };
    install();
    runChild();
    install();
    runChild();
    qunsetenv("VISTREL_TEST_TRUSTED_EXECUTABLE");
    qunsetenv("VISTREL_TEST");
}
