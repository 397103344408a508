#pragma once
// One screen's window as the desktop controller sees it: the borderless, transparent, click-through
// window at the desktop level that shows one surface. The program's windows are Qt widgets
// (DesktopWindow); tests put recorders in their place.
//
// Fades report their end through the completion, on the main thread, never inside the call that
// asked for the fade; a fade asked for while another runs replaces it, and every completion runs.
//
// Threads: main thread only.
#include <functional>
#include <memory>

namespace vistrel {

class DesktopFrameGroup;

class DesktopScreenWindow {
public:
    using Completion = std::function<void()>;

    virtual ~DesktopScreenWindow() = default;

    // Shown at once almost transparent, opaque after `seconds`, then `completion`.
    virtual void fadeIn(float seconds, Completion completion) = 0;
    // Opaque to transparent over `seconds`, then hidden, then `completion`.
    virtual void fadeOut(float seconds, Completion completion) = 0;
    // Takes the window off the screen at once.
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    // Device pixels per point of the window's screen.
    virtual double backingScaleFactor() const = 0;
    // Takes the window off the screen for good; it goes with this object.
    virtual void close() = 0;
    // The window's next frame waits until every window of `group` has its own, and they are shown
    // together (DesktopFrameGroup); the window shows the frame before meanwhile. A window that
    // shows no frames of its own does nothing.
    virtual void holdNextFrame(const std::shared_ptr<DesktopFrameGroup> &) {}
};

} // namespace vistrel
