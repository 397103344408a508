// A real photo on an offscreen surface, picked, moved, resized and turned through the surface's
// mouse handling.
//
//   surface 400 x 300 (D = 500); size 0.2, square, frame 0.1 with the caption strip: picture
//   90 x 90 centred on (200, 150); outer box 100 x 120 centred on (200, 140): x 150..250,
//   y 80..200; handle scale 1 (half-size 16): rotate handle around (250, 200), resize handle
//   around (250, 80).
#include "support/CorePhotoFixtures.h"

#include "toolbox/KyCoreSurfaceDelegate.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vistrel;
using namespace vistrel::test;

namespace {

class SelectionLog : public KyCoreSurfaceDelegate {
public:
    void surfaceDidSelectCoreElement(KyCoreSurface &, const KyCoreElementPtr &) override { log += "select "; }
    void surfaceDidDeselectCoreElement(KyCoreSurface &, const KyCoreElementPtr &) override { log += "deselect "; }
    std::string take() { return std::exchange(log, ""); }
    std::string log;
};

class CorePhotoInteraction : public ::testing::Test {
protected:
    std::shared_ptr<KyCoreSurface> surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 400, 300));
    std::shared_ptr<SelectionLog> selection = std::make_shared<SelectionLog>();
    std::shared_ptr<RecordingPhotoDelegate> delegate = std::make_shared<RecordingPhotoDelegate>();
    std::shared_ptr<TestPhoto> photo;

    void SetUp() override
    {
        surface->setDelegate(selection);
        photo = std::make_shared<TestPhoto>(Value::dictionary({{"size", Value(0.2f)}}), surface);
        photo->setDelegate(delegate);
        surface->addCoreElementOnLayer(photo, 1);
    }
    void TearDown() override { surface->prepareEnd(); }

    // A press, drags and the release, as the surface's view would send them.
    void gesture(KyPoint down, std::initializer_list<KyPoint> drags)
    {
        surface->mouseDown(down);
        for (KyPoint p : drags)
            surface->mouseDragged(p);
        surface->mouseUp(drags.size() ? *(drags.end() - 1) : down);
        drainMain();
    }
};

} // namespace

TEST_F(CorePhotoInteraction, PressInsideSelectsAndDragMoves)
{
    gesture({200, 150}, {{220, 140}, {240, 120}});
    EXPECT_EQ(selection->take(), "select ");
    EXPECT_TRUE(photo->isSelected());
    EXPECT_EQ(photo->gesture(), PhotoGesture::Moving);
    // The centre follows the pointer's whole movement since the press.
    EXPECT_FLOAT_EQ(photo->x(), 240.0f / 400);
    EXPECT_FLOAT_EQ(photo->y(), 120.0f / 300);
    EXPECT_EQ(delegate->take(), "updated updated");

    // Beyond the surface's edge the centre stops at the edge.
    gesture({240, 120}, {{-500, 900}});
    EXPECT_FLOAT_EQ(photo->x(), 0.0f);
    EXPECT_FLOAT_EQ(photo->y(), 1.0f);
}

TEST_F(CorePhotoInteraction, HandlesCatchPressesOnlyOnceSelected)
{
    // 5 beyond the top-right corner in both directions: outside the box.
    gesture({255, 205}, {});
    EXPECT_EQ(selection->take(), "");
    EXPECT_FALSE(photo->isSelected());

    gesture({200, 150}, {});
    EXPECT_EQ(selection->take(), "select ");
    gesture({255, 205}, {});
    EXPECT_EQ(selection->take(), "") << "still the selection";
    EXPECT_EQ(photo->gesture(), PhotoGesture::Rotating);
    // The gesture stays until the next press.
    EXPECT_TRUE(photo->isSelected());

    // A press on empty surface deselects.
    gesture({20, 20}, {});
    EXPECT_EQ(selection->take(), "deselect ");
}

TEST_F(CorePhotoInteraction, ResizeHandleScalesWithTheDistanceFromTheCentre)
{
    gesture({200, 150}, {});
    delegate->take();
    // From (250, 80), 86 from the centre (200, 150), to 1.5 times as far along the same line.
    gesture({250, 80}, {{275, 45}});
    EXPECT_EQ(photo->gesture(), PhotoGesture::Resizing);
    EXPECT_NEAR(photo->size(), 0.3f, 1e-5);
    EXPECT_EQ(delegate->take(), "updated read");
    // The box grew to 150 x 180 (x 125..275, y 45..225): its resize handle is at (275, 45).
    // A drag back onto the press point leaves the size; one very close to the centre stops at
    // 0.01.
    gesture({275, 45}, {{275, 45}});
    EXPECT_EQ(photo->gesture(), PhotoGesture::Resizing);
    EXPECT_NEAR(photo->size(), 0.3f, 1e-5);
    EXPECT_EQ(delegate->take(), "read") << "an unchanged size tells only the settings reader";
    gesture({275, 45}, {{200.5f, 150}});
    EXPECT_FLOAT_EQ(photo->size(), 0.01f);
}

TEST_F(CorePhotoInteraction, RotateHandleTurnsWithThePointer)
{
    gesture({200, 150}, {});
    delegate->take();
    // A quarter turn counter-clockwise about the centre adds 90.
    gesture({250, 200}, {{150, 200}});
    EXPECT_EQ(photo->gesture(), PhotoGesture::Rotating);
    EXPECT_NEAR(photo->rotation(), 90.0f, 1e-3);
    EXPECT_EQ(delegate->take(), "updated read");
    // The photo now lies turned: its rotate handle, the box corner (50, 50) from the picture's
    // centre, is seen at (150, 200), the top-left.
    gesture({150, 200}, {});
    EXPECT_EQ(photo->gesture(), PhotoGesture::Rotating);
    // A quarter turn clockwise from 0 passes the positive x axis without a jump: 270.
    photo->setRotation(0);
    gesture({250, 200}, {{250, 100}});
    EXPECT_NEAR(photo->rotation(), 270.0f, 1e-3);
}

TEST_F(CorePhotoInteraction, TurnedPhotoIsHitInItsTurnedBox)
{
    // Landscape 3:2 without frame: 122.5 x 81.6, no strip.
    photo->setRatio(2);
    photo->setFrameSize(0);
    EXPECT_TRUE(photo->hit({255, 150}));
    EXPECT_FALSE(photo->hit({200, 195}));
    photo->setRotation(90);
    EXPECT_FALSE(photo->hit({255, 150}));
    EXPECT_TRUE(photo->hit({200, 195}));
    // With the frame back, a press just inside the caption strip's bottom edge hits; without a
    // frame there is no strip to hit.
    photo->setRotation(0);
    photo->setFrameSize(0.1f);
    const PhotoGeometry g = photo->geometry();
    const float bottom = g.cy - g.h / 2 - g.F / 2 - g.stripUsed;
    EXPECT_TRUE(photo->hit({200, bottom + 1}));
    photo->setFrameSize(0);
    EXPECT_FALSE(photo->hit({200, bottom + 1}));
}
