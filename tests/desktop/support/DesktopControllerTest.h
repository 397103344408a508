#pragma once
// A fixture for the desktop controller: a private home with the support folder, a fake clock, the
// screens a test chooses, a bundle of the desktop application with a splash picture, the
// controller's defaults (its own domain with the editor's as a suite) and a recording platform.
#include "desktop/DesktopViewController.h"
#include "platform/foundation/FakeScheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/ui/FixedScreenSource.h"

#include "FakeDesktopPlatform.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class DesktopControllerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Screens side by side from x = 0 (y-up frames), the first one primary.
    void useScreens(const std::vector<vistrel::KySize> &sizes);
    // A photo record of the given id in the middle of the desktop.
    static vistrel::Value photo(int id, const std::string &source = "/nonexistent.jpg");
    // A new photo set holding `photos`, made current and stored; returns its id.
    std::string makeCurrentSet(const std::vector<vistrel::Value> &photos, bool smart = false);
    // A current set of `photos` shown on `screens` screens of 1280 x 800 side by side, the start's
    // fades ended and forgotten.
    void start(const std::vector<vistrel::Value> &photos, int screens = 1);
    // Appends a photo to the current set on disk.
    void addToCurrentSet(const vistrel::Value &record);
    // The ids of the photos on a layer of surface i.
    std::vector<long long> idsOnLayer(std::size_t surface, int layer) const;
    // The screen windows of the controller now.
    std::vector<FakeScreenWindow *> windows() const { return platform_.current(controller_->windowCount()); }
    void finishFades() { platform_.finishAllFades(controller_->windowCount()); }
    void advance(double seconds);

    TempHome home_;
    vistrel::FakeScheduler clock_;
    std::unique_ptr<vistrel::Scheduler::ScopedCurrent> useClock_;
    std::shared_ptr<vistrel::FixedScreenSource> screens_ = std::make_shared<vistrel::FixedScreenSource>();
    std::string bundle_;
    std::unique_ptr<vistrel::UserDefaults> defaults_;
    FakeDesktopPlatform platform_;
    std::unique_ptr<vistrel::DesktopViewController> controller_;
};
