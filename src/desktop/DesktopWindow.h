#pragma once
// DesktopWindow: the window of one screen of the desktop application. A borderless, transparent
// fading window (KyBorderlessWindow) over the whole screen whose content is the surface's view,
// made a part of the desktop:
//   - X11 window type _NET_WM_WINDOW_TYPE_DESKTOP (Qt's "_q_xcb_wm_window_type" 0x2);
//   - below every other window (states BELOW, and lowered whenever it is shown);
//   - on every workspace (STICKY, _NET_WM_DESKTOP 0xFFFFFFFF), out of the task bar and pager
//     (SKIP_TASKBAR, SKIP_PAGER);
//   - transparent for input and never focused;
//   - with an alpha channel (a translucent top-level window).
// The X11 properties are written on the unmapped window before every show, since window managers
// drop a withdrawn window's states. On other platforms only the Qt flags apply.
//
// Threads: main thread only.
#include "platform/ui/KyScreen.h"
#include "toolbox/KyBorderlessWindow.h"

#include <memory>

namespace vistrel {

class DesktopSurfaceView;
class KyCoreSurface;

class DesktopWindow : public KyBorderlessWindow {
    Q_OBJECT
public:
    // The value of "_q_xcb_wm_window_type" that makes Qt's xcb platform type a window as desktop.
    static constexpr int kXcbDesktopWindowType = 0x2;
    static constexpr const char *kXcbWindowTypeProperty = "_q_xcb_wm_window_type";

    // Hidden until shown; covers `screen`.
    DesktopWindow(const KyScreen &screen, std::shared_ptr<KyCoreSurface> surface);
    ~DesktopWindow() override;

    static Qt::WindowFlags desktopWindowFlags();

    DesktopSurfaceView *surfaceView() const { return view_; }
    const KyScreen &screen() const { return screen_; }

protected:
    // Shown below every other window, with the desktop's X11 properties written first.
    void showForFade() override;

private:
    void writeX11Properties();

    KyScreen screen_;
    DesktopSurfaceView *view_;
};

} // namespace vistrel
