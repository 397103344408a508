// KyView under the offscreen platform: a 100 x 50 view centred at (200, 150) in a 400 x 300 window
// (window coordinates, y up). Resize area: its own top-right corner (80, 30, 20, 20); rotate area:
// its own bottom-right corner (80, 0, 20, 20).
#include "toolbox/KyView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

using namespace vistrel;

namespace {

// Each drag reports exactly one of three modes through these overridden hooks, so the counters
// show whether a drag moved, resized or rotated the view. A fresh view is built in every SetUp, so
// the counts start at zero in each test.
class CountingView : public KyView {
public:
    using KyView::KyView;
    int moved = 0, resized = 0, rotated = 0;

protected:
    void viewDragMoved() override { ++moved; }
    void viewDragResized() override { ++resized; }
    void viewDragRotated() override { ++rotated; }
};

class KyViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_.resize(400, 300);
        // The arguments are width 100, height 50, the centre in window coordinates with y up,
        // rotation 0, and the window for both widget arguments. The frame corner follows from the
        // centre: (200 - 50, 150 - 25) = (150, 125).
        view_ = new CountingView(100, 50, KyPoint(200, 150), 0, &window_, &window_);
        // Both rectangles are in the view's own coordinates. The resize area spans own (80, 30) to
        // (100, 50), the top-right corner, and the rotate area spans own (80, 0) to (100, 20), the
        // bottom-right corner.
        view_->setResizeRect(KyRect(80, 30, 20, 20));
        view_->setRotateRect(KyRect(80, 0, 20, 20));
        // The flag is a float. DragsOnlyWhenAllowed shows that 0, 0.5 and -0.9 all read as not
        // draggable and 1.7 reads as draggable, so 1 is used here to enable dragging.
        view_->setCanDrag(1);
    }

    // There is no release, so a later mouseDraggedTo continues the same press.
    // MoveKeepsTheCentreInsideTheSuperview relies on this.
    void drag(KyPoint from, KyPoint to)
    {
        view_->mouseDownAt(from);
        view_->mouseDraggedTo(to);
    }

    QWidget window_;
    CountingView *view_ = nullptr;
};

// Centres are float results of rotation and scaling, so each coordinate is compared within a
// tolerance instead of exactly.
void expectNear(KyPoint a, KyPoint b, float tol = 1e-3f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

TEST_F(KyViewTest, PlacedByItsCentreWhateverItsRotation)
{
    expectNear(view_->center(), KyPoint(200, 150));
    EXPECT_EQ(view_->frame(), KyRect(150, 125, 100, 50));
    EXPECT_EQ(view_->geometry(), QRect(150, 125, 100, 50)); // y down: 300 - 125 - 50

    view_->setRotation(30);
    expectNear(view_->center(), KyPoint(200, 150));
    EXPECT_FLOAT_EQ(view_->frameRotation(), 30);

    // Width 200 on a 100 x 50 view scales the height to 100, keeping 2:1, and the centre stays
    // where it was.
    view_->setWidth(200);
    EXPECT_FLOAT_EQ(view_->frame().height(), 100) << "the aspect ratio holds";
    expectNear(view_->center(), KyPoint(200, 150));
    // A width of 20 is under the minimum of 30, so the width stays at the 200 set just before.
    view_->setWidth(20);
    EXPECT_FLOAT_EQ(view_->frame().width(), 200) << "below 30 is refused";

    // The static factory takes the same arguments as the constructor. With a 45° turn, the centre
    // must still land at the given point.
    auto *turned = KyView::viewWithWidthHeightCenterAndRotationReferencingView(60, 40, KyPoint(100, 80), 45, &window_,
                                                                               &window_);
    expectNear(turned->center(), KyPoint(100, 80));
}

TEST_F(KyViewTest, DragsOnlyWhenAllowed)
{
    // In each refused case the drag would shift the centre by (60, 40), yet it stays at (200,
    // 150).
    for (float flag : {0.0f, 0.5f, -0.9f}) {
        view_->setCanDrag(flag);
        EXPECT_FALSE(view_->canDrag()) << flag;
        drag(KyPoint(200, 150), KyPoint(260, 190));
        expectNear(view_->center(), KyPoint(200, 150));
    }
    view_->setCanDrag(1.7f);
    EXPECT_TRUE(view_->canDrag());
}

TEST_F(KyViewTest, MoveKeepsTheCentreInsideTheSuperview)
{
    // The press is at own (20, 15), outside both corner areas, so the drag is a move. The pointer
    // travels (20, 10), which puts the centre at (220, 160).
    drag(KyPoint(170, 140), KyPoint(190, 150));
    expectNear(view_->center(), KyPoint(220, 160));
    EXPECT_EQ(view_->moved, 1);

    // The displacement from the press would put the centre at (930, -400). It is clamped to the
    // 400 x 300 superview, giving (400, 0).
    view_->mouseDraggedTo(KyPoint(900, -400)); // same press, far outside
    EXPECT_FLOAT_EQ(view_->center().x, 400);
    EXPECT_FLOAT_EQ(view_->center().y, 0);
}

TEST_F(KyViewTest, ResizeAndRotateAreas)
{
    // A press in the resize corner (own (90, 40) = window (240, 165)): the width follows the
    // pointer's distance from the centre, the centre stays.
    const KyPoint press(240, 165);
    // d0 is the press's distance from the centre: (240 - 200, 165 - 150) = (40, 15).
    const double d0 = std::hypot(40.0, 15.0);
    drag(press, KyPoint(280, 180));
    // The pointer ends (80, 30) from the centre, exactly twice d0, so the width scales from 100 to
    // 200. The height follows at 2:1.
    EXPECT_NEAR(view_->frame().width(), 100 * std::hypot(80.0, 30.0) / d0, 1e-3);
    EXPECT_NEAR(view_->frame().width() / view_->frame().height(), 2.0, 1e-4);
    expectNear(view_->center(), KyPoint(200, 150));
    EXPECT_EQ(view_->resized, 1);

    const float width = view_->frame().width();
    // With the resize area covering the whole view, any press resizes. A drag to 1 unit from the
    // centre would scale 200 by 1/d0, about 4.7, which is under 30.
    view_->setResizeRect(KyRect(0, 0, 1000, 1000));
    drag(press, KyPoint(201, 150)); // far below 30 wide: this step is refused
    EXPECT_FLOAT_EQ(view_->frame().width(), width);
    expectNear(view_->center(), KyPoint(200, 150));

    // A press in both areas turns and does not resize.
    view_->setRotateRect(KyRect(0, 0, 1000, 1000));
    const KyRect before = view_->frame();
    // Measured from the centre, the press lies at (60, 0), angle 0°, and the target at (0, 60),
    // angle 90°. With y up, this is a 90° turn. The rotate area takes precedence over the resize
    // area.
    drag(KyPoint(260, 150), KyPoint(200, 210)); // from the right of the centre to straight above it
    EXPECT_NEAR(view_->frameRotation(), 90, 1e-3);
    EXPECT_FLOAT_EQ(view_->frame().width(), before.width());
    EXPECT_EQ(view_->rotated, 1);
}

TEST_F(KyViewTest, AFullTurnOfThePointerComesBackToTheStart)
{
    // The rotate area covers all of the 100 x 50 view, so the press rotates wherever it lands.
    view_->setRotateRect(KyRect(0, 0, 100, 50));
    view_->setRotation(10);
    const KyPoint c = view_->center();
    // The pointer circles the point 5 above the centre with radius 30. It therefore never comes
    // within 25 of the centre, so the direction is always defined. After 36 steps of 10°, it is
    // back exactly at this press point.
    view_->mouseDownAt(KyPoint(c.x + 30, c.y + 5));
    for (int step = 1; step <= 36; ++step) {
        const double a = step * 10.0 * M_PI / 180;
        view_->mouseDraggedTo(KyPoint(c.x + float(30 * std::cos(a)) , c.y + 5 + float(30 * std::sin(a))));
        EXPECT_GE(view_->frameRotation(), 0);
        EXPECT_LE(view_->frameRotation(), 360);
    }
    // This is the circular distance from the starting 10°. For example, a final 9.6° gives back =
    // 359.6, and min(359.6, 0.4) = 0.4.
    const double back = std::fmod(view_->frameRotation() - 10 + 720, 360);
    EXPECT_NEAR(std::min(back, 360 - back), 0, 1.0);

    // Pressing on the centre itself gives no direction: nothing turns, nothing is NaN.
    view_->mouseDownAt(c);
    view_->mouseDraggedTo(KyPoint(c.x + 10, c.y));
    EXPECT_TRUE(std::isfinite(view_->frameRotation()));
}

TEST_F(KyViewTest, QtMouseEventsArriveInWindowCoordinates)
{
    window_.show();
    // Qt local positions are y down. The window position comes from mapTo and the global one from
    // mapToGlobal. sendEvent delivers synchronously, so the view has handled each event when send
    // returns.
    auto send = [this](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        const QPointF global = view_->mapToGlobal(QPointF(local));
        QMouseEvent e(type, QPointF(local), QPointF(view_->mapTo(&window_, local)), global, Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(view_, &e);
    };
    send(QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton); // window (170, 155) y up
    send(QEvent::MouseMove, QPoint(50, 10), Qt::LeftButton);       // 30 right, 10 up
    send(QEvent::MouseButtonRelease, QPoint(50, 10), Qt::NoButton);
    // The Qt move of (+30, -10) pixels with y down becomes (+30, +10) with y up, taking the centre
    // from (200, 150) to (230, 160).
    expectNear(view_->center(), KyPoint(230, 160));
}

} // namespace
