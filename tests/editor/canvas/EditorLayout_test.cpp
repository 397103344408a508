// Where the editor window's canvas goes: a third or a half of the desktop, fitted into the visible
// frame with at least 96 points left free, centred.
#include "editor/canvas/EditorLayout.h"
#include "platform/ui/KyScreen.h"

#include <gtest/gtest.h>

using namespace vistrel;

TEST(EditorLayout, ContentFrameForScreensAndSizes)
{
    struct Row {
        const char *what;
        KyRect desktop;
        KyRect visible;
        long long size;
        KyRect expected;
    };
    const Row rows[] = {
        {"a third of one screen", {0, 0, 1920, 1200}, {0, 0, 1920, 1177}, 3, {640, 388.5f, 640, 400}},
        {"half of one screen", {0, 0, 1920, 1200}, {0, 0, 1920, 1177}, 1, {480, 288.5f, 960, 600}},
        {"any other value is half", {0, 0, 1920, 1200}, {0, 0, 1920, 1177}, 0, {480, 288.5f, 960, 600}},
        // Two screens side by side: 4480 x 1440; half is 2240 x 720, narrowed to 1920 - 96 = 1824
        // wide (height follows the desktop's aspect ratio), centred in the visible frame.
        {"two screens, too wide", {0, 0, 4480, 1440}, {0, 0, 1920, 1177}, 1, {48, 295.3571f, 1824, 586.2857f}},
        // Tall desktop: the height gives way, the width follows.
        {"too high", {0, 0, 1000, 3000}, {0, 0, 1920, 1177}, 1, {779.8333f, 48, 360.3333f, 1081}},
        // The visible frame of a second screen at x 1920.
        {"centred in another screen", {0, 0, 3840, 1200}, {1920, 0, 1920, 1177}, 3, {2240, 388.5f, 1280, 400}},
    };
    for (const Row &row : rows) {
        const KyRect f = EditorLayout::contentFrame(row.desktop, row.visible, row.size);
        EXPECT_NEAR(f.x(), row.expected.x(), 0.01) << row.what;
        EXPECT_NEAR(f.y(), row.expected.y(), 0.01) << row.what;
        EXPECT_NEAR(f.width(), row.expected.width(), 0.01) << row.what;
        EXPECT_NEAR(f.height(), row.expected.height(), 0.01) << row.what;
        EXPECT_GE(row.visible.width() - f.width(), 96 - 0.01) << row.what;
        EXPECT_GE(row.visible.height() - f.height(), 96 - 0.01) << row.what;
    }
}

TEST(EditorLayout, VisibleFrameOfTheWindowsScreenElseTheMainScreen)
{
    const std::vector<KyScreen> screens = {
        {1, {0, 0, 1920, 1200}, {0, 0, 1920, 1177}, "A"},
        {2, {1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}, "B"},
    };
    EXPECT_EQ(EditorLayout::visibleFrameForWindow({2000, 100, 300, 200}, screens), screens[1].visibleFrame);
    EXPECT_EQ(EditorLayout::visibleFrameForWindow({10, 10, 300, 200}, screens), screens[0].visibleFrame);
    EXPECT_EQ(EditorLayout::visibleFrameForWindow({-500, 5000, 300, 200}, screens), screens[0].visibleFrame);
    EXPECT_EQ(EditorLayout::visibleFrameForWindow({0, 0, 1, 1}, {}), KyRect());
}
