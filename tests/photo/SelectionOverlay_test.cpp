// The selection overlay and drop tint of a photo: ring, handle sizes and places, centring on the
// picture with and without a caption strip, rotation.
#include "support/CorePhotoFixtures.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace vistrel::test;

namespace {

Pixels around(const Image &image) { return Pixels(image, Rect(-200, -200, 400, 400)); }

} // namespace

// The handles are 32 x 32 scaled by s and centred on the box's right corners; the ring reaches 2
// beyond the box. For a box `width` wide and 100 high (no strip) the overlay therefore reaches
// max(2, half a handle) beyond the box on the right, above and below.
TEST(SelectionOverlay, HandleSizeFollowsTheBoxWidth)
{
    struct Row {
        float width;
        double handle; // side of a handle
    };
    const Row rows[] = {{200, 64}, {150, 48}, {100, 32}, {75, 32}, {50, 32}, {30, 19.2}, {20, 12.8}, {10, 12.8}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.width);
        const CorePhotoSelectionFilter f(r.width, 100, r.width - 10, 90, 0);
        const Rect e = f.coreResult().extent();
        const double reach = std::max(2.0, r.handle / 2);
        EXPECT_NEAR(e.x, -r.width / 2 - 2, 1e-3);
        EXPECT_NEAR(e.maxX(), r.width / 2 + reach, 1e-3);
        EXPECT_NEAR(e.y, -50 - reach, 1e-3);
        EXPECT_NEAR(e.maxY(), 50 + reach, 1e-3);
    }
}

TEST(SelectionOverlay, RingAndHandlesAroundTheBox)
{
    const CorePhotoSelectionFilter f(100, 100, 90, 90, 0);
    const Pixels px = around(f.coreResult());
    const QColor ring(51, 77, 128, 255);
    for (auto [x, y] : {std::pair{-51, 0}, {50, 0}, {0, 50}, {0, -51}})
        EXPECT_TRUE(near(px.at(x, y), ring, 2)) << x << "," << y << describe(px.at(x, y));
    EXPECT_EQ(px.at(0, 0).alpha(), 0) << "the box itself is left clear";
    EXPECT_EQ(px.at(-53, 0).alpha(), 0);
    EXPECT_EQ(px.at(45, 45).alpha(), 255) << "rotate handle";
    EXPECT_EQ(px.at(55, 55).alpha(), 255);
    EXPECT_EQ(px.at(55, -55).alpha(), 255) << "resize handle";
    EXPECT_EQ(px.at(-55, 55).alpha(), 0);
    EXPECT_EQ(px.at(-55, -55).alpha(), 0);
}

// A caption strip of 10 (box 100 x 110 around a 90 x 90 picture with a frame of 10): everything
// is centred 5 below the origin, where the photo puts its picture's centre.
TEST(SelectionOverlay, CaptionStripMovesItHalfTheStripDown)
{
    const CorePhotoSelectionFilter strip(100, 110, 90, 90, 0);
    const QColor ring(51, 77, 128, 255);
    Pixels px = around(strip.coreResult());
    EXPECT_TRUE(near(px.at(0, 50), ring, 2)) << describe(px.at(0, 50));
    EXPECT_TRUE(near(px.at(0, -61), ring, 2)) << describe(px.at(0, -61));
    EXPECT_EQ(px.at(0, 53).alpha(), 0);
    EXPECT_EQ(strip.coreResultWithDropStateAndAlpha(0.5f).extent(), Rect(-50, -60, 100, 110));

    const CorePhotoSelectionFilter none(100, 100, 90, 90, 0);
    EXPECT_EQ(none.coreResultWithDropStateAndAlpha(0.5f).extent(), Rect(-50, -50, 100, 100));
}

// Turned counter-clockwise by 90 degrees, the rotate handle lies on the top-left corner as seen
// and the resize handle on the top-right one.
TEST(SelectionOverlay, RotationTurnsTheHandlesCounterClockwise)
{
    const CorePhotoSelectionFilter f(100, 100, 90, 90, 90);
    const Pixels px = around(f.coreResult());
    EXPECT_EQ(px.at(-55, 55).alpha(), 255);
    EXPECT_EQ(px.at(55, 55).alpha(), 255);
    EXPECT_EQ(px.at(-55, -55).alpha(), 0);
    EXPECT_EQ(px.at(55, -55).alpha(), 0);
    // The one at the top-left is the rotate handle, turned with the box: the pixel square
    // (x, y) of the upright overlay lands on (-y - 1, x).
    const Pixels upright = around(CorePhotoSelectionFilter(100, 100, 90, 90, 0).coreResult());
    int same = 0, total = 0;
    for (int y = 36; y < 64; y += 2)
        for (int x = 36; x < 64; x += 2, ++total)
            same += near(px.at(-y - 1, x), upright.at(x, y), 12);
    EXPECT_EQ(same, total);
}

TEST(SelectionOverlay, DropTintIgnoresTheAlphaItIsGiven)
{
    const CorePhotoSelectionFilter f(100, 100, 90, 90, 30);
    const Pixels a = around(f.coreResultWithDropStateAndAlpha(0.5f));
    const Pixels b = around(f.coreResultWithDropStateAndAlpha(0.9f));
    EXPECT_EQ(a.image(), b.image());
    EXPECT_TRUE(near(a.at(0, 0), QColor(26, 51, 128, 128), 2)) << describe(a.at(0, 0));
    EXPECT_EQ(a.at(60, 60).alpha(), 0) << "no ring, no handles";
}
