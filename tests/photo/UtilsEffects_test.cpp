// The photo effects pipeline: the colour-controls step, every named effect at three strengths,
// the strength mappings, the region-only presentation and the camera clean-up, checked on
// rendered pixels of small generated pictures.
#include "photo/Utils.h"

#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "toolbox/KyCoreTextures.h"
#include "toolbox/KyCoreUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

using namespace vistrel;

namespace {

using Px = std::array<float, 4>; // premultiplied r, g, b, a

// A w x h picture, opaque unless f says otherwise, pixel (x, y) counted from the lower left.
Image pattern(int w, int h, const std::function<Color(int, int)> &f)
{
    QImage q(w, h, QImage::Format_RGBA64);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Color c = f(x, y);
            q.setPixelColor(x, h - 1 - y, QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
        }
    return Image::fromQImage(q);
}

// The test picture, 200 x 120: below y = 60 a flat brown (x < 100) and a grey ramp (x >= 100, from
// black to white), above it a gradient from blue (left) to red (right) over a little green.
constexpr int kW = 200, kH = 120;
Image testPicture()
{
    return pattern(kW, kH, [](int x, int y) {
        if (y < 60)
            return x < 100 ? Color(0.6, 0.3, 0.2) : Color((x - 100) / 99.0, (x - 100) / 99.0, (x - 100) / 99.0);
        return Color(x / 199.0, 0.3, 1 - x / 199.0);
    });
}

// Rendered pixels of a rectangle of the plane.
class Pixels {
public:
    Pixels(const Image &image, PixelRect rect) : buffer_(Context::shared().render(image, rect)) {}
    Px at(int x, int y) const
    {
        const float *p = buffer_.pixel(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    const PixelRect &rect() const { return buffer_.rect(); }

private:
    PixelBuffer buffer_;
};

Pixels renderPicture(const Image &image) { return Pixels(image, PixelRect{0, 0, kW, kH}); }

float lum(const Px &p) { return 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2]; }

float largestDifference(const Pixels &a, const Pixels &b, const PixelRect &r)
{
    float d = 0;
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x)
            for (int c = 0; c < 4; ++c)
                d = std::max(d, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
    return d;
}

double meanDifference(const Pixels &a, const Pixels &b, const PixelRect &r)
{
    double sum = 0;
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(a.at(x, y)[c] - b.at(x, y)[c]);
    return sum / double(r.area() * 3);
}

Value effects(std::string_view name, std::optional<float> effectiveness = std::nullopt)
{
    Value e = Value::dictionary({{"brightness", Value(0.0f)},
                                 {"contrast", Value(1.0f)},
                                 {"saturation", Value(1.0f)},
                                 {"effect", Value(name)}});
    if (effectiveness)
        e.set("effectiveness", Value(*effectiveness));
    return e;
}

const Rect kPictureRect(0, 0, kW, kH);

// A bundle whose resources hold the fibre texture of the "glass" effect, as both applications'
// bundles do; the texture cache is emptied on both sides so no other test's texture is used.
class EffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const QString resources = dir_.path() + "/Test.app/Contents/Resources";
        ASSERT_TRUE(QDir().mkpath(resources));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VISTREL_SOURCE_DIR "/resources/desktop/TextureFiber.png"),
                                resources + "/TextureFiber.png"));
        if (qEnvironmentVariableIsSet("VISTREL_BUNDLE"))
            saved_ = qgetenv("VISTREL_BUNDLE");
        qputenv("VISTREL_BUNDLE", (dir_.path() + "/Test.app").toUtf8());
        KyCoreTextures::dropCaches();
    }
    void TearDown() override
    {
        KyCoreTextures::dropCaches();
        if (saved_)
            qputenv("VISTREL_BUNDLE", *saved_);
        else
            qunsetenv("VISTREL_BUNDLE");
    }

    QTemporaryDir dir_;
    std::optional<QByteArray> saved_;
};

// ── Named effects at three strengths ──

enum class Extent { Same, Covers };

struct EffectCase {
    std::string_view name;
    Extent extent; // Covers: the effect reaches beyond the picture (the caller crops)
    // Asserts that `out` shows the effect of strength e on `in`.
    std::function<void(const Pixels &in, const Pixels &out, float e)> shows;
};

const PixelRect kFlatBrown{10, 10, 80, 40}; // inside the flat area, away from its edges
const PixelRect kGradient{5, 65, 190, 50};  // inside the blue-to-red gradient

std::vector<EffectCase> effectCases()
{
    return {
        {"sepia", Extent::Same,
         [](const Pixels &, const Pixels &out, float) {
             // Shades of brown everywhere, also where the input is blue.
             for (int x : {10, 100, 190}) {
                 const Px p = out.at(x, 90);
                 EXPECT_GT(p[0], p[1]) << x;
                 EXPECT_GT(p[1], p[2]) << x;
             }
         }},
        {"comic", Extent::Same,
         [](const Pixels &, const Pixels &out, float) {
             // A flat colour turns into ink dots on paper: no longer flat.
             float lo = 1, hi = 0;
             for (int y = kFlatBrown.y; y < kFlatBrown.maxY(); ++y)
                 for (int x = kFlatBrown.x; x < kFlatBrown.maxX(); ++x) {
                     lo = std::min(lo, lum(out.at(x, y)));
                     hi = std::max(hi, lum(out.at(x, y)));
                 }
             EXPECT_GT(hi - lo, 0.3f);
         }},
        {"mosaic", Extent::Covers,
         [](const Pixels &in, const Pixels &out, float e) {
             // Cells with dark outlines: the outlines lose more than half their brightness, the
             // cells keep most of it (at e = 0 the cells are 2.5 pixels wide, all outline).
             int outline = 0, cell = 0, total = 0;
             for (int y = kGradient.y; y < kGradient.maxY(); ++y)
                 for (int x = kGradient.x; x < kGradient.maxX(); ++x, ++total) {
                     EXPECT_FLOAT_EQ(out.at(x, y)[3], 1.0f);
                     const float kept = lum(out.at(x, y)) / lum(in.at(x, y));
                     outline += kept < 0.5f;
                     cell += kept > 0.75f;
                 }
             EXPECT_GT(outline, total / 5);
             if (e > 0) {
                 EXPECT_GT(cell, total / 5);
             }
         }},
        {"stamp", Extent::Same,
         [](const Pixels &, const Pixels &out, float) {
             // Black and white only.
             int dark = 0, light = 0;
             for (int y = 0; y < kH; y += 3)
                 for (int x = 0; x < kW; x += 3) {
                     const Px p = out.at(x, y);
                     ASSERT_NEAR(p[0], p[1], 1e-5f);
                     ASSERT_NEAR(p[1], p[2], 1e-5f);
                     dark += p[0] < 0.2f;
                     light += p[0] > 0.8f;
                 }
             EXPECT_GT(dark, 0);
             EXPECT_GT(light, 0);
         }},
        {"blocks", Extent::Covers,
         [](const Pixels &in, const Pixels &out, float e) {
             // Squares of (e + 0.1) x 20 pixels: along a row of the gradient the colour changes
             // once per square.
             const double side = (e + 0.1) * kW / 10;
             int runs = 1;
             for (int x = 1; x < kW; ++x)
                 runs += out.at(x, 90)[0] != out.at(x - 1, 90)[0];
             EXPECT_NEAR(runs, kW / side, 2.0) << "square side " << side;
             EXPECT_GT(largestDifference(in, out, kGradient), 0.0f);
         }},
        {"hue", Extent::Same,
         [](const Pixels &in, const Pixels &out, float e) {
             if (e == 0.5f) { // angle 0
                 EXPECT_EQ(largestDifference(in, out, PixelRect{0, 0, kW, kH}), 0.0f);
                 return;
             }
             // Half a turn of the colour wheel: the red end turns blue-green; greys stay.
             const Px p = out.at(190, 90);
             EXPECT_GT(p[2], p[0] + 0.3f);
             EXPECT_GT(p[1], p[0] + 0.3f);
             const Px grey = out.at(150, 30);
             EXPECT_NEAR(grey[0], grey[2], 1e-3f);
         }},
        {"invert", Extent::Same,
         [](const Pixels &in, const Pixels &out, float) {
             for (int y = 0; y < kH; y += 7)
                 for (int x = 0; x < kW; x += 7)
                     for (int c = 0; c < 3; ++c)
                         ASSERT_NEAR(out.at(x, y)[c], 1 - in.at(x, y)[c], 1e-4f) << x << "," << y;
         }},
        {"monocolor", Extent::Same,
         [](const Pixels &, const Pixels &out, float e) {
             // Mid grey takes the colour of hue e: red at 0 and 1, cyan at 0.5.
             const Px p = out.at(150, 30);
             if (e == 0.5f) {
                 EXPECT_GT(p[1], p[0] + 0.5f);
                 EXPECT_NEAR(p[1], p[2], 1e-3f);
             } else {
                 EXPECT_GT(p[0], p[1] + 0.5f);
                 EXPECT_NEAR(p[1], p[2], 1e-3f);
             }
         }},
        {"glass", Extent::Same,
         [](const Pixels &in, const Pixels &out, float e) {
             // The picture is bent by the texture's relief, more the stronger the effect; the hard
             // edges of the picture show it most.
             const PixelRect all{0, 0, kW, kH};
             EXPECT_GT(largestDifference(in, out, all), 0.3f);
             EXPECT_GT(meanDifference(in, out, all), 0.001 + 0.004 * e);
             EXPECT_FLOAT_EQ(out.at(100, 60)[3], 1.0f);
         }},
        {"bump", Extent::Covers,
         [](const Pixels &in, const Pixels &out, float e) {
             if (e == 0.5f) { // scale 0
                 EXPECT_EQ(largestDifference(in, out, PixelRect{0, 0, kW, kH}), 0.0f);
                 return;
             }
             // Right of the centre (100, 60) red grows to the right: a bulge (e = 1) shows the
             // picture from nearer the centre, a dent (e = 0) from further out.
             const float was = in.at(130, 90)[0], now = out.at(130, 90)[0];
             if (e == 1.0f)
                 EXPECT_LT(now, was - 0.05f);
             else
                 EXPECT_GT(now, was + 0.05f);
         }},
        {"twirl", Extent::Covers,
         [](const Pixels &in, const Pixels &out, float e) {
             if (e == 0.5f) { // angle 0
                 EXPECT_EQ(largestDifference(in, out, PixelRect{0, 0, kW, kH}), 0.0f);
                 return;
             }
             // Above the centre a counter-clockwise turn (e = 1) brings content from the right
             // (redder), a clockwise one (e = 0) from the left.
             const float was = in.at(100, 100)[0], now = out.at(100, 100)[0];
             if (e == 1.0f)
                 EXPECT_GT(now, was + 0.05f);
             else
                 EXPECT_LT(now, was - 0.05f);
         }},
    };
}

TEST_F(EffectsTest, EveryNamedEffectAtThreeStrengths)
{
    const Image picture = testPicture();
    const Pixels in = renderPicture(picture);
    for (const EffectCase &c : effectCases()) {
        for (float e : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(e));
            const Image out = Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects(c.name, e),
                                                                                     kPictureRect);
            ASSERT_FALSE(out.isNull());
            if (c.extent == Extent::Same)
                EXPECT_EQ(out.extent(), picture.extent()) << out.extent().description();
            else
                EXPECT_TRUE(out.extent().contains(picture.extent())) << out.extent().description();
            c.shows(in, renderPicture(out), e);
        }
    }
}

TEST_F(EffectsTest, EveryNamedEffectIsInTheTableAndNoneIsIdentity)
{
    const auto &table = Utils::namedEffects();
    ASSERT_EQ(table.size(), 12u);
    EXPECT_EQ(table[0].name, "none");
    EXPECT_EQ(table[0].titleKey, "None");
    const auto cases = effectCases();
    for (size_t i = 1; i < table.size(); ++i) {
        EXPECT_EQ(table[i].tag, int(i));
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const EffectCase &c) { return c.name == table[i].name; }))
            << table[i].name << " has no case";
    }

    const Image picture = testPicture();
    for (float e : {0.0f, 0.5f, 1.0f})
        EXPECT_EQ(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects("none", e), kPictureRect),
                  picture);
    // A name outside the table applies nothing either.
    EXPECT_EQ(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects("posterize"), kPictureRect),
              picture);
}

// ── Strength mappings ──

// The pipeline's output is pixel for pixel the named filter with the given inputs.
// (Inputs computed in another order may differ in the last bit of a float.)
void expectSameAsFilter(const Image &picture, const Value &fx, const Rect &region, std::string_view filter,
                        std::initializer_list<std::pair<std::string_view, FilterValue>> inputs)
{
    auto f = Filter::filterWithName(filter);
    f->setDefaults();
    f->setValueForKey(picture, "inputImage");
    for (const auto &[k, v] : inputs)
        f->setValueForKey(v, k);
    const Image expected = f->outputImage();
    const Image actual = Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, fx, region);
    ASSERT_EQ(actual.extent(), expected.extent());
    const PixelRect r = PixelRect::enclosing(expected.extent());
    EXPECT_LT(largestDifference(Pixels(actual, r), Pixels(expected, r), r), 1e-6f) << filter;
}

TEST_F(EffectsTest, StrengthMappings)
{
    const Image picture = testPicture();
    const double w = kW;
    for (float e : {0.0f, 0.3f, 1.0f}) {
        SCOPED_TRACE(e);
        expectSameAsFilter(picture, effects("comic", e), kPictureRect, "CICMYKHalftone",
                           {{"inputAngle", 60.0f}, {"inputWidth", float(2 + 2 * e * w / 75)}, {"inputSharpness", 0.7f}});
        expectSameAsFilter(picture, effects("stamp", e), kPictureRect, "CIEdgeWork",
                           {{"inputRadius", float((0.1 + e) * w / 85)}});
        expectSameAsFilter(picture, effects("hue", e), kPictureRect, "CIHueAdjust",
                           {{"inputAngle", float((e - 0.5) * 2 * 3.14)}});
        expectSameAsFilter(picture, effects("glass", e), kPictureRect, "CIGlassDistortion",
                           {{"inputTexture", KyCoreUtils::scaleImageToFillRect(KyCoreTextures::fiber(), kPictureRect)},
                            {"inputCenter", Vector{0, 0}},
                            {"inputScale", float((e + 0.2) * 20 * w / 80)}});
    }
    // Monochrome takes the colour of hue e at full saturation and brightness.
    expectSameAsFilter(picture, effects("monocolor", 1.0f / 3), kPictureRect, "CIColorMonochrome",
                       {{"inputColor", Color(0, 1, 0)}});
    expectSameAsFilter(picture, effects("monocolor", 0.75f), kPictureRect, "CIColorMonochrome",
                       {{"inputColor", Color(0.5, 0, 1)}});

    // A thin line radius is never below half a pixel.
    const Image narrow = pattern(20, 10, [](int x, int) { return Color(x / 19.0, 0.5, 0.5); });
    expectSameAsFilter(narrow, effects("stamp", 0), Rect(0, 0, 20, 10), "CIEdgeWork", {{"inputRadius", 0.5f}});

    // Blocks are sized by the effect region's width, not the picture's.
    const Image wide = pattern(300, 40, [](int x, int) { return Color(x / 299.0, 0.2, 0.4); });
    expectSameAsFilter(wide, effects("blocks", 0.9f), Rect(100, 0, 100, 40), "CIPixellate", {{"inputScale", 10.0f}});

    // Without "effectiveness" the strength is 0.5: the hue turn is 0 and the picture comes back.
    EXPECT_EQ(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects("hue"), kPictureRect), picture);
}

TEST_F(EffectsTest, BumpAndTwirlCentreOnTheRegion)
{
    const Image picture = testPicture();
    const Pixels in = renderPicture(picture);
    const PixelRect nearLeft{30, 80, 20, 20}, nearRight{150, 80, 20, 20};
    for (std::string_view name : {"bump", "twirl"}) {
        SCOPED_TRACE(std::string(name));
        const Rect left(10, 70, 60, 40), right(130, 70, 60, 40); // discs of radius 36 about (40, 90) and (160, 90)
        expectSameAsFilter(picture, effects(name, 1), left, name == "bump" ? "CIBumpDistortion" : "CITwirlDistortion",
                           {{"inputCenter", Vector{40, 90}},
                            {"inputRadius", float(std::sqrt(60.0 * 60 + 40 * 40) / 2)},
                            {name == "bump" ? "inputScale" : "inputAngle", name == "bump" ? 0.75f : 1.0f}});
        const Pixels atLeft = renderPicture(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects(name, 1), left));
        const Pixels atRight = renderPicture(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects(name, 1), right));
        EXPECT_GT(largestDifference(in, atLeft, nearLeft), 0.02f);
        EXPECT_EQ(largestDifference(in, atLeft, nearRight), 0.0f);
        EXPECT_GT(largestDifference(in, atRight, nearRight), 0.02f);
        EXPECT_EQ(largestDifference(in, atRight, nearLeft), 0.0f);
    }
}

// ── Colour controls ──

TEST_F(EffectsTest, NeutralOrMissingEffectsGiveThePictureItself)
{
    const Image picture = testPicture();
    EXPECT_EQ(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects("none"), kPictureRect), picture);
    EXPECT_EQ(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, Value(), kPictureRect), picture);
    EXPECT_EQ(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, Value::dictionary(), kPictureRect),
              picture);
    // Numbers are compared as numbers: an integer 1 is neutral too.
    Value integers = effects("none");
    integers.set("contrast", Value(1));
    integers.set("brightness", Value(0));
    EXPECT_EQ(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, integers, kPictureRect), picture);
}

TEST_F(EffectsTest, ColourControls)
{
    const Image picture = testPicture();
    const Pixels in = renderPicture(picture);

    Value grey = effects("none");
    grey.set("saturation", Value(0.0f));
    const Image greyed = Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, grey, kPictureRect);
    ASSERT_NE(greyed, picture);
    EXPECT_EQ(greyed.extent(), picture.extent());
    const Pixels g = renderPicture(greyed);
    for (int x : {5, 60, 120, 190})
        for (int y : {20, 90}) {
            EXPECT_NEAR(g.at(x, y)[0], g.at(x, y)[1], 1e-4f) << x << "," << y;
            EXPECT_NEAR(g.at(x, y)[1], g.at(x, y)[2], 1e-4f) << x << "," << y;
        }

    // Brightness alone is added to every channel; a dictionary lacking contrast and saturation
    // uses their neutral values.
    const Value brighter = Value::dictionary({{"brightness", Value(0.1f)}});
    const Pixels b = renderPicture(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, brighter, kPictureRect));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(b.at(50, 30)[c], in.at(50, 30)[c] + 0.1f, 1e-3f);

    // The colour step runs before the named effect: grey, then inverted, stays grey.
    grey.set("effect", Value("invert"));
    const Pixels gi = renderPicture(Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, grey, kPictureRect));
    EXPECT_NEAR(gi.at(190, 90)[0], 1 - g.at(190, 90)[0], 1e-4f);
    EXPECT_NEAR(gi.at(190, 90)[0], gi.at(190, 90)[2], 1e-4f);
}

// ── Colour controls on a translucent photo ──

// A photo at opacity 0.5 is the opaque photo faded: with each of the inspector's colour controls
// pushed to its ends (brightness -1..1, contrast and saturation 0..2) and the colour effects at
// both ends of their strength, the 8-bit pixels the desktop blends hold no colour above their
// alpha, and each equals the opaque pixel halved. Colours beyond white (brightness 1, a hue turn
// of yellow) are where a translucent photo used to show false colours.
TEST_F(EffectsTest, TranslucentPhotoIsTheOpaquePhotoFaded)
{
    struct Case {
        const char *name;
        float brightness = 0, contrast = 1, saturation = 1;
        const char *effect = "none";
        float effectiveness = 0.5f;
    };
    const Case cases[] = {
        {"brightness up", 1},
        {"brightness down", -1},
        {"contrast up", 0, 2},
        {"contrast down", 0, 0},
        {"saturation up", 0, 1, 2},
        {"saturation down", 0, 1, 0},
        {"all up", 1, 2, 2},
        {"brighter, then hue turned", 0.5f, 1, 1, "hue", 0},
        {"brighter, then hue turned the other way", 0.5f, 1, 1, "hue", 1},
        {"brighter, then sepia", 1, 1, 1, "sepia", 1},
        {"brighter, then inverted", 1, 1, 1, "invert", 1},
        {"more colourful, then monochrome", 0, 1, 2, "monocolor", 0},
        {"more colourful, then monochrome at the other end", 0, 1, 2, "monocolor", 1},
    };
    const Image picture = testPicture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Value fx = effects(c.effect, c.effectiveness);
        fx.set("brightness", Value(c.brightness));
        fx.set("contrast", Value(c.contrast));
        fx.set("saturation", Value(c.saturation));
        const Image effected = Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, fx, kPictureRect);
        // Faded as a photo with an opacity below 1 is placed.
        const Image faded = KyCoreUtils::composeImageOverImageWithFactor(
            effected, KyCoreUtils::emptyCoreImageWithExtent(effected.extent()), 0.5f);
        const QImage opaque = Context::shared().createQImage(effected, kPictureRect, QImage::Format_ARGB32_Premultiplied);
        const QImage half = Context::shared().createQImage(faded, kPictureRect, QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(opaque.isNull());
        ASSERT_FALSE(half.isNull());
        int worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const QRgb o = opaque.pixel(x, y), h = half.pixel(x, y);
                ASSERT_EQ(qAlpha(o), 255) << x << "," << y;
                ASSERT_NEAR(qAlpha(h), 128, 1) << x << "," << y;
                for (int v : {qRed(h), qGreen(h), qBlue(h)})
                    ASSERT_LE(v, qAlpha(h)) << x << "," << y;
                for (auto [a, b] : {std::pair{qRed(o), qRed(h)}, {qGreen(o), qGreen(h)}, {qBlue(o), qBlue(h)}})
                    worst = std::max(worst, std::abs(a * 128 / 255 - b));
            }
        EXPECT_LE(worst, 1);
    }
}

// ── Region-only presentation ──

TEST_F(EffectsTest, RegionOnlyPresentation)
{
    const Image picture = testPicture();
    const Pixels in = renderPicture(picture);
    const Rect region(50, 30, 60, 40);

    const Image whole = Utils::updateImageWithEffectsAndEffectRegionRetainOuterEffectRegion(picture, effects("invert"),
                                                                                           region, false);
    EXPECT_EQ(largestDifference(renderPicture(whole),
                                renderPicture(Utils::effectedImageForImageWithEffectsAndEffectRegion(
                                    picture, effects("invert"), region)),
                                PixelRect{0, 0, kW, kH}),
              0.0f);

    const Pixels only = renderPicture(
        Utils::updateImageWithEffectsAndEffectRegionRetainOuterEffectRegion(picture, effects("invert"), region, true));
    // Inside the region grown by one pixel: inverted; outside: the picture as it was.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inside = x >= 49 && x < 111 && y >= 29 && y < 71;
            for (int c = 0; c < 3; ++c) {
                const float expected = inside ? 1 - in.at(x, y)[c] : in.at(x, y)[c];
                ASSERT_NEAR(only.at(x, y)[c], expected, 1e-4f) << x << "," << y;
            }
        }

    // An effect that reaches beyond the region (blocks grow to whole squares) stays inside it, and
    // where the region lies beyond the picture the black backing shows.
    const Rect corner(170, 100, 40, 40);
    const Image cornerOnly =
        Utils::updateImageWithEffectsAndEffectRegionRetainOuterEffectRegion(picture, effects("blocks", 1), corner, true);
    EXPECT_EQ(cornerOnly.extent(), Rect(0, 0, 211, 141));
    const Pixels c(cornerOnly, PixelRect{0, 0, 211, 141});
    EXPECT_EQ(largestDifference(c, in, PixelRect{0, 0, 169, 99}), 0.0f);
    const Px backing = c.at(205, 135);
    EXPECT_EQ(backing, (Px{0, 0, 0, 1}));
    EXPECT_EQ(c.at(205, 50), (Px{0, 0, 0, 0}));
}

// ── Camera clean-up ──

TEST_F(EffectsTest, CameraCleanUp)
{
    // A light grey frame with one hot pixel.
    const Image frame = pattern(9, 9, [](int x, int y) { return x == 4 && y == 4 ? Color(1, 1, 1) : Color(0.8, 0.8, 0.8); });
    const Image clean = Utils::postProcessCapturedImage(frame);
    ASSERT_FALSE(clean.isNull());
    EXPECT_EQ(clean.extent(), frame.extent());
    const Pixels p(clean, PixelRect{0, 0, 9, 9});
    // Half a stop darker, a little warmer (blue x 0.9), and the hot pixel gone.
    const float dim = 0.8f * std::pow(2.0f, -0.5f);
    for (auto [x, y] : {std::pair{4, 4}, std::pair{2, 6}}) {
        EXPECT_NEAR(p.at(x, y)[0], dim, 2e-4f);
        EXPECT_NEAR(p.at(x, y)[1], dim, 2e-4f);
        EXPECT_NEAR(p.at(x, y)[2], dim * 0.9f, 2e-4f);
        EXPECT_FLOAT_EQ(p.at(x, y)[3], 1.0f);
    }
}

// ── Large strengths ──

// Strengths somewhat beyond the inspector's range (records from outside are brought into 0..1
// before they reach a photo, so only direct callers could pass them) still give a picture.
TEST_F(EffectsTest, LargeStrengthsStillRender)
{
    const Image picture = testPicture();
    for (const auto &effect : Utils::namedEffects()) {
        for (float e : {-3.0f, 20.0f}) {
            SCOPED_TRACE(std::string(effect.name) + " at " + std::to_string(e));
            const Image out =
                Utils::effectedImageForImageWithEffectsAndEffectRegion(picture, effects(effect.name, e), kPictureRect);
            ASSERT_FALSE(out.isNull());
            const Pixels p = renderPicture(out);
            EXPECT_TRUE(std::isfinite(p.at(100, 60)[0]));
        }
    }
}

} // namespace
