// The Lanczos reduction of the import copies: exact on flat colour, no aliasing of detail finer
// than the copy holds, detail it can hold kept, the same pixels whatever the number of threads or
// when the rows come one by one.
#include "platform/image/LanczosScale.h"
#include "platform/image/LargeImage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vistrel;

namespace {

// Vertical stripes of `period` pixels, black and white halves; opaque.
QImage stripes(int width, int height, int period)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x % period) < period / 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

} // namespace

TEST(LanczosScaled, FlatColourStaysExactAtAnySize)
{
    const QSize sizes[][2] = {
        {{1500, 1000}, {900, 600}}, // the 600 copy of a camera photo from its quarter-scale decode
        {{900, 600}, {225, 150}},   // the 200 copy from the 600 one
        {{7, 5}, {3, 2}},           // fewer pixels than the filter has taps
        {{8, 6}, {3, 2}},           // ... an even number of them
        {{1, 9}, {1, 4}},
        {{40, 30}, {97, 61}},       // enlarged
    };
    for (const auto &s : sizes) {
        SCOPED_TRACE(s[0].width());
        QImage source(s[0], QImage::Format_RGB32);
        source.fill(qRgb(200, 17, 96));
        const QImage out = lanczosScaled(source, s[1], 4);
        ASSERT_EQ(out.size(), s[1]);
        ASSERT_EQ(out.format(), QImage::Format_RGB32);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                ASSERT_EQ(out.pixel(x, y), qRgb(200, 17, 96)) << x << "," << y;
    }
}

TEST(LanczosScaled, AveragesDetailTheCopyCannotHoldAndKeepsDetailItCan)
{
    // One-pixel stripes reduced to a third: a point sample would keep black or white; the filter
    // gives the mean grey.
    const QImage fine = lanczosScaled(stripes(300, 30, 2), QSize(100, 10));
    for (int x = 5; x < 95; ++x)
        EXPECT_NEAR(qRed(fine.pixel(x, 5)), 128, 12) << x;
    // Stripes of 24 pixels halved: still stripes of nearly full contrast (an area average of the
    // neighbourhood would soften their edges more).
    const QImage coarse = lanczosScaled(stripes(480, 30, 24), QSize(240, 15));
    int darkest = 255, brightest = 0;
    for (int x = 10; x < 230; ++x) {
        darkest = std::min(darkest, qRed(coarse.pixel(x, 7)));
        brightest = std::max(brightest, qRed(coarse.pixel(x, 7)));
    }
    EXPECT_LE(darkest, 5);
    EXPECT_GE(brightest, 250);
}

TEST(LanczosScaled, SamePixelsOnAnyNumberOfThreads)
{
    QImage source(1203, 797, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const int a = (x * 7 + y * 3) % 256;
            source.setPixel(x, y, qRgba((x * a / 255) % (a + 1), (y * a / 255) % (a + 1), 0, a));
        }
    const QImage one = lanczosScaled(source, QSize(401, 266), 1);
    ASSERT_FALSE(one.isNull());
    EXPECT_EQ(one.format(), QImage::Format_ARGB32_Premultiplied);
    for (int threads : {2, 3, 8})
        EXPECT_EQ(lanczosScaled(source, QSize(401, 266), threads), one) << threads;
    // And row by row, as a decoder hands them over.
    LanczosRows rows(source.width(), source.height(), 401, 266, 0, 0, true);
    ASSERT_TRUE(rows.isValid());
    for (int y = 0; y < source.height(); ++y) {
        EXPECT_TRUE(rows.result().isNull());
        rows.addRow(source.constScanLine(y));
    }
    EXPECT_EQ(toQImage(rows.result(), source.format()), one);
}

TEST(LanczosScaled, NullForNoPictureOrNoSize)
{
    EXPECT_TRUE(lanczosScaled(QImage(), QSize(10, 10)).isNull());
    EXPECT_TRUE(lanczosScaled(stripes(10, 10, 2), QSize(0, 5)).isNull());
}
