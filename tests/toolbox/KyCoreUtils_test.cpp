// KyCoreUtils: the geometry of the transforms and scalings, composition (plain and through the
// composition filter), text sizes, shadows, export quality and alpha, and unreadable files.
#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/ImageIO.h"
#include "platform/image/TextRenderer.h"
#include "toolbox/KyCoreCompositionFilter.h"
#include "toolbox/KyCoreUtils.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

using namespace vistrel;

namespace {

using Px = std::array<float, 4>;

// Only the 1 × 1 rectangle at (x, y) is rendered. The buffer is indexed in image coordinates, so
// pixel(x, y) reads that one pixel.
Px pixelAt(const Image &image, int x, int y)
{
    PixelBuffer b = Context::shared().render(image, PixelRect{x, y, 1, 1});
    const float *p = b.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// The tolerance applies to each channel on its own; `what` labels the failure message.
void expectPx(const Px &p, Px want, float tol, const char *what = "")
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(p[size_t(i)], want[size_t(i)], tol) << what << " channel " << i;
}

// The colour fills exactly `r`.
Image box(const Rect &r, const Color &c) { return KyCoreUtils::emptyCoreImageWithExtentAndColor(r, c); }

// Counts the lines of one kind in a capture.
size_t countLines(const LogCapture &log, const std::string &line)
{
    // Only lines equal to `line` count; a line that merely contains it does not.
    size_t n = 0;
    for (const std::string &l : log.lines())
        n += l == line;
    return n;
}

} // namespace

TEST(KyCoreUtilsGeometry, ScalingToFitAndFill)
{
    const Image img = box(Rect(0, 0, 400, 200), Color(1, 0, 0));
    const Rect square(0, 0, 100, 100);
    // Fit uses the smaller scale. A 400 × 200 image in 100 × 100 is scaled by 0.25 to 100 × 50 and
    // centred vertically at y 25. Fill-crop uses the larger scale, 0.5, giving 200 × 100 centred
    // at x -50.
    EXPECT_EQ(KyCoreUtils::scaleImageToFitInRect(img, square).extent(), Rect(0, 25, 100, 50));
    EXPECT_EQ(KyCoreUtils::scaleImageInRectFillCrop(img, square, true, false).extent(), Rect(-50, 0, 200, 100));
    EXPECT_EQ(KyCoreUtils::scaleImageToFillRect(img, square).extent(), square);
    // Fill factor 0.5: the mean of fit (0.25) and fill (0.5); 2: twice the fill factor.
    EXPECT_DOUBLE_EQ(KyCoreUtils::transformForScaleImageInRectFillFactor(img, square, 0.5).m11, 0.375);
    EXPECT_DOUBLE_EQ(KyCoreUtils::transformForScaleImageInRectFillFactor(img, square, 2.0).m11, 1.0);
    // An image away from the origin is moved there first, then centred in the rectangle.
    const Image off = box(Rect(30, 40, 50, 100), Color(0, 1, 0));
    // For 50 × 100 in 100 × 100 the fit scale is min(2, 1) = 1. The image is moved to the origin,
    // then centred: x = 10 + (100 - 50) / 2 = 35, y = 10.
    EXPECT_EQ(KyCoreUtils::scaleImageInRectFillCrop(off, Rect(10, 10, 100, 100), false, false).extent(), Rect(35, 10, 50, 100));
}

TEST(KyCoreUtilsGeometry, MovesFlipsAndRotations)
{
    const Image img = box(Rect(10, 20, 30, 40), Color(0, 0, 1));
    // Rotating by 90 maps (x, y) to (-y, x). x 10..40 and y 20..60 become x -60..-20 and y 10..40,
    // hence Rect(-60, 10, 40, 30). The crop keeps the intersection, 10..20 by 20..30.
    struct Case {
        const char *what;
        Image out;
        Rect extent;
    } cases[] = {
        {"flip vertically", KyCoreUtils::flipVertically(img, true), Rect(0, 0, 30, 40)},
        {"flip horizontally", KyCoreUtils::flipVertically(img, false), Rect(0, 0, 30, 40)},
        {"move to origin", KyCoreUtils::moveImageToOrigin(img), Rect(0, 0, 30, 40)},
        {"centre to origin", KyCoreUtils::moveImageCenterToOrigin(img), Rect(-15, -20, 30, 40)},
        {"move by", KyCoreUtils::moveImageByXByY(img, 5, -5), Rect(15, 15, 30, 40)},
        {"scale by 2", KyCoreUtils::scaleImageBy(img, 2), Rect(20, 40, 60, 80)},
        {"rotate 90 counter-clockwise", KyCoreUtils::rotateImageBy(img, 90), Rect(-60, 10, 40, 30)},
        {"crop", KyCoreUtils::cropImageToRect(img, Rect(0, 0, 20, 30)), Rect(10, 20, 10, 10)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out.extent(), c.extent) << c.what;
    // Flipping vertically puts the top row at the bottom.
    const Image twoRows = box(Rect(0, 0, 1, 1), Color(1, 0, 0)).compositedOver(box(Rect(0, 1, 1, 1), Color(0, 1, 0)));
    // Red lies at y 0 and green at y 1. After the vertical flip, (0, 0) holds green.
    expectPx(pixelAt(KyCoreUtils::flipVertically(twoRows, true), 0, 0), {0, 1, 0, 1}, 1e-4);
    // Rotation is counter-clockwise: a pixel right of the origin goes above it.
    expectPx(pixelAt(KyCoreUtils::rotateImageBy(box(Rect(2, 0, 1, 1), Color(1, 1, 1)), 90), -1, 2), {1, 1, 1, 1}, 1e-4);
}

TEST(KyCoreUtilsConversions, RectsVectorsColoursAndLines)
{
    // A rect of zero width is ignored, so the union is the other rect. When both are empty the
    // result is the null Rect().
    EXPECT_EQ(KyCoreUtils::unionRectWithRect(Rect(5, 5, 0, 10), Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
    EXPECT_EQ(KyCoreUtils::unionRectWithRect(Rect(1, 2, 3, 4), Rect(9, 9, 0, 0)), Rect(1, 2, 3, 4));
    EXPECT_EQ(KyCoreUtils::unionRectWithRect(Rect(5, 5, 0, 10), Rect(7, 7, 0, 1)), Rect());
    // (0, 0, 1, 1) ∪ (2, 3, 1, 1) spans x 0..3 and y 0..4.
    EXPECT_EQ(KyCoreUtils::unionRectWithRect(Rect(0, 0, 1, 1), Rect(2, 3, 1, 1)), Rect(0, 0, 3, 4));
    EXPECT_EQ(KyCoreUtils::coreVectorFromCGRect(Rect(1, 2, 3, 4)), (Vector{1, 2, 3, 4}));
    EXPECT_EQ(KyCoreUtils::coreRectFromVector(Vector{1, 2, 3, 4}), Rect(1, 2, 3, 4));
    EXPECT_EQ(KyCoreUtils::rectFromCoreRect(Rect(1.5, 2, 3, 4)), KyRect(1.5f, 2, 3, 4));
    EXPECT_EQ(KyCoreUtils::coreColorFromNSColor(KyColor{0.25f, 0.5f, 0.75f, 0.5f}), Color(0.25, 0.5, 0.75, 0.5));
    // Unlike coreColorFromNSColor just above, this conversion forces alpha to 1.
    EXPECT_EQ(KyCoreUtils::coreImageColorFromColor(KyColor{0.25f, 0.5f, 0.75f, 0.5f}), Color(0.25, 0.5, 0.75, 1));
    // Splitting on newlines keeps the empty piece after a trailing newline, and "" gives one empty
    // line.
    EXPECT_EQ(KyCoreUtils::lines("a\nb\n"), (QStringList{"a", "b", ""}));
    EXPECT_EQ(KyCoreUtils::lines(""), QStringList{""});

    // A null image and an empty one both come out as a 10 × 10 QImage, not a zero-sized one.
    EXPECT_EQ(KyCoreUtils::imageFromCoreImage(Image()).size(), QSize(10, 10));
    EXPECT_EQ(KyCoreUtils::imageFromCoreImage(KyCoreUtils::emptyCoreImage()).size(), QSize(10, 10));
    // The conversion is taken over the image's own extent, so QImage pixel (0, 0) is the box's
    // corner at (5, 5).
    const QImage q = KyCoreUtils::imageFromCoreImage(box(Rect(5, 5, 4, 3), Color(0, 0, 1)));
    EXPECT_EQ(q.size(), QSize(4, 3));
    EXPECT_EQ(q.pixelColor(0, 0), QColor(0, 0, 255));
}

TEST(KyCoreUtilsGenerated, ConstantColourAndEmptyImages)
{
    // Without a crop, a constant colour has infinite extent.
    EXPECT_TRUE(KyCoreUtils::imageWithColor(Color(1, 0, 0)).extent().isInfinite());
    EXPECT_EQ(KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, 10, 10), Color(0.5, 0.5, 0.7)).extent(), Rect(0, 0, 10, 10));
    EXPECT_EQ(KyCoreUtils::emptyCoreImage().extent(), Rect());
    expectPx(pixelAt(KyCoreUtils::emptyCoreImageWithExtent(Rect(0, 0, 4, 4)), 1, 1), {0, 0, 0, 0}, 0);
    const Image img = box(Rect(0, 0, 4, 4), Color(0.2, 0.4, 0.6, 0.5));
    // flattenCoreImage hands back an equal image. The chooser variant scales the colour by the
    // alpha, 0.5: (0.2, 0.4, 0.6) becomes (0.1, 0.2, 0.3), and alpha stays 0.5.
    EXPECT_EQ(KyCoreUtils::flattenCoreImage(img), img);
    const Image flat = KyCoreUtils::flattenCoreImageForChooser(img);
    EXPECT_NE(flat, img);
    EXPECT_EQ(flat.extent(), img.extent());
    expectPx(pixelAt(flat, 2, 2), {0.1f, 0.2f, 0.3f, 0.5f}, 1e-4);
    // A null input gives an empty extent rather than a failure.
    EXPECT_EQ(KyCoreUtils::flattenCoreImageForChooser(Image()).extent(), Rect());
}

TEST(KyCoreUtilsComposition, MissingInputsAndPlainSourceOver)
{
    const Image red = box(Rect(0, 0, 2, 2), Color(1, 0, 0));
    const Image blue = box(Rect(0, 0, 4, 4), Color(0, 0, 1));
    {
        LogCapture log;
        // A null top image yields a null result and exactly one log line.
        EXPECT_TRUE(KyCoreUtils::composeImageOverImage(Image(), blue).isNull());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"composeImage image is null"});
    }
    {
        LogCapture log;
        // A null background returns the top image unchanged, with its own log line.
        EXPECT_EQ(KyCoreUtils::composeImageOverImageWithFactor(red, Image(), 0.5f), red);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"composeImage backgroundImage is null"});
    }
    {
        LogCapture log;
        // A null top with a factor returns the background. Only the count of this one line is
        // checked, not the full log.
        EXPECT_EQ(KyCoreUtils::composeImageOverImageWithFactor(Image(), blue, 0.5f), blue);
        EXPECT_EQ(countLines(log, "composeImage image is null"), 1u);
    }
    // Source-over takes the union of the extents: (1, 1) lies under red and (3, 3) only under
    // blue.
    const Image over = KyCoreUtils::composeImageOverImage(red, blue);
    EXPECT_EQ(over.extent(), Rect(0, 0, 4, 4));
    expectPx(pixelAt(over, 1, 1), {1, 0, 0, 1}, 1e-4);
    expectPx(pixelAt(over, 3, 3), {0, 0, 1, 1}, 1e-4);
    {
        LogCapture log;
        EXPECT_EQ(KyCoreUtils::composeImageOverImageWithFilter(red, Image(), "CISourceOutCompositing"), red);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"composeImage backgroundImage is null"});
    }
    // With blue as source and red as background, source-out clears blue wherever red covers it and
    // keeps blue elsewhere.
    const Image cut = KyCoreUtils::composeImageOverImageWithFilter(blue, red, "CISourceOutCompositing");
    expectPx(pixelAt(cut, 1, 1), {0, 0, 0, 0}, 1e-4);
    expectPx(pixelAt(cut, 3, 3), {0, 0, 1, 1}, 1e-4);
    {
        LogCapture log;
        // A null image with no transform logs both lines, in this order.
        EXPECT_TRUE(KyCoreUtils::transformImageWithTransform(Image(), std::nullopt).isNull());
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"transformImage image is null", "composeImage transform is null"}));
    }
}

//   top (red, 2x2, factor f, optional transform)
//    └─ over background (blue, 4x4)
TEST(KyCoreCompositionFilter, KernelFormulaAndExtents)
{
    const Image red = box(Rect(0, 0, 2, 2), Color(1, 0, 0));
    const Image blue = box(Rect(0, 0, 4, 4), Color(0, 0, 1));
    const Image halfRed = box(Rect(0, 0, 2, 2), Color(1, 0, 0, 0.5));

    // 0.5 × (1, 0, 0, 1) + (1 - 0.5 × 1) × (0, 0, 1, 1) = (0.5, 0, 0.5, 1).
    const Image half = KyCoreUtils::composeImageOverImageWithFactor(red, blue, 0.5f);
    expectPx(pixelAt(half, 1, 1), {0.5f, 0, 0.5f, 1}, 1e-4, "0.5 red over blue");
    // f x T + (1 - f x Ta) x B with T half-transparent: 0.4 x (0.5,0,0,0.5) + 0.8 x B.
    expectPx(pixelAt(KyCoreUtils::composeImageOverImageWithFactor(halfRed, blue, 0.4f), 0, 0), {0.2f, 0, 0.8f, 1}, 1e-4, "formula");
    // Even at factor 0 the extent stays the union, 4 × 4.
    const Image zero = KyCoreUtils::composeImageOverImageWithFactorTransform(red, blue, 0.0f, std::nullopt);
    EXPECT_EQ(zero.extent(), Rect(0, 0, 4, 4));
    expectPx(pixelAt(zero, 1, 1), {0, 0, 1, 1}, 1e-4, "factor 0 shows the background");
    // The translation moves red to x 1..3, so (2, 1) is red and (0, 1) stays blue.
    const Image one = KyCoreUtils::composeImageOverImageWithFactorTransform(red, blue, 1.0f, AffineTransform::translation(1, 0));
    expectPx(pixelAt(one, 2, 1), {1, 0, 0, 1}, 1e-4, "factor 1 is source-over");
    expectPx(pixelAt(one, 0, 1), {0, 0, 1, 1}, 1e-4, "factor 1 is source-over");

    // Red moved to x 100..102 widens the union to 102, with height 4.
    EXPECT_EQ(KyCoreUtils::composeImageOverImageWithFactorTransform(red, blue, 0.5f, AffineTransform::translation(100, 0)).extent(),
              Rect(0, 0, 102, 4));
    // With a zero-size background the extent is just the transformed top, (10, 10, 2, 2). At
    // factor 1 with the identity, the result is red itself.
    const Image noBackground = box(Rect(0, 0, 0, 0), Color(0, 0, 0, 0));
    EXPECT_EQ(KyCoreUtils::composeImageOverImageWithFactorTransform(red, noBackground, 0.5f, AffineTransform::translation(10, 10)).extent(),
              Rect(10, 10, 2, 2));
    EXPECT_EQ(KyCoreUtils::composeImageOverImageWithFactorTransform(red, noBackground, 1.0f, AffineTransform()), red);
    // Bounds given to the operation have no effect; bounds on the filter cut the extent.
    EXPECT_EQ(KyCoreUtils::composeImageOverImageWithFactorTransformWithinBounds(red, blue, 0.5f, std::nullopt, Rect(0, 0, 1, 1)).extent(),
              Rect(0, 0, 4, 4));
    KyCoreCompositionFilter f;
    f.setValueForKey(red, "inputImage");
    f.setValueForKey(blue, "inputBackgroundImage");
    f.setValueForKey(0.5, "inputFactor");
    // The bounds x 1..3, y 1..11 cut the 4 × 4 union to x 1..3, y 1..4, which is Rect(1, 1, 2, 3).
    f.setValueForKey(Vector{1, 1, 2, 10}, "inputBounds");
    EXPECT_EQ(f.outputImage().extent(), Rect(1, 1, 2, 3));
}

TEST(KyCoreCompositionFilter, ReuseKeepsOnlyUnchangedSamplers)
{
    const Image red = box(Rect(0, 0, 2, 2), Color(1, 0, 0));
    const Image blue = box(Rect(0, 0, 4, 4), Color(0, 0, 1));
    auto f = std::make_shared<KyCoreCompositionFilter>();
    const AffineTransform t = AffineTransform::translation(1, 1);
    // The first call through the shared filter builds both samplers; they are kept to compare
    // against the later calls.
    KyCoreUtils::composeImageOverImageWithFactorTransformWithinBoundsReuseFilter(red, blue, 0.5f, t, Rect(), f);
    const Image src = f->srcSampler(), bg = f->srcBgSampler();
    ASSERT_FALSE(src.isNull());
    // Only the factor changes, and both samplers survive.
    KyCoreUtils::composeImageOverImageWithFactorTransformWithinBoundsReuseFilter(red, blue, 0.7f, t, Rect(), f);
    EXPECT_EQ(f->srcSampler(), src) << "equal image and transform keep the source sampler";
    EXPECT_EQ(f->srcBgSampler(), bg);
    KyCoreUtils::composeImageOverImageWithFactorTransformWithinBoundsReuseFilter(red, blue, 0.7f, std::nullopt, Rect(), f);
    EXPECT_EQ(f->srcSampler(), src) << "no transform keeps the old one";
    // Moved by 2, red spans x 2..4, still inside the 4 × 4 union. Pixel (2, 0) is 0.7 × red + 0.3
    // × blue = (0.7, 0, 0.3, 1).
    const Image moved = KyCoreUtils::composeImageOverImageWithFactorTransformWithinBoundsReuseFilter(
        red, blue, 0.7f, AffineTransform::translation(2, 0), Rect(), f);
    EXPECT_NE(f->srcSampler(), src) << "a different transform rebuilds it";
    EXPECT_EQ(f->srcBgSampler(), bg);
    EXPECT_EQ(moved.extent(), Rect(0, 0, 4, 4));
    expectPx(pixelAt(moved, 2, 0), {0.7f, 0, 0.3f, 1}, 1e-4);
    // The filter's attribute table reports inputFactor as a scalar.
    EXPECT_EQ(KyCoreCompositionFilter::customAttributes()["inputFactor"]["CIAttributeType"].stringValue(), "CIAttributeTypeScalar");
}

TEST(KyCoreUtilsShadows, SilhouetteInColourBlurred)
{
    const Image img = box(Rect(0, 0, 40, 40), Color(1, 0.5, 0, 0.8));
    // With radius 0 there is no blur. r + g + b = 1 + 0.5 + 0 = 1.5, so red becomes 0.5 × 1.5 ×
    // 0.8 = 0.6.
    const Image sharp = KyCoreUtils::shadowImageForImageColorRadius(img, KyColor{0.5f, 0.2f, 0.1f, 1}, 0);
    // Each channel = the component x (r + g + b) of the input; alpha kept.
    expectPx(pixelAt(sharp, 20, 20), {0.5f * 1.5f * 0.8f, 0.2f * 1.5f * 0.8f, 0.1f * 1.5f * 0.8f, 0.8f}, 1e-3);
    // A radius of 3 widens the extent by 9 on each side: 40 + 18 = 58, with origin -9.
    const Image black = KyCoreUtils::shadowImageForImageRadius(img, 3);
    EXPECT_EQ(black.extent(), Rect(-9, -9, 58, 58));
    expectPx(pixelAt(black, 20, 20), {0, 0, 0, 0.8f}, 1e-3);
    // At (-2, 20), outside the source square, the blur has spread some alpha.
    EXPECT_GT(pixelAt(black, -2, 20)[3], 0.01f) << "blurred beyond the edge";
}

TEST(KyCoreUtilsText, LineHeightsGapAndEmptyText)
{
    // The line gap is a quarter of the height of "o". The image height is floor(h1 + h2 + gap),
    // and its width is the floor of the wider line.
    const QFont font = TextRenderer::font("DejaVu Sans", 40);
    const auto h1 = TextRenderer::measure("Hag", font), h2 = TextRenderer::measure("xo", font);
    const double gap = TextRenderer::measure("o", font).height / 4.0;
    const Image two = KyCoreUtils::imageWithTextColorFont("Hag\nxo", Color(1, 0, 0), font);
    EXPECT_EQ(two.extent().height, std::floor(h1.height + h2.height + gap));
    EXPECT_EQ(two.extent().width, std::floor(std::max(h1.width, h2.width)));
    EXPECT_LT(h1.y, 0) << "g descends below the baseline";
    EXPECT_EQ(KyCoreUtils::imageWithTextColorFont("", Color(1, 0, 0), font).extent(), Rect());
    // A single dot at 4 points is narrower than 3 pixels, which gives the empty image.
    EXPECT_EQ(KyCoreUtils::imageWithTextColorFont(".", Color(1, 0, 0), TextRenderer::font("DejaVu Sans", 4)).extent(), Rect())
        << "narrower than 3 gives the empty image";
    // The ink is opaque red (the colour's own alpha is not used) and reaches the bottom edge.
    const Image one = KyCoreUtils::imageWithTextColorFont("I", Color(1, 0, 0, 0.3), font);
    const Rect e = one.extent();
    const Px mid = pixelAt(one, int(e.width / 2), int(e.height / 2));
    expectPx(mid, {1, 0, 0, 1}, 0.02);
    EXPECT_GT(pixelAt(one, int(e.width / 2), 0)[3], 0.5f);
    // With a shadow the image grows down and right by the blur and offset.
    const Image shadowed = KyCoreUtils::imageWithTextColorFontShadow("I", Color(1, 0, 0), font, true);
    // The shadow's blur and offset push maxX right and y down (y-up).
    EXPECT_GT(shadowed.extent().maxX(), e.maxX());
    EXPECT_LT(shadowed.extent().y, e.y);
}

TEST(KyCoreUtilsText, MissingFontFallsBackToAPackagedFace)
{
    // An unavailable family is mapped to a packaged face. An unknown name still resolves to some
    // family, and the requested point size is kept.
    EXPECT_EQ(TextRenderer::resolvedFamily("Marker Felt"), "Comic Neue");
    EXPECT_FALSE(TextRenderer::resolvedFamily("No Such Family").isEmpty());
    EXPECT_EQ(TextRenderer::pointSize(TextRenderer::font("Marker Felt", 64)), 64);
}

class KyCoreUtilsFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Each name is turned into a file URL inside the temporary directory.
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    // A photo-like picture with alpha: a gradient with a transparent corner.
    static Image picture()
    {
        // Straight ARGB holding x × 4 in red (at most 252) and y × 5 in green (at most 235); the
        // top-left 8 × 8 is fully transparent.
        QImage q(64, 48, QImage::Format_ARGB32);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                q.setPixelColor(x, y, QColor(x * 4, y * 5, 128, x < 8 && y < 8 ? 0 : 255));
        return Image::fromQImage(q);
    }
};

TEST_F(KyCoreUtilsFiles, ExportQualityAndAlpha)
{
    const Image img = picture();
    {
        LogCapture log;
        // A null image writes no file and logs nothing.
        KyCoreUtils::exportImageToURL(Image(), url("none.jpg"));
        EXPECT_FALSE(QFile::exists(dir.filePath("none.jpg")));
        EXPECT_TRUE(log.lines().empty());
    }
    // Quality 0 writes exactly what the encoder writes at 85; 0.98 at 98.
    auto reference = [&](int quality) {
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        QImageWriter w(&buf, "jpeg");
        w.setQuality(quality);
        w.write(Context::shared().createQImage(img, img.extent(), QImage::Format_RGBA8888_Premultiplied)
                    .convertToFormat(QImage::Format_RGB32));
        return buf.data();
    };
    auto contents = [&](const QString &name) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    // Quality 0 stands for the default of 85, and 0.98 is scaled to 98.
    KyCoreUtils::exportImageToURLTransparantQuality(img, url("q0.jpg"), false, 0);
    KyCoreUtils::exportImageToURLTransparantQuality(img, url("q98.jpg"), false, 0.98f);
    KyCoreUtils::exportImageToURL(img, url("default.jpg"));
    EXPECT_EQ(contents("q0.jpg"), reference(85));
    EXPECT_EQ(contents("default.jpg"), reference(85));
    EXPECT_EQ(contents("q98.jpg"), reference(98));
    // This keeps the checks above meaningful: the two qualities really produce different bytes.
    EXPECT_NE(reference(98), reference(85));

    KyCoreUtils::exportTransparantImageToURL(img, url("alpha.png"));
    // The PNG export keeps the alpha channel, so the transparent corner survives.
    const QImage png(dir.filePath("alpha.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_TRUE(png.hasAlphaChannel());
    EXPECT_EQ(png.pixelColor(2, 2).alpha(), 0);
    // Pixel (40, 30) holds (40 × 4, 30 × 5, 128) = (160, 150, 128).
    EXPECT_EQ(png.pixelColor(40, 30), QColor(160, 150, 128));
    // Qt's row 0 is the top: the transparent corner stays at the top left.
    EXPECT_EQ(png.pixelColor(2, 45).alpha(), 255);

    LogCapture log;
    // A destination folder that does not exist logs one line and writes nothing.
    KyCoreUtils::exportImageToURL(img, QUrl::fromLocalFile(dir.filePath("no/such/folder/x.jpg")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"problems creating image destination"});
    // The empty image fails at the writing step, and no file is left behind.
    KyCoreUtils::exportImageToURL(KyCoreUtils::emptyCoreImage(), url("empty.jpg"));
    EXPECT_TRUE(log.contains("problems writing JPEG file"));
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.jpg")));
}

TEST_F(KyCoreUtilsFiles, ImportRoundTripAndBadFiles)
{
    KyCoreUtils::exportTransparantImageToURL(picture(), url("p.png"));
    const Image back = KyCoreUtils::importImageFromUrl(url("p.png"));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.extent(), Rect(0, 0, 64, 48));
    // The imported image is y-up, so Qt row 30 of the 48 rows is read at y 47 - 30 = 17.
    expectPx(pixelAt(back, 40, 47 - 30), {160 / 255.f, 150 / 255.f, 128 / 255.f, 1}, 1e-3);

    // The file has a .jpg name but holds plain text, so decoding must fail.
    QFile garbage(dir.filePath("garbage.jpg"));
    garbage.open(QIODevice::WriteOnly);
    garbage.write("this is not a picture at all");
    garbage.close();
    struct Case {
        const char *what;
        QUrl url;
    } cases[] = {
        {"missing file", url("missing.jpg")},
        {"garbage", url("garbage.jpg")},
        {"not a file URL", QUrl("http://localhost/x.jpg")},
    };
    // Each bad source gives a null image and exactly one log line.
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_TRUE(KyCoreUtils::importImageFromUrl(c.url).isNull()) << c.what;
        EXPECT_EQ(log.lines().size(), 1u) << c.what;
    }
}
