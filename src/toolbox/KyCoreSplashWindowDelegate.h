#pragma once
// What a splash window tells its client: the splash has ended and its window is closed. Optional:
// the window asks respondsToSplashCompleted() first and sends nothing to a delegate that says no.
// Arrives on the main thread.
namespace vistrel {

class KyCoreSplashWindow;

class KyCoreSplashWindowDelegate {
public:
    virtual ~KyCoreSplashWindowDelegate() = default;
    virtual bool respondsToSplashCompleted() const { return true; }
    virtual void splashCompleted(KyCoreSplashWindow &) {}
};

} // namespace vistrel
