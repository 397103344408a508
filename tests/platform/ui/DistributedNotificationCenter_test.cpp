#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"

#include "PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <dbus/dbus.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace vistrel;

namespace {

// Spins the event loop until `done`; the bound only ends a test that hangs, however loaded the
// machine.
template <class F> bool waitUntil(F done, int ms = 120000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2); // what other threads do shows without an event here
    }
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
    EXPECT_TRUE(waitUntil([&] { return reopened == before + 1; }));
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
    auto heard = std::make_shared<int>(0);
    center.addObserver("VistrelTrustProbeNotification", [heard](const std::string &, const Value &) { ++*heard; });
    QDBusConnection setup = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "setup-copy");
    // Trust follows the owner this process has learnt from the bus.
    auto learnt = [&](const QString &unique) {
        QString owner;
        return SuiteBus::knownOwner("org.vistrel.Vistrel.setup", &owner) && owner == unique;
    };
    ASSERT_TRUE(setup.registerService("org.vistrel.Vistrel.setup"));
    ASSERT_TRUE(waitUntil([&] { return learnt(setup.baseService()); }));
    setup.send(notification("VistrelTrustProbeNotification"));
    ASSERT_TRUE(waitUntil([&] { return *heard == 1; }));

    ASSERT_TRUE(setup.unregisterService("org.vistrel.Vistrel.setup"));
    ASSERT_TRUE(waitUntil([&] { return learnt(QString()); }));
    LogCapture log;
    setup.send(notification("VistrelTrustProbeNotification"));
    EXPECT_TRUE(waitUntil([&] { return log.contains("'" + setup.baseService().toStdString() + "', which is not one"); }));
    EXPECT_EQ(*heard, 1);
    QDBusConnection::disconnectFromBus("setup-copy");
}

// A stranger's flood is dropped on its cached verdict and logged once; the suite's own notification
// sent after it still arrives.
TEST_F(SuiteBusTest, AFloodFromAStrangerIsLoggedOnce)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    auto heard = std::make_shared<int>(0);
    center.addObserver("VistrelFloodProbeNotification", [heard](const std::string &, const Value &) { ++*heard; });
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "flooding-stranger");
    ASSERT_TRUE(stranger.isConnected());
    LogCapture log;
    for (int i = 0; i < 20000; ++i)
        stranger.send(notification("VistrelFloodProbeNotification"));
    // The bus passes on a connection's messages in the order they came: once it answered the
    // stranger, the whole flood is on its way to this process ahead of the post below, and the post
    // is heard once every signal of the flood has been judged.
    ASSERT_EQ(stranger.interface()->call("GetId").type(), QDBusMessage::ReplyMessage);
    center.postNotificationName("VistrelFloodProbeNotification");
    EXPECT_TRUE(waitUntil([&] { return *heard == 1; }));
    EXPECT_EQ(linesContaining(log, stranger.baseService().toStdString()), 1u);
    EXPECT_EQ(*heard, 1);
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
    // Until the test has heard it and ends this process.
    waitUntil([] { return false; });
}

// A program of the suite replaced on disk while this one runs (an upgrade) is still one of the
// suite's programs: the copies started before and after the replacement are both heard.
TEST_F(SuiteBusTest, UpgradedProgramsAreHeard)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    auto heard = std::make_shared<int>(0);
    center.addObserver("VistrelUpgradeProbeNotification", [heard](const std::string &, const Value &) { ++*heard; });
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
        const int before = *heard;
        EXPECT_TRUE(waitUntil([&] { return *heard == before + 1; }));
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

namespace {
constexpr int kFloodFirst = 2;         // large calls on their way before the editor posts
constexpr int kFloodRest = 6;          // and after it
constexpr qsizetype kFloodBytes = qsizetype(4) << 20;
constexpr long kReceivedBound = 8L << 20; // what this process reads ahead during the test

QDBusMessage floodProbe(int step)
{
    QDBusMessage sig = QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications",
                                                  "org.vistrel.Vistrel.Notifications", "Notification");
    sig << QString("VistrelFloodEditProbeNotification")
        << QByteArray::fromStdString(PropertyList::toXml(Value::dictionary({{"step", Value(step)}})));
    return sig;
}
} // namespace

// The other side of the next test: run as a child process, another client of the bus sends large
// calls that the test process's application object refuses (Reopen takes no argument; Open's
// paths are bounded), kFloodFirst of them, then, once told, kFloodRest more, and waits for every
// answer.
TEST(SuiteBusChild, SendsLargeCalls)
{
    const QString target = QString::fromLocal8Bit(qgetenv("VISTREL_SUITEBUS_FLOOD_TARGET"));
    if (target.isEmpty())
        GTEST_SKIP() << "run by TheSuiteIsHeardThroughAFloodOfLargeCalls";
    QDBusConnection bus = QDBusConnection::sessionBus();
    std::vector<QDBusPendingCall> calls;
    auto send = [&](int i) {
        const bool open = i >= kFloodFirst && i % 2 == 1;
        QDBusMessage m = QDBusMessage::createMethodCall(target, "/org/vistrel/Vistrel/Application",
                                                        "org.vistrel.Vistrel.Application", open ? "Open" : "Reopen");
        if (open)
            m << QStringList{QString(kFloodBytes / 2, QChar('p'))};
        else
            m << QByteArray(kFloodBytes, 'x');
        calls.push_back(bus.asyncCall(m, 300000));
    };
    for (int i = 0; i < kFloodFirst; ++i)
        send(i);
    // The bus passes on a connection's messages in the order they came: once it answered this
    // call, the calls above are on their way to the target ahead of anything sent later.
    ASSERT_TRUE(bus.interface()->call("GetId").type() == QDBusMessage::ReplyMessage);
    std::printf("queued\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    for (int i = kFloodFirst; i < kFloodFirst + kFloodRest; ++i)
        send(i);
    int refused = 0;
    for (QDBusPendingCall &call : calls) {
        call.waitForFinished();
        refused += call.isError() ? 1 : 0;
    }
    std::printf("answered %d refused %d\n", int(calls.size()), refused);
    std::fflush(stdout);
}

// A flood of large calls from another client with one of the suite's notifications among them
// (the hook: the first calls are on their way to this process before the notification is posted,
// and the rest follow it) and one after them: both are heard, in order, and their sender is never
// taken for a stranger; every call is answered. The process reads at most kReceivedBound ahead
// here (the programs allow 191 MB), so that eight calls of 4 MB fill it as twelve of 50 MB fill
// the programs'.
TEST_F(SuiteBusTest, TheSuiteIsHeardThroughAFloodOfLargeCalls)
{
    auto &center = DistributedNotificationCenter::defaultCenter();
    std::vector<long long> heard;
    center.addObserver("VistrelFloodEditProbeNotification",
                       [&](const std::string &, const Value &info) { heard.push_back(info["step"].intValue()); });
    auto *connection = static_cast<DBusConnection *>(QDBusConnection::sessionBus().internalPointer());
    ASSERT_NE(connection, nullptr);
    const long bound = dbus_connection_get_max_received_size(connection);
    dbus_connection_set_max_received_size(connection, kReceivedBound);

    // The editor: a program of the suite (this same executable) that took its name just now.
    QDBusConnection editor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "flood-editor");
    ASSERT_TRUE(editor.registerService("org.vistrel.Vistrel.setup"));
    LogCapture log;

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VISTREL_SUITEBUS_FLOOD_TARGET", QDBusConnection::sessionBus().baseService());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SuiteBusChild.SendsLargeCalls"});
    ASSERT_TRUE(child.waitForStarted(5000));
    // This thread takes no event meanwhile: what arrives waits for it as behind a busy main loop.
    QByteArray out;
    QDeadlineTimer started(30000);
    while (!out.contains("queued\n") && !started.hasExpired() && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("queued\n")) << out.constData();
    editor.send(floodProbe(1));
    ASSERT_TRUE(editor.interface()->call("GetId").type() == QDBusMessage::ReplyMessage);
    child.write("go\n");

    EXPECT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 180000));
    out += child.readAllStandardOutput();
    EXPECT_TRUE(out.contains("answered 8 refused 8")) << out.constData();
    editor.send(floodProbe(2));
    EXPECT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<long long>{1, 2}));
    EXPECT_FALSE(log.contains("from '" + editor.baseService().toStdString() + "'"));

    dbus_connection_set_max_received_size(connection, bound);
    editor.unregisterService("org.vistrel.Vistrel.setup");
    QDBusConnection::disconnectFromBus("flood-editor");
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
    }
}
