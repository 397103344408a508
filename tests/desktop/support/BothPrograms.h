#pragma once
// The editor and the desktop program started together for end-to-end tests, over a store of
// plain-coloured photos (desktopstore), on the X display and a private session bus; and the
// editor's test interface as the tests call it. Header only.
//
// Threads: the main thread.
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "DesktopProgramProbe.h"
#include "DesktopStoreFixture.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bothprograms {

inline const QString kEditor = QString::fromUtf8(VISTREL_BUNDLE_DIR) +
                               "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor";
inline constexpr const char *kEditorBus = "org.vistrel.Vistrel";

// A snapshot costs the desktop a full render and encode: poll for one a few times a second only.
inline constexpr int kSnapshotPoll = 250;

inline QDBusMessage editorCall(const char *method, const QList<QVariant> &args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(kEditorBus, "/org/vistrel/Vistrel/Test",
                                                       "org.vistrel.Vistrel.Test", method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

// The first answer of a test-interface call that answers true or false.
inline bool editorSays(const char *method, const QList<QVariant> &args = {})
{
    const QDBusMessage reply = editorCall(method, args);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

inline vistrel::Value editorState()
{
    const QDBusMessage reply = editorCall("State");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return vistrel::Value();
    const QByteArray xml = reply.arguments().first().toByteArray();
    return vistrel::PropertyList::parse(std::string_view(xml.constData(), std::size_t(xml.size())))
        .value_or(vistrel::Value());
}

inline QByteArray xml(const vistrel::Value &v)
{
    const std::string s = vistrel::PropertyList::toXml(v);
    return QByteArray(s.data(), qsizetype(s.size()));
}

inline QImage desktopShows() { return QImage::fromData(desktopprobe::callTest("Snapshot"), "PNG"); }
inline QImage editorShows()
{
    const QDBusMessage reply = editorCall("Snapshot");
    return reply.arguments().isEmpty() ? QImage() : QImage::fromData(reply.arguments().first().toByteArray(), "PNG");
}

inline bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// Both programs, ended with the fixture. Skips without an X display or a dbus-daemon.
class BothPrograms {
protected:
    ~BothPrograms()
    {
        for (QProcess *p : {&editor_, &desktop_}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    // The store of `photos`, "liveUpdate" as given; the desktop started and showing the set (as
    // `desktopReady` judges its snapshot), then the editor shown and idle. Both on `display`, or on
    // the test's own X display when none is given. `beforeStart` may change the store of the set
    // (its id given) before either program starts.
    void startBothOver(const std::vector<desktopstore::Photo> &photos, bool liveUpdate,
                       const std::function<bool(const QImage &)> &desktopReady, const QString &display = QString(),
                       const std::function<void(const std::string &)> &beforeStart = {})
    {
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (display.isEmpty() && (!x11 || !x11->connection()))
            GTEST_SKIP() << "no X display";
        if (!PrivateSessionBus::start())
            GTEST_SKIP() << "no dbus-daemon";
        home_.emplace();
        setId_ = desktopstore::prepare(photos);
        ASSERT_FALSE(setId_.empty());
        {
            vistrel::UserDefaults editor(kEditorBus);
            editor.setBool("liveUpdate", liveUpdate);
            ASSERT_TRUE(editor.synchronize());
        }
        if (beforeStart)
            beforeStart(setId_);

        desktop_.setProcessEnvironment(desktopprobe::environment(display));
        desktop_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desktop_.start(desktopprobe::program(), {});
        ASSERT_TRUE(desktop_.waitForStarted(5000));
        ASSERT_TRUE(desktopprobe::waitFor([] { return desktopprobe::state()["mainWindowInitialized"].boolValue(); }))
            << "the desktop was not shown";
        ASSERT_TRUE(desktopprobe::waitFor([&] { return desktopReady(desktopShows()); }, 12000, kSnapshotPoll))
            << "the desktop did not show the set";

        editor_.setProcessEnvironment(desktopprobe::environment(display));
        editor_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        editor_.start(kEditor, {});
        ASSERT_TRUE(editor_.waitForStarted(5000));
        vistrel::Value es;
        ASSERT_TRUE(desktopprobe::waitFor(
            [&] {
                es = editorState();
                return es["windowVisible"].boolValue() && !es["busy"].boolValue();
            },
            20000))
            << es.debugDescription();
    }

    std::optional<TempHome> home_;
    std::string setId_;
    QProcess desktop_;
    QProcess editor_;
};

} // namespace bothprograms
