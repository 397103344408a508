#pragma once
// Helpers for driving the built editor from outside: where it is, the environment it runs in and a
// call to its test interface on the session bus, and a wait that keeps the test's event loop turning.
// Header only.
//
// Threads: the main thread.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcessEnvironment>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>
#include <QVariantList>

namespace editorprobe {

inline const QString &program()
{
    static const QString path = QString::fromUtf8(VISTREL_BUNDLE_DIR) +
                                "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor";
    return path;
}

// The environment the editor runs in: off screen, with its test interface on.
inline QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VISTREL_TEST", "1");
    env.remove("VISTREL_BUNDLE");
    env.remove("VISTREL_UPDATE_HOST");
    return env;
}

// Calls a method of the editor's test interface and answers its reply (an error one when the editor
// does not answer within `timeoutMs`).
inline QDBusMessage testCall(const char *method, const QVariantList &arguments, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall("org.vistrel.Vistrel", "/org/vistrel/Vistrel/Test",
                                                          "org.vistrel.Vistrel.Test", method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, timeoutMs);
}

// Waits until `condition` holds, turning the event loop meanwhile; false when `ms` ran out first.
template <typename Condition>
bool waitFor(Condition condition, int ms)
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

} // namespace editorprobe
