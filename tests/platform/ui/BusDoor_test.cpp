// The door's judgement of calls, seen from other clients of the bus: the waiting bound of each
// caller, calls whose arguments do not match a slot, the answers to refused calls, and the
// introspection every object answers.
//
// The callers are other connections of this process: each has a unique name of its own, and none
// owns a name of the suite. While a test does not turn the main loop, the calls the door accepted
// wait for it; a call the door answers from the reading thread (an unknown method) tells, once
// answered, that everything the caller sent before it has been judged.
#include "platform/ui/BusDoor.h"
#include "platform/ui/SuiteBus.h"

#include "PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QThread>
#include <QXmlStreamReader>

#include <vector>

using namespace vistrel;

namespace {

const char *const kPath = "/org/vistrel/Vistrel/DoorProbe";
const char *const kInterface = "org.vistrel.Vistrel.DoorProbe";
const char *const kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
const char *const kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
const char *const kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

class DoorProbe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vistrel.Vistrel.DoorProbe")
public:
    int ran = 0; // slots run

public slots:
    int Echo(int value)
    {
        ++ran;
        return value;
    }
    void Touch() { ++ran; }
    qlonglong Size(const QByteArray &bytes)
    {
        ++ran;
        return bytes.size();
    }
    // For the suite's programs only.
    bool Guarded()
    {
        ++ran;
        return true;
    }
    void GuardedTouch() { ++ran; }
};

// Turns the event loop until `done`; the bound only ends a test that hangs.
template <class F> bool waitUntil(F done)
{
    QDeadlineTimer deadline(120000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2); // what other threads do shows without an event here
    }
    return done();
}

QDBusMessage call(const char *member, const QList<QVariant> &arguments = {}, const char *interface = kInterface)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
                                                    QString::fromLatin1(kPath), QString::fromLatin1(interface),
                                                    QString::fromLatin1(member));
    m.setArguments(arguments);
    return m;
}

// Once this returns, the door has judged every call `caller` sent before (see above).
void judged(const QDBusConnection &caller)
{
    const QDBusMessage reply = caller.call(call("NoSuchMethod"), QDBus::Block, 120000);
    ASSERT_EQ(reply.errorName(), QLatin1String(kUnknownMethod));
}

class BusDoorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateSessionBus::start() || !SuiteBus::available())
            GTEST_SKIP() << "no session bus (the test command runs one)";
        static const bool registered = BusDoor::registerObject(QString::fromLatin1(kPath), &probe(), [](const QString &m) {
            return m.startsWith(QLatin1String("Guarded")) ? BusDoor::Callers::Suite : BusDoor::Callers::Anyone;
        });
        ASSERT_TRUE(registered);
        probe().ran = 0;
        // The program's connection delivers calls once the main loop has turned: answered once,
        // the door answers from then on without it.
        const QDBusMessage reply = caller("caller-a").call(call("NoSuchMethod"), QDBus::BlockWithGui, 120000);
        ASSERT_EQ(reply.errorName(), QLatin1String(kUnknownMethod));
    }
    void TearDown() override
    {
        for (const char *name : {"caller-a", "caller-b"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    }
    static DoorProbe &probe()
    {
        static DoorProbe *p = new DoorProbe; // the door may still name it at the program's end
        return *p;
    }
    static QDBusConnection caller(const char *name)
    {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(name));
    }
};

} // namespace

// A caller's calls past kMaxWaitingPerCaller are refused LimitsExceeded while the others wait for
// the main thread; another caller's call still waits in a place of its own, and the places are
// given back as the calls are answered.
TEST_F(BusDoorTest, WaitingCallsAreBoundedPerCaller)
{
    QDBusConnection a = caller("caller-a");
    QDBusConnection b = caller("caller-b");
    const int bound = BusDoor::kMaxWaitingPerCaller;
    ASSERT_EQ(bound, 64);
    std::vector<QDBusPendingCall> burst;
    for (int i = 0; i <= bound; ++i)
        burst.push_back(a.asyncCall(call("Echo", {i})));
    judged(a);
    QDBusPendingCall other = b.asyncCall(call("Echo", {1000}));
    judged(b);
    for (int i = 0; i < bound; ++i)
        ASSERT_FALSE(burst[size_t(i)].isFinished()) << "call " << i << ": " << burst[size_t(i)].error().name().toStdString();
    ASSERT_TRUE(burst.back().isFinished());
    EXPECT_EQ(burst.back().error().name(), QLatin1String(kLimitsExceeded));
    EXPECT_FALSE(other.isFinished()) << other.error().name().toStdString();

    ASSERT_TRUE(waitUntil([&] { return other.isFinished() && burst[size_t(bound - 1)].isFinished(); }));
    for (int i = 0; i < bound; ++i)
        EXPECT_EQ(QDBusMessage(burst[size_t(i)].reply()).arguments().value(0).toInt(), i);
    EXPECT_EQ(other.reply().arguments().value(0).toInt(), 1000);
    EXPECT_EQ(probe().ran, bound + 1);

    // Answered calls give their places back: a full burst again, all of it waits.
    std::vector<QDBusPendingCall> again;
    for (int i = 0; i < bound; ++i)
        again.push_back(a.asyncCall(call("Echo", {i})));
    judged(a);
    for (const QDBusPendingCall &c : again)
        EXPECT_FALSE(c.isFinished()) << c.error().name().toStdString();
    ASSERT_TRUE(waitUntil([&] { return again.back().isFinished(); }));
    EXPECT_FALSE(again.back().isError());
}

// A call reaches a slot only with the slot's own arguments, on the door's interface (or none);
// anything else is an unknown method and runs nothing.
TEST_F(BusDoorTest, OnlyCallsMatchingASlotRunIt)
{
    QDBusConnection a = caller("caller-a");
    struct Case {
        const char *member;
        QList<QVariant> arguments;
        const char *interface;
    };
    const Case cases[] = {
        {"Echo", {QStringLiteral("7")}, kInterface},      // a string for an int
        {"Echo", {}, kInterface},                         // too few
        {"Echo", {7, 8}, kInterface},                     // too many
        {"Touch", {QByteArray(16, 'x')}, kInterface},     // an argument for none
        {"Size", {QStringLiteral("bytes")}, kInterface},  // a string for bytes
        {"Echo", {7}, "org.vistrel.Vistrel.Other"},       // another interface
        {"echo", {7}, kInterface},                        // names are exact
    };
    for (const Case &c : cases) {
        const QDBusMessage reply = a.call(call(c.member, c.arguments, c.interface), QDBus::Block, 120000);
        EXPECT_EQ(reply.errorName(), QLatin1String(kUnknownMethod)) << c.member << " " << c.interface;
    }
    // Without an interface the door's own is meant.
    const QDBusMessage echoed = a.call(call("Echo", {7}, ""), QDBus::BlockWithGui, 120000);
    EXPECT_EQ(echoed.arguments().value(0).toInt(), 7) << echoed.errorName().toStdString();
    EXPECT_EQ(probe().ran, 1);
}

// Refused calls are answered as the object answered them before it had a door: a method for the
// suite only, called by another program of this user, answers AccessDenied when it returns
// something and an empty reply when it returns nothing; arguments past kMaxArgumentBytes are
// refused LimitsExceeded, and arguments of just that size are taken.
TEST_F(BusDoorTest, RefusedCallsAreAnsweredAsTheObjectDid)
{
    QDBusConnection a = caller("caller-a");
    ASSERT_EQ(BusDoor::kMaxArgumentBytes, 1 << 20);
    struct Case {
        const char *member;
        QList<QVariant> arguments;
        QDBusMessage::MessageType answer;
        const char *error; // for an error answer
        int ran;           // slots run by then
    };
    const Case cases[] = {
        {"Guarded", {}, QDBusMessage::ErrorMessage, kAccessDenied, 0},
        {"GuardedTouch", {}, QDBusMessage::ReplyMessage, "", 0},
        {"Size", {QByteArray(BusDoor::kMaxArgumentBytes + 1, 'x')}, QDBusMessage::ErrorMessage, kLimitsExceeded, 0},
        {"Size", {QByteArray(BusDoor::kMaxArgumentBytes, 'x')}, QDBusMessage::ReplyMessage, "", 1},
    };
    for (const Case &c : cases) {
        const QDBusMessage reply = a.call(call(c.member, c.arguments), QDBus::BlockWithGui, 120000);
        EXPECT_EQ(reply.type(), c.answer) << c.member << ": " << reply.errorName().toStdString();
        EXPECT_EQ(reply.errorName(), QLatin1String(c.error)) << c.member;
        EXPECT_EQ(probe().ran, c.ran) << c.member;
        if (c.answer == QDBusMessage::ReplyMessage && c.ran == 0) {
            EXPECT_TRUE(reply.arguments().isEmpty()) << c.member;
        }
    }
}

// Every object answers Introspect with the interface it serves and the two standard ones, to
// anyone, and Peer's Ping and GetMachineId.
TEST_F(BusDoorTest, IntrospectionAndPeerAreAnswered)
{
    QDBusConnection a = caller("caller-a");
    const QDBusMessage reply =
        a.call(call("Introspect", {}, "org.freedesktop.DBus.Introspectable"), QDBus::Block, 120000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorName().toStdString();
    const QString xml = reply.arguments().value(0).toString();
    QStringList interfaces, methods;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("interface"))
            interfaces << reader.attributes().value("name").toString();
        if (reader.name() == QLatin1String("method"))
            methods << reader.attributes().value("name").toString();
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << xml.toStdString();
    EXPECT_EQ(interfaces, (QStringList{kInterface, "org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer"}))
        << xml.toStdString();
    for (const char *method : {"Echo", "Touch", "Size", "Guarded", "GuardedTouch", "Introspect", "Ping"})
        EXPECT_TRUE(methods.contains(QLatin1String(method))) << method << "\n" << xml.toStdString();
    EXPECT_TRUE(xml.contains(R"(<arg name="value" type="i" direction="in"/>)")) << xml.toStdString();

    const QDBusMessage ping = a.call(call("Ping", {}, "org.freedesktop.DBus.Peer"), QDBus::Block, 120000);
    EXPECT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorName().toStdString();
    const QDBusMessage machine = a.call(call("GetMachineId", {}, "org.freedesktop.DBus.Peer"), QDBus::Block, 120000);
    EXPECT_FALSE(machine.arguments().value(0).toString().isEmpty()) << machine.errorName().toStdString();
    EXPECT_EQ(probe().ran, 0);
}

#include "BusDoor_test.moc"
