// Large pictures in memory of their own behave as ordinary QImages of the size and format asked.
#include "platform/image/LargeImage.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vistrel;

TEST(LargeImage, ActsAsAnImageOfTheSizeAndFormatAsked)
{
    struct Row {
        int width, height;
        QImage::Format format;
    };
    // Below and above the size from which the pixels get memory of their own, rows of 3, 4 and 8
    // bytes a pixel (the first needs padded rows).
    const Row rows[] = {
        {10, 10, QImage::Format_RGB32},
        {1001, 700, QImage::Format_RGB888},
        {1920, 1080, QImage::Format_ARGB32_Premultiplied},
        {1921, 1080, QImage::Format_RGBA64_Premultiplied},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.width);
        QImage image = newLargeImage(r.width, r.height, r.format);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(r.width, r.height));
        EXPECT_EQ(image.format(), r.format);
        EXPECT_EQ(image.bytesPerLine() % 4, 0);
        EXPECT_GE(image.bytesPerLine(), r.width * image.depth() / 8);
        image.fill(Qt::red);
        image.setPixelColor(r.width - 1, r.height - 1, Qt::blue);
        const QImage copy = image;
        image.setPixelColor(0, 0, Qt::green); // detaches from the copy
        EXPECT_EQ(copy.pixelColor(0, 0), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::green));
        EXPECT_EQ(copy.pixelColor(r.width - 1, r.height - 1), QColor(Qt::blue));
    }
    EXPECT_TRUE(newLargeImage(0, 10, QImage::Format_RGB32).isNull());
}

// A cleared picture is transparent in every byte, whether its memory is a mapping of its own (zero
// from the start, its pages untouched) or an ordinary allocation that held other pixels before.
TEST(LargeImage, ClearedPicturesAreZeroAtEverySize)
{
    for (const QSize size : {QSize(40, 30), QSize(1921, 1080)}) {
        SCOPED_TRACE(size.width());
        {
            QImage used = newLargeImage(size.width(), size.height(), QImage::Format_RGBA64_Premultiplied);
            used.fill(Qt::white);
        }
        const QImage image = newClearedLargeImage(size.width(), size.height(), QImage::Format_RGBA64_Premultiplied);
        ASSERT_FALSE(image.isNull());
        const uchar *bits = image.constBits();
        EXPECT_TRUE(std::all_of(bits, bits + image.sizeInBytes(), [](uchar b) { return b == 0; }));
    }
}
