// The assistant's page flow without widgets: pages, level, recommendation button and hint.
#include "setup/SetupFlow.h"

#include <gtest/gtest.h>

using namespace vistrel;

namespace {

// Fixed facts of one machine; only the video memory varies, and the tests below show 256 MB rating
// level 4 and 64 MB level 2.
MachineFacts intelMachine(int video)
{
    MachineFacts f;
    f.machineName = "Fixture Book";
    f.systemName = "Fixture Linux 1";
    f.cpuType = "Intel(R) Core(TM) i5";
    f.intel = true;
    // One processor with four cores is what makes the speed text say "4 cores".
    f.numberOfProcessors = 1;
    f.numberOfCores = 4;
    f.processorSpeed = 1600;
    // 8192 MB is 8192 / 1024 = 8.0, shown as "8.0 GB".
    f.mainMemory = 8192;
    f.videoVendor = "Intel";
    f.videoModel = "i915";
    f.videoMemory = video;
    // With the memory marked as known, its label shows megabytes instead of "Unknown".
    f.videoMemoryKnown = true;
    f.coreImageSupported = true;
    f.osMinorVersion = 12;
    return f;
}

} // namespace

TEST(SetupFlow, PagesInOrder)
{
    // The first argument reports the screen count each time it is needed; the tests change it
    // through a captured variable.
    SetupFlow flow([] { return 1; }, nullptr);
    EXPECT_EQ(flow.page(), SetupPage::Start);
    EXPECT_EQ(flow.settingsLevel(), 0);
    flow.start();
    EXPECT_EQ(flow.page(), SetupPage::StandBy);
    // initComplete returns true when facts were given and moves from StandBy to Info with the
    // level worked out.
    ASSERT_TRUE(flow.initComplete(intelMachine(256)));
    EXPECT_EQ(flow.page(), SetupPage::Info);
    EXPECT_EQ(flow.settingsLevel(), 4);
    const SetupInfoPage &info = *flow.infoPage();
    EXPECT_EQ(info.processorSpeed, "4 cores running at 1.6 Ghz");
    EXPECT_EQ(info.memory, "8.0 GB");
    EXPECT_EQ(info.videoType, "Intel, i915");
    EXPECT_EQ(info.videoMemory, "256 MB");
    EXPECT_EQ(info.imageSupport, "Supported");
    EXPECT_EQ(info.system, "Fixture Linux 1");

    // No stored preferences, so the settings start equal to the recommendation.
    flow.gotoSettings(std::nullopt);
    EXPECT_EQ(flow.page(), SetupPage::Recommendations);
    // Going back from Recommendations to Info is allowed and keeps the computed level.
    flow.gotoInfo();
    EXPECT_EQ(flow.page(), SetupPage::Info);
    flow.gotoSettings(std::nullopt);
    flow.gotoStartup();
    EXPECT_EQ(flow.page(), SetupPage::Startup);
    flow.settingsApplied();
    EXPECT_EQ(flow.page(), SetupPage::Finish);
    // finish returns true while the desktop application is to be started and moves to End.
    EXPECT_TRUE(flow.finish());
    EXPECT_EQ(flow.page(), SetupPage::End);

    flow.setStartDesktopApplication(false);
    // With the desktop application turned off, finish reports false.
    EXPECT_FALSE(flow.finish());
}

TEST(SetupFlow, RecommendationButtonFollowsEveryChange)
{
    SetupFlow flow([] { return 1; }, nullptr);
    flow.initComplete(intelMachine(256));
    flow.gotoSettings(std::nullopt);
    const PerformanceSettings recommended = flow.settings();
    ASSERT_TRUE(recommended.liveUpdate);
    // The button is disabled while the settings equal the recommendation, and hint stays hidden on
    // one screen.
    EXPECT_FALSE(flow.recommendationButtonEnabled());
    EXPECT_FALSE(flow.multiScreenHintVisible());

    PerformanceSettings changed = recommended;
    changed.liveUpdate = false;
    // Each settingUpdated call compares anew, so changing a value and changing it back disables
    // the button again.
    flow.settingUpdated(changed);
    EXPECT_TRUE(flow.recommendationButtonEnabled());
    changed.liveUpdate = true;
    flow.settingUpdated(changed);
    EXPECT_FALSE(flow.recommendationButtonEnabled());

    changed.liveUpdateQuality = 2;
    changed.editorSizeRow = PerformanceSettings::kSmallerEditorRow;
    changed.editorEffects = false;
    // Three fields changed at once; resetRecommendation then restores all of them.
    flow.settingUpdated(changed);
    EXPECT_TRUE(flow.recommendationButtonEnabled());
    flow.resetRecommendation();
    EXPECT_EQ(flow.settings(), recommended);
    EXPECT_FALSE(flow.recommendationButtonEnabled());

    // Stored preferences that differ from the recommendation enable the button on opening.
    flow.gotoSettings(Value::dictionary({{"editorEffects", Value(false)}}));
    EXPECT_FALSE(flow.settings().editorEffects);
    EXPECT_EQ(flow.settings().editorSizeRow, recommended.editorSizeRow);
    EXPECT_TRUE(flow.recommendationButtonEnabled());
}

TEST(SetupFlow, TwoScreensShowTheHintAndChangeTheRecommendation)
{
    // Captured by reference, so the flow sees the new count when the test changes it.
    int screens = 2;
    SetupFlow flow([&] { return screens; }, nullptr);
    // 64 MB rates level 2; with two screens that level recommends effects off as well.
    flow.initComplete(intelMachine(64));
    flow.gotoSettings(std::nullopt);
    EXPECT_EQ(flow.settingsLevel(), 2);
    EXPECT_EQ(flow.settings(), (PerformanceSettings{false, 2, PerformanceSettings::kSmallerEditorRow, false}));
    EXPECT_TRUE(flow.multiScreenHintVisible());

    // A screen unplugged meanwhile counts at the next comparison.
    screens = 1;
    // settingUpdated reads the screen count again: one screen hides the hint and recommends
    // effects on, which the unchanged settings now differ from.
    flow.settingUpdated(flow.settings());
    EXPECT_FALSE(flow.multiScreenHintVisible());
    EXPECT_TRUE(flow.recommendationButtonEnabled()); // effects are now recommended on
}

TEST(SetupFlow, NoProfileLeavesLevelZeroAndItsRecommendation)
{
    SetupFlow flow([] { return 1; }, nullptr);
    flow.start();
    // Without facts initComplete returns false, yet still moves to Info, with no info page and
    // level 0.
    EXPECT_FALSE(flow.initComplete(std::nullopt));
    EXPECT_EQ(flow.page(), SetupPage::Info);
    EXPECT_FALSE(flow.infoPage());
    EXPECT_EQ(flow.settingsLevel(), 0);
    flow.gotoSettings(std::nullopt);
    EXPECT_EQ(flow.settings(), (PerformanceSettings{false, 2, PerformanceSettings::kSmallerEditorRow, false}));
}
