#pragma once
// KyCoreSplashWindow: a picture floating in the middle of the screen without a frame. It ripples in
// out of nothing, stays, ripples out again (KyCoreSplashWindowWaveAnimatingEffect), then the window
// closes itself and tells its delegate (splashCompleted). With a click wait the picture stays until
// it is clicked; without one every click goes through to what lies beneath.
//
//     auto *w = KyCoreSplashWindow::splashWithCoreImage(SplashInfo::splashImage());
//     w->setDelegate(delegate);   // optional
//     w->splash();
//
// The window is half the picture's size (the picture keeps its full resolution on a high-density
// screen with "RetinaSupport" on) and carries its own surface with the effect on layer 0. It owns
// itself: from its creation until its teardown has told the delegate it lives on its own (callers
// need not keep the pointer), and it is deleted on a later turn of the main loop. A splash window is
// used once.
//
// Threads: main thread only.
#include "platform/image/Image.h"
#include "toolbox/KyBorderlessWindow.h"
#include "toolbox/KyCoreSplashWindowDelegate.h"

#include <memory>

namespace vistrel {

class KyCoreSurface;
class KyCoreSurfaceView;
class KyCoreSplashWindowWaveAnimatingEffect;

class KyCoreSplashWindow : public KyBorderlessWindow {
    Q_OBJECT
public:
    // A new splash window, set up but not shown; held until clicked when `clickWait` is true.
    static KyCoreSplashWindow *splashWithClickWaitWithCoreImage(bool clickWait, const Image &picture);
    static KyCoreSplashWindow *splashWithCoreImage(const Image &picture);

    // Weak: a delegate gone by the end of the splash hears nothing.
    void setDelegate(std::weak_ptr<KyCoreSplashWindowDelegate> delegate);
    // Raises the window above the others, marks the surface for display and shows it; the
    // animation runs from here.
    void splash();
    bool canBecomeKeyWindow() const { return true; }

    // The surface's report that the effect has removed itself: tears the splash down and tells the
    // delegate.
    void surfaceDidBecomeEmpty();

    // Null after the teardown.
    const std::shared_ptr<KyCoreSurface> &surface() const { return surface_; }
    const std::shared_ptr<KyCoreSplashWindowWaveAnimatingEffect> &effect() const { return effect_; }
    bool isTornDown() const { return tornDown_; }

private:
    KyCoreSplashWindow(KyRect contentRect, bool clickWait);
    ~KyCoreSplashWindow() override;
    struct SurfaceDelegate;

    std::shared_ptr<KyCoreSurface> surface_;
    std::shared_ptr<KyCoreSplashWindowWaveAnimatingEffect> effect_;
    std::shared_ptr<SurfaceDelegate> surfaceDelegate_;
    std::weak_ptr<KyCoreSplashWindowDelegate> delegate_;
    bool tornDown_ = false;
};

} // namespace vistrel
