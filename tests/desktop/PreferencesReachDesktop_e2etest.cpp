// Both programs on the X server and a private session bus: the photo-set changer switched on and
// off with its check box in the editor's preferences window starts and stops the changer of the
// running desktop program.
#include "support/BothPrograms.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace bothprograms;

namespace {

class PreferencesReachDesktop : public BothPrograms, public ::testing::Test {};

bool changerRunning() { return desktopprobe::state()["photoSetChangerRunning"].boolValue(); }

} // namespace

TEST_F(PreferencesReachDesktop, TheChangerCheckBoxStartsAndStopsTheDesktopsChanger)
{
    const QColor red(220, 20, 20);
    ASSERT_NO_FATAL_FAILURE(startBothOver({{1, red, 0.5, 0.5, 0.2}}, false, [&](const QImage &shown) {
        return !shown.isNull() && near(shown.pixelColor(shown.width() / 2, shown.height() / 2), red);
    }));
    if (IsSkipped())
        return;
    ASSERT_FALSE(changerRunning());

    // Not before the window shows the pane.
    EXPECT_FALSE(editorSays("ClickPreference", {QString("pscEnabled")}));
    ASSERT_TRUE(editorSays("Perform", {QString("openAutoSetChanger:")}));
    ASSERT_TRUE(desktopprobe::waitFor([] { return editorSays("ClickPreference", {QString("pscEnabled")}); }));
    EXPECT_TRUE(desktopprobe::waitFor(changerRunning)) << "the desktop did not start its changer";

    ASSERT_TRUE(editorSays("ClickPreference", {QString("pscEnabled")}));
    EXPECT_TRUE(desktopprobe::waitFor([] { return !changerRunning(); })) << "the desktop did not stop its changer";
}
