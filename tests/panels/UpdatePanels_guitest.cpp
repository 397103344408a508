// The update check's panels: each a window of its own, the download handed over, the buttons close.
#include "panels/UpdatePanels.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

using namespace vistrel;

TEST(UpdatePanels, ShowsEachPanelAsAWindowAndHandsTheDownloadOver)
{
    int downloads = 0;
    UpdatePanels panels([&] { ++downloads; });
    for (QWidget *panel : {panels.updatePanel(), panels.noUpdatePanel(), panels.cantUpdatePanel()}) {
        EXPECT_TRUE(panel->isWindow());
        EXPECT_FALSE(panel->isVisible());
    }
    EXPECT_TRUE(panels.updatePanel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    panels.centerPanels();
    panels.showUpdatePanel();
    panels.showCantUpdatePanel();
    EXPECT_TRUE(panels.updatePanel()->isVisible());
    EXPECT_TRUE(panels.cantUpdatePanel()->isVisible());
    EXPECT_FALSE(panels.noUpdatePanel()->isVisible());

    auto *download = panels.updatePanel()->findChild<QPushButton *>("downloadButton");
    ASSERT_NE(download, nullptr);
    download->click();
    EXPECT_EQ(downloads, 1);
    panels.hideUpdatePanel();
    EXPECT_FALSE(panels.updatePanel()->isVisible());
    panels.cantUpdatePanel()->findChild<QPushButton *>("cantUpdateOkButton")->click();
    EXPECT_FALSE(panels.cantUpdatePanel()->isVisible());
}
