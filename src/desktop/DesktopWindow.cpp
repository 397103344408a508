#include "desktop/DesktopWindow.h"

#include "desktop/DesktopSurfaceView.h"
#include "platform/ui/QtScreenSource.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vistrel {

namespace {

xcb_connection_t *xConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

} // namespace

Qt::WindowFlags DesktopWindow::desktopWindowFlags()
{
    return Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowTransparentForInput |
           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
}

DesktopWindow::DesktopWindow(const KyScreen &screen, std::shared_ptr<KyCoreSurface> surface)
    : KyBorderlessWindow(screen.frame), screen_(screen)
{
    // Everything that decides how the native window is made comes before it is made (winId).
    setTransparant(true);
    setWindowFlags(desktopWindowFlags());
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_X11NetWmWindowTypeDesktop);
    view_ = new DesktopSurfaceView(std::move(surface));
    setCentralWidget(view_);

    QScreen *qscreen = QtScreenSource::qScreenFor(screen);
    if (qscreen)
        setGeometry(qscreen->geometry());
    winId();
    if (QWindow *window = windowHandle()) {
        window->setProperty(kXcbWindowTypeProperty, kXcbDesktopWindowType);
        if (qscreen)
            window->setScreen(qscreen);
    }
    if (qscreen)
        setGeometry(qscreen->geometry());
    writeX11Properties();
}

DesktopWindow::~DesktopWindow() = default;

void DesktopWindow::showForFade()
{
    if (!isVisible())
        writeX11Properties();
    show();
    lower();
}

void DesktopWindow::writeX11Properties()
{
    xcb_connection_t *c = xConnection();
    if (!c)
        return;
    const xcb_window_t w = xcb_window_t(winId());
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    const std::vector<xcb_atom_t> states = {atom(c, "_NET_WM_STATE_BELOW"), atom(c, "_NET_WM_STATE_STICKY"),
                                            atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    const uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(c);
}

} // namespace vistrel
