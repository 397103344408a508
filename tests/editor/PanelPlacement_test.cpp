#include "editor/PanelPlacement.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace vistrel {
namespace {

// Screens (available areas, global Qt coordinates).
const QList<QRect> kOne{QRect(0, 0, 1280, 800)};
const QList<QRect> kTwo{QRect(0, 0, 1280, 800), QRect(1280, 0, 1280, 800)};
// The right screen lower than the left one.
const QList<QRect> kUneven{QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 600)};

const QSize kPanel(300, 500);

std::string text(const std::optional<QRect> &r)
{
    if (!r)
        return "none";
    return std::to_string(r->x()) + "," + std::to_string(r->y()) + " " + std::to_string(r->width()) + "x" +
           std::to_string(r->height());
}

bool onOneScreen(const QRect &r, const QList<QRect> &screens)
{
    for (const QRect &s : screens) {
        if (s.contains(r))
            return true;
    }
    return false;
}

// The first place of a panel: beside the editor, wholly on one screen, never over the drawer.
TEST(PanelPlacement, BesideTheEditorOnOneScreenClearOfTheDrawer)
{
    struct Case {
        const char *what;
        QList<QRect> screens;
        QRect editor;
        QRect drawer;
        int top;
        QRect expected;
    };
    const Case cases[] = {
        {"room on the left", kOne, QRect(400, 200, 500, 300), QRect(), 100, QRect(80, 100, 300, 500)},
        {"no room on the left: beyond the open drawer", kOne, QRect(10, 200, 500, 300), QRect(510, 200, 220, 300),
         100, QRect(750, 100, 300, 500)},
        {"no room on the left, drawer closed", kOne, QRect(10, 200, 500, 300), QRect(), 100,
         QRect(530, 100, 300, 500)},
        {"centred top lifted onto the screen", kOne, QRect(400, 500, 500, 300), QRect(), 400,
         QRect(80, 300, 300, 500)},
        // The editor at the left screen's left edge, its drawer reaching to the boundary: the panel
        // does not straddle the two screens but starts the right one.
        {"two screens: onto the next screen, not across the boundary", kTwo, QRect(10, 200, 900, 300),
         QRect(910, 200, 220, 300), 100, QRect(1280, 100, 300, 500)},
        {"two screens: the editor on the right one, room on its left", kTwo, QRect(1700, 200, 500, 300), QRect(), 100,
         QRect(1380, 100, 300, 500)},
        {"two screens: the editor at the right one's left edge, left side on the left screen", kTwo,
         QRect(1290, 200, 900, 300), QRect(2190, 200, 220, 300), 100, QRect(970, 100, 300, 500)},
        {"a lower screen lifts the panel onto it", kUneven, QRect(10, 200, 900, 300), QRect(910, 200, 220, 300), 200,
         QRect(1280, 100, 300, 500)},
        {"a screen below the editor's middle does not count", kUneven, QRect(10, 650, 900, 100),
         QRect(910, 650, 220, 100), 450, QRect(0, 300, 300, 500)},
        {"no room anywhere: over the editor, away from the drawer", kOne, QRect(100, 200, 1080, 300),
         QRect(1180, 200, 100, 300), 100, QRect(0, 100, 300, 500)},
        {"no room anywhere, drawer on the left: at the right end", kOne, QRect(100, 200, 1080, 300),
         QRect(0, 200, 100, 300), 100, QRect(980, 100, 300, 500)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QRect at = besideWindow(c.editor, kPanel, c.top, 20, true, c.screens, c.drawer);
        EXPECT_EQ(text(at), text(c.expected));
        EXPECT_TRUE(onOneScreen(at, c.screens));
        EXPECT_FALSE(at.intersects(c.drawer));
    }
}

// A window attached to the editor (the drawer) stays against it: on the editor's screen where it
// can, else across the screens as the editor does; it is never moved away from the editor.
TEST(PanelPlacement, AnAttachedWindowStaysAgainstTheEditor)
{
    const QSize drawer(220, 300);
    EXPECT_EQ(text(besideWindow(QRect(100, 200, 500, 300), drawer, 200, 0, false, kTwo, QRect(), true)),
              text(QRect(600, 200, 220, 300)));
    // The right side would cross onto the right screen: against the left edge instead.
    EXPECT_EQ(text(besideWindow(QRect(500, 200, 700, 300), drawer, 200, 0, false, kTwo, QRect(), true)),
              text(QRect(280, 200, 220, 300)));
    // Room on neither side of the left screen: across the boundary rather than over the editor.
    EXPECT_EQ(text(besideWindow(QRect(200, 200, 900, 300), drawer, 200, 0, false, kTwo, QRect(), true)),
              text(QRect(1100, 200, 220, 300)));
    // Wider than the screen allows on either side: over the editor's right end.
    EXPECT_EQ(text(besideWindow(QRect(100, 200, 1100, 300), drawer, 200, 0, false, kOne, QRect(), true)),
              text(QRect(1060, 200, 220, 300)));
}

// The place the user left a panel at: kept on its screen while that screen exists.
TEST(PanelPlacement, TheLeftPlaceIsKeptOnItsScreen)
{
    struct Case {
        const char *what;
        QList<QRect> screens;
        QRect place;
        std::optional<QRect> expected;
    };
    const Case cases[] = {
        {"on the left screen", kTwo, QRect(QPoint(100, 150), kPanel), QRect(100, 150, 300, 500)},
        {"on the right screen", kTwo, QRect(QPoint(1500, 150), kPanel), QRect(1500, 150, 300, 500)},
        {"as tall as the right screen", kTwo, QRect(1500, 0, 300, 800), QRect(1500, 0, 300, 800)},
        {"taller than its screen: cut to it", kTwo, QRect(1500, 30, 300, 900), QRect(1500, 0, 300, 800)},
        {"on a lower screen, reaching below it", kUneven, QRect(QPoint(1500, 200), kPanel),
         QRect(1500, 100, 300, 500)},
        {"mostly on the right screen: onto it", kTwo, QRect(QPoint(1200, 150), kPanel), QRect(1280, 150, 300, 500)},
        {"partly below the screen", kTwo, QRect(QPoint(100, 600), kPanel), QRect(100, 300, 300, 500)},
        {"partly off the left edge", kTwo, QRect(QPoint(-100, -50), kPanel), QRect(0, 0, 300, 500)},
        {"on a screen that is gone", kOne, QRect(QPoint(1500, 150), kPanel), std::nullopt},
        {"far off every screen", kTwo, QRect(QPoint(-9000, -9000), kPanel), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text(ontoItsScreen(c.place, c.screens)), text(c.expected));
    }
    // Where no screen shows it, a window goes onto the editor's screen.
    EXPECT_EQ(text(keptOnScreen(QRect(QPoint(-9000, 150), kPanel), QRect(1500, 100, 500, 300), kTwo)),
              text(QRect(1280, 150, 300, 500)));
}

} // namespace
} // namespace vistrel
