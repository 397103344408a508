#pragma once
// KyWindow: the toolbox's window (a QMainWindow, so it can carry toolbars and a central
// widget). It fades itself in and out and plays a short splash, each driven by a main-thread
// timer (KyWindowFader: a fade asked for during another replaces it, and every completion runs
// exactly once, queued for the main thread); it switches between a transparent, shadowless look
// and an opaque one with a shadow; and it can be marked as a panel, which never becomes the main
// window.
//
// The content rectangle is in the suite's global screen space: points, y up, origin at the lower
// left corner of the primary screen. Style masks use the values below; the backing store and
// defer arguments are accepted and ignored.
//
// Threads: main thread only.
#include "platform/foundation/Geometry.h"
#include "toolbox/KyWindowFader.h"

#include <QMainWindow>
#include <functional>
#include <memory>

namespace vistrel {

class KyWindow : public QMainWindow, protected KyFadeTarget {
    Q_OBJECT
public:
    enum StyleMask : unsigned {
        BorderlessWindowMask = 0,
        TitledWindowMask = 1 << 0,
        ClosableWindowMask = 1 << 1,
        MiniaturizableWindowMask = 1 << 2,
        ResizableWindowMask = 1 << 3,
    };
    enum class BackingStore { Retained, Nonretained, Buffered };
    using Completion = std::function<void()>;

    KyWindow(KyRect contentRect, unsigned styleMask, BackingStore backing = BackingStore::Buffered,
             bool defer = false, QWidget *parent = nullptr);
    ~KyWindow() override;

    // Fade in from alpha 0.05 (shown at once) to 1 over `duration` seconds, then `completion`.
    void fadeInDelegateSelector(float duration, Completion completion = {});
    // Fade out to 0 over `duration`, hide (alpha back to 1), then `completion`.
    void fadeOutDelegateSelector(float duration, Completion completion = {});
    // Fade in over 0.25 s, hold, fade out over 0.5 s, hide, then `completion`; runs alongside fades.
    void splashDelegateSelector(float hold, Completion completion = {});
    bool isFading() const;

    // true: transparent and shadowless; false: opaque with a shadow. Redraws at once.
    void setTransparant(bool transparent);
    bool isTransparant() const { return transparent_; }
    // Alpha 0, shown and hidden again at once (makes the platform window exist).
    void preRender();
    void setIsPanel(bool panel) { isPanel_ = panel; }
    bool isPanel() const { return isPanel_; }
    bool canBecomeMainWindow() const { return !isPanel_; }
    unsigned styleMask() const { return styleMask_; }

    // The content rectangle in Qt's global space (y down) for one in the suite's screen space.
    static QRect qtRectFromScreenRect(const KyRect &rect);

protected:
    void setFadeAlpha(double alpha) override;
    void showForFade() override;
    void hideForFade() override;

private:
    unsigned styleMask_;
    bool isPanel_ = false;
    bool transparent_ = false;
    std::unique_ptr<KyWindowFader> fader_;
};

} // namespace vistrel
