#pragma once
// A fixture for the editor's controller: a private home with the support folder and the editor's
// preferences at their start-up defaults, a fake clock, one screen (or those a test chooses), a
// current photo set with photos, and the controller wired to recording fakes. The controller is
// made by a test (make()), after it has set the preferences it needs.
#include "editor/canvas/EditorViewController.h"
#include "platform/foundation/FakeScheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/ui/FixedScreenSource.h"

#include "EditorFakes.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class EditorControllerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Screens side by side from x = 0 (y-up frames, visible frames 23 points lower), the first primary.
    void useScreens(const std::vector<vistrel::KySize> &sizes);
    // A photo record of the given id.
    static vistrel::Value photo(int id, float x = 0.5f, float y = 0.5f);
    // A new photo set holding `photos`, made current and written; returns its id.
    std::string makeCurrentSet(const std::vector<vistrel::Value> &photos, bool smart = false);
    // The controller with the fakes (setupNotifications observes through `observed_`).
    void make();
    // make() and the start-up sequence (awakeFromNib), with the splash off unless asked.
    void start();
    // The ids of the photos on a canvas layer, bottom to top.
    std::vector<long long> idsOnLayer(int layer) const;
    std::shared_ptr<vistrel::CorePhoto> photoWithId(long long id) const;
    // The current layout as the store holds it (saved or marked): the ids in order.
    std::vector<long long> storedIds() const;
    void advance(double seconds);
    vistrel::UserDefaults &defaults() { return vistrel::UserDefaults::standard(); }

    TempHome home_;
    vistrel::FakeScheduler clock_;
    std::unique_ptr<vistrel::Scheduler::ScopedCurrent> useClock_;
    std::shared_ptr<vistrel::FixedScreenSource> screens_ = std::make_shared<vistrel::FixedScreenSource>();
    vistrel::test::RecordingSink sink_;
    vistrel::test::FakeEditorWindow window_;
    vistrel::test::FakeEditorPlatform platform_;
    // The observers the controller registered, by notification name.
    std::vector<std::pair<std::string, vistrel::DistributedNotificationCenter::Observer>> observed_;
    std::shared_ptr<vistrel::EditorViewController> controller_;
};
