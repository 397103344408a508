// The texture cache and the embossed text that uses its shading ball. The textures come from a
// bundle made for the test (VISTREL_BUNDLE), holding a shaded sphere drawn here.
#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/TextRenderer.h"
#include "toolbox/KyCoreTextures.h"
#include "toolbox/KyCoreUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

using namespace vistrel;

namespace {

// A sphere lit from the upper left on transparent, as the shading picture of embossed text.
QImage shadedSphere(int size)
{
    // Straight (not premultiplied) ARGB filled with transparent, so every pixel outside the disc
    // keeps alpha 0 and the bundle's PNG carries a true cut-out.
    QImage q(size, size, QImage::Format_ARGB32);
    q.fill(Qt::transparent);
    const double r = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Pixel centres are mapped to [-1, 1] with ny flipped so that it grows toward row 0.
            // For size 64 (r = 32), pixel (0, 0) gives nx ≈ -0.98, ny ≈ 0.98, d ≈ 1.94 > 1, so the
            // corner is skipped.
            const double nx = (x + 0.5 - r) / r, ny = (r - y - 0.5) / r, d = nx * nx + ny * ny;
            if (d > 1)
                continue;
            // nz completes the unit normal (nx, ny, nz) of the hemisphere facing the viewer.
            const double nz = std::sqrt(1 - d);
            // 0.2 ambient plus 0.8 times the normal's dot with (-0.5, 0.5, 0.7), clamped to [0,
            // 1]. At the centre (nz ≈ 1) this gives 0.2 + 0.8 × 0.7 = 0.76.
            const double light = std::clamp(0.2 + 0.8 * (-0.5 * nx + 0.5 * ny + 0.7 * nz), 0.0, 1.0);
            q.setPixelColor(x, y, QColor::fromRgbF(float(light), float(light), float(light), 1));
        }
    return q;
}

class KyCoreTexturesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(dir.filePath("Test.app/Contents/Resources")));
        resources = dir.filePath("Test.app/Contents/Resources");
        // KyCoreTextures is pointed at this temporary bundle. The caches are dropped after it so
        // an image loaded from another test's bundle is not handed back.
        qputenv("VISTREL_BUNDLE", dir.filePath("Test.app").toLocal8Bit());
        KyCoreTextures::dropCaches();
    }
    void TearDown() override
    {
        // The caches are dropped before the bundle directory goes with `dir`, so no later test
        // sees images from it.
        KyCoreTextures::dropCaches();
        qunsetenv("VISTREL_BUNDLE");
    }
    QTemporaryDir dir;
    QString resources;
};

} // namespace

TEST_F(KyCoreTexturesTest, SlotsFillOnceAndRefillAfterDropping)
{
    {
        LogCapture log;
        EXPECT_TRUE(KyCoreTextures::shadingBall().isNull()) << "no file yet";
    }
    ASSERT_TRUE(shadedSphere(64).save(resources + "/TextureShadingBall.png"));
    const Image first = KyCoreTextures::shadingBall();
    // The earlier failed lookup was not remembered as empty: the file written since is found.
    ASSERT_FALSE(first.isNull()) << "a missing file is tried again on the next call";
    EXPECT_EQ(first.extent(), Rect(0, 0, 64, 64));
    EXPECT_EQ(KyCoreTextures::shadingBall(), first);
    KyCoreTextures::dropCaches();
    const Image second = KyCoreTextures::shadingBall();
    // After dropCaches the same file is read again into a new image, which compares unequal to the
    // first.
    EXPECT_NE(second, first);
    EXPECT_FALSE(first.extent().isEmpty()) << "an image handed out stays valid";
    // The bundle holds no fiber texture, so that slot stays null.
    EXPECT_TRUE(KyCoreTextures::fiber().isNull());
}

TEST_F(KyCoreTexturesTest, EmbossedTextIsShadedInsideTheBoldMask)
{
    ASSERT_TRUE(shadedSphere(64).save(resources + "/TextureShadingBall.png"));
    const QFont font = TextRenderer::font("Marker Felt", 64);
    // The mask is the same text in the bold variant of the font; the embossed text must cover
    // exactly its extent.
    const Image mask = KyCoreUtils::imageWithTextColorFont("Hi", Color(1, 1, 1), TextRenderer::boldFont(font));
    const Image embossed = KyCoreUtils::imageWith3DTextColorFont("Hi", Color(1, 0.5, 0.8), font);
    ASSERT_FALSE(embossed.isNull());
    EXPECT_EQ(embossed.extent(), mask.extent());
    // Inside the letters the picture is opaque shading; outside it is transparent.
    PixelBuffer m = Context::shared().render(mask, PixelRect::enclosing(mask.extent()));
    PixelBuffer e = Context::shared().render(embossed, PixelRect::enclosing(mask.extent()));
    int inside = 0, shaded = 0, outsideClear = 0, outside = 0;
    const PixelRect r = m.rect();
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x) {
            // Only fully covered (> 0.99) and fully clear pixels are counted; antialiased edge
            // pixels are skipped.
            if (m.pixel(x, y)[3] > 0.99f) {
                ++inside;
                shaded += e.pixel(x, y)[3] > 0.5f;
            } else if (m.pixel(x, y)[3] == 0) {
                ++outside;
                outsideClear += e.pixel(x, y)[3] < 0.05f;
            }
        }
    // This keeps an almost empty mask from passing the 90% checks trivially.
    ASSERT_GT(inside, 100);
    EXPECT_GT(shaded, inside * 9 / 10);
    EXPECT_GT(outsideClear, outside * 9 / 10);
    // The shadow reaches below and to the right of the letters.
    const Image withShadow = KyCoreUtils::imageWith3DTextColorFontShadow("Hi", Color(1, 0.5, 0.8), font, true);
    // Extents are y-up, so a smaller y means the shadow reaches lower.
    EXPECT_LT(withShadow.extent().y, embossed.extent().y);
    EXPECT_GT(withShadow.extent().maxX(), embossed.extent().maxX());
}
