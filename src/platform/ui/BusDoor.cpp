#include "platform/ui/BusDoor.h"

#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/ui/SuiteBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMetaMethod>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <array>
#include <map>
#include <vector>

namespace vistrel {

namespace {

const char *const kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
const char *const kIntrospectable = "org.freedesktop.DBus.Introspectable";

// What every object of the door serves besides its own interface.
const char *const kStandardInterfaces = R"(  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg name="xml_data" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg name="machine_uuid" type="s" direction="out"/>
    </method>
  </interface>
)";

struct Method {
    QMetaMethod method;
    QString signature; // of its arguments on the bus
};

// What a call's arguments take in memory once demarshalled.
qsizetype argumentBytes(const QList<QVariant> &arguments)
{
    qsizetype bytes = 0;
    for (const QVariant &argument : arguments) {
        switch (argument.typeId()) {
        case QMetaType::QByteArray:
            bytes += argument.toByteArray().size();
            break;
        case QMetaType::QString:
            bytes += argument.toString().size() * 2;
            break;
        case QMetaType::QStringList:
            for (const QString &s : argument.toStringList())
                bytes += 16 + s.size() * 2;
            break;
        default:
            bytes += 16;
            break;
        }
    }
    return bytes;
}

// Runs `method` of `target` with `arguments` on the calling (main) thread; false and `error` when it
// cannot.
bool invoke(QObject *target, const QMetaMethod &method, QList<QVariant> arguments, QVariant &result, QString &error)
{
    if (!target) {
        error = QStringLiteral("the object is gone");
        return false;
    }
    std::array<QGenericArgument, 10> generic{};
    for (int i = 0; i < method.parameterCount(); ++i) {
        const QMetaType type = method.parameterMetaType(i);
        if (arguments[i].metaType() != type && !arguments[i].convert(type)) {
            error = QStringLiteral("argument %1 is not a %2").arg(i + 1).arg(QString::fromLatin1(type.name()));
            return false;
        }
        generic[size_t(i)] = QGenericArgument(type.name(), arguments[i].constData());
    }
    const QMetaType returned = method.returnMetaType();
    QGenericReturnArgument back;
    if (returned.id() != QMetaType::Void) {
        result = QVariant(returned);
        back = QGenericReturnArgument(returned.name(), result.data());
    }
    if (!method.invoke(target, Qt::DirectConnection, back, generic[0], generic[1], generic[2], generic[3], generic[4],
                       generic[5], generic[6], generic[7], generic[8], generic[9])) {
        error = QStringLiteral("the method could not be called");
        return false;
    }
    return true;
}

} // namespace

class BusDoorObject;

// A call's answer taken by its slot (laterReply): sent by the door once the slot sends it, or as
// an error when it is let go unsent.
struct BusDoor::Reply::State {
    QPointer<BusDoorObject> door;
    quint64 id = 0;
    bool taken = false; // the slot took the answer
    bool sent = false;

    ~State()
    {
        if (taken && !sent)
            answer(false, {}, QStringLiteral("The call's work ended without an answer"));
    }
    void answer(bool ok, const QVariant &value, const QString &error);
};

namespace {

// The answer of the call whose slot runs now on the main thread (null when none runs).
std::shared_ptr<BusDoor::Reply::State> *g_runningShared = nullptr;

} // namespace

// Lives on the bus's reading thread.
class BusDoorObject : public QDBusVirtualObject {
public:
    BusDoorObject(QObject *target, BusDoor::Policy policy)
        : target_(target), policy_(std::move(policy)), connection_(QDBusConnection::sessionBus())
    {
        const QMetaObject *meta = target->metaObject();
        const int info = meta->indexOfClassInfo("D-Bus Interface");
        if (info >= 0)
            interface_ = QString::fromLatin1(meta->classInfo(info).value());
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Public)
                continue;
            QString signature;
            bool served = true;
            for (int p = 0; p < method.parameterCount() && served; ++p) {
                const char *type = QDBusMetaType::typeToSignature(method.parameterMetaType(p));
                served = type != nullptr;
                signature += QLatin1String(type ? type : "");
            }
            const QMetaType returned = method.returnMetaType();
            served = served && (returned.id() == QMetaType::Void || QDBusMetaType::typeToSignature(returned));
            if (served)
                methods_.emplace(QString::fromLatin1(method.name()), Method{method, signature});
        }
        SuiteBus::onSettled(this, [this] { judgeWaiting(); });
    }

    QString introspect(const QString &) const override
    {
        QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(interface_);
        for (const auto &[name, m] : methods_) {
            xml += QStringLiteral("    <method name=\"%1\">\n").arg(name);
            for (int p = 0; p < m.method.parameterCount(); ++p)
                xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                           .arg(QString::fromLatin1(m.method.parameterNames().value(p)),
                                QLatin1String(QDBusMetaType::typeToSignature(m.method.parameterMetaType(p))));
            if (m.method.returnMetaType().id() != QMetaType::Void)
                xml += QStringLiteral("      <arg type=\"%1\" direction=\"out\"/>\n")
                           .arg(QLatin1String(QDBusMetaType::typeToSignature(m.method.returnMetaType())));
            xml += QStringLiteral("    </method>\n");
        }
        return xml + QStringLiteral("  </interface>\n");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        const Method *method = nullptr;
        if (message.interface().isEmpty() || message.interface() == interface_) {
            auto [b, e] = methods_.equal_range(message.member());
            for (auto it = b; it != e && !method; ++it)
                if (it->second.signature == message.signature())
                    method = &it->second;
        }
        if (!method && isIntrospection(message)) {
            answer(connection, message.createReply(document()));
            return true;
        }
        if (!method) {
            answer(connection, message.createErrorReply(
                                   QDBusError::UnknownMethod,
                                   QStringLiteral("No method '%1' with signature '%2' at this object")
                                       .arg(message.member(), message.signature())));
            return true;
        }
        if (argumentBytes(message.arguments()) > BusDoor::kMaxArgumentBytes) {
            logOnce(message, "arguments larger than the bound");
            answer(connection, message.createErrorReply(QLatin1String(kLimitsExceeded),
                                                        QStringLiteral("The arguments are too large")));
            return true;
        }
        if (waitingFrom(message.service()) >= BusDoor::kMaxWaitingPerCaller) {
            logOnce(message, "calls past the number that may wait");
            answer(connection, message.createErrorReply(QLatin1String(kLimitsExceeded),
                                                        QStringLiteral("Too many calls from this caller are waiting")));
            return true;
        }
        judge(Call{message, method});
        return true;
    }

    // At the bus's end, on the main thread: what still waits is answered, and runs no more.
    ~BusDoorObject() override
    {
        for (const Call &call : held_)
            endCall(call.message);
        for (const auto &[id, message] : running_)
            endCall(message);
    }

private:
    struct Call {
        QDBusMessage message;
        const Method *method = nullptr;
        bool rechecked = false; // the bus was asked again after it did not answer
        bool held = false;      // counted as waiting in held_
    };

    static bool isIntrospection(const QDBusMessage &message)
    {
        return message.member() == QLatin1String("Introspect") && message.signature().isEmpty() &&
               (message.interface().isEmpty() || message.interface() == QLatin1String(kIntrospectable));
    }

    QString document() const
    {
        return QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                              "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
               introspect(QString()) + QLatin1String(kStandardInterfaces) + QStringLiteral("</node>\n");
    }

    int waitingFrom(const QString &caller) const
    {
        const auto it = waiting_.find(caller);
        return it == waiting_.end() ? 0 : it->second;
    }
    // A call of `caller` begins or ends waiting (held or running).
    void waits(const QString &caller) { ++waiting_[caller]; }
    void waited(const QString &caller)
    {
        const auto it = waiting_.find(caller);
        if (it != waiting_.end() && --it->second <= 0)
            waiting_.erase(it);
    }

    void endCall(const QDBusMessage &message) const
    {
        if (message.isReplyRequired())
            answer(connection_, message.createErrorReply(QDBusError::Failed, QStringLiteral("The program ends")));
    }

    // Sends `reply` now, on the reading thread.
    static void answer(const QDBusConnection &connection, const QDBusMessage &reply) { connection.send(reply); }

    void logOnce(const QDBusMessage &message, const char *why)
    {
        if (SuiteBus::firstRefusal(QStringLiteral("%1 %2").arg(message.service(), QLatin1String(why))))
            Log::logf("Refused calls from '%s': %s", message.service().toUtf8().constData(), why);
    }

    // Runs, refuses or holds a call by its caller. True when it is done with (not held).
    bool judge(Call call)
    {
        // Judged anew: it waits no more unless held again.
        if (call.held) {
            call.held = false;
            waited(call.message.service());
        }
        const BusDoor::Callers callers = policy_ ? policy_(call.message.member()) : BusDoor::Callers::Anyone;
        if (callers != BusDoor::Callers::Anyone) {
            const SuiteBus::Trust trust = SuiteBus::trust(call.message.service(), callers == BusDoor::Callers::Suite);
            switch (trust) {
            case SuiteBus::Trust::Unknown:
                hold(call);
                return false;
            case SuiteBus::Trust::Unchecked:
                if (!call.rechecked) {
                    // Asked once more; a second failure refuses the call.
                    call.rechecked = true;
                    SuiteBus::recheck(call.message.service());
                    hold(call);
                    return false;
                }
                Log::logf("Refused %s from '%s': the bus did not say who it is",
                          call.message.member().toUtf8().constData(), call.message.service().toUtf8().constData());
                refuse(call, QStringLiteral("The caller could not be checked"));
                return true;
            case SuiteBus::Trust::Stranger:
                if (SuiteBus::firstRefusal(call.message.service()))
                    Log::logf("Refused %s from '%s', which is not one of the suite's programs",
                              call.message.member().toUtf8().constData(), call.message.service().toUtf8().constData());
                refuse(call, QStringLiteral("Refused"));
                return true;
            case SuiteBus::Trust::SameUser:
            case SuiteBus::Trust::Suite:
                break;
            }
        }
        run(call);
        return true;
    }

    void hold(Call call)
    {
        call.held = true;
        waits(call.message.service());
        held_.push_back(std::move(call));
    }

    // A call refused for its caller is answered as the object answered it when it ignored such a
    // call: a method that returns nothing with an empty answer (callers rely on being answered),
    // one that returns something with AccessDenied.
    void refuse(const Call &call, const QString &why)
    {
        if (call.method->method.returnMetaType().id() == QMetaType::Void)
            answer(connection_, call.message.createReply());
        else
            answer(connection_, call.message.createErrorReply(QDBusError::AccessDenied, why));
    }

    void judgeWaiting()
    {
        std::vector<Call> held;
        held.swap(held_);
        for (const Call &call : held)
            judge(call);
    }

    // Runs the slot on the main thread; the answer is sent from here once it returned.
    void run(const Call &call)
    {
        // Without a main loop (the program is ending) nothing runs the call.
        if (!QCoreApplication::instance()) {
            endCall(call.message);
            return;
        }
        const quint64 id = ++lastId_;
        running_.emplace(id, call.message);
        waits(call.message.service());
        // The door goes at the bus's end, on the main thread: a call queued there before runs no
        // more.
        QPointer<BusDoorObject> door = this;
        QPointer<QObject> target = target_;
        const QMetaMethod method = call.method->method;
        const QList<QVariant> arguments = call.message.arguments();
        runOnMain(
            [door, id, target, method, arguments] {
                if (!door)
                    return;
                auto later = std::make_shared<BusDoor::Reply::State>();
                later->door = door;
                later->id = id;
                // The slot may take its answer (laterReply); a slot that turns the main loop may
                // see other calls run meanwhile, each with its own.
                std::shared_ptr<BusDoor::Reply::State> *outer = g_runningShared;
                g_runningShared = &later;
                QVariant result;
                QString error;
                const bool ok = invoke(target.data(), method, arguments, result, error);
                g_runningShared = outer;
                if (later->taken && ok)
                    return;
                later->taken = false;
                later->answer(ok, result, error);
            },
            false);
    }

public:
    // Sends the answer of the running call `id` (reading thread).
    void finish(quint64 id, bool ok, const QVariant &result, const QString &error)
    {
        const auto it = running_.find(id);
        if (it == running_.end())
            return;
        const QDBusMessage call = it->second;
        running_.erase(it);
        waited(call.service());
        if (!call.isReplyRequired())
            return;
        if (!ok)
            answer(connection_, call.createErrorReply(QDBusError::Failed, error));
        else
            answer(connection_, result.isValid() ? call.createReply(result) : call.createReply());
    }

private:
    QPointer<QObject> target_;
    BusDoor::Policy policy_;
    QDBusConnection connection_;
    QString interface_;
    std::multimap<QString, Method> methods_;
    std::vector<Call> held_;                // waiting for their callers' credentials
    std::map<quint64, QDBusMessage> running_; // running on the main thread
    std::map<QString, int> waiting_;        // caller -> its calls held or running
    quint64 lastId_ = 0;
};

void BusDoor::Reply::State::answer(bool ok, const QVariant &value, const QString &error)
{
    if (sent)
        return;
    sent = true;
    if (BusDoorObject *target = door.data())
        QMetaObject::invokeMethod(
            target, [target, id = id, ok, value, error] { target->finish(id, ok, value, error); },
            Qt::QueuedConnection);
}

void BusDoor::Reply::send(const QVariant &value)
{
    if (state_)
        state_->answer(true, value, {});
}

BusDoor::Reply BusDoor::laterReply()
{
    if (!g_runningShared || !isMainThread())
        return Reply();
    (*g_runningShared)->taken = true;
    return Reply(*g_runningShared);
}

bool BusDoor::registerObject(const QString &path, QObject *target, Policy policy)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QThread *reading = SuiteBus::readingThread();
    if (!bus.isConnected() || !reading || !target || !SuiteBus::start())
        return false;
    auto *door = new BusDoorObject(target, std::move(policy));
    // Lives on the reading thread until the bus's end, which unregisters it and destroys it.
    if (!SuiteBus::adopt(door, [path] { QDBusConnection::sessionBus().unregisterObject(path); })) {
        delete door;
        return false;
    }
    door->moveToThread(reading);
    if (!bus.registerVirtualObject(path, door, QDBusConnection::SingleNode)) {
        Log::logf("Session bus: the path '%s' is taken", path.toUtf8().constData());
        return false;
    }
    return true;
}

} // namespace vistrel
