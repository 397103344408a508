// The real program on an X server with two 1280 x 800 screens side by side (Xorg with the dummy
// driver): one desktop-type window per screen below an ordinary window, and on the screen itself
// every photo where its record says, with its frame, one of them across the seam.
#include "photo/PhotoGeometry.h"
#include "photo/PhotoRecord.h"
#include "platform/ui/SingleInstance.h"
#include "support/DesktopProgramProbe.h"
#include "support/DesktopStoreFixture.h"
#include "support/DummyXorgScreens.h"
#include "PrivateSessionBus.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>

#include <cmath>

using namespace vistrel;
using namespace desktopprobe;

namespace {

constexpr int kScreenW = 1280, kScreenH = 800;

} // namespace

TEST(DesktopTwoScreens, EachPhotoLiesWhereItsRecordSaysAcrossBothScreens)
{
    DummyXorgScreens server(kScreenW, kScreenH);
    if (const QString why = server.start(); !why.isEmpty())
        GTEST_SKIP() << "no X server with two screens: " << why.toStdString();
    if (!PrivateSessionBus::start())
        GTEST_SKIP() << "no dbus-daemon";
    xcb_connection_t *c = server.connection();
    xcb_screen_t *screen = server.screen();
    TempHome home;

    // Left screen, across the seam, right screen; the middle one low so its frame meets the seam.
    const std::vector<desktopstore::Photo> photos{
        {11, QColor(220, 30, 30), 0.22, 0.55, 0.09},
        {12, QColor(30, 200, 40), 0.5, 0.4, 0.12},
        {13, QColor(230, 220, 40), 0.8, 0.6, 0.08},
    };
    const std::string setId = desktopstore::prepare(photos);
    ASSERT_FALSE(setId.empty());

    const QColor desktopBlue(0, 0, 255), ordinaryGrey(0x80, 0x80, 0x80);
    publishRootPicture(c, 0x0000ff);

    // An ordinary window in the lower left corner that the desktop must stay below.
    const xcb_window_t ordinary = xcb_generate_id(c);
    {
        const uint32_t values[] = {0x808080};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, ordinary, screen->root, 10, 690, 120, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c, ordinary);
        server.sync();
    }

    QProcess program;
    const Value s = startShown(program, server.display());
    ASSERT_FALSE(s.isNull()) << "the desktop was not shown";

    // One desktop-type window per screen, below the ordinary window.
    ASSERT_EQ(s["screenWindows"].size(), 2u);
    const std::vector<xcb_window_t> order = stackingOrder(c, screen->root);
    const auto ordinaryAt = std::find(order.begin(), order.end(), ordinary);
    ASSERT_NE(ordinaryAt, order.end());
    std::vector<int> lefts;
    for (std::size_t i = 0; i < 2; ++i) {
        const Value &w = s["screenWindows"].at(i);
        SCOPED_TRACE("window " + std::to_string(i));
        EXPECT_TRUE(w["visible"].boolValue());
        EXPECT_EQ(w["geometry"].at(1).intValue(), 0);
        EXPECT_EQ(w["geometry"].at(2).intValue(), kScreenW);
        EXPECT_EQ(w["geometry"].at(3).intValue(), kScreenH);
        lefts.push_back(int(w["geometry"].at(0).intValue()));
        const auto id = xcb_window_t(w["windowId"].intValue());
        EXPECT_TRUE(contains(atomsOf(c, id, "_NET_WM_WINDOW_TYPE"), atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP")));
        EXPECT_TRUE(contains(atomsOf(c, id, "_NET_WM_STATE"), atom(c, "_NET_WM_STATE_BELOW")));
        // Qt may wrap the window in a frame of its own; the top-level child of the root counts.
        xcb_window_t top = id;
        while (true) {
            xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
            if (!t)
                break;
            const xcb_window_t parent = t->parent;
            std::free(t);
            if (parent == screen->root || parent == XCB_WINDOW_NONE)
                break;
            top = parent;
        }
        const auto at = std::find(order.begin(), order.end(), top);
        ASSERT_NE(at, order.end());
        EXPECT_LT(at, ordinaryAt);
    }
    std::sort(lefts.begin(), lefts.end());
    EXPECT_EQ(lefts, (std::vector<int>{0, kScreenW}));
    // Each surface shows its screen's part of the whole desktop, with every photo of the set.
    ASSERT_EQ(s["surfaces"].size(), 2u);
    EXPECT_EQ(s["currentPhotoSetId"].stringValue(), setId);

    // The screen itself. The windows draw asynchronously: wait until every photo's centre shows.
    const KySize desktop(2 * kScreenW, kScreenH);
    struct Expected {
        const desktopstore::Photo *photo;
        PhotoGeometry g;
        QRectF picture; // in root coordinates, y down
    };
    std::vector<Expected> expected;
    for (const desktopstore::Photo &p : photos) {
        const PhotoGeometry g = desktopstore::geometryOf(p, desktop);
        expected.push_back({&p, g, QRectF(g.cx - g.w / 2, kScreenH - g.cy - g.h / 2, g.w, g.h)});
    }
    QImage shown;
    const bool drawn = waitFor([&] {
        shown = server.grabRoot();
        if (shown.isNull())
            return false;
        for (const Expected &e : expected) {
            if (!near(shown.pixelColor(e.picture.center().toPoint()), e.photo->colour))
                return false;
        }
        return true;
    }, 10000);
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(drawn) << "not every photo showed at its centre";

    auto expectAt = [&](QPointF p, QColor colour, const std::string &what) {
        const QPoint at = p.toPoint();
        ASSERT_TRUE(shown.rect().contains(at)) << what;
        EXPECT_TRUE(near(shown.pixelColor(at), colour))
            << what << " at " << at.x() << "," << at.y() << ": " << describe(shown.pixelColor(at)) << " instead of "
            << describe(colour);
    };
    const QColor white(255, 255, 255);
    for (const Expected &e : expected) {
        const std::string name = "photo " + std::to_string(e.photo->id);
        const QRectF r = e.picture;
        const double inset = 6, band = e.g.F / 4; // inside the picture; the middle of the frame band
        ASSERT_GT(e.g.F, 6) << name << ": the frame is too thin to sample";
        // The picture fills its rectangle up to near its corners.
        for (const QPointF p : {r.center(), r.topLeft() + QPointF(inset, inset), r.topRight() + QPointF(-inset, inset),
                                r.bottomLeft() + QPointF(inset, -inset), r.bottomRight() + QPointF(-inset, -inset)})
            expectAt(p, e.photo->colour, name + " picture");
        // A white frame on all four sides.
        expectAt(QPointF(r.left() - band, r.center().y()), white, name + " frame left");
        expectAt(QPointF(r.right() + band, r.center().y()), white, name + " frame right");
        expectAt(QPointF(r.center().x(), r.top() - band), white, name + " frame top");
        expectAt(QPointF(r.center().x(), r.bottom() + band), white, name + " frame bottom");
        // The desktop picture beyond the frame and its shadow, above and to the left.
        const double clear = e.g.F / 2 + 2 * e.g.shadowRadius + 12;
        expectAt(QPointF(r.center().x(), r.top() - clear), desktopBlue, name + " desktop above");
        expectAt(QPointF(r.left() - clear, r.center().y()), desktopBlue, name + " desktop left");
    }
    // The photo across the seam shows on both screens, right next to it.
    const Expected &across = expected[1];
    ASSERT_LT(across.picture.left(), kScreenW - 10);
    ASSERT_GT(across.picture.right(), kScreenW + 10);
    expectAt(QPointF(kScreenW - 3, across.picture.center().y()), across.photo->colour, "across the seam, left screen");
    expectAt(QPointF(kScreenW + 2, across.picture.center().y()), across.photo->colour, "across the seam, right screen");
    expectAt(QPointF(kScreenW - 3, across.picture.top() - across.g.F / 4), white, "frame at the seam, left screen");
    expectAt(QPointF(kScreenW + 2, across.picture.top() - across.g.F / 4), white, "frame at the seam, right screen");
    // The ordinary window stays on top of the desktop.
    expectAt(QPointF(60, 740), ordinaryGrey, "the ordinary window");

    // Ended through its quit path (SIGTERM, as at the session's end).
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
}
