/*
 * Turns logind and screen-saver bus signals into the three callbacks. The constructor subscribes
 * to PrepareForSleep and ActiveChanged, then asks asynchronously for this process's login session
 * and whether a saver is already active; the session's PropertiesChanged is watched only once
 * logind answers. The heartbeat timer's running state is the record of whether the saver is
 * active, and sessionActive_ keeps the last seen session state so only a false-to-true change
 * reports switchedBack.
 */
#include "platform/ui/SessionActivity.h"

#include "platform/base/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

namespace vistrel {

namespace {
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kSaver = QStringLiteral("org.freedesktop.ScreenSaver");
} // namespace

SessionActivity::SessionActivity(Callbacks callbacks, std::chrono::milliseconds heartbeatInterval, QObject *parent)
    : QObject(parent), callbacks_(std::move(callbacks))
{
    heartbeat_.setInterval(heartbeatInterval);
    connect(&heartbeat_, &QTimer::timeout, this, [this] {
        if (callbacks_.saverHeartbeat)
            callbacks_.saverHeartbeat();
    });

    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(kLogin, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                       QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
        // This process's login session, whose "Active" property says when the user switches back.
        QDBusMessage call = QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                                           QStringLiteral("GetSessionByPID"));
        // Sent as quint32 so the argument goes out as an unsigned 32-bit bus value.
        call << quint32(::getpid());
        // Parented to this object so an unanswered call is freed with it; each finished watcher
        // frees itself with deleteLater.
        auto *watcher = new QDBusPendingCallWatcher(system.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            // When logind knows no session for this process, session switches go unwatched; the
            // screen saver can still report switchedBack.
            if (!reply.isError())
                watchSession(reply.value().path());
            w->deleteLater();
        });
    }

    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // Both object paths are subscribed, so a saver serving the interface at either one is
        // heard.
        for (const QString &path : {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")})
            session.connect(kSaver, path, kSaver, QStringLiteral("ActiveChanged"), this,
                            SLOT(screenSaverActiveChanged(bool)));
        // A screen saver that is running already.
        QDBusMessage call = QDBusMessage::createMethodCall(kSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), kSaver,
                                                           QStringLiteral("GetActive"));
        auto *watcher = new QDBusPendingCallWatcher(session.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            const QDBusPendingReply<bool> reply = *w;
            // A saver whose ActiveChanged(true) already arrived has started the timer, so the
            // reply does not send a second heartbeat or restart it.
            if (!reply.isError() && reply.value() && !heartbeat_.isActive())
                screenSaverActiveChanged(true);
            w->deleteLater();
        });
    }
}

void SessionActivity::watchSession(const QString &path)
{
    QDBusConnection::systemBus().connect(kLogin, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("PropertiesChanged"), this,
                                         SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void SessionActivity::prepareForSleep(bool sleeping)
{
    // PrepareForSleep(true) announces going to sleep; only the wake-up is reported.
    if (sleeping)
        return;
    Log::write("The computer woke up");
    if (callbacks_.woke)
        callbacks_.woke();
}

void SessionActivity::screenSaverActiveChanged(bool active)
{
    if (active) {
        if (callbacks_.saverHeartbeat)
            callbacks_.saverHeartbeat();
        // Repeats every interval until the saver reports inactive; a repeated true restarts the
        // count.
        heartbeat_.start();
        return;
    }
    // Also reached without an earlier true, so switchedBack may come without any heartbeat before
    // it.
    heartbeat_.stop();
    if (callbacks_.switchedBack)
        callbacks_.switchedBack();
}

void SessionActivity::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
{
    // PropertiesChanged carries the interface name; properties of other interfaces are ignored.
    if (interface != QLatin1String("org.freedesktop.login1.Session"))
        return;
    const auto it = changed.find(QStringLiteral("Active"));
    if (it == changed.end())
        return;
    const bool active = it->toBool();
    // sessionActive_ starts true, so Active=true alone reports nothing; Active=false then
    // Active=true reports switchedBack once.
    const bool becameActive = active && !sessionActive_;
    sessionActive_ = active;
    if (becameActive && callbacks_.switchedBack)
        callbacks_.switchedBack();
}

} // namespace vistrel
