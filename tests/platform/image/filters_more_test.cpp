// Documented effects of the tone, stylising, distortion and transition filters: tables of pixel
// cases with tolerances, extents, and for every filter that reads around a pixel, the same
// result whatever the tiling (which catches a needRect that is too small).
#include "platform/base/Log.h"
#include "platform/image/Filter.h"
#include "platform/image/filters/FilterSupport.h"
#include "support/PixelFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

using namespace vistrel;
using namespace vistrel::testing;

namespace {

// One row of a pixel table: a filter output, the pixel to read, the colour that pixel should have,
// and a per-channel tolerance.
struct StraightCase {
    // Label printed with every failure so the failing row can be found in the table.
    const char *what;
    Image output;
    // Converted with int(), which truncates, so a fractional position reads the pixel at its
    // truncated coordinates.
    Point at;
    Px expected; // straight colour
    // Absolute tolerance applied to each of the four channels on its own; rows whose alpha is
    // below 1 use a slightly wider one.
    float tol;
};

// Checks the rows in order. A null output stops the whole table through ASSERT_FALSE, because
// reading a pixel from it would mean nothing. A channel mismatch is only reported, and the loop
// goes on to the next row.
void expectStraight(const std::vector<StraightCase> &cases)
{
    for (const StraightCase &c : cases) {
        ASSERT_FALSE(c.output.isNull()) << c.what;
        // straightAt gives unpremultiplied values, so a half-transparent pixel is compared by its
        // colour and not by colour times alpha.
        const Px p = straightAt(c.output, int(c.at.x), int(c.at.y));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(p[size_t(i)], c.expected[size_t(i)], c.tol) << c.what << " channel " << i;
    }
}

// Solid 8 x 8 image at the origin, opaque unless an alpha is given.
Image solid(double r, double g, double b, double a = 1) { return solidImage(8, 8, Color(r, g, b, a)); }
// Equal red, green and blue, the case where the tone filters have closed-form answers, such as v
// squared for gamma 2.
Image grey(double v, double a = 1) { return solid(v, v, v, a); }

// A w x h image with a smooth two-way colour ramp, so that moved pixels show.
Image ramp(int w, int h, Point origin = {0, 0})
{
    // Red rises from 0 at x = 0 to (w - 1) / w along each row and green does the same down each
    // column, while blue stays 0.5. Every pixel therefore differs from its neighbours, and a shift
    // of one pixel changes the colour read: with w = 10, red runs 0, 0.1, ..., 0.9.
    return patternImage(w, h, [w, h](int x, int y) { return Color(double(x) / w, double(y) / h, 0.5); }, origin);
}

// Renders through a fresh context, so the tile size applies only to this render and not to the
// shared context. 4096 covers every rectangle in these tests with a single tile, while small sizes
// force the result to be built from many tiles.
PixelBuffer renderWith(const Image &image, const PixelRect &r, int tile)
{
    Context ctx(2);
    ctx.setTileSize(tile);
    return ctx.render(image, r);
}

// Largest absolute difference in any channel of any pixel over a's rectangle. b is read at the
// same coordinates, so it must cover at least that rectangle; a result of 0 means the two buffers
// agree exactly there.
double maxDifference(const PixelBuffer &a, const PixelBuffer &b)
{
    // Starts at 0, so buffers with an empty rectangle compare as identical.
    double worst = 0;
    const PixelRect &r = a.rect();
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, double(std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c])));
    return worst;
}

} // namespace

// Each row applies one tone filter to a flat image and checks its formula at (1, 1). Because the
// inputs are flat, the position chosen does not matter.
TEST(ToneFilters, DocumentedFormulas)
{
    // On a grey input v, a colour matrix gives each output channel v times the sum of that
    // channel's row. These are the green and blue row sums, and 1.351 in the table is the red one.
    // Red and green sums exceed 1, so white clips to 1 there and only blue stays below. Half
    // intensity mixes half the input with half the sepia: 0.25 + 0.25 x sum.
    const double sepiaG = 0.349 + 0.686 + 0.168, sepiaB = 0.272 + 0.534 + 0.131;
    // Gamma 0.75, the default, gives 0.5^0.75 = 0.5946. EV e multiplies by 2^e, so the default 0.5
    // gives 0.25 x 1.4142 = 0.3536. The white point colour scales grey channel by channel (0.5 x
    // 0.9 = 0.45). A hue turn of 2 pi / 3 carries pure red to pure green. Mask-to-alpha turns
    // brightness into alpha, and black becomes fully transparent. The half-alpha rows show that
    // each formula acts on straight colour.
    expectStraight({
        {"gamma 2 on 0.5", Filter::apply("CIGammaAdjust", {{"inputImage", grey(0.5)}, {"inputPower", 2.0}}), {1, 1}, {0.25f, 0.25f, 0.25f, 1}, 2e-3},
        {"gamma default 0.75", Filter::apply("CIGammaAdjust", {{"inputImage", grey(0.5)}}), {1, 1}, {0.5946f, 0.5946f, 0.5946f, 1}, 2e-3},
        {"gamma keeps 0 and 1", Filter::apply("CIGammaAdjust", {{"inputImage", solid(0, 1, 0)}, {"inputPower", 0.1}}), {1, 1}, {0, 1, 0, 1}, 2e-3},
        {"gamma on straight colour", Filter::apply("CIGammaAdjust", {{"inputImage", grey(0.5, 0.5)}, {"inputPower", 2.0}}), {1, 1}, {0.25f, 0.25f, 0.25f, 0.5f}, 3e-3},
        {"exposure +1 doubles", Filter::apply("CIExposureAdjust", {{"inputImage", grey(0.25)}, {"inputEV", 1.0}}), {1, 1}, {0.5f, 0.5f, 0.5f, 1}, 2e-3},
        {"exposure -1 halves", Filter::apply("CIExposureAdjust", {{"inputImage", grey(0.25)}, {"inputEV", -1.0}}), {1, 1}, {0.125f, 0.125f, 0.125f, 1}, 2e-3},
        {"exposure default 0.5", Filter::apply("CIExposureAdjust", {{"inputImage", grey(0.25)}}), {1, 1}, {0.3536f, 0.3536f, 0.3536f, 1}, 2e-3},
        {"exposure keeps alpha", Filter::apply("CIExposureAdjust", {{"inputImage", grey(0.25, 0.5)}, {"inputEV", 1.0}}), {1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, 3e-3},
        {"white point tints grey", Filter::apply("CIWhitePointAdjust", {{"inputImage", grey(0.5)}, {"inputColor", Color(1, 1, 0.9)}}), {1, 1}, {0.5f, 0.5f, 0.45f, 1}, 2e-3},
        {"white point default white", Filter::apply("CIWhitePointAdjust", {{"inputImage", solid(0.1, 0.5, 0.9)}}), {1, 1}, {0.1f, 0.5f, 0.9f, 1}, 2e-3},
        {"sepia 0 unchanged", Filter::apply("CISepiaTone", {{"inputImage", solid(0.2, 0.4, 0.6)}, {"inputIntensity", 0.0}}), {1, 1}, {0.2f, 0.4f, 0.6f, 1}, 2e-3},
        {"sepia of grey", Filter::apply("CISepiaTone", {{"inputImage", grey(0.5)}}), {1, 1}, {float(0.5 * 1.351), float(0.5 * sepiaG), float(0.5 * sepiaB), 1}, 2e-3},
        {"sepia of white stays white-ish", Filter::apply("CISepiaTone", {{"inputImage", grey(1)}}), {1, 1}, {1, 1, float(sepiaB), 1}, 2e-3},
        {"sepia half", Filter::apply("CISepiaTone", {{"inputImage", grey(0.5)}, {"inputIntensity", 0.5}}), {1, 1}, {float(0.25 + 0.25 * 1.351), float(0.25 + 0.25 * sepiaG), float(0.25 + 0.25 * sepiaB), 1}, 2e-3},
        {"hue 0 unchanged", Filter::apply("CIHueAdjust", {{"inputImage", solid(0.9, 0.3, 0.1)}}), {1, 1}, {0.9f, 0.3f, 0.1f, 1}, 2e-3},
        {"hue full turn", Filter::apply("CIHueAdjust", {{"inputImage", solid(0.9, 0.3, 0.1)}, {"inputAngle", 2 * std::numbers::pi}}), {1, 1}, {0.9f, 0.3f, 0.1f, 1}, 2e-3},
        {"hue keeps grey", Filter::apply("CIHueAdjust", {{"inputImage", grey(0.4)}, {"inputAngle", 1.3}}), {1, 1}, {0.4f, 0.4f, 0.4f, 1}, 2e-3},
        {"hue third turn: red to green", Filter::apply("CIHueAdjust", {{"inputImage", solid(1, 0, 0)}, {"inputAngle", 2 * std::numbers::pi / 3}}), {1, 1}, {0, 1, 0, 1}, 2e-3},
        {"invert", Filter::apply("CIColorInvert", {{"inputImage", solid(0.2, 0.4, 0.6)}}), {1, 1}, {0.8f, 0.6f, 0.4f, 1}, 2e-3},
        {"invert keeps alpha", Filter::apply("CIColorInvert", {{"inputImage", solid(0.2, 0.4, 0.6, 0.5)}}), {1, 1}, {0.8f, 0.6f, 0.4f, 0.5f}, 3e-3},
        {"invert twice", Filter::apply("CIColorInvert", {{"inputImage", Filter::apply("CIColorInvert", {{"inputImage", solid(0.2, 0.4, 0.6, 0.5)}})}}), {1, 1}, {0.2f, 0.4f, 0.6f, 0.5f}, 3e-3},
        {"monochrome mid-grey takes the colour", Filter::apply("CIColorMonochrome", {{"inputImage", grey(0.5)}, {"inputColor", Color(0.2, 0.6, 0.9)}}), {1, 1}, {0.2f, 0.6f, 0.9f, 1}, 3e-3},
        {"monochrome keeps black", Filter::apply("CIColorMonochrome", {{"inputImage", grey(0)}}), {1, 1}, {0, 0, 0, 1}, 2e-3},
        {"monochrome keeps white", Filter::apply("CIColorMonochrome", {{"inputImage", grey(1)}}), {1, 1}, {1, 1, 1, 1}, 2e-3},
        {"monochrome default colour", Filter::apply("CIColorMonochrome", {{"inputImage", grey(0.5)}}), {1, 1}, {0.6f, 0.45f, 0.3f, 1}, 3e-3},
        {"monochrome intensity 0", Filter::apply("CIColorMonochrome", {{"inputImage", solid(0.9, 0.2, 0.1)}, {"inputIntensity", 0.0}}), {1, 1}, {0.9f, 0.2f, 0.1f, 1}, 2e-3},
        {"mask white is opaque white", Filter::apply("CIMaskToAlpha", {{"inputImage", grey(1)}}), {1, 1}, {1, 1, 1, 1}, 2e-3},
        {"mask grey is part alpha", Filter::apply("CIMaskToAlpha", {{"inputImage", grey(0.5)}}), {1, 1}, {1, 1, 1, 0.5f}, 2e-3},
        {"mask black is transparent", Filter::apply("CIMaskToAlpha", {{"inputImage", grey(0)}}), {1, 1}, {0, 0, 0, 0}, 2e-3},
        {"mask half-transparent white", Filter::apply("CIMaskToAlpha", {{"inputImage", grey(1, 0.5)}}), {1, 1}, {1, 1, 1, 0.5f}, 2e-3},
    });
    // Pointwise filters keep the extent.
    for (const char *name : {"CIGammaAdjust", "CIExposureAdjust", "CISepiaTone", "CIHueAdjust", "CIColorInvert", "CIColorMonochrome", "CIMaskToAlpha"})
        EXPECT_EQ(Filter::apply(name, {{"inputImage", solidImage(5, 7, Color(0.3, 0.3, 0.3), {2, 3})}}).extent(), Rect(2, 3, 5, 7)) << name;
}

// Dissolve mixes the premultiplied start and target by inputTime over the union of their extents.
// At either end of the range the result compares equal to the matching input image.
TEST(TransitionFilters, DissolveMixesByTime)
{
    const Image start = solidImage(4, 4, Color(1, 0, 0));
    // A 6 x 2 half-transparent blue placed at x = 2. It overlaps the 4 x 4 start only at x 2..3, y
    // 0..1, and reaches past the start as far as x = 8.
    const Image target = solidImage(6, 2, Color(0, 0, 1, 0.5), {2, 0});
    auto dissolve = [&](double t) {
        return Filter::apply("CIDissolveTransition", {{"inputImage", start}, {"inputTargetImage", target}, {"inputTime", t}});
    };
    EXPECT_EQ(dissolve(0), start);
    EXPECT_EQ(dissolve(1), target);
    // -3 is clamped to 0, so the start comes back unchanged.
    EXPECT_EQ(dissolve(-3), start) << "time is limited to 0..1";
    const Image half = dissolve(0.5);
    // Union of (0, 0, 4, 4) and (2, 0, 6, 2).
    EXPECT_EQ(half.extent(), Rect(0, 0, 8, 4));
    // Pixel (3, 1) lies in both images: 0.5 x (1, 0, 0, 1) + 0.5 x (0, 0, 0.5, 0.5) = (0.5, 0,
    // 0.25, 0.75).
    EXPECT_PX_NEAR(pixelAt(half, 3, 1), 0.5, 0, 0.25, 0.75, 2e-3); // premultiplied mix
    // Pixel (1, 3) lies only in the start, so the target counts as transparent there and the
    // result is half of opaque red.
    EXPECT_PX_NEAR(pixelAt(half, 1, 3), 0.5, 0, 0, 0.5, 2e-3);
    // Pixel (6, 1) lies only in the target: 0.25 x (0, 0, 0.5, 0.5).
    EXPECT_PX_NEAR(pixelAt(dissolve(0.25), 6, 1), 0, 0, 0.125, 0.125, 2e-3);
}

TEST(NoiseFilters, MedianRemovesAnOutlierAndIsTheTrueMedian)
{
    // A single white pixel in the middle of a 5 x 5 grey field. The 3 x 3 window around it holds
    // one white and eight greys, so the median there is grey.
    const Image spot = patternImage(5, 5, [](int x, int y) { return x == 2 && y == 2 ? Color(1, 1, 1) : Color(0.2, 0.2, 0.2); });
    const Image cleaned = Filter::apply("CIMedianFilter", {{"inputImage", spot}});
    EXPECT_EQ(cleaned.extent(), spot.extent());
    EXPECT_PX_NEAR(straightAt(cleaned, 2, 2), 0.2, 0.2, 0.2, 1, 2e-3);

    // Against a plain sort, channel by channel, on an irregular pattern.
    auto value = [](int x, int y, int c) { return double((x * 37 + y * 91 + c * 53) % 101) / 100; };
    // Channel values come from a modular formula, giving a pattern with no regular structure. A
    // filter that read the wrong neighbour or averaged would disagree with the sort.
    const Image noisy = patternImage(9, 9, [&](int x, int y) { return Color(value(x, y, 0), value(x, y, 1), value(x, y, 2)); });
    const Image median = Filter::apply("CIMedianFilter", {{"inputImage", noisy}});
    // The pixels checked have x in 1, 3, 5, 7 and y in 1, 4, 7, all at least one pixel from the 9
    // x 9 border. Each 3 x 3 window therefore lies inside the image, and value() gives its true
    // contents.
    for (int y = 1; y < 8; y += 3)
        for (int x = 1; x < 8; x += 2)
            for (int c = 0; c < 3; ++c) {
                std::vector<double> v;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        v.push_back(value(x + i, y + j, c));
                // nth_element puts the 5th smallest of the 9 values at index 4, which is the
                // median of the window.
                std::nth_element(v.begin(), v.begin() + 4, v.end());
                // pixelAt is premultiplied, but the pattern is opaque, so each colour channel
                // equals its straight value.
                EXPECT_NEAR(pixelAt(median, x, y)[size_t(c)], v[4], 1e-4) << x << "," << y << " channel " << c;
            }
}

// Pixellate tiles the plane with squares of side inputScale, placed so that inputCenter is the
// middle of one, and fills each square with the mean of the input over it.
TEST(StylisingFilters, PixellateMakesUniformSquaresOfTheAverage)
{
    const Image img = ramp(10, 10);
    // With scale 4 and centre (2, 2) the centre square spans 0..4. Square edges fall on multiples
    // of 4, so the 10 x 10 input needs squares up to 12.
    const Image blocks = Filter::apply("CIPixellate", {{"inputImage", img}, {"inputScale", 4.0}, {"inputCenter", Vector{2, 2}}});
    EXPECT_EQ(blocks.extent(), Rect(0, 0, 12, 12)) << "grown to whole squares";
    const PixelBuffer b = Context::shared().render(blocks, PixelRect{0, 0, 12, 12});
    for (int by = 0; by < 3; ++by)
        for (int bx = 0; bx < 3; ++bx) {
            // The square's colour is the mean of the input pixels in it (transparent outside).
            double sum[4] = {0, 0, 0, 0};
            for (int y = 4 * by; y < 4 * by + 4; ++y)
                for (int x = 4 * bx; x < 4 * bx + 4; ++x) {
                    // Pixels 10 and 11 of the last squares lie outside the input and count as
                    // transparent. Those squares are averaged over all 16 pixels: square (2, 0)
                    // covers x 8..11, half of it outside, so its alpha mean is 0.5.
                    const Px p = x < 10 && y < 10 ? pixelAt(img, x, y) : Px{0, 0, 0, 0};
                    for (int c = 0; c < 4; ++c)
                        sum[c] += p[size_t(c)] / 16.0;
                }
            // Every pixel of the square must equal the mean. ASSERT stops at the first mismatch
            // instead of reporting all 144 pixels.
            for (int y = 4 * by; y < 4 * by + 4; ++y)
                for (int x = 4 * bx; x < 4 * bx + 4; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(b.pixel(x, y)[c], sum[c], 1e-4) << "square " << bx << "," << by << " pixel " << x << "," << y;
        }
    // The centre is the middle of a square: with scale 3 around (5.5, 5.5) pixels 4..6 share one.
    const Image odd = Filter::apply("CIPixellate", {{"inputImage", img}, {"inputScale", 3.0}, {"inputCenter", Vector{5.5, 5.5}}});
    // Scale 3 centred on 5.5 gives a square from 4 to 7, covering pixels 4, 5 and 6. The ramp
    // makes pixels 4 and 6 differ in the input, so equal output shows they share one square.
    EXPECT_PX_NEAR(pixelAt(odd, 4, 5), pixelAt(odd, 6, 5)[0], pixelAt(odd, 6, 5)[1], pixelAt(odd, 6, 5)[2], 1, 1e-6);
    // Pixel 3 falls in the neighbouring square from 1 to 4, whose mean red is lower.
    EXPECT_NE(pixelAt(odd, 3, 5)[0], pixelAt(odd, 4, 5)[0]);
}

TEST(StylisingFilters, CrystallizeCellsAreFlatAverages)
{
    const Image img = ramp(40, 30);
    // Crystallize splits the plane into cells about inputRadius across, each filled with its mean
    // input colour; inputCenter moves the cell layout.
    const Image cells = Filter::apply("CICrystallize", {{"inputImage", img}, {"inputRadius", 6.0}, {"inputCenter", Vector{3, 1}}});
    const Rect e = cells.extent();
    EXPECT_TRUE(e.contains(img.extent()));
    // 40 + 6 x 6 = 76, which allows up to three radii of growth on each side.
    EXPECT_LE(e.width, 40 + 6 * 6) << "grows by about two cells on each side";
    // Group the output by colour: each group (a cell) is the mean of the input over its pixels.
    const PixelRect r = PixelRect::enclosing(e);
    const PixelBuffer out = Context::shared().render(cells, r);
    // The input rendered over the same rectangle is transparent outside its own 40 x 30, matching
    // how the filter averages border cells.
    const PixelBuffer in = Context::shared().render(img, r);
    // Maps an exact output colour to the sum of the input channels under it and its pixel count.
    // Grouping by exact float keys relies on every pixel of a cell getting the very same value.
    std::map<std::array<float, 4>, std::pair<std::array<double, 4>, int>> groups;
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x) {
            const float *o = out.pixel(x, y);
            // operator[] starts each new colour with zero sums and a zero count.
            auto &g = groups[{o[0], o[1], o[2], o[3]}];
            for (int c = 0; c < 4; ++c)
                g.first[size_t(c)] += in.pixel(x, y)[c];
            ++g.second;
        }
    int cellCount = 0;
    for (const auto &[colour, g] : groups) {
        // Fully transparent groups are parts where the cell mean had no coverage, so there is no
        // colour to check.
        if (colour[3] == 0)
            continue;
        ++cellCount;
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(colour[size_t(c)], g.first[size_t(c)] / g.second, 1e-4) << "cell of " << g.second << " pixels";
    }
    // About one cell per 6 x 6 square.
    EXPECT_GT(cellCount, 20);
    EXPECT_LT(cellCount, 80);
    // A flat colour stays that colour away from the edges.
    const Image flat = Filter::apply("CICrystallize", {{"inputImage", solidImage(60, 60, Color(0.3, 0.6, 0.9))}, {"inputRadius", 5.0}});
    EXPECT_PX_NEAR(straightAt(flat, 30, 30), 0.3, 0.6, 0.9, 1, 1e-3);
}

TEST(StylisingFilters, EdgesShowStepsInTheirColourOnBlack)
{
    // Red steps from 0 to 1 between columns 3 and 4.
    const Image step = patternImage(8, 8, [](int x, int) { return Color(x >= 4 ? 1 : 0, 0.5, 0); });
    // Default intensity.
    const Image edges = Filter::apply("CIEdges", {{"inputImage", step}});
    EXPECT_EQ(edges.extent(), step.extent());
    // Green is 0.5 everywhere and blue is 0, so neither has a step and both stay black. Red jumps
    // by 1 between columns 3 and 4, so both columns next to the jump show full red, and half
    // intensity halves that.
    expectStraight({
        {"flat area is black", edges, {1, 4}, {0, 0, 0, 1}, 2e-3},
        {"the step is a full red line", edges, {3, 4}, {1, 0, 0, 1}, 2e-3},
        {"on both sides", edges, {4, 4}, {1, 0, 0, 1}, 2e-3},
        {"intensity scales", Filter::apply("CIEdges", {{"inputImage", step}, {"inputIntensity", 0.5}}), {3, 4}, {0.5f, 0, 0, 1}, 2e-3},
    });
}

TEST(StylisingFilters, EdgeWorkPrintsBlackAndWhite)
{
    // Dark 0.1 on the left and light 0.9 on the right, split at x = 20.
    const Image halves = patternImage(40, 20, [](int x, int) { return x < 20 ? Color(0.1, 0.1, 0.1) : Color(0.9, 0.9, 0.9); });
    const Image cut = Filter::apply("CIEdgeWork", {{"inputImage", halves}, {"inputRadius", 2.0}});
    EXPECT_EQ(cut.extent(), halves.extent());
    // The output is black or white, and the 0.02 tolerance leaves room for values slightly off
    // those two.
    expectStraight({
        {"dark prints black", cut, {8, 10}, {0, 0, 0, 1}, 0.02f},
        {"light stays white", cut, {32, 10}, {1, 1, 1, 1}, 0.02f},
        {"the dark side of the edge is black", cut, {19, 10}, {0, 0, 0, 1}, 0.02f},
    });
    // A thin dark line on white becomes a black line.
    const Image line = patternImage(30, 30, [](int x, int) { return x == 15 ? Color(0.3, 0.3, 0.3) : Color(1, 1, 1); });
    const Image lineCut = Filter::apply("CIEdgeWork", {{"inputImage", line}, {"inputRadius", 1.0}});
    // The line pixel ends up below 0.1, while a pixel 10 columns away stays above 0.98.
    EXPECT_LT(straightAt(lineCut, 15, 15)[0], 0.1);
    EXPECT_GT(straightAt(lineCut, 5, 15)[0], 0.98);
}

TEST(StylisingFilters, HalftonePrintsInkDotsOnWhitePaper)
{
    // inputWidth sets the spacing of the dot grid to 6 pixels.
    auto halftone = [](const Image &img) { return Filter::apply("CICMYKHalftone", {{"inputImage", img}, {"inputWidth", 6.0}}); };
    const Image white = solidImage(40, 40, Color(1, 1, 1));
    const Image cyan = solidImage(40, 40, Color(0, 1, 1));
    EXPECT_EQ(halftone(white).extent(), white.extent());
    // Solid colours print solid: white takes no ink, while black and cyan are fully inked. The
    // pixel read need not fall at any particular place in the dot grid.
    expectStraight({
        {"white paper stays white", halftone(white), {20, 20}, {1, 1, 1, 1}, 1e-3},
        {"black is full black ink", halftone(solidImage(40, 40, Color(0, 0, 0))), {20, 21}, {0, 0, 0, 1}, 1e-3},
        {"cyan is full cyan ink", halftone(cyan), {17, 23}, {0, 1, 1, 1}, 1e-3},
        {"alpha is the input's", halftone(solidImage(40, 40, Color(1, 1, 1, 0.5))), {20, 20}, {1, 1, 1, 0.5f}, 2e-3},
    });
    // Mid grey is dots: clear paper and dark ink both appear, and the mean is a mid tone.
    const PixelBuffer b = Context::shared().render(halftone(solidImage(60, 60, Color(0.5, 0.5, 0.5))), PixelRect{10, 10, 40, 40});
    int paper = 0, ink = 0;
    double mean = 0;
    for (int y = 10; y < 50; ++y)
        for (int x = 10; x < 50; ++x) {
            // Green channel only: above 0.9 counts as paper, below 0.3 as ink.
            const float v = b.pixel(x, y)[1];
            paper += v > 0.9f;
            ink += v < 0.3f;
            // Each of the 40 x 40 = 1600 values divided by 1600 sums to their mean.
            mean += v / 1600;
        }
    EXPECT_GT(paper, 40);
    EXPECT_GT(ink, 40);
    EXPECT_GT(mean, 0.2);
    EXPECT_LT(mean, 0.7);
}

TEST(ReliefFilters, HeightFieldRisesFromTheMaskEdge)
{
    // A 21 x 21 white square on a transparent field.
    const Image mask = solidImage(21, 21, Color(1, 1, 1), {5, 5}).compositedOver(solidImage(31, 31, Color(0, 0, 0, 0)));
    const Image field = Filter::apply("CIHeightFieldFromMask", {{"inputImage", mask}, {"inputRadius", 4.0}});
    EXPECT_EQ(field.extent(), mask.extent());
    // Samples along row 15, through the middle of the square.
    auto h = [&](int x) { return straightAt(field, x, 15); };
    EXPECT_EQ(h(3)[3], 0) << "outside is transparent";
    EXPECT_NEAR(h(5)[3], 1, 1e-3) << "the mask's coverage is the alpha";
    EXPECT_NEAR(h(5)[0], 0.125 * 1.875, 2e-3) << "edge pixel: t = 0.5 / 4 on t (2 - t)";
    // Pixel 15 is 10.5 from the mask edge and pixel 10 is 5.5, both beyond radius 4, so both sit
    // at full height.
    EXPECT_NEAR(h(15)[0], 1, 1e-3) << "full height from R inside";
    EXPECT_NEAR(h(10)[0], 1, 1e-3);
    // From x 5 to 10 the height must never fall. The 1e-6 slack lets neighbours be equal once the
    // plateau is reached.
    for (int x = 5; x < 10; ++x)
        EXPECT_LT(h(x)[0], h(x + 1)[0] + 1e-6) << "rises towards the middle at " << x;
    // Radius 0: a flat plateau.
    EXPECT_NEAR(straightAt(Filter::apply("CIHeightFieldFromMask", {{"inputImage", mask}, {"inputRadius", 0.0}}), 5, 15)[0], 1, 1e-3);
}

TEST(ReliefFilters, ShadedMaterialLooksUpTheShadingByNormal)
{
    // A 3 x 3 shading picture: green in the middle, red in the left column.
    const Image shading = patternImage(3, 3, [](int x, int y) {
        // Left column red, centre green, every other pixel blue. The picture sits at (100, 200),
        // so the lookup must work relative to the shading image's own extent.
        return x == 0 ? Color(1, 0, 0) : (x == 1 && y == 1 ? Color(0, 1, 0) : Color(0, 0, 1));
    }, {100, 200});
    auto shade = [&](const Image &heights) {
        return Filter::apply("CIShadedMaterial", {{"inputImage", heights}, {"inputShadingImage", shading}});
    };
    // Grey 0.5 at alpha 0.5: level heights, with the alpha carried to the output.
    const Image flat = shade(grey(0.5, 0.5));
    // The output takes the height image's 8 x 8 extent, not the shading picture's.
    EXPECT_EQ(flat.extent(), Rect(0, 0, 8, 8));
    EXPECT_PX_NEAR(straightAt(flat, 4, 4), 0, 1, 0, 0.5, 2e-3) << "flat faces the viewer: the centre, with the input's alpha";
    // Steeply rising to the right: the normal points left, to the shading's left column.
    const Image slope = shade(patternImage(8, 8, [](int x, int) { return Color(x / 7.0, x / 7.0, x / 7.0); }));
    // Heights rising 1/7 per pixel to the right tilt the normal far enough left that the lookup
    // lands in the red column.
    EXPECT_PX_NEAR(straightAt(slope, 4, 4), 1, 0, 0, 1, 0.05);
    // No shading picture: nothing to show.
    EXPECT_TRUE(Filter::apply("CIShadedMaterial", {{"inputImage", grey(0.5)}}).isNull());
    EXPECT_TRUE(Filter::apply("CIShadedMaterial", {{"inputImage", grey(0.5)}, {"inputShadingImage", Image::empty()}}).extent().isEmpty());
}

TEST(DistortionFilters, IdentityCasesAndOutsideTheDisc)
{
    const Image img = ramp(64, 64);
    // Radius 0 or no strength returns the image itself.
    EXPECT_EQ(Filter::apply("CIBumpDistortion", {{"inputImage", img}, {"inputRadius", 0.0}}), img);
    EXPECT_EQ(Filter::apply("CIBumpDistortion", {{"inputImage", img}, {"inputScale", 0.0}}), img);
    EXPECT_EQ(Filter::apply("CITwirlDistortion", {{"inputImage", img}, {"inputRadius", 0.0}}), img);
    EXPECT_EQ(Filter::apply("CITwirlDistortion", {{"inputImage", img}, {"inputAngle", 0.0}}), img);
    EXPECT_EQ(Filter::apply("CIGlassDistortion", {{"inputImage", img}, {"inputTexture", grey(0.5)}, {"inputScale", 0.0}}), img);

    // Centre (32, 32), radius 10. Pixel (50, 20) has its centre about 21.8 away, outside the disc;
    // pixel (35, 30) has its centre about 3.8 away, inside.
    for (const char *name : {"CIBumpDistortion", "CITwirlDistortion"}) {
        const Image out = Filter::apply(name, {{"inputImage", img}, {"inputCenter", Vector{32, 32}}, {"inputRadius", 10.0}});
        EXPECT_EQ(out.extent(), Rect(0, 0, 64, 64)) << name;
        const Px before = pixelAt(img, 50, 20), after = pixelAt(out, 50, 20);
        EXPECT_PX_NEAR(after, before[0], before[1], before[2], before[3], 1e-6) << name << " outside the disc";
        // Red and green both follow the ramp, so a move in either direction changes their summed
        // difference.
        EXPECT_GT(std::abs(pixelAt(out, 35, 30)[0] - pixelAt(img, 35, 30)[0]) + std::abs(pixelAt(out, 35, 30)[1] - pixelAt(img, 35, 30)[1]), 1e-3)
            << name << " moves pixels inside";
    }
    // The disc's box joins the extent where it reaches beyond the image.
    EXPECT_EQ(Filter::apply("CITwirlDistortion", {{"inputImage", img}, {"inputCenter", Vector{0, 0}}, {"inputRadius", 10.0}}).extent(), Rect(-10, -10, 74, 74));
}

TEST(DistortionFilters, BumpMagnifiesAndDentShrinks)
{
    // Brightness grows with the distance from the centre (32, 32).
    const Image rings = patternImage(64, 64, [](int x, int y) {
        // Red is the distance of the pixel centre from (32, 32) over 40, capped at 1. Inside the
        // radius-20 disc it stays below 0.5 and grows steadily outwards.
        return Color(std::min(1.0, std::hypot(x + 0.5 - 32, y + 0.5 - 32) / 40), 0, 0);
    });
    auto bump = [&](double scale) {
        return Filter::apply("CIBumpDistortion", {{"inputImage", rings}, {"inputCenter", Vector{32, 32}}, {"inputRadius", 20.0}, {"inputScale", scale}});
    };
    // The pixel centre (38.5, 32.5) is hypot(6.5, 0.5) = 6.52 from (32, 32), so red is 0.163.
    const float original = pixelAt(rings, 38, 32)[0]; // 6.52 from the centre
    // Positive scale samples from a point nearer the centre, so red drops; negative scale samples
    // farther out, so red rises.
    EXPECT_LT(pixelAt(bump(0.5), 38, 32)[0], original - 0.02) << "a bulge shows what lies nearer the centre";
    EXPECT_GT(pixelAt(bump(-0.5), 38, 32)[0], original + 0.02) << "a dent shows what lies farther out";
    // 6.52 of 20 out with scale 0.5: 1 - 0.5 (1 - 0.326^2)^2 = 0.60 of the distance.
    EXPECT_NEAR(pixelAt(bump(0.5), 38, 32)[0], 6.52 * 0.60 / 40, 0.005);
}

TEST(DistortionFilters, TwirlTurnsCounterClockwiseMostInTheMiddle)
{
    // Right half blue, left half red, around the centre (32, 32).
    const Image halves = patternImage(64, 64, [](int x, int) { return x >= 32 ? Color(0, 0, 1) : Color(1, 0, 0); });
    // Radius 1000 makes the turn nearly a full quarter across the whole 64 x 64 image.
    const Image turned = Filter::apply("CITwirlDistortion", {{"inputImage", halves}, {"inputCenter", Vector{32, 32}}, {"inputRadius", 1000.0}, {"inputAngle", std::numbers::pi / 2}});
    // A quarter turn brings the right half to the top and the left half to the bottom.
    EXPECT_PX_NEAR(pixelAt(turned, 32, 37), 0, 0, 1, 1, 1e-3);
    // Pixel (32, 37) has its centre 5.5 above the centre and shows the right half's blue; pixel
    // (31, 26) lies 5.5 below and shows the left half's red.
    EXPECT_PX_NEAR(pixelAt(turned, 31, 26), 1, 0, 0, 1, 1e-3);
    // Near the rim of a small disc almost nothing turns.
    const Image rim = Filter::apply("CITwirlDistortion", {{"inputImage", halves}, {"inputCenter", Vector{32, 32}}, {"inputRadius", 10.0}, {"inputAngle", std::numbers::pi / 2}});
    // Pixel (41, 32) is 9.5 from the centre, near the rim of radius 10 where the turn falls to
    // almost nothing, so it keeps the right half's blue.
    EXPECT_PX_NEAR(pixelAt(rim, 41, 32), 0, 0, 1, 1, 1e-3);
}

TEST(DistortionFilters, GlassShiftsAgainstTheTextureSlope)
{
    const Image img = ramp(64, 64);
    // A flat texture leaves the image as it is.
    const Image flat = Filter::apply("CIGlassDistortion", {{"inputImage", img}, {"inputTexture", solidImage(16, 16, Color(0.5, 0.5, 0.5))}, {"inputCenter", Vector{0, 0}}});
    EXPECT_EQ(flat.extent(), img.extent());
    const Px p = pixelAt(img, 20, 20);
    EXPECT_PX_NEAR(pixelAt(flat, 20, 20), p[0], p[1], p[2], p[3], 1e-5);
    // A relief rising by 1/64 per pixel to the right, scale 128: a shift of one pixel to the left,
    // so every pixel shows its left neighbour.
    const Image slope = patternImage(64, 64, [](int x, int) { return Color(x / 64.0, x / 64.0, x / 64.0); });
    const Image glass = Filter::apply("CIGlassDistortion", {{"inputImage", img}, {"inputTexture", slope}, {"inputCenter", Vector{0, 0}}, {"inputScale", 128.0}});
    const Px left = pixelAt(img, 29, 40);
    // Output pixel 30 must show input pixel 29 of the same row.
    EXPECT_PX_NEAR(pixelAt(glass, 30, 40), left[0], left[1], left[2], left[3], 2e-3);
    // The texture repeats beyond its extent: moved by 64 it is the same.
    const Image moved = Filter::apply("CIGlassDistortion", {{"inputImage", img}, {"inputTexture", slope}, {"inputCenter", Vector{64, -128}}, {"inputScale", 128.0}});
    // The centre moves by (64, -128), whole multiples of the 64-pixel texture, so a repeating
    // texture lines up exactly and the two renders agree.
    EXPECT_LT(maxDifference(Context::shared().render(glass, PixelRect{0, 0, 64, 64}), Context::shared().render(moved, PixelRect{0, 0, 64, 64})), 1e-6);
    // Without inputTexture the result is null.
    EXPECT_TRUE(Filter::apply("CIGlassDistortion", {{"inputImage", img}}).isNull()) << "no texture";
    // An absurd strength still renders with bounded work (it once asked for a gigantic buffer).
    const Image wild = Filter::apply("CIGlassDistortion", {{"inputImage", img}, {"inputTexture", slope}, {"inputScale", 1e9}});
    // The render finishes and returns the full 64-pixel-wide rectangle asked for.
    EXPECT_EQ(Context::shared().render(wild, PixelRect{0, 0, 64, 64}).rect().w, 64);
}

TEST(TransitionFilters, RippleRevealsTheTargetBehindTheWave)
{
    const Image start = solidImage(100, 100, Color(1, 0, 0));
    const Image target = solidImage(100, 100, Color(0, 0, 1));
    auto ripple = [&](double t, const Image &a, const Image &b) {
        // Corner centre (0, 0), no shading picture (an empty image), ring width 20, displacement
        // scale 10, and an extent of 100 x 100 at the origin, whose far corner is 141.4 away.
        return Filter::apply("CIRippleTransition", {{"inputImage", a}, {"inputTargetImage", b}, {"inputShadingImage", Image::empty()}, {"inputCenter", Vector{0, 0}}, {"inputExtent", Vector{0, 0, 100, 100}}, {"inputTime", t}, {"inputWidth", 20.0}, {"inputScale", 10.0}});
    };
    // At time 0 and 1 the result compares equal to the start and the target.
    EXPECT_EQ(ripple(0, start, target), start);
    EXPECT_EQ(ripple(1, start, target), target);
    // Mid-way the front is at 0.5 x (141.4 + 20) from the corner.
    const Image mid = ripple(0.5, start, target);
    EXPECT_EQ(mid.extent(), Rect(0, 0, 100, 100));
    // Pixel (10, 10) is about 15 from the corner, behind the ring, so only the target shows.
    EXPECT_PX_NEAR(pixelAt(mid, 10, 10), 0, 0, 1, 1, 1e-4) << "behind the wave";
    // Pixel (90, 90) is about 128 from the corner, past the front at 80.7, so the start still
    // shows.
    EXPECT_PX_NEAR(pixelAt(mid, 90, 90), 1, 0, 0, 1, 1e-4) << "ahead of the wave";
    const Px ring = pixelAt(mid, 50, 50); // d = 71.4, u = 0.46: nearly an even mix
    // Red from the start and blue from the target each close to half.
    EXPECT_NEAR(ring[0], 0.5, 0.05);
    EXPECT_NEAR(ring[2], 0.5, 0.05);

    // The same picture on both sides: only the ring is displaced, outside the extent nothing moves.
    const Image pic = ramp(200, 200, {-50, -50});
    // The start and target are the same picture, so the mix changes nothing, and any difference
    // comes from displacement in the ring.
    const Image drop = Filter::apply("CIRippleTransition", {{"inputImage", pic}, {"inputTargetImage", pic}, {"inputShadingImage", Image::empty()}, {"inputCenter", Vector{50, 50}}, {"inputExtent", Vector{0, 0, 100, 100}}, {"inputTime", 0.5}, {"inputWidth", 30.0}, {"inputScale", 40.0}});
    EXPECT_EQ(drop.extent(), pic.extent());
    // (120, 120) and (-40, 10) lie outside the extent. (50, 51) is 1.6 from the centre, inside the
    // cleared disc that ends at 20.4.
    for (Point at : {Point{120, 120}, Point{-40, 10}, Point{50, 51}}) {
        const Px p = pixelAt(pic, int(at.x), int(at.y));
        EXPECT_PX_NEAR(pixelAt(drop, int(at.x), int(at.y)), p[0], p[1], p[2], p[3], 1e-5) << at.x << "," << at.y;
    }
    // Front at 0.5 x (70.7 + 30) = 50.4, the ring from 20.4 to 50.4; at 42.5 (u = 0.26) pixels
    // come from about 6 pixels nearer the centre.
    EXPECT_GT(std::abs(pixelAt(drop, 92, 50)[0] - pixelAt(pic, 92, 50)[0]), 0.02);

    // A shading picture lights the ring.
    const Image lit = Filter::apply("CIRippleTransition", {{"inputImage", pic}, {"inputTargetImage", pic}, {"inputShadingImage", solidImage(4, 4, Color(1, 1, 1))}, {"inputCenter", Vector{50, 50}}, {"inputExtent", Vector{0, 0, 100, 100}}, {"inputTime", 0.5}, {"inputWidth", 30.0}, {"inputScale", 40.0}});
    // A white shading picture lights the ring, raising green at the same pixel by more than 0.1.
    EXPECT_GT(pixelAt(lit, 92, 50)[1], pixelAt(drop, 92, 50)[1] + 0.1);
}

TEST(NeighbourhoodFilters, SameResultWhateverTheTiling)
{
    // A texture with detail everywhere, partly transparent at one corner.
    const Image img = patternImage(70, 50, [](int x, int y) {
        // Sine and cosine give detail at every pixel, and alpha is 0.5 where x + y < 10, so
        // premultiplied values vary too.
        return Color(0.5 + 0.5 * std::sin(x * 0.7), 0.5 + 0.5 * std::cos(y * 0.4 + x * 0.1), (x * y % 7) / 7.0, x + y < 10 ? 0.5 : 1.0);
    }, {3, -4});
    // tex feeds the glass and ripple cases, and ball is the shading picture for shaded material
    // and ripple.
    const Image tex = patternImage(16, 12, [](int x, int y) { return Color((x * 5 % 16) / 16.0, (y * 3 % 12) / 12.0, 0.5); });
    const Image ball = patternImage(9, 9, [](int x, int y) { return Color(x / 8.0, y / 8.0, 0.7); }, {-20, 5});
    struct Case {
        const char *name;
        Image out;
    } cases[] = {
        {"median", Filter::apply("CIMedianFilter", {{"inputImage", img}})},
        {"pixellate", Filter::apply("CIPixellate", {{"inputImage", img}, {"inputScale", 7.3}, {"inputCenter", Vector{11, 13}}})},
        {"crystallize", Filter::apply("CICrystallize", {{"inputImage", img}, {"inputRadius", 6.5}})},
        {"edges", Filter::apply("CIEdges", {{"inputImage", img}, {"inputIntensity", 3.0}})},
        {"edge work", Filter::apply("CIEdgeWork", {{"inputImage", img}, {"inputRadius", 4.0}})},
        {"halftone", Filter::apply("CICMYKHalftone", {{"inputImage", img}, {"inputWidth", 5.0}, {"inputAngle", 0.3}})},
        {"height field", Filter::apply("CIHeightFieldFromMask", {{"inputImage", img}, {"inputRadius", 5.0}})},
        {"shaded material", Filter::apply("CIShadedMaterial", {{"inputImage", img}, {"inputShadingImage", ball}, {"inputScale", 3.0}})},
        {"glass", Filter::apply("CIGlassDistortion", {{"inputImage", img}, {"inputTexture", tex}, {"inputCenter", Vector{5, 3}}, {"inputScale", 40.0}})},
        {"bump", Filter::apply("CIBumpDistortion", {{"inputImage", img}, {"inputCenter", Vector{30, 20}}, {"inputRadius", 25.0}, {"inputScale", 0.8}})},
        {"bump beyond 1", Filter::apply("CIBumpDistortion", {{"inputImage", img}, {"inputCenter", Vector{30, 20}}, {"inputRadius", 25.0}, {"inputScale", 1.6}})},
        {"twirl", Filter::apply("CITwirlDistortion", {{"inputImage", img}, {"inputCenter", Vector{40, 10}}, {"inputRadius", 30.0}, {"inputAngle", 5.0}})},
        {"ripple", Filter::apply("CIRippleTransition", {{"inputImage", img}, {"inputTargetImage", tex}, {"inputShadingImage", ball}, {"inputCenter", Vector{20, 20}}, {"inputExtent", Vector{0, 0, 60, 40}}, {"inputTime", 0.4}, {"inputWidth", 15.0}, {"inputScale", 30.0}})},
    };
    for (const Case &c : cases) {
        ASSERT_FALSE(c.out.isNull()) << c.name;
        // The input covers x 3..73, y -4..46. Intersecting with (-30, -30, 130, 110) keeps some of
        // any grown border while bounding extents that grow without end.
        const PixelRect r = PixelRect::enclosing(c.out.extent().intersected(Rect(-30, -30, 130, 110)));
        // One tile covers the whole rectangle: the reference render.
        const PixelBuffer whole = renderWith(c.out, r, 4096);
        // Tiles of 16 and 23 split the rectangle at many borders. A filter whose needed region
        // stops short of its neighbourhood reads missing pixels there and differs from the
        // reference.
        EXPECT_LT(maxDifference(whole, renderWith(c.out, r, 16)), 1e-6) << c.name;
        EXPECT_LT(maxDifference(whole, renderWith(c.out, r, 23)), 1e-6) << c.name;
        // Single pixels ask for the smallest neighbourhoods of all.
        double worst = 0;
        // A sparse grid, every 7th row and 9th column, keeps the pixel-by-pixel pass short.
        for (int y = r.y + 1; y < r.maxY(); y += 7)
            for (int x = r.x + 2; x < r.maxX(); x += 9) {
                // pixelAt asks for one pixel at a time, the smallest region any render requests.
                const Px p = pixelAt(c.out, x, y);
                for (int i = 0; i < 4; ++i)
                    worst = std::max(worst, double(std::abs(p[size_t(i)] - whole.pixel(x, y)[i])));
            }
        EXPECT_LT(worst, 1e-6) << c.name << " rendered pixel by pixel";
    }
}

TEST(NeighbourhoodFilters, DistortionsReadTheSameWhicheverWayTheInputIsFetched)
{
    // The input read as one rectangle, as scattered blocks, or in split parts must give what
    // sampling a full render of it gives.
    const Image img = ramp(300, 300, {-20, -10});
    const PixelRect all = PixelRect::enclosing(img.extent());
    const PixelBuffer full = Context::shared().render(img, all);
    RenderState state;
    // Draws any requested view of the input straight through its node. renderDistortion calls this
    // for each part of the input it needs.
    auto draw = [&](const PixelView &v) { img.node()->draw(state, v); };
    struct Case {
        const char *what;
        // Maps an output pixel centre to the input point it shows.
        std::function<Point(double, double)> source;
        // Passed as renderDistortion's last argument. The case with 5000 sets it small enough that
        // the input must be fetched in separate parts.
        std::int64_t limit;
    } cases[] = {
        {"a small shift (one rectangle)", [](double x, double y) { return Point{x + 3.25, y - 1.5}; }, 1 << 22},
        {"a long thin diagonal band (blocks)", [](double x, double y) { return Point{x * 4 - 20, x * 4 - 10 + y * 0.05}; }, 1 << 22},
        {"shrunk 6 times, little memory (split parts)", [](double x, double y) { return Point{x * 6 - 20, y * 6 - 10}; }, 5000},
        {"partly outside the input", [](double x, double y) { return Point{x * 2, y * 2}; }, 1 << 22},
    };
    for (const Case &c : cases) {
        PixelBuffer out(PixelRect{0, 0, 64, 48});
        // Fills the 64 x 48 output by sampling the input through the fetches chosen for each
        // source mapping.
        renderDistortion(out.view(), all, c.source, draw, c.limit);
        double worst = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // The expected value samples the full render bilinearly at the same source point
                // of each pixel centre.
                const Point p = c.source(x + 0.5, y + 0.5);
                float expected[4];
                sampleBilinear(full.view(), p.x, p.y, expected);
                for (int i = 0; i < 4; ++i)
                    worst = std::max(worst, double(std::abs(expected[i] - out.pixel(x, y)[i])));
            }
        EXPECT_LT(worst, 1e-6) << c.what;
    }
}

TEST(NeighbourhoodFilters, InfiniteInputsRenderOnlyTheRegionAsked)
{
    const Image plane = Image::constantColor(Color(0.2, 0.4, 0.6));
    // Each filter applied to an infinite input must give an infinite output, and reading one
    // distant pixel must render only a small region around it.
    struct Case {
        const char *name;
        Image out;
        Px expected; // premultiplied
    } cases[] = {
        {"median", Filter::apply("CIMedianFilter", {{"inputImage", plane}}), {0.2f, 0.4f, 0.6f, 1}},
        {"pixellate", Filter::apply("CIPixellate", {{"inputImage", plane}, {"inputScale", 50.0}}), {0.2f, 0.4f, 0.6f, 1}},
        {"crystallize", Filter::apply("CICrystallize", {{"inputImage", plane}}), {0.2f, 0.4f, 0.6f, 1}},
        {"edges", Filter::apply("CIEdges", {{"inputImage", plane}}), {0, 0, 0, 1}},
        {"height field", Filter::apply("CIHeightFieldFromMask", {{"inputImage", Image::constantColor(Color(1, 1, 1))}}), {1, 1, 1, 1}},
        {"glass", Filter::apply("CIGlassDistortion", {{"inputImage", plane}, {"inputTexture", ramp(30, 30)}}), {0.2f, 0.4f, 0.6f, 1}},
        {"twirl", Filter::apply("CITwirlDistortion", {{"inputImage", plane}, {"inputCenter", Vector{1e6, 1e6}}}), {0.2f, 0.4f, 0.6f, 1}},
        {"bump", Filter::apply("CIBumpDistortion", {{"inputImage", plane}, {"inputCenter", Vector{1e6, 1e6}}}), {0.2f, 0.4f, 0.6f, 1}},
        {"shaded by a plane", Filter::apply("CIShadedMaterial", {{"inputImage", plane}, {"inputShadingImage", Image::constantColor(Color(0, 1, 0))}}), {0, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        // An infinite extent means the filter passes unboundedness through rather than clamping it
        // to a finite box.
        ASSERT_TRUE(c.out.extent().isInfinite()) << c.name;
        // The pixel is a million units from the origin; drawing the plane up to there would be
        // impossibly large, so the render must stay near the pixel. The twirl and bump centres sit
        // nearby, but on a constant plane moved pixels look the same.
        EXPECT_PX_NEAR(pixelAt(c.out, 1000000, 1000003), c.expected[0], c.expected[1], c.expected[2], c.expected[3], 2e-3) << c.name;
    }
}

TEST(FilterInputChecks, NumbersThatAreNotNumbersGiveNoneAndALogLine)
{
    // Collects log lines so the messages below can be checked.
    LogCapture log;
    const Image img = grey(0.5);
    const double nan = std::nan("");
    EXPECT_TRUE(Filter::apply("CIGammaAdjust", {{"inputImage", img}, {"inputPower", nan}}).isNull());
    EXPECT_TRUE(log.contains("CIGammaAdjust: inputPower is not a number"));
    // A centre whose x is NaN is refused as a position.
    EXPECT_TRUE(Filter::apply("CITwirlDistortion", {{"inputImage", img}, {"inputCenter", Vector{nan, 0}}}).isNull());
    EXPECT_TRUE(log.contains("CITwirlDistortion: inputCenter is not a position"));
    // Out-of-range sizes are limited, not refused.
    EXPECT_FALSE(Filter::apply("CIPixellate", {{"inputImage", img}, {"inputScale", -5.0}}).isNull());
    EXPECT_FALSE(Filter::apply("CICrystallize", {{"inputImage", img}, {"inputRadius", 0.0}}).isNull());
    // Missing images give none.
    for (const char *name : {"CIGammaAdjust", "CIMedianFilter", "CIEdgeWork", "CIDissolveTransition", "CIRippleTransition"})
        EXPECT_TRUE(Filter::apply(name, {}).isNull()) << name;
}

TEST(FilterChains, MosaicCutsBlackLinesBetweenCells)
{
    // Crystal cells with their edges cut out and black behind: the chain the photo effects use.
    const Image photo = ramp(80, 60);
    const Image c = Filter::apply("CICrystallize", {{"inputImage", photo}, {"inputRadius", 8.0}});
    // Intensity 10 makes any colour change between cells show as a strong line.
    Image e = Filter::apply("CIEdges", {{"inputImage", c}, {"inputIntensity", 10.0}});
    // Turns the edge colours into one tone set by their brightness.
    e = Filter::apply("CIColorMonochrome", {{"inputImage", e}, {"inputIntensity", 1.0}});
    // Gamma 0.1 lifts any non-zero value towards 1 (0.1^0.1 = 0.79), so even faint edges become
    // nearly opaque once turned into alpha.
    e = Filter::apply("CIGammaAdjust", {{"inputImage", e}, {"inputPower", 0.1}});
    // The object form: create by name, set the input by key, then read outputImage, which for one
    // input does the same as Filter::apply.
    auto toAlpha = Filter::filterWithName("CIMaskToAlpha");
    toAlpha->setValueForKey(e, "inputImage");
    const Image m = toAlpha->outputImage();
    // Source-out keeps the cells only where the mask is transparent, cutting the edge lines out of
    // them.
    const Image k = Filter::apply("CISourceOutCompositing", {{"inputImage", c}, {"inputBackgroundImage", m}});
    // A black plane cropped to k's extent shows through the cut lines, so every pixel in the
    // extent ends up opaque.
    const Image result = k.compositedOver(Image::constantColor(Color(0, 0, 0)).cropped(k.extent()));
    const PixelBuffer b = Context::shared().render(result, PixelRect{5, 5, 70, 50});
    int black = 0, coloured = 0;
    for (int y = 5; y < 55; ++y)
        for (int x = 5; x < 75; ++x) {
            const float *p = b.pixel(x, y);
            // Opaque everywhere because black lies behind every pixel.
            ASSERT_NEAR(p[3], 1, 1e-4);
            (p[0] + p[1] + p[2] < 0.05f ? black : coloured)++;
        }
    // At least 200 near-black pixels as outlines and at least 2000 coloured ones as cells, out of
    // the 3500 checked.
    EXPECT_GT(black, 200) << "outlines";
    EXPECT_GT(coloured, 2000) << "cells";
}
