#include "platform/ui/DistributedNotificationCenter.h"

#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/SuiteBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <map>
#include <mutex>

namespace vistrel {

namespace {
const char *const kPath = "/org/vistrel/Vistrel/Notifications";
const char *const kInterface = "org.vistrel.Vistrel.Notifications";
const char *const kMember = "Notification";
} // namespace

// Receives the bus's signals on the main thread.
class NotificationReceiver : public QObject {
    Q_OBJECT
public:
    explicit NotificationReceiver(DistributedNotificationCenter::Observer dispatch)
        : dispatch_(std::move(dispatch))
    {
    }

public slots:
    void onSignal(const QDBusMessage &message);

private:
    DistributedNotificationCenter::Observer dispatch_;
};

struct DistributedNotificationCenter::Private {
    std::mutex mutex;
    bool connected = false;
    std::multimap<std::string, Observer> observers;
    std::unique_ptr<NotificationReceiver> receiver;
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
    runOnMain(
        [this, dispatch] {
            d->receiver = std::make_unique<NotificationReceiver>(dispatch);
            QDBusConnection::sessionBus().connect(QString(), kPath, kInterface, kMember, d->receiver.get(),
                                                  SLOT(onSignal(QDBusMessage)));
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

void NotificationReceiver::onSignal(const QDBusMessage &message)
{
    // The sender first: a stranger's signals cost nothing after its first, whatever they hold.
    bool firstRefusal = false;
    if (!SuiteBus::isSuiteConnection(message.service(), &firstRefusal)) {
        if (firstRefusal)
            Log::logf("Dropping notifications from '%s', which is not one of the suite's programs",
                      message.service().toUtf8().constData());
        return;
    }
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
