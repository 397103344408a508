#pragma once
// What the desktop session says about the user's presence, for programs that act on a schedule:
//   - woke:           logind's PrepareForSleep(false) on the system bus (the computer woke up);
//   - switchedBack:   this login session became active again: logind's session "Active" turning
//                     true, or the session's screen saver (org.freedesktop.ScreenSaver) sending
//                     ActiveChanged(false);
//   - saverHeartbeat: every `heartbeatInterval` while that screen saver reports itself active
//                     (and once at once when it becomes active), so scheduled work can hold off.
// Without a system bus or without a screen saver the matching callbacks are simply never called.
// Signals are taken only from the owner of the well-known name of their service.
//
// Threads: main thread only; the callbacks run there.
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vistrel {

class SessionActivity : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> woke;
        std::function<void()> switchedBack;
        std::function<void()> saverHeartbeat;
    };

    explicit SessionActivity(Callbacks callbacks, std::chrono::milliseconds heartbeatInterval = std::chrono::seconds(10),
                             QObject *parent = nullptr);

    bool saverActive() const { return heartbeat_.isActive(); }

private slots:
    void prepareForSleep(bool sleeping);
    void screenSaverActiveChanged(bool active);
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void watchSession(const QString &path);

    Callbacks callbacks_;
    QTimer heartbeat_;
    bool sessionActive_ = true;
};

} // namespace vistrel
