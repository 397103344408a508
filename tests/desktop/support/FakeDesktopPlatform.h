#pragma once
// A desktop platform that records what the controller asks for. Its windows remember their fades
// and finish them only when the test says so (finishFades), as the fades' timers would.
#include "desktop/DesktopFrameGroup.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/DesktopScreenWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FakeScreenWindow : public vistrel::DesktopScreenWindow {
public:
    struct Fade {
        bool in;
        float seconds;
        bool reports; // a completion was given
    };

    FakeScreenWindow(double scale, int &closedCount) : scale_(scale), closedCount_(closedCount) {}

    void fadeIn(float seconds, Completion completion) override
    {
        visible = true;
        fades.push_back({true, seconds, bool(completion)});
        pending.push_back(std::move(completion));
    }
    void fadeOut(float seconds, Completion completion) override
    {
        fades.push_back({false, seconds, bool(completion)});
        pending.push_back(std::move(completion));
        pendingHide = true;
    }
    void orderOut() override
    {
        visible = false;
        ++orderOuts;
    }
    bool isVisible() const override { return visible; }
    double backingScaleFactor() const override { return scale_; }
    void close() override { ++closedCount_; }
    void holdNextFrame(const std::shared_ptr<vistrel::DesktopFrameGroup> &group) override { holds.push_back(group); }

    // Ends the running fades: a fade out hides the window; the completions run in order.
    void finishFades()
    {
        if (pendingHide)
            visible = false;
        pendingHide = false;
        auto done = std::move(pending);
        pending.clear();
        for (auto &c : done)
            if (c)
                c();
    }

    std::vector<Fade> fades;
    std::vector<Completion> pending;
    bool pendingHide = false;
    bool visible = false;
    int orderOuts = 0;
    std::vector<std::shared_ptr<vistrel::DesktopFrameGroup>> holds; // each load's screens held together

private:
    double scale_;
    int &closedCount_;
};

class FakeDesktopPlatform : public vistrel::DesktopPlatform {
public:
    std::unique_ptr<vistrel::DesktopScreenWindow> makeScreenWindow(const vistrel::KyScreen &screen,
                                                                   std::shared_ptr<vistrel::KyCoreSurface>) override
    {
        auto w = std::make_unique<FakeScreenWindow>(scale, closed);
        windows.push_back(w.get());
        screens.push_back(screen);
        return w;
    }
    void showSplash(const vistrel::Image &, std::function<void()> completed) override
    {
        splashes.push_back(std::move(completed));
    }
    bool openApplication(const std::string &bundlePath, const std::string &busName) override
    {
        opened.push_back({bundlePath, busName});
        return true;
    }
    void checkForUpdates() override { ++updateChecks; }
    void terminate() override { ++terminations; }

    // The windows of the last rebuild (earlier ones are gone with the controller's handles: only
    // these may be used).
    std::vector<FakeScreenWindow *> current(std::size_t count) const
    {
        return {windows.end() - long(count), windows.end()};
    }
    void finishAllFades(std::size_t count)
    {
        for (FakeScreenWindow *w : current(count))
            w->finishFades();
    }

    double scale = 1.0;
    std::vector<FakeScreenWindow *> windows; // every window made, oldest first
    std::vector<vistrel::KyScreen> screens;
    std::vector<std::function<void()>> splashes;
    std::vector<std::pair<std::string, std::string>> opened;
    int updateChecks = 0;
    int closed = 0; // windows closed by a rebuild
    int terminations = 0;
};
