#pragma once
// What a splash window tells its client: the splash has ended and its window is closed. Optional:
// the window asks respondsToSplashCompleted() first and sends nothing to a delegate that says no.
// Arrives on the main thread.
#include <functional>
#include <utility>

namespace vistrel {

class KyCoreSplashWindow;

class KyCoreSplashWindowDelegate {
public:
    virtual ~KyCoreSplashWindowDelegate() = default;
    virtual bool respondsToSplashCompleted() const { return true; }
    virtual void splashCompleted(KyCoreSplashWindow &) {}
};

// A delegate that calls a function when the splash has ended, once.
class KyCoreSplashCompletion : public KyCoreSplashWindowDelegate {
public:
    explicit KyCoreSplashCompletion(std::function<void()> completed) : completed_(std::move(completed)) {}
    void splashCompleted(KyCoreSplashWindow &) override
    {
        if (auto completed = std::exchange(completed_, nullptr))
            completed();
    }

private:
    std::function<void()> completed_;
};

} // namespace vistrel
