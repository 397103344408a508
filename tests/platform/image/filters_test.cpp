// Documented effects of the geometry, blur, colour and compositing filters, one table of cases
// per filter: input pixels, inputs, the expected pixel and extent, a tolerance.
#include "platform/image/Filter.h"
#include "support/PixelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vistrel;
using namespace vistrel::testing;

namespace {

// One expectation for checkStraight: output is a filter result read at the integer pixel at, and
// its straight colour is compared with expected channel by channel within tol.
struct PixelCase {
    const char *what;
    Image output;
    Point at;
    Px expected; // straight colour
    float tol;
};

void checkStraight(const std::vector<PixelCase> &cases)
{
    for (const PixelCase &c : cases) {
        // A null output means the filter refused its inputs; ASSERT_FALSE then returns from this
        // helper, so the cases after it in the list go unchecked.
        ASSERT_FALSE(c.output.isNull()) << c.what;
        // at is truncated to int; straightAt divides by alpha, so an output whose alpha is 0
        // compares as all zeros.
        const Px p = straightAt(c.output, int(c.at.x), int(c.at.y));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(p[size_t(i)], c.expected[size_t(i)], c.tol) << c.what << " channel " << i;
    }
}

// Every grey image is 4 x 4 with its lower-left corner at the origin, the extent the colour matrix
// check expects.
Image grey(double v, double a = 1) { return solidImage(4, 4, Color(v, v, v, a)); }

} // namespace

TEST(GeometryFilters, AffineTransformCropAndConstantColour)
{
    // Red, 30 x 40, lower-left at (10, 20). scaling(-1, 1) maps x from 10..40 to -40..-10, so the
    // flipped extent starts at -40 with the width kept; crops give exactly their rectangle, even
    // of an infinite generator.
    const Image img = solidImage(30, 40, Color(1, 0, 0), {10, 20});
    struct Case {
        const char *what;
        Image out;
        Rect extent;
    } cases[] = {
        {"affine translate", Filter::apply("CIAffineTransform", {{"inputImage", img}, {"inputTransform", AffineTransform::translation(-10, -20)}}), Rect(0, 0, 30, 40)},
        {"affine default is identity", Filter::apply("CIAffineTransform", {{"inputImage", img}}), Rect(10, 20, 30, 40)},
        {"affine flip", Filter::apply("CIAffineTransform", {{"inputImage", img}, {"inputTransform", AffineTransform::scaling(-1, 1)}}), Rect(-40, 20, 30, 40)},
        {"crop inside", Filter::apply("CICrop", {{"inputImage", img}, {"inputRectangle", Vector{15, 25, 5, 5}}}), Rect(15, 25, 5, 5)},
        {"crop default rect", Filter::apply("CICrop", {{"inputImage", img}}), Rect(10, 20, 30, 40)},
        {"crop of infinite", Filter::apply("CICrop", {{"inputImage", Filter::apply("CIConstantColorGenerator", {{"inputColor", Color(0, 1, 0)}})}, {"inputRectangle", Vector{-5, -5, 10, 10}}}), Rect(-5, -5, 10, 10)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out.extent(), c.extent) << c.what;
    // The generator's colour is straight and pixelAt reads premultiplied, so green 1 at alpha 0.5
    // reads back as (0, 0.5, 0, 0.5) however far from the origin.
    const Image green = Filter::apply("CIConstantColorGenerator", {{"inputColor", Color(0, 1, 0, 0.5)}});
    EXPECT_TRUE(green.extent().isInfinite());
    EXPECT_PX_NEAR(pixelAt(green, -1000000, 123456), 0, 0.5, 0, 0.5, 1e-6);
}

TEST(GaussianBlur, SpreadsLikeAGaussianAndGrowsTheExtent)
{
    // One opaque white pixel at the origin in a transparent field.
    const Image dot = solidImage(1, 1, Color(1, 1, 1));
    const Image blurred = Filter::apply("CIGaussianBlur", {{"inputImage", dot}, {"inputRadius", 2.0}});
    // Radius 2 spreads 6 pixels on each side of the single pixel: 6 + 1 + 6 gives 13.
    EXPECT_EQ(blurred.extent(), Rect(-6, -6, 13, 13)) << "three standard deviations on every side";
    // Values follow the separable normal density with sigma 2.
    auto g = [](int d) { return std::exp(-d * d / 8.0) / std::sqrt(2 * M_PI * 4); };
    // g is the one-dimensional density with variance 4, so 2 sigma squared is 8; the blur being
    // separable, pixel (x, y) is g(x) times g(y), about 0.0398 at the origin.
    const double tol = 3e-3;
    EXPECT_NEAR(pixelAt(blurred, 0, 0)[3], g(0) * g(0), tol);
    EXPECT_NEAR(pixelAt(blurred, 2, 0)[3], g(2) * g(0), tol);
    EXPECT_NEAR(pixelAt(blurred, -2, 3)[3], g(2) * g(3), tol);
    // Mass is kept.
    PixelBuffer b = Context::shared().render(blurred, PixelRect::enclosing(blurred.extent()));
    // The 13 x 13 rendered grid must hold the dot's whole alpha of 1 within 1e-3.
    double sum = 0;
    for (int y = -6; y < 7; ++y)
        for (int x = -6; x < 7; ++x)
            sum += b.pixel(x, y)[3];
    EXPECT_NEAR(sum, 1.0, 1e-3);

    // A flat area stays flat inside, and its edge fades to half.
    const Image flat = Filter::apply("CIGaussianBlur", {{"inputImage", solidImage(100, 100, Color(0.2, 0.4, 0.6))}, {"inputRadius", 3.0}});
    EXPECT_PX_NEAR(straightAt(flat, 50, 50), 0.2, 0.4, 0.6, 1, 1e-3);
    // Column 0 is the outermost inside the edge, its centre half a pixel in, so alpha is the
    // normal CDF at 0.5 / 3: 0.5 + 0.5 erf(0.118), about 0.566.
    EXPECT_NEAR(pixelAt(flat, 0, 50)[3], 0.5 + 0.5 * std::erf(0.5 / (3 * std::sqrt(2.0))), 0.02);
    // Large radii (three boxes of about the same variance) stay within 10% of the Gaussian's peak.
    const Image wide = Filter::apply("CIGaussianBlur", {{"inputImage", dot}, {"inputRadius", 10.0}});
    // Radius 10 gives 30 on each side, 61 across.
    EXPECT_EQ(wide.extent(), Rect(-30, -30, 61, 61));
    auto g10 = [](int d) { return std::exp(-d * d / 200.0) / std::sqrt(2 * M_PI * 100); };
    // peak is 1 / (200 pi), about 0.00159; the worst absolute alpha error over the whole 61 x 61
    // grid must stay under a tenth of it.
    const double peak = g10(0) * g10(0);
    double worst = 0;
    PixelBuffer wb = Context::shared().render(wide, PixelRect::enclosing(wide.extent()));
    for (int y = -30; y <= 30; ++y)
        for (int x = -30; x <= 30; ++x)
            worst = std::max(worst, std::fabs(wb.pixel(x, y)[3] - g10(x) * g10(y)));
    EXPECT_LT(worst, 0.10 * peak);
    // Radius 0 is the image itself; a negative radius is refused.
    const Image img = grey(0.5);
    // Radius 0 must give back an Image that compares equal to the input itself.
    EXPECT_EQ(Filter::apply("CIGaussianBlur", {{"inputImage", img}, {"inputRadius", 0.0}}), img);
    EXPECT_TRUE(Filter::apply("CIGaussianBlur", {{"inputImage", img}, {"inputRadius", -1.0}}).isNull());
}

TEST(ColorFilters, MatrixAndControls)
{
    // Matrix and controls act on straight colour: the silhouette's red is 0.5 x (0.1 + 0.2 + 0.3)
    // = 0.3 and its blue 0.6, with alpha 0.5 kept; contrast 2 takes 0.75 to (0.75 - 0.5) x 2 + 0.5
    // = 1; saturation 0 turns pure red into its luma weight 0.2125.
    checkStraight({
        {"matrix defaults are identity", Filter::apply("CIColorMatrix", {{"inputImage", solidImage(2, 2, Color(0.1, 0.2, 0.3, 0.8))}}), {0, 0}, {0.1f, 0.2f, 0.3f, 0.8f}, 2e-3},
        {"matrix bias on black", Filter::apply("CIColorMatrix", {{"inputImage", grey(0)}, {"inputBiasVector", Vector{0.1, 0, 0, 0}}}), {1, 1}, {0.1f, 0, 0, 1}, 2e-3},
        {"matrix alpha vector halves alpha", Filter::apply("CIColorMatrix", {{"inputImage", grey(0.4)}, {"inputAVector", Vector{0, 0, 0, 0.5}}}), {1, 1}, {0.4f, 0.4f, 0.4f, 0.5f}, 2e-3},
        {"matrix silhouette: colour x (r+g+b), alpha kept", Filter::apply("CIColorMatrix", {{"inputImage", solidImage(2, 2, Color(0.1, 0.2, 0.3, 0.5))}, {"inputRVector", Vector{0.5, 0.5, 0.5, 0}}, {"inputGVector", Vector{0, 0, 0, 0}}, {"inputBVector", Vector{1, 1, 1, 0}}, {"inputAVector", Vector{0, 0, 0, 1}}}), {0, 0}, {0.3f, 0, 0.6f, 0.5f}, 3e-3},
        {"controls defaults are identity", Filter::apply("CIColorControls", {{"inputImage", solidImage(2, 2, Color(0.1, 0.7, 0.3))}}), {0, 0}, {0.1f, 0.7f, 0.3f, 1}, 2e-3},
        {"contrast 2 on 0.75", Filter::apply("CIColorControls", {{"inputImage", grey(0.75)}, {"inputContrast", 2.0}}), {0, 0}, {1, 1, 1, 1}, 2e-3},
        {"contrast keeps mid-grey", Filter::apply("CIColorControls", {{"inputImage", grey(0.5)}, {"inputContrast", 3.0}}), {0, 0}, {0.5f, 0.5f, 0.5f, 1}, 3e-3},
        {"brightness adds", Filter::apply("CIColorControls", {{"inputImage", grey(0.2)}, {"inputBrightness", 0.1}}), {0, 0}, {0.3f, 0.3f, 0.3f, 1}, 3e-3},
        {"saturation keeps grey", Filter::apply("CIColorControls", {{"inputImage", grey(0.3)}, {"inputSaturation", 1.8}}), {0, 0}, {0.3f, 0.3f, 0.3f, 1}, 3e-3},
        {"saturation 0 is luma grey", Filter::apply("CIColorControls", {{"inputImage", solidImage(2, 2, Color(1, 0, 0))}, {"inputSaturation", 0.0}}), {0, 0}, {0.2125f, 0.2125f, 0.2125f, 1}, 3e-3},
        {"controls on half-transparent colour", Filter::apply("CIColorControls", {{"inputImage", grey(0.2, 0.5)}, {"inputBrightness", 0.1}}), {0, 0}, {0.3f, 0.3f, 0.3f, 0.5f}, 4e-3},
    });
    // Extents stay the input's.
    EXPECT_EQ(Filter::apply("CIColorMatrix", {{"inputImage", grey(0.1)}, {"inputBiasVector", Vector{1, 1, 1, 1}}}).extent(), Rect(0, 0, 4, 4));
}

TEST(LanczosScale, ExtentAndResampling)
{
    const Image img = solidImage(100, 50, Color(0.25, 0.5, 0.75));
    // Aspect ratio 2 with scale 0.5 leaves x at 1 and halves y: 100 x 50 becomes 100 x 25, and an
    // interior pixel keeps its colour.
    const Image half = Filter::apply("CILanczosScaleTransform", {{"inputImage", img}, {"inputScale", 0.5}, {"inputAspectRatio", 2.0}});
    EXPECT_EQ(half.extent(), Rect(0, 0, 100, 25));
    EXPECT_PX_NEAR(straightAt(half, 50, 12), 0.25, 0.5, 0.75, 1, 2e-3);
    EXPECT_EQ(Filter::apply("CILanczosScaleTransform", {{"inputImage", img}}), img) << "scale 1, aspect 1";
    // Stripes one pixel wide shrink to their mean (no aliasing).
    const Image stripes = patternImage(64, 8, [](int x, int) { return x % 2 ? Color(1, 1, 1) : Color(0, 0, 0); });
    // 64 x 8 at 0.25 gives 16 x 2; each output pixel must average the alternating 0 and 1 to 0.5
    // within 0.02.
    const Image small = Filter::apply("CILanczosScaleTransform", {{"inputImage", stripes}, {"inputScale", 0.25}});
    EXPECT_EQ(small.extent(), Rect(0, 0, 16, 2));
    EXPECT_NEAR(straightAt(small, 8, 1)[0], 0.5, 0.02);
    // A centred sprite scales about the origin.
    const Image sprite = solidImage(10, 10, Color(1, 1, 1), {-5, -5});
    // The sprite spans -5..5, so doubling about the origin spans -10..10.
    EXPECT_EQ(Filter::apply("CILanczosScaleTransform", {{"inputImage", sprite}, {"inputScale", 2.0}}).extent(), Rect(-10, -10, 20, 20));
}

TEST(CompositingFilters, SourceOverAndSourceOut)
{
    const Image halfRed = solidImage(2, 2, Color(1, 0, 0, 0.5));
    const Image white = solidImage(4, 4, Color(1, 1, 1));
    const Image clear = solidImage(4, 4, Color(0, 0, 0, 0));
    // The extent is the union of both, 4 x 4. Premultiplied half red (0.5, 0, 0, 0.5) plus white
    // times 1 - 0.5 gives (1, 0.5, 0.5, 1).
    const Image over = Filter::apply("CISourceOverCompositing", {{"inputImage", halfRed}, {"inputBackgroundImage", white}});
    EXPECT_EQ(over.extent(), Rect(0, 0, 4, 4));
    EXPECT_PX_NEAR(pixelAt(over, 0, 0), 1, 0.5, 0.5, 1, 3e-3);
    EXPECT_PX_NEAR(pixelAt(Filter::apply("CISourceOverCompositing", {{"inputImage", solidImage(2, 2, Color(0, 1, 0))}, {"inputBackgroundImage", white}}), 1, 1), 0, 1, 0, 1, 2e-3);
    EXPECT_PX_NEAR(pixelAt(Filter::apply("CISourceOverCompositing", {{"inputImage", clear}, {"inputBackgroundImage", white}}), 1, 1), 1, 1, 1, 1, 2e-3);

    // Source-out is the input times 1 minus the background's alpha over the union of extents:
    // white under half red gives (0.5, 0.5, 0.5, 0.5), and an opaque blue background leaves all
    // zeros.
    const Image out = Filter::apply("CISourceOutCompositing", {{"inputImage", white}, {"inputBackgroundImage", halfRed}});
    EXPECT_EQ(out.extent(), Rect(0, 0, 4, 4));
    EXPECT_PX_NEAR(pixelAt(out, 0, 0), 0.5, 0.5, 0.5, 0.5, 3e-3); // a half-opaque background takes half
    EXPECT_PX_NEAR(pixelAt(out, 3, 3), 1, 1, 1, 1, 2e-3); // a transparent background keeps the input
    EXPECT_PX_NEAR(pixelAt(Filter::apply("CISourceOutCompositing", {{"inputImage", white}, {"inputBackgroundImage", solidImage(4, 4, Color(0, 0, 1))}}), 1, 1), 0, 0, 0, 0, 2e-3);
}
