#include "photo/PhotoManipulation.h"

#include "photo/PhotoRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vistrel;

namespace {

const KySize kSurface(1600, 1200); // D = 2000

// A square photo centred on the surface: size 0.1 gives base 200, F 20, picture 180 x 180,
// outer box 200 wide and 240 high (40 of caption strip), handle scale 2 (half-size 32). The
// box's centre lies 20 below the picture's centre (800, 600).
Value fixtureRecord(float rotation, float frameSize = 0.1f)
{
    Value r = PhotoRecord::defaults();
    r.set("size", Value(0.1f));
    r.set("rotation", Value(rotation));
    r.set("frameSize", Value(frameSize));
    return r;
}

// The surface point whose box coordinates are q, for a photo turned by `rotation` degrees.
KyPoint surfacePoint(const PhotoGeometry &g, KyPoint q)
{
    const double a = double(g.rotation) * std::numbers::pi / 180.0;
    const double bx = q.x;
    const double by = double(q.y) - g.stripUsed / 2;
    return KyPoint(float(g.cx + bx * std::cos(a) - by * std::sin(a)), float(g.cy + bx * std::sin(a) + by * std::cos(a)));
}

KyPoint onCircle(double degrees, double radius = 100)
{
    const double a = degrees * std::numbers::pi / 180.0;
    return KyPoint(float(800 + radius * std::cos(a)), float(600 + radius * std::sin(a)));
}

} // namespace

TEST(PhotoManipulation, HandleScale)
{
    struct Row {
        float outerW;
        float scale;
        float half;
    };
    const Row rows[] = {{200, 2, 32}, {100, 1, 16}, {75, 1, 16}, {50, 1, 16}, {30, 0.6f, 9.6f}, {20, 0.4f, 6.4f}, {5, 0.4f, 6.4f}};
    for (const Row &r : rows) {
        EXPECT_FLOAT_EQ(PhotoManipulation::handleScale(r.outerW), r.scale) << r.outerW;
        EXPECT_FLOAT_EQ(PhotoManipulation::handleHalfSize(r.outerW), r.half) << r.outerW;
    }
}

TEST(PhotoManipulation, HitZonesOfTurnedPhoto)
{
    struct Row {
        KyPoint q; // box coordinates: edges at x +-100, y +-120; handles reach 32 around the corners
        bool hitUnselected;
        bool hitSelected;
        PhotoGesture gesture;
    };
    const Row rows[] = {
        {{0, 0}, true, true, PhotoGesture::Moving},
        {{0, -117}, true, true, PhotoGesture::Moving},          // just inside the caption strip's bottom
        {{-97, 117}, true, true, PhotoGesture::Moving},         // top-left corner: no handle there
        {{97, 117}, true, true, PhotoGesture::Rotating},        // inside, within the rotate handle
        {{97, -117}, true, true, PhotoGesture::Resizing},       // inside, within the resize handle
        {{105, 125}, false, true, PhotoGesture::Rotating},      // 5 beyond the top-right corner
        {{128, 148}, false, true, PhotoGesture::Rotating},      // outer half of the rotate handle
        {{105, -125}, false, true, PhotoGesture::Resizing},     // 5 beyond the bottom-right corner
        {{60, 80}, true, true, PhotoGesture::Moving},           // inside, just off the handle (68, 88)
        {{0, 125}, false, false, PhotoGesture::None},           // above the top edge
        {{-105, 0}, false, false, PhotoGesture::None},          // left of the box
        {{136, 125}, false, false, PhotoGesture::None},         // beyond the handle (132)
    };
    for (float rotation : {0.0f, 30.0f, 90.0f, 200.0f}) {
        const PhotoGeometry g = PhotoGeometry::forRecord(fixtureRecord(rotation), kSurface);
        ASSERT_FLOAT_EQ(g.outerW, 200);
        ASSERT_FLOAT_EQ(g.outerH, 240);
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << "rotation " << rotation << " q (" << r.q.x << ", " << r.q.y << ")");
            const KyPoint p = surfacePoint(g, r.q);
            const KyPoint back = PhotoManipulation::boxPoint(g, p);
            EXPECT_NEAR(back.x, r.q.x, 1e-3);
            EXPECT_NEAR(back.y, r.q.y, 1e-3);
            EXPECT_EQ(PhotoManipulation::hit(g, p, false), r.hitUnselected);
            EXPECT_EQ(PhotoManipulation::hit(g, p, true), r.hitSelected);
            EXPECT_EQ(PhotoManipulation::gestureAt(g, p), r.gesture);
        }
    }
}

TEST(PhotoManipulation, TurnedBoxSwapsItsSidesOnScreen)
{
    // The box is 200 wide and 240 high; turned by 90 degrees it is 240 wide on screen.
    const PhotoGeometry upright = PhotoGeometry::forRecord(fixtureRecord(0), kSurface);
    const PhotoGeometry turned = PhotoGeometry::forRecord(fixtureRecord(90), kSurface);
    const KyPoint right(800 + 110, 600); // 110 right of the picture's centre
    EXPECT_FALSE(PhotoManipulation::hit(upright, right, false));
    EXPECT_TRUE(PhotoManipulation::hit(turned, right, false));
    // Turned counter-clockwise, the caption strip lies on the right: 139 right of the centre is
    // inside, 139 left is not.
    EXPECT_TRUE(PhotoManipulation::hit(turned, KyPoint(800 + 139, 600), false));
    EXPECT_FALSE(PhotoManipulation::hit(turned, KyPoint(800 - 139, 600), false));
}

TEST(PhotoManipulation, StripCountsOnlyWhenDrawn)
{
    // A press just inside the bottom of the strip hits; without a frame there is no strip.
    const KyPoint p(800, 600 - 139);
    EXPECT_TRUE(PhotoManipulation::hit(PhotoGeometry::forRecord(fixtureRecord(0), kSurface), p, false));
    const PhotoGeometry frameless = PhotoGeometry::forRecord(fixtureRecord(0, 0), kSurface);
    EXPECT_FLOAT_EQ(frameless.outerH, 200);
    EXPECT_FALSE(PhotoManipulation::hit(frameless, p, false));
}

TEST(PhotoManipulation, MouseDownRemembersRecordAndGesture)
{
    Value record = fixtureRecord(30);
    record.set("x", 0.5);
    record.set("y", 0.5);
    const PhotoGeometry g = PhotoGeometry::forRecord(record, kSurface);
    const KyPoint p = surfacePoint(g, KyPoint(97, 117));
    const PhotoMouseDown down = PhotoManipulation::mouseDown(record, g, p);
    EXPECT_EQ(down.gesture, PhotoGesture::Rotating);
    EXPECT_FLOAT_EQ(down.rotation, 30);
    EXPECT_FLOAT_EQ(down.size, 0.1f);
    EXPECT_FLOAT_EQ(down.x, 0.5f);
    EXPECT_EQ(down.point, p);
}

TEST(PhotoManipulation, MoveFollowsThePointer)
{
    const PhotoMouseDown down{0.5f, 0.5f, 0.1f, 0, KyPoint(820, 610), PhotoGesture::Moving};
    const PhotoDragStep step = PhotoManipulation::mouseDragged(down, KyPoint(820 + 160, 610 - 120), kSurface);
    EXPECT_EQ(step.gesture, PhotoGesture::Moving);
    ASSERT_TRUE(step.position);
    EXPECT_FLOAT_EQ(step.position->x, 0.6f);
    EXPECT_FLOAT_EQ(step.position->y, 0.4f);
    EXPECT_FALSE(step.size);
    EXPECT_FALSE(step.rotation);

    // Past the surface's edge the setter stops the centre at the edge.
    const PhotoDragStep far = PhotoManipulation::mouseDragged(down, KyPoint(3000, -900), kSurface);
    ASSERT_TRUE(far.position);
    EXPECT_EQ(PhotoRecord::setterValue("x", far.position->x), 1);
    EXPECT_EQ(PhotoRecord::setterValue("y", far.position->y), 0);

    EXPECT_FALSE(PhotoManipulation::mouseDragged(down, KyPoint(900, 600), KySize()).position);
}

TEST(PhotoManipulation, ResizeScalesWithDistanceFromCentre)
{
    // Pressed 100 from the centre, dragged to 150 from it (in another direction): size x 1.5.
    const PhotoMouseDown down{0.5f, 0.5f, 0.1f, 0, onCircle(-45), PhotoGesture::Resizing};
    const PhotoDragStep step = PhotoManipulation::mouseDragged(down, onCircle(-60, 150), kSurface);
    ASSERT_TRUE(step.size);
    EXPECT_NEAR(*step.size, 0.15f, 1e-6);
    EXPECT_FALSE(step.position);

    // Dragged onto the centre: the setter keeps the smallest size.
    const PhotoDragStep centre = PhotoManipulation::mouseDragged(down, KyPoint(800, 600), kSurface);
    ASSERT_TRUE(centre.size);
    EXPECT_EQ(PhotoRecord::setterValue("size", *centre.size), 0.01f);
}

TEST(PhotoManipulation, RotateFollowsThePointersAngle)
{
    struct Row {
        float startRotation;
        double pressDegrees; // pointer angle about the centre at the press
        double dragDegrees;  // and now
        float stored;        // after the setter
    };
    const Row rows[] = {
        {0, 0, 90, 90},      // a quarter turn counter-clockwise
        {30, 45, 135, 120},
        {10, -10, 20, 40},   // across the positive x axis, counter-clockwise
        {350, 10, -20, 320}, // and back, clockwise
        {350, -10, 20, 20},  // past 360
        {0, 90, 0, 270},     // a quarter turn clockwise from 0
    };
    for (const Row &r : rows) {
        const PhotoMouseDown down{0.5f, 0.5f, 0.1f, r.startRotation, onCircle(r.pressDegrees), PhotoGesture::Rotating};
        const PhotoDragStep step = PhotoManipulation::mouseDragged(down, onCircle(r.dragDegrees, 70), kSurface);
        ASSERT_TRUE(step.rotation);
        EXPECT_NEAR(PhotoRecord::setterValue("rotation", *step.rotation), r.stored, 1e-3)
            << r.startRotation << " " << r.pressDegrees << " -> " << r.dragDegrees;
    }
}

TEST(PhotoManipulation, PressOnTheCentreLeavesSizeAndTiltAlone)
{
    for (PhotoGesture gesture : {PhotoGesture::Resizing, PhotoGesture::Rotating}) {
        const PhotoMouseDown down{0.5f, 0.5f, 0.1f, 30, KyPoint(800, 600), gesture};
        const PhotoDragStep step = PhotoManipulation::mouseDragged(down, KyPoint(900, 700), kSurface);
        EXPECT_EQ(step.gesture, gesture);
        EXPECT_FALSE(step.size);
        EXPECT_FALSE(step.rotation);
    }
    const PhotoMouseDown none{0.5f, 0.5f, 0.1f, 30, KyPoint(10, 10), PhotoGesture::None};
    const PhotoDragStep step = PhotoManipulation::mouseDragged(none, KyPoint(900, 700), kSurface);
    EXPECT_FALSE(step.position || step.size || step.rotation);
}
