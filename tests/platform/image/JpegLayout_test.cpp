// A JPEG read into the engine keeps the decoder's 32-bit layout (bytes B, G, R, A): its colours
// must come out in the right channels whether a render copies its pixels, samples them inside
// the picture or samples them at its edge.
#include "platform/image/ImageIO.h"
#include "support/PixelFixtures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

using namespace vistrel;
using namespace vistrel::testing;

TEST(JpegLayout, ColoursStayInTheirChannels)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("two.jpg");
    // Left half orange-red, right half blue-ish; large flat halves survive the JPEG coder.
    QImage q(40, 30, QImage::Format_RGB32);
    q.fill(QColor(200, 40, 10));
    for (int y = 0; y < 30; ++y)
        for (int x = 20; x < 40; ++x)
            q.setPixelColor(x, y, QColor(10, 60, 220));
    ASSERT_TRUE(q.save(path, "jpeg", 100));
    const Image picture = ImageIO::read(path);
    ASSERT_FALSE(picture.isNull());

    struct Row {
        const char *what;
        Image image;
        int x, y; // a pixel of the plane
        double r, g, b, a; // straight colour
    };
    const AffineTransform grown = AffineTransform::scaling(2, 2).appended(AffineTransform::translation(0.3, 0.4));
    const Row rows[] = {
        {"copied, left", picture, 5, 15, 200, 40, 10, 1},
        {"copied, right", picture, 35, 15, 10, 60, 220, 1},
        {"sampled inside, left", picture.transformed(grown), 10, 30, 200, 40, 10, 1},
        {"sampled inside, right", picture.transformed(grown), 70, 30, 10, 60, 220, 1},
        // (79.5 - 0.3) / 2 = 39.6: a tenth of the sample lies beyond the last column.
        {"sampled at the edge, right", picture.transformed(grown), 79, 30, 10, 60, 220, 0.9},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_PX_NEAR(straightAt(r.image, r.x, r.y), r.r / 255, r.g / 255, r.b / 255, r.a, 0.03);
    }
}
