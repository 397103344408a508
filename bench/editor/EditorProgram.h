#pragma once
// The built editor as the whole-process editor benchmarks drive it: its path in the bundle and its
// test interface on the session bus. Needs VISTREL_BUNDLE_DIR defined. Header only.
#include "platform/foundation/PropertyList.h"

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

// The editor's State(), an empty value when it does not answer within `ms`.
inline vistrel::Value editorState(int ms = 5000)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(editorCall("State"), QDBus::Block, ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return vistrel::Value();
    const QByteArray xml = reply.arguments().first().toByteArray();
    return vistrel::PropertyList::parse(std::string_view(xml.constData(), std::size_t(xml.size())))
        .value_or(vistrel::Value());
}

// Whether the editor answers with no long work running or waiting (its canvas built, say).
inline bool editorIdle()
{
    const vistrel::Value state = editorState();
    const vistrel::Value &work = state["longWork"];
    return work.isDictionary() && work["running"].stringValue().empty() && work["waiting"].intValue() == 0;
}

// The editor's top window on the display (by its process), 0 when none is found.
inline unsigned long editorWindow(qint64 pid)
{
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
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
    QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(window)});
    QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(window)});
    QProcess::execute("xdotool", {"key", "--clearmodifiers", "ctrl+q"});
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
