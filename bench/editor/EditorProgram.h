#pragma once
// The built editor as the whole-process editor benchmarks drive it: its path in the bundle and its
// test interface on the session bus. Needs VISTREL_BUNDLE_DIR defined. Header only.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <algorithm>

namespace editorbench {

inline constexpr const char *kEditorBus = "org.vistrel.Vistrel";

inline QString editorProgram()
{
    return QString::fromUtf8(VISTREL_BUNDLE_DIR) +
           "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor";
}

// A call of the editor's test interface.
inline QDBusMessage editorCall(const char *method, const QVariantList &arguments = {})
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kEditorBus, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test", method);
    call.setArguments(arguments);
    return call;
}

// Whether the editor answers and draws its canvas (a snapshot) within `timeoutMs`.
inline bool editorDrew(int timeoutMs = 120000)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(editorCall("Snapshot"), QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           !reply.arguments().first().toByteArray().isEmpty();
}

// Reads "WxH" into `width` and `height` (each at least `least`); unchanged when malformed.
inline void parseSize(const QString &text, int &width, int &height, int least = 1)
{
    const QStringList wh = text.split('x');
    if (wh.size() != 2)
        return;
    width = std::max(least, wh[0].toInt());
    height = std::max(least, wh[1].toInt());
}

} // namespace editorbench
