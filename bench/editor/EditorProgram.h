#pragma once
// The built editor as the whole-process editor benchmarks drive it: its path in the bundle and its
// test interface on the session bus. Needs VISTREL_BUNDLE_DIR defined. Header only.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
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

// The editor's largest window shown on the display whose name matches `name` (by its process), 0
// when none is found.
inline unsigned long editorWindow(qint64 pid, const QString &name = QStringLiteral("Vistrel"))
{
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", name});
    search.waitForFinished(5000);
    unsigned long found = 0;
    int largest = -1;
    for (const QByteArray &line : search.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QProcess geometry;
        geometry.start("xdotool", {"getwindowgeometry", QString::fromLatin1(line.trimmed())});
        geometry.waitForFinished(5000);
        const QByteArray text = geometry.readAllStandardOutput();
        const int at = text.indexOf("Geometry: ");
        const QList<QByteArray> wh = text.mid(at + 10).trimmed().split('x');
        const int area = wh.size() == 2 ? wh[0].toInt() * wh[1].split('\n')[0].toInt() : 0;
        if (area > largest) {
            largest = area;
            found = line.trimmed().toULong();
        }
    }
    return found;
}

// The Quit key typed into the editor's window.
inline void typeQuit(unsigned long window)
{
    QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(window)});
    QProcess::execute("xdotool", {"key", "--clearmodifiers", "ctrl+q"});
}

} // namespace editorbench
