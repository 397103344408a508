#pragma once
// The editor window as its controller sees it: a window that fades, whose content is the canvas,
// with a toolbar and a photo-set drawer on its right edge. The program implements it with Qt
// (EditorMainWindow); tests use a recording stand-in and drive the fades themselves.
//
// Rectangles are in the suite's global y-up screen space.
//
// Threads: main thread only.
#include "platform/foundation/Geometry.h"

#include <functional>
#include <memory>
#include <string>

namespace vistrel {

class KyCoreSurface;

class EditorWindow {
public:
    using Completion = std::function<void()>;

    virtual ~EditorWindow() = default;

    virtual bool isVisible() const = 0;
    // A sheet (an import progress, a set sheet) is attached to the window.
    virtual bool hasAttachedSheet() const = 0;
    // Device pixels per point of the window's screen.
    virtual double backingScaleFactor() const = 0;
    // The content rectangle (the canvas area).
    virtual KyRect contentFrame() const = 0;
    // Moves the window and sizes it so that its content covers `frame`.
    virtual void setContentFrame(const KyRect &frame) = 0;
    // false: opaque with a shadow.
    virtual void setTransparant(bool transparent) = 0;
    // Fades in over `seconds` from nearly transparent (shown at once), then `completion` on a later
    // turn of the main loop. A fade asked for during another replaces it.
    virtual void fadeIn(float seconds, Completion completion) = 0;
    // Fades out over `seconds` (a hidden window is shown first), hides, then `completion`.
    virtual void fadeOut(float seconds, Completion completion) = 0;
    virtual void makeKeyWindow() = 0;
    // The window's opacity, 0 to 1 (the fades set it too).
    virtual void setAlphaValue(float alpha) = 0;

    // Shows `surface` as the window's content (replacing the canvas shown before).
    virtual void installCanvas(const std::shared_ptr<KyCoreSurface> &surface) = 0;
    // Builds the toolbar (once).
    virtual void createToolbar() = 0;
    // The "Photosets" toolbar item's selected state.
    virtual void setPhotosetsSelected(bool selected) = 0;

    // Tells the user something went wrong: a warning with `title` and `detail` over the window
    // (not waiting for it to be closed), also written to the log.
    virtual void showAlert(const std::string &title, const std::string &detail) = 0;

    // The photo-set drawer: open (or opening).
    virtual bool isDrawerOpen() const = 0;
    virtual void openDrawer() = 0;
    virtual void closeDrawer() = 0;
    // Where the drawer lies while it is open (its whole frame); an empty rectangle otherwise.
    virtual KyRect drawerFrame() const { return KyRect(); }
};

} // namespace vistrel
