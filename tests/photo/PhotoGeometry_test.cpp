/*
 * Tests how PhotoGeometry::forRecord turns a photo record and a surface size into the photo's
 * centre, size, frame, caption strip, shadow and caption font, and how aspectForRatio picks a
 * shape. Each record starts from PhotoRecord's defaults with only the keys a test varies.
 */
#include "photo/PhotoGeometry.h"

#include "photo/PhotoRecord.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vistrel;

namespace {

// Later pairs overwrite earlier ones and the defaults, so a key given twice keeps its last value.
Value record(std::initializer_list<std::pair<const std::string, Value>> items)
{
    Value r = PhotoRecord::defaults();
    for (const auto &[k, v] : items)
        r.set(k, v);
    return r;
}

} // namespace

TEST(PhotoGeometry, SquarePhotoWithCaptionStrip)
{
    // 1600 x 1200: D = 2000; size 0.2 gives an outer height of 400.
    const PhotoGeometry g = PhotoGeometry::forRecord(record({{"x", 0.25}, {"y", 0.75}}), KySize(1600, 1200));
    // D is the surface diagonal, sqrt(1600² + 1200²) = 2000, and the centre is the x and y
    // fractions of width and height: 0.25 × 1600 = 400 and 0.75 × 1200 = 900.
    EXPECT_FLOAT_EQ(g.D, 2000);
    EXPECT_FLOAT_EQ(g.aspect, 1);
    EXPECT_FLOAT_EQ(g.cx, 400);
    EXPECT_FLOAT_EQ(g.cy, 900);
    EXPECT_FLOAT_EQ(g.base, 400);
    EXPECT_FLOAT_EQ(g.F, 40);
    EXPECT_FLOAT_EQ(g.w, 360);
    EXPECT_FLOAT_EQ(g.h, 360);
    EXPECT_TRUE(g.captionVisible);
    EXPECT_FLOAT_EQ(g.stripUsed, 80);
    // The 480 height is the picture's 360 plus the frame's 40 plus the 80 caption strip.
    EXPECT_EQ(g.frameRect(), KyRect(-20, -100, 400, 480));
    EXPECT_DOUBLE_EQ(g.shadowRadius, 16);
    EXPECT_EQ(g.captionFontSize, 144);
}

TEST(PhotoGeometry, ShapeCodes)
{
    struct Row {
        float ratio;
        float sourceAspect;
        float aspect;
    };
    // Shape 4 takes the source aspect, or 1 when that is 0 or NaN; codes 1, 7 and 2.5 all give a
    // square.
    const Row rows[] = {{2, 1, 1.5f},   {3, 1, 0.6666667f}, {4, 1.5f, 1.5f}, {4, 0, 1},
                        {4, NAN, 1},    {1, 3, 1},          {7, 3, 1},       {2.5f, 3, 1}};
    for (const Row &r : rows)
        EXPECT_FLOAT_EQ(PhotoGeometry::aspectForRatio(r.ratio, r.sourceAspect), r.aspect) << r.ratio;

    // Landscape: the outer height shrinks by sqrt(1.5) so that the area stays about the same.
    const PhotoGeometry g = PhotoGeometry::forRecord(record({{"ratio", 2.0}}), KySize(1600, 1200));
    // 400 / sqrt(1.5) = 326.6; h = 326.6 − 32.66 = 293.9, and w = 1.5 × h = 440.9.
    EXPECT_NEAR(g.base, 326.6, 0.05);
    EXPECT_NEAR(g.F, 32.66, 0.005);
    EXPECT_NEAR(g.w, 440.9, 0.05);
    EXPECT_NEAR(g.h, 293.9, 0.05);

    // Shape 4 follows a 3000 x 2000 picture.
    const PhotoGeometry s = PhotoGeometry::forRecord(record({{"ratio", 4.0}}), KySize(1600, 1200), 3000.0f / 2000);
    EXPECT_FLOAT_EQ(s.aspect, 1.5f);
}

TEST(PhotoGeometry, CaptionStripNeedsFrameUnlessOnImage)
{
    struct Row {
        float frameSize;
        bool showCaption;
        bool onImage;
        bool visible;
        float stripUsed;
    };
    // A strip is reserved only with a nonzero frame, a shown caption and the caption kept off the
    // picture.
    const Row rows[] = {
        {0.1f, true, false, true, 80}, {0, true, false, false, 0}, {0, true, true, true, 0},
        {0.1f, false, false, false, 0}, {0.1f, true, true, true, 0},
    };
    for (const Row &r : rows) {
        const PhotoGeometry g = PhotoGeometry::forRecord(
            record({{"frameSize", Value(r.frameSize)}, {"showCaption", r.showCaption}, {"captionOnImage", r.onImage}}),
            KySize(1600, 1200));
        EXPECT_EQ(g.captionVisible, r.visible) << r.frameSize << r.showCaption << r.onImage;
        EXPECT_FLOAT_EQ(g.stripUsed, r.stripUsed);
        EXPECT_FLOAT_EQ(g.outerH, g.h + g.F + r.stripUsed);
    }
}

TEST(PhotoGeometry, NoSurfaceGivesAPhotoOfNoSize)
{
    const PhotoGeometry g = PhotoGeometry::forRecord(PhotoRecord::defaults(), KySize());
    EXPECT_EQ(g.base, 0);
    EXPECT_EQ(g.cx, 0);
    EXPECT_EQ(g.outerW, 0);
    // The caption font size stays at 2 even though every length here is zero.
    EXPECT_EQ(g.captionFontSize, 2);
}
