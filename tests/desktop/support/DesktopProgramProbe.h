#pragma once
// Helpers for driving the built desktop program from outside: waiting on a condition while the
// event loop runs, its test interface on the session bus, and X properties of its windows.
// Header only: the end-to-end tests and the start-up benchmark share it.
//
// Threads: the main thread.
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

#include <QColor>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace desktopprobe {

inline const QString &program()
{
    static const QString path = QString::fromUtf8(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/bin/Vistrel";
    return path;
}

inline constexpr const char *kBusName = "org.vistrel.Vistrel.desktop";

// Colours compared channel by channel, and written for failure messages.
inline bool near(QColor a, QColor b, int tolerance = 28)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string describe(QColor c)
{
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

// Polls `condition` every `intervalMs` until it holds or `ms` have passed. Conditions that make the
// program do real work (a snapshot of the desktop) poll gently, so the polling does not starve the
// program it watches on a loaded machine.
template <typename Condition>
bool waitFor(Condition condition, int ms = 15000, int intervalMs = 10)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        const QDeadlineTimer pause(intervalMs);
        while (!pause.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(std::min<qint64>(10, std::max<qint64>(1, pause.remainingTime())));
        }
    }
    return true;
}

// The environment the program runs in: the test interface on, on `display` when given.
inline QProcessEnvironment environment(const QString &display = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VISTREL_TEST", "1");
    env.remove("QT_QPA_PLATFORM");
    env.remove("VISTREL_BUNDLE");
    env.remove("VISTREL_UPDATE_HOST");
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    return env;
}

// Starts the program on `display` (its errors go to the test's); false when it did not start.
inline bool startProgram(QProcess &process, const QString &display = QString())
{
    process.setProcessEnvironment(environment(display));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program(), {});
    return process.waitForStarted(5000);
}

// Calls a method of the program's test interface; empty on failure.
inline QByteArray callTest(const char *method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, "/org/vistrel/Vistrel/Test", "org.vistrel.Vistrel.Test",
                                                       method);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QByteArray();
    return reply.arguments().first().toByteArray();
}

inline vistrel::Value state()
{
    const QByteArray xml = callTest("State");
    if (xml.isEmpty())
        return vistrel::Value();
    return vistrel::PropertyList::parse(std::string_view(xml.constData(), std::size_t(xml.size()))).value_or(vistrel::Value());
}

// Starts the program on `display` and waits until it has shown the desktop. Its state then; null when it did not start or show.
inline vistrel::Value startShown(QProcess &process, const QString &display)
{
    if (!startProgram(process, display))
        return vistrel::Value();
    vistrel::Value s;
    if (!waitFor([&] {
            s = state();
            return s["mainWindowInitialized"].boolValue();
        }))
        return vistrel::Value();
    return s;
}

inline xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The atoms of an ATOM-list property of a window.
inline std::vector<xcb_atom_t> atomsOf(xcb_connection_t *c, xcb_window_t w, const char *property)
{
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, property), XCB_ATOM_ATOM, 0, 64), nullptr);
    if (r && r->format == 32) {
        const auto *v = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        atoms.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return atoms;
}

inline bool contains(const std::vector<xcb_atom_t> &atoms, xcb_atom_t a)
{
    return std::find(atoms.begin(), atoms.end(), a) != atoms.end();
}

// The root's children, bottom of the stacking order first.
inline std::vector<xcb_window_t> stackingOrder(xcb_connection_t *c, xcb_window_t root)
{
    std::vector<xcb_window_t> order;
    if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        order.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    return order;
}

// A desktop picture as wallpaper setters publish it: a pixmap in the root window's "_XROOTPMAP_ID",
// of one colour, or of two halves (`rightRgb` on the right).
inline void publishRootPicture(xcb_connection_t *c, std::uint32_t rgb, std::optional<std::uint32_t> rightRgb = {})
{
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The root's size now (the setup data has the size at connection time).
    uint16_t width = screen->width_in_pixels, height = screen->height_in_pixels;
    if (xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, screen->root), nullptr)) {
        width = g->width;
        height = g->height;
        std::free(g);
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t all{0, 0, width, height};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    if (rightRgb) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &*rightRgb);
        const xcb_rectangle_t right{int16_t(width / 2), 0, uint16_t(width - width / 2), height};
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &right);
    }
    xcb_free_gc(c, gc);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom(c, "_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A memory figure of a process in kB from /proc/<pid>/status ("VmRSS:" resident now, "VmHWM:"
// its peak); 0 when unknown.
inline long statusKilobytes(qint64 pid, const char *field)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Resident memory of a process in kB; 0 when unknown.
inline long residentKilobytes(qint64 pid) { return statusKilobytes(pid, "VmRSS:"); }

} // namespace desktopprobe
