// The update check's panels: each a window of its own, the download handed over, the buttons close.
#include "panels/UpdatePanels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

using namespace vistrel;

// The callback counts downloads, so the click below can be checked to run it exactly once; every
// panel starts as its own hidden top-level window.
TEST(UpdatePanels, ShowsEachPanelAsAWindowAndHandsTheDownloadOver)
{
    int downloads = 0;
    UpdatePanels panels([&] { ++downloads; });
    for (QWidget *panel : {panels.updatePanel(), panels.noUpdatePanel(), panels.cantUpdatePanel()}) {
        EXPECT_TRUE(panel->isWindow());
        EXPECT_FALSE(panel->isVisible());
    }
    EXPECT_TRUE(panels.updatePanel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Showing one panel leaves the others as they were, so two can be visible together while the
    // third stays hidden.
    panels.centerPanels();
    panels.showUpdatePanel();
    panels.showCantUpdatePanel();
    EXPECT_TRUE(panels.updatePanel()->isVisible());
    EXPECT_TRUE(panels.cantUpdatePanel()->isVisible());
    EXPECT_FALSE(panels.noUpdatePanel()->isVisible());

    // Buttons are found by object name, so renaming one in the panels breaks this lookup.
    auto *download = panels.updatePanel()->findChild<QPushButton *>("downloadButton");
    ASSERT_NE(download, nullptr);
    download->click();
    EXPECT_EQ(downloads, 1);
    panels.hideUpdatePanel();
    EXPECT_FALSE(panels.updatePanel()->isVisible());
    panels.cantUpdatePanel()->findChild<QPushButton *>("cantUpdateOkButton")->click();
    EXPECT_FALSE(panels.cantUpdatePanel()->isVisible());
}

// Each panel is large enough for its texts: a window's margins around them, and every message
// as tall as its wrapped lines need at the width it is given.
TEST(UpdatePanels, EachPanelFitsItsTexts)
{
    UpdatePanels panels([] {});
    for (QWidget *panel : {panels.updatePanel(), panels.noUpdatePanel(), panels.cantUpdatePanel()}) {
        SCOPED_TRACE(panel->objectName().toStdString());
        panel->show();
        // Events are processed so the layout has settled before any geometry is read.
        QCoreApplication::processEvents();
        const QRect inside = panel->rect();
        for (QLabel *label : panel->findChildren<QLabel *>()) {
            SCOPED_TRACE(label->objectName().toStdString());
            // The label's rectangle in panel coordinates; the strict comparisons demand at least a
            // pixel of margin on the left, right and top.
            const QRect at(label->mapTo(panel, QPoint(0, 0)), label->size());
            EXPECT_GT(at.left(), inside.left());
            EXPECT_LT(at.right(), inside.right());
            EXPECT_GT(at.top(), inside.top());
            // A wrapping label needs its height for its present width, any other its size hint;
            // wrapped labels must also be at least 200 wide.
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), needed);
            EXPECT_GE(label->width(), label->wordWrap() ? 200 : label->sizeHint().width());
        }
        // value(0) yields null when a panel has no button, so the assertion stops the test instead
        // of dereferencing it.
        auto *button = panel->findChildren<QPushButton *>().value(0);
        ASSERT_TRUE(button);
        EXPECT_LT(QRect(button->mapTo(panel, QPoint(0, 0)), button->size()).bottom(), inside.bottom());
        panel->hide();
    }
}
