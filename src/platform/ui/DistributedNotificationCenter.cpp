#include "platform/ui/DistributedNotificationCenter.h"

#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/SuiteBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <unistd.h>

namespace vistrel {

namespace {
const char *const kPath = "/org/vistrel/Vistrel/Notifications";
const char *const kInterface = "org.vistrel.Vistrel.Notifications";
const char *const kMember = "Notification";

// A test hook (VISTREL_TEST=1 and VISTREL_TEST_HOLD_NOTIFICATION=<name>): the first notification of
// that name waits for its judgement on the reading thread until the program's end begins
// (ProgramEnd), and is judged then, unless the end has taken the receiver off that thread first. So
// a test places a quit exactly while a notification waits there. A notification still waiting
// once main has returned is what the end must never leave: the process then says so and ends with
// status 70.
class JudgementHold {
public:
    static JudgementHold *fromEnvironment()
    {
        if (qgetenv("VISTREL_TEST") != "1" || qEnvironmentVariableIsEmpty("VISTREL_TEST_HOLD_NOTIFICATION"))
            return nullptr;
        static JudgementHold *hold = [] {
            auto *h = new JudgementHold(qgetenv("VISTREL_TEST_HOLD_NOTIFICATION"));
            std::atexit([] {
                if (!waiting_.load())
                    return;
                static const char said[] = "Test: a notification still waited for its judgement after main returned\n";
                [[maybe_unused]] const ssize_t n = ::write(2, said, sizeof said - 1);
                ::_exit(70);
            });
            return h;
        }();
        return hold;
    }

    // True when `message` is the one to hold (the first of the name): it waits from now on.
    bool holds(const QDBusMessage &message)
    {
        const QList<QVariant> args = message.arguments();
        if (taken_ || args.isEmpty() || args[0].toString().toUtf8() != name_)
            return false;
        taken_ = true;
        waiting_.store(true);
        Log::logf("Test: the notification '%s' from '%s' waits for its judgement until the program ends",
                  name_.constData(), message.service().toUtf8().constData());
        return true;
    }
    // It is judged, or dropped with its receiver.
    void done() { waiting_.store(false); }

private:
    explicit JudgementHold(QByteArray name) : name_(std::move(name)) {}

    QByteArray name_;
    bool taken_ = false; // on the reading thread only
    static inline std::atomic<bool> waiting_{false};
};
} // namespace

// Receives the bus's signals on the thread that reads the bus, judges their senders there (without
// waiting on the bus: SuiteBus), and hands the accepted ones, parsed, to the main thread in the
// order they came. A signal from a sender the bus has not yet said who it is waits for the answer,
// behind it the sender's later ones; what waits is bounded (kMaxHeld signals, kMaxHeldBytes).
class NotificationReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxHeld = 1024;
    static constexpr qsizetype kMaxHeldBytes = qsizetype(16) << 20;

    explicit NotificationReceiver(DistributedNotificationCenter::Observer dispatch)
        : dispatch_(std::move(dispatch)), hold_(JudgementHold::fromEnvironment())
    {
    }
    ~NotificationReceiver() override
    {
        if (hold_)
            hold_->done();
    }

    void startJudging()
    {
        SuiteBus::onSettled(this, [this] { judgeHeld(); });
    }

public slots:
    void onSignal(const QDBusMessage &message);

private:
    struct Held {
        QDBusMessage message;
        bool rechecked = false;
    };
    // Judges the sender of `held`: true when it is done with (delivered or dropped).
    bool judge(Held &held);
    void deliver(const QDBusMessage &message);
    void judgeHeld();
    static qsizetype bytesOf(const QDBusMessage &message);

    DistributedNotificationCenter::Observer dispatch_;
    JudgementHold *hold_; // the test hook, when asked for
    std::deque<Held> held_;
    qsizetype heldBytes_ = 0;
    std::set<QString> overflowLogged_;
};

struct DistributedNotificationCenter::Private {
    std::mutex mutex;
    bool connected = false;
    std::multimap<std::string, Observer> observers;
};

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    static DistributedNotificationCenter *center = new DistributedNotificationCenter;
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter() : d(std::make_unique<Private>())
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    d->connected = bus.isConnected();
    if (!d->connected) {
        Log::write("No session bus: notifications to and from the other programs are off");
        return;
    }
    auto dispatch = [this](const std::string &name, const Value &info) {
        std::vector<Observer> targets;
        {
            std::lock_guard lock(d->mutex);
            auto [b, e] = d->observers.equal_range(name);
            for (auto it = b; it != e; ++it)
                targets.push_back(it->second);
        }
        for (const Observer &o : targets)
            o(name, info);
    };
    // Made and connected on the main thread (QtDBus connects a signal by waiting on its reading
    // thread), then moved to the reading thread, where the signals arrive. It stays there until the
    // bus's end, which disconnects it and takes it off that thread.
    runOnMain(
        [this, dispatch] {
            SuiteBus::start();
            QThread *reading = SuiteBus::readingThread();
            if (!reading || SuiteBus::ended()) {
                d->connected = false;
                return;
            }
            auto *receiver = new NotificationReceiver([dispatch](const std::string &name, const Value &info) {
                runOnMain([dispatch, name, info] { dispatch(name, info); }, false);
            });
            receiver->startJudging();
            receiver->moveToThread(reading);
            SuiteBus::adopt(receiver, [receiver] {
                QDBusConnection::sessionBus().disconnect(QString(), kPath, kInterface, kMember, receiver,
                                                         SLOT(onSignal(QDBusMessage)));
            });
            if (!QDBusConnection::sessionBus().connect(QString(), kPath, kInterface, kMember, receiver,
                                                       SLOT(onSignal(QDBusMessage))))
                Log::write("Session bus: notifications from the other programs cannot be received");
        },
        true);
}

DistributedNotificationCenter::~DistributedNotificationCenter() = default;

bool DistributedNotificationCenter::connected() const { return d->connected; }

void DistributedNotificationCenter::postNotificationName(const std::string &name, const Value &userInfo)
{
    if (!d->connected)
        return;
    QByteArray payload;
    if (!userInfo.isNull()) {
        std::string xml = PropertyList::toXml(userInfo);
        payload = QByteArray(xml.data(), static_cast<qsizetype>(xml.size()));
    }
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
    signal << QString::fromStdString(name) << payload;
    QDBusConnection::sessionBus().send(signal);
}

void DistributedNotificationCenter::addObserver(const std::string &name, Observer observer)
{
    std::lock_guard lock(d->mutex);
    d->observers.emplace(name, std::move(observer));
}

qsizetype NotificationReceiver::bytesOf(const QDBusMessage &message)
{
    qsizetype bytes = 256;
    for (const QVariant &argument : message.arguments())
        bytes += argument.typeId() == QMetaType::QByteArray ? argument.toByteArray().size()
                 : argument.typeId() == QMetaType::QString  ? argument.toString().size() * 2
                                                            : 16;
    return bytes;
}

void NotificationReceiver::onSignal(const QDBusMessage &message)
{
    if (hold_ && hold_->holds(message)) {
        // The test hook: looked at again on this thread until the end begins.
        auto *again = new QTimer(this);
        connect(again, &QTimer::timeout, this, [this, again, message] {
            if (!ProgramEnd::begun())
                return;
            again->deleteLater();
            onSignal(message);
            hold_->done();
        });
        again->start(10);
        return;
    }
    // A sender with signals waiting waits with them, so that its signals keep their order.
    const bool waiting = std::any_of(held_.begin(), held_.end(),
                                     [&](const Held &h) { return h.message.service() == message.service(); });
    Held held{message};
    if (!waiting && judge(held))
        return;
    const qsizetype bytes = bytesOf(message);
    if (held_.size() >= kMaxHeld || heldBytes_ + bytes > kMaxHeldBytes) {
        if (overflowLogged_.insert(message.service()).second)
            Log::logf("Dropping notifications from '%s': too many wait while the bus says who sent them",
                      message.service().toUtf8().constData());
        return;
    }
    held_.push_back(std::move(held));
    heldBytes_ += bytes;
}

bool NotificationReceiver::judge(Held &held)
{
    const QDBusMessage &message = held.message;
    switch (SuiteBus::trust(message.service(), true)) {
    case SuiteBus::Trust::Unknown:
        return false;
    case SuiteBus::Trust::Unchecked:
        if (!held.rechecked) {
            // Asked once more; a second failure drops the signal.
            held.rechecked = true;
            SuiteBus::recheck(message.service());
            return false;
        }
        Log::logf("Dropped a notification from '%s': the bus did not say who sent it",
                  message.service().toUtf8().constData());
        return true;
    case SuiteBus::Trust::Stranger:
    case SuiteBus::Trust::SameUser:
        // A stranger's signals cost nothing after its first, whatever they hold.
        if (SuiteBus::firstRefusal(message.service()))
            Log::logf("Dropping notifications from '%s', which is not one of the suite's programs",
                      message.service().toUtf8().constData());
        return true;
    case SuiteBus::Trust::Suite:
        deliver(message);
        return true;
    }
    return true;
}

void NotificationReceiver::judgeHeld()
{
    // In order; a sender still unknown keeps its later signals behind its first.
    std::set<QString> stillWaiting;
    for (auto it = held_.begin(); it != held_.end();) {
        const QString sender = it->message.service();
        if (!stillWaiting.count(sender) && judge(*it)) {
            heldBytes_ -= bytesOf(it->message);
            it = held_.erase(it);
            continue;
        }
        stillWaiting.insert(sender);
        ++it;
    }
    if (held_.empty())
        overflowLogged_.clear();
}

void NotificationReceiver::deliver(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() != 2 || args[0].typeId() != QMetaType::QString || args[1].typeId() != QMetaType::QByteArray) {
        Log::write("Dropped a malformed notification");
        return;
    }
    const std::string name = args[0].toString().toStdString();
    const QByteArray payload = args[1].toByteArray();
    Value info;
    if (!payload.isEmpty()) {
        auto parsed = PropertyList::parse(std::string_view(payload.constData(), static_cast<size_t>(payload.size())),
                                          name);
        if (!parsed || !parsed->isDictionary()) {
            Log::logf("Dropped notification '%s': its payload is not a dictionary", name.c_str());
            return;
        }
        info = std::move(*parsed);
    }
    dispatch_(name, info);
}

} // namespace vistrel

#include "DistributedNotificationCenter.moc"
