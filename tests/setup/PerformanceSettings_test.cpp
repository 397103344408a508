// The recommended settings per machine level and screen arrangement.
#include "setup/PerformanceSettings.h"

#include <gtest/gtest.h>

using namespace vistrel;

TEST(PerformanceSettings, RecommendationPerLevelScreensAndVideoMemory)
{
    // The two editor-row constants stand in for the row values, so the table names the larger and
    // smaller editor choices instead of numbers.
    constexpr int Larger = PerformanceSettings::kLargerEditorRow;
    constexpr int Smaller = PerformanceSettings::kSmallerEditorRow;
    struct Case {
        int level, screens, video;
        // The braces below fill the fields in this order: live update, live-update quality, editor
        // row, editor effects.
        PerformanceSettings expected; // live, quality, row, effects
    } cases[] = {
        {4, 1, 256, {true, 0, Larger, true}},
        {4, 2, 256, {false, 0, Larger, true}},  // several screens: no live updates
        {3, 1, 128, {true, 1, Larger, true}},
        {3, 2, 128, {false, 1, Larger, true}},
        {2, 1, 64, {false, 2, Smaller, true}},
        {2, 2, 64, {false, 2, Smaller, false}}, // crowded: several screens on 64 MB
        {2, 2, 65, {false, 2, Smaller, true}},
        {0, 1, 32, {false, 2, Smaller, false}},
        {0, 3, 0, {false, 2, Smaller, false}},
    };
    for (const Case &c : cases) {
        // Failures are labelled with the three inputs, so a failing row of the table can be told
        // apart from the others.
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", screens " << c.screens << ", V " << c.video);
        // The rows show the pattern: live updates only at levels 3 and 4 on one screen; quality 0,
        // 1 and 2 for levels 4, 3 and lower; effects off at level 0 and for two screens with 64
        // MB, but on again at 65 MB.
        const PerformanceSettings s = PerformanceSettings::recommended(c.level, c.screens, c.video);
        EXPECT_EQ(s.liveUpdate, c.expected.liveUpdate);
        EXPECT_EQ(s.liveUpdateQuality, c.expected.liveUpdateQuality);
        EXPECT_EQ(s.editorSizeRow, c.expected.editorSizeRow);
        EXPECT_EQ(s.editorEffects, c.expected.editorEffects);
    }
}
