// The engine's core: extents of the basic operations, rendering of regions, tiles and threads,
// and the filter mechanism (registry, defaults, input checking).
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "platform/image/Image.h"
#include "platform/image/PixelBuffer.h"
#include "platform/image/nodes/CompositeOverNode.h"
#include "support/PixelFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <sys/mman.h>
#include <unistd.h>

using namespace vistrel;
using namespace vistrel::testing;

TEST(ImageGeometry, ExtentsOfOperations)
{
    const Image img = solidImage(30, 40, Color(1, 0, 0)).transformed(AffineTransform::translation(10, 20));
    EXPECT_EQ(img.extent(), Rect(10, 20, 30, 40));

    struct Case {
        const char *what;
        Image image;
        Rect extent;
    } cases[] = {
        {"flip vertically", img.transformed(AffineTransform::scaling(1, -1)), Rect(10, -60, 30, 40)},
        {"rotate 90", img.transformed(AffineTransform::rotationDegrees(90)), Rect(-60, 10, 40, 30)},
        {"scale 0.5", img.transformed(AffineTransform::scaling(0.5, 0.5)), Rect(5, 10, 15, 20)},
        {"crop partly outside", img.cropped(Rect(0, 0, 20, 30)), Rect(10, 20, 10, 10)},
        {"crop disjoint", img.cropped(Rect(0, 0, 5, 5)), Rect()},
        {"over union", img.compositedOver(solidImage(5, 5, Color(0, 0, 1))), Rect(0, 0, 40, 60)},
        {"over empty background", img.compositedOver(Image::empty()), Rect(10, 20, 30, 40)},
        {"constant cropped", Image::constantColor(Color(1, 1, 1)).cropped(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.image.extent(), c.extent) << c.what;
    EXPECT_TRUE(Image::constantColor(Color(1, 1, 1)).extent().isInfinite());
    EXPECT_TRUE(Image::constantColor(Color(1, 1, 1)).transformed(AffineTransform::rotationDegrees(30)).extent().isInfinite());
    EXPECT_TRUE(Image().transformed(AffineTransform::translation(1, 1)).isNull());
}

TEST(ImageRender, YUpPixelsAndQtBoundary)
{
    // Bottom row red, top row blue: Qt's top row must be blue.
    const Image img = patternImage(2, 2, [](int, int y) { return y == 0 ? Color(1, 0, 0) : Color(0, 0, 1); });
    EXPECT_PX_NEAR(pixelAt(img, 0, 0), 1, 0, 0, 1, 1e-3);
    EXPECT_PX_NEAR(pixelAt(img, 1, 1), 0, 0, 1, 1, 1e-3);
    const QImage q = Context::shared().createQImage(img, img.extent(), QImage::Format_RGBA8888);
    EXPECT_EQ(q.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(q.pixelColor(0, 1), QColor(255, 0, 0));
}

TEST(ImageRender, TransformsSampleExactlyAtWholePixels)
{
    const Image img = patternImage(4, 1, [](int x, int) { return Color(x / 3.0, 0, 0); });
    // Whole-pixel translation: pixels move unchanged.
    const Image moved = img.transformed(AffineTransform::translation(10, 5));
    EXPECT_PX_NEAR(pixelAt(moved, 12, 5), 2 / 3.0, 0, 0, 1, 2e-3);
    // Half-pixel translation: the mean of the two neighbours.
    const Image half = img.transformed(AffineTransform::translation(0.5, 0));
    EXPECT_PX_NEAR(pixelAt(half, 2, 0), 0.5, 0, 0, 1, 2e-3);
    // Rotation by 180 degrees about the origin mirrors both axes.
    const Image turned = img.transformed(AffineTransform::rotationDegrees(180));
    EXPECT_EQ(turned.extent(), Rect(-4, -1, 4, 1));
    EXPECT_PX_NEAR(pixelAt(turned, -1, -1), 0, 0, 0, 1, 2e-3);
    EXPECT_PX_NEAR(pixelAt(turned, -4, -1), 1, 0, 0, 1, 2e-3);
    // Scale by 2: output pixel 4 samples source x 2.25, a quarter of pixel 1 and three of pixel 2
    // (alpha fades at the one-pixel-high image's edge; straight colour does not).
    const Image big = img.transformed(AffineTransform::scaling(2, 2));
    EXPECT_NEAR(straightAt(big, 4, 0)[0], 0.25 / 3 + 0.75 * 2 / 3, 3e-3);
}

TEST(ImageRender, TransformedColourRectanglesMatchTheirPixels)
{
    // A rectangle of one colour is drawn from its geometry; it must equal the same pixels stored.
    const Color c(0.2, 0.6, 1.0, 0.8);
    const AffineTransform t = AffineTransform::rotationDegrees(11).appended(AffineTransform::translation(3.25, -1.5));
    const Image box = Image::constantColor(c).cropped(Rect(2, 3, 9, 5)).transformed(t);
    const Image pixels = solidImage(9, 5, c, {2, 3}).transformed(t);
    EXPECT_EQ(box.extent(), pixels.extent());
    const PixelRect r = PixelRect::enclosing(box.extent());
    PixelBuffer a = Context::shared().render(box, r), b = Context::shared().render(pixels, r);
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(a.pixel(x, y)[k], b.pixel(x, y)[k], 2e-3) << x << "," << y;
}

//   over
//    ├─ half-transparent red square (top)
//    └─ blue pattern (background)
// transformed as a whole, or layer by layer: the same picture.
TEST(ImageRender, TransformThroughCompositesKeepsTheirLook)
{
    const Image top = solidImage(6, 6, Color(1, 0, 0, 0.5), {2, 2});
    const Image bottom = patternImage(12, 10, [](int x, int y) { return Color(0, (x + y) % 3 / 2.0, 1); });
    const AffineTransform t = AffineTransform::rotationDegrees(23).appended(AffineTransform::translation(0.3, 0.7));
    const Image viaComposite = top.compositedOver(bottom).transformed(t);
    const Image reference = top.transformed(t).compositedOver(bottom.transformed(t));
    EXPECT_EQ(viaComposite.extent(), reference.extent());
    const PixelRect r = PixelRect::enclosing(reference.extent());
    PixelBuffer a = Context::shared().render(viaComposite, r), b = Context::shared().render(reference, r);
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(a.pixel(x, y)[k], b.pixel(x, y)[k], 1e-5);
    // Layers shared by many composites are transformed once (no blow-up on deep sharing).
    Image shared = top;
    for (int i = 0; i < 60; ++i)
        shared = shared.compositedOver(shared);
    EXPECT_EQ(shared.transformed(t).extent(), top.transformed(t).extent());
}

TEST(ImageRender, SourceOverAndFractionalCrop)
{
    const Image red = Image::constantColor(Color(1, 0, 0, 0.5)).cropped(Rect(0, 0, 2, 2));
    const Image white = Image::constantColor(Color(1, 1, 1)).cropped(Rect(0, 0, 4, 4));
    const Image over = red.compositedOver(white);
    EXPECT_PX_NEAR(pixelAt(over, 1, 1), 1, 0.5, 0.5, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(over, 3, 3), 1, 1, 1, 1, 1e-4);
    EXPECT_PX_NEAR(pixelAt(over, 5, 5), 0, 0, 0, 0, 1e-6);
    // A crop edge through the middle of a pixel keeps half of it.
    const Image halfCrop = white.cropped(Rect(0, 0, 1.5, 4));
    EXPECT_PX_NEAR(pixelAt(halfCrop, 1, 0), 0.5, 0.5, 0.5, 0.5, 1e-4);
}

TEST(ImageRender, TilesAndThreadsGiveTheSamePixels)
{
    const Image img = patternImage(37, 23, [](int x, int y) { return Color((x * 7 % 13) / 13.0, (y % 5) / 5.0, 0.5, 0.8); })
                          .transformed(AffineTransform::rotationDegrees(17).appended(AffineTransform::translation(3.3, 1.7)));
    const PixelRect r = PixelRect::enclosing(img.extent());
    Context one(1);
    one.setTileSize(1000);
    Context many(4);
    many.setTileSize(16);
    PixelBuffer a = one.render(img, r), b = many.render(img, r);
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_FLOAT_EQ(a.pixel(x, y)[c], b.pixel(x, y)[c]) << x << "," << y;
}

// Work whose result is no longer wanted ends within a tile: once the predicate answers true, no
// tile not yet begun is drawn or handed on; without one, every tile is.
TEST(ImageRender, AbandonedTilesAreLeftOut)
{
    const Image img = patternImage(256, 256, [](int x, int y) { return Color(x / 256.0, y / 256.0, 0.5, 1); });
    const PixelRect r{0, 0, 256, 256};
    Context ctx(2);
    ctx.setTileSize(16); // 256 tiles
    std::atomic<int> sunk{0};
    ctx.renderTiles(img, std::vector<PixelRect>{r}, [&](const PixelView &) { ++sunk; });
    EXPECT_EQ(sunk.load(), 256);
    sunk = 0;
    ctx.renderTiles(img, std::vector<PixelRect>{r}, [&](const PixelView &) { ++sunk; },
                    [&] { return sunk.load() >= 5; });
    EXPECT_GE(sunk.load(), 5);
    EXPECT_LE(sunk.load(), 5 + ctx.threadCount());
    sunk = 0;
    ctx.renderTiles(img, std::vector<PixelRect>{r}, [&](const PixelView &) { ++sunk; }, [] { return true; });
    EXPECT_EQ(sunk.load(), 0);
}

TEST(ImageRender, InfiniteExtentRendersOnlyTheRegionAsked)
{
    const Image inf = Image::constantColor(Color(0, 1, 0)).transformed(AffineTransform::rotationDegrees(10));
    const QImage q = Context::shared().createQImage(inf, Rect(1e6, -1e6, 8, 8));
    ASSERT_EQ(q.size(), QSize(8, 8));
    EXPECT_EQ(q.pixelColor(3, 3), QColor(0, 255, 0));
    EXPECT_TRUE(Context::shared().createQImage(inf, inf.extent()).isNull());
}

TEST(FilterMechanism, DefaultsChecksAndUnknownNames)
{
    auto crop = Filter::filterWithName("CICrop");
    ASSERT_TRUE(crop);
    EXPECT_FALSE(crop->valueForKey("inputRectangle").isSet());
    crop->setDefaults();
    EXPECT_EQ(crop->valueForKey("inputRectangle").vector(), (Vector{0, 0, 300, 300}));
    EXPECT_THROW(crop->setValueForKey(2.0, "inputRectangle"), std::invalid_argument);
    EXPECT_THROW(crop->setValueForKey(2.0, "inputNoSuchKey"), std::invalid_argument);
    EXPECT_TRUE(crop->outputImage().isNull()) << "no input image gives none";
    crop->setValueForKey(Image::constantColor(Color(1, 0, 0)), "inputImage");
    EXPECT_EQ(crop->outputImage().extent(), Rect(0, 0, 300, 300));

    EXPECT_EQ(Filter::filterWithName("CINoSuchFilter"), nullptr);
    const auto names = Filter::filterNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "CIAffineTransform"), names.end());
}

TEST(FilterMechanism, EveryFilterHasAWellFormedTable)
{
    for (const std::string &name : Filter::filterNames()) {
        auto f = Filter::filterWithName(name);
        ASSERT_TRUE(f) << name;
        for (const ParamSpec &p : f->attributes()) {
            EXPECT_EQ(p.key.rfind("input", 0), 0u) << name << " " << p.key;
            EXPECT_FALSE(p.meaning.empty()) << name << " " << p.key;
            if (p.defaultValue.isSet()) {
                EXPECT_TRUE(p.defaultValue.hasType(p.type)) << name << " " << p.key;
            }
        }
        f->setDefaults(); // never throws
        EXPECT_NO_THROW(f->outputImage()) << name;
    }
}

// What a composite renders below its top layer: the bounds of the top's translucent pixels, found
// at a row's ends, in its middle, or nowhere.
TEST(ImageRender, TranslucentBoundsOfATopLayer)
{
    struct Case {
        std::vector<std::pair<int, int>> translucent; // (x, y) in a 6 x 4 view at (10, 20)
        PixelRect bounds;
    };
    const Case cases[] = {
        {{}, {}},
        {{{12, 21}}, {12, 21, 1, 1}},
        {{{10, 20}, {15, 20}}, {10, 20, 6, 1}},
        {{{11, 21}, {13, 21}, {12, 23}}, {11, 21, 3, 3}},
    };
    for (const Case &c : cases) {
        ScratchBuffer buffer({10, 20, 6, 4});
        const PixelView &v = buffer.view();
        v.fill(1, 1, 1, 1);
        for (auto [x, y] : c.translucent)
            v.at(x, y)[3] = 0.5f;
        const PixelRect r = translucentBounds(v);
        EXPECT_EQ(r.isEmpty(), c.bounds.isEmpty());
        if (!c.bounds.isEmpty()) {
            EXPECT_TRUE(r == c.bounds) << r.x << "," << r.y << " " << r.w << "x" << r.h;
        }
    }
}

// A picture whose pixels fill whole pages with nothing readable around them: transformed in any way
// the sampler never reads beyond them (a read outside would end the test process).
TEST(ImageRender, SamplingStaysInsideThePicturesPixels)
{
    const long page = sysconf(_SC_PAGESIZE);
    const int side = 32; // 32 x 32 pixels of 4 bytes: one page
    ASSERT_EQ(side * side * 4, page);
    auto *mapped = static_cast<uchar *>(mmap(nullptr, size_t(3 * page), PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(mprotect(mapped, size_t(page), PROT_NONE), 0);
    ASSERT_EQ(mprotect(mapped + 2 * page, size_t(page), PROT_NONE), 0);
    QImage pixels(mapped + page, side, side, side * 4, QImage::Format_RGBA8888_Premultiplied);
    pixels.fill(QColor(200, 100, 50));
    const Image picture = Image::fromQImage(pixels);
    const AffineTransform transforms[] = {
        AffineTransform::translation(3, 7),        AffineTransform::translation(0.25, 0.75),
        AffineTransform::translation(-0.5, 0.5),   AffineTransform::scaling(2, 2),
        AffineTransform::scaling(0.5, 0.25),       AffineTransform::rotationDegrees(90),
        AffineTransform::rotationDegrees(17),      AffineTransform::scaling(1, -1),
        // Positions a hair inside the last row and column, which fixed point rounds onto them.
        AffineTransform::translation(1e-11, 1e-11), AffineTransform::translation(-1e-11, -1e-11),
    };
    for (const AffineTransform &t : transforms) {
        const Image shown = picture.transformed(t);
        const QImage out = Context::shared().createQImage(shown, shown.extent(), QImage::Format_RGBA8888);
        ASSERT_FALSE(out.isNull());
        // The middle of the picture keeps its colour.
        const QColor middle = out.pixelColor(out.width() / 2, out.height() / 2);
        EXPECT_NEAR(middle.red(), 200, 2);
    }
    munmap(mapped, size_t(3 * page));
}
