// The water drop, the rain on the water surface and the swirl: their clocks, the ripple inputs
// they set, where they change the picture, and how they end.
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreElementDelegate.h"
#include "toolbox/KyCoreOffscreenPresenter.h"
#include "toolbox/KyCoreSwirlEffect.h"
#include "toolbox/KyCoreWaterDropEffect.h"
#include "toolbox/KyCoreWaterSurfaceEffect.h"
#include "toolbox/KyTimeSource.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace vistrel::test;

namespace {

// Opens the water drop's two protected ripple filters to the tests. The checks below show filter
// 1's width and scale following the radius, while filter 3 keeps its default width.
struct Drop : KyCoreWaterDropEffect {
    using KyCoreWaterDropEffect::KyCoreWaterDropEffect;
    using KyCoreWaterDropEffect::rippleFilter1;
    using KyCoreWaterDropEffect::rippleFilter3;
    // Picks filter 1 when which is 1 and filter 3 for any other value, then reads a numeric input.
    // It dereferences the filter, so it needs a render after start or after setRadius, which
    // discards the filters.
    double input(int which, const char *key) const
    {
        auto f = which == 1 ? rippleFilter1() : rippleFilter3();
        return f->valueForKey(key).number();
    }
    // Reads the filter's inputExtent vector as a rect. With origin (200, 150) and radius 80 the
    // test expects (120, 70, 160, 160): a square of side twice the radius, centred on the origin.
    Rect extent(int which) const
    {
        auto f = which == 1 ? rippleFilter1() : rippleFilter3();
        return f->valueForKey("inputExtent").vector().toRect();
    }
};

// Exposes each rain drop's centre and start time by drop index.
struct Rain : KyCoreWaterSurfaceEffect {
    using KyCoreWaterSurfaceEffect::KyCoreWaterSurfaceEffect;
    using KyCoreWaterSurfaceEffect::center;
    using KyCoreWaterSurfaceEffect::timing;
};

// Counts effectCompleted calls, so a test can check that an effect that ends reports exactly once.
struct Completions : KyCoreElementDelegate {
    void effectCompleted(const std::shared_ptr<KyCoreEffect> &) override { ++count; }
    int count = 0;
};

// Vertical stripes, 4 units wide, so that any displacement shows.
Image stripes(double w, double h)
{
    // Starts from an opaque black w by h image and composites white bars 4 wide at x = 0, 8, 16
    // and so on. Each 8-unit period is therefore half white, half black; a width of 400 gives 50
    // bars.
    Image out = Image::constantColor(Color(0, 0, 0, 1)).cropped(Rect(0, 0, w, h));
    for (double x = 0; x < w; x += 8)
        out = Image::constantColor(Color(1, 1, 1, 1)).cropped(Rect(x, 0, 4, h)).compositedOver(out);
    return out;
}

class SurfaceRipple : public ::testing::Test {
protected:
    // The tests move this clock only with advance and set, and the effects' expected times below
    // are offsets from its value when an effect starts.
    KyManualTime clock{5000.0};
    std::shared_ptr<TestSurface> surface = std::make_shared<TestSurface>(KyRect(0, 0, 400, 300));
    std::shared_ptr<Completions> completions = std::make_shared<Completions>();
    Image frame = stripes(400, 300);
    // Runs the queued main-thread work, such as completions and self-removal, before prepareEnd.
    void TearDown() override
    {
        drainMain();
        surface->prepareEnd();
    }
};

} // namespace

TEST_F(SurfaceRipple, WaterDropNeverStartedLeavesTheFrameAlone)
{
    auto drop = std::make_shared<Drop>(surface);
    surface->addCoreElementOnLayer(drop, 11);
    clock.advance(100);
    EXPECT_EQ(drop->renderOverImage(frame), frame);
    EXPECT_FALSE(drop->deathRequested());
}

TEST_F(SurfaceRipple, WaterDropRippleInputsFollowItsClockAndRadius)
{
    auto drop = std::make_shared<Drop>(surface);
    drop->setEffectOrigin({200, 150});
    drop->startEffect();
    // At 0.2 s filter 1's time is 0.2 and filter 3's is 0.2 / 3 ≈ 0.0667. Filter 1's scale is 16 ×
    // 80 / 240 ≈ 5.333 and filter 3's is 10 − 0.667 ≈ 9.333.
    clock.advance(0.2);
    drop->renderOverImage(frame);
    EXPECT_EQ(drop->extent(1), Rect(120, 70, 160, 160));
    EXPECT_NEAR(drop->input(1, "inputTime"), 0.2, 1e-6);
    EXPECT_NEAR(drop->input(1, "inputWidth"), 10.0, 1e-4) << "half-way through widening";
    EXPECT_NEAR(drop->input(1, "inputScale"), 16.0 * 80 / 240, 1e-4);
    EXPECT_NEAR(drop->input(3, "inputTime"), 0.2 / 3, 1e-6);
    EXPECT_NEAR(drop->input(3, "inputScale"), 10 - 10 * (0.2 / 3), 1e-4);
    EXPECT_DOUBLE_EQ(drop->input(3, "inputWidth"), 100.0) << "the weak ripple keeps the default width";

    // Halving the radius to 40 halves the extent to 80 by 80 at (160, 110), the width to 5 and the
    // scale to 16 × 40 / 240 ≈ 2.667.
    drop->setRadius(40);
    EXPECT_EQ(drop->rippleFilter1(), nullptr) << "a new radius discards the filters";
    drop->renderOverImage(frame);
    EXPECT_EQ(drop->extent(1), Rect(160, 110, 80, 80));
    EXPECT_NEAR(drop->input(1, "inputWidth"), 5.0, 1e-4);
    EXPECT_NEAR(drop->input(1, "inputScale"), 16.0 * 40 / 240, 1e-4);
    drop->stopEffect();
}

// All times are seconds after t0. At unchangedAt the frame is untouched, at rippleAt it differs,
// and goneAt lies past the effect's end.
struct EndCase {
    const char *name;
    double delay, timeFactor, unchangedAt, rippleAt, goneAt;
};

class SurfaceWaterDropEnd : public SurfaceRipple, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SurfaceWaterDropEnd, RipplesThenRemovesItselfOnce)
{
    const auto &c = GetParam();
    auto other = std::make_shared<RectElement>(surface, "photo", Rect(0, 0, 10, 10), Color(1, 0, 0, 1));
    surface->addCoreElementOnLayer(other, 1);
    auto drop = std::make_shared<Drop>(surface);
    drop->setDelegate(completions);
    drop->setTimeFactor(float(c.timeFactor));
    drop->setEffectOrigin({200, 150});
    surface->addCoreElementOnLayer(drop, 11);
    // t0 is taken before startEffectWithDelay, so each case's times include its delay.
    const double t0 = clock.now();
    drop->startEffectWithDelay(c.delay);

    clock.set(t0 + c.unchangedAt);
    EXPECT_EQ(drop->renderOverImage(frame), frame);
    clock.set(t0 + c.rippleAt);
    EXPECT_NE(drop->renderOverImage(frame), frame);
    EXPECT_EQ(completions->count, 0);

    // Past the end the render returns the frame as it was. The second render checks that a further
    // render does not report a second completion. Only after drainMain has the drop removed
    // itself, leaving layer 1 alone.
    clock.set(t0 + c.goneAt);
    EXPECT_EQ(drop->renderOverImage(frame), frame);
    drop->renderOverImage(frame);
    drainMain();
    EXPECT_EQ(completions->count, 1);
    EXPECT_EQ(surface->layerNumbers(), (std::vector<int>{1}));
}

// The plain drop is over by 3.01 s. A 0.5 s delay shifts everything by 0.5, so 0.45 is still
// before the start. A time factor of 2 halves the 3 s to 1.5, so 1.51 is past the end.
INSTANTIATE_TEST_SUITE_P(Cases, SurfaceWaterDropEnd,
                         ::testing::Values(EndCase{"plain", 0, 1, 0, 0.5, 3.01},
                                           EndCase{"delayed", 0.5, 1, 0.45, 0.6, 3.51},
                                           EndCase{"twiceAsFast", 0, 2, 0, 1.2, 1.51}),
                         [](const auto &info) { return std::string(info.param.name); });

//   layer 11  [ water drop at (200, 150), radius 40 ]
//   background stripes 400 x 300
TEST_F(SurfaceRipple, WaterDropChangesOnlyTheSquareAroundIt)
{
    KyCoreOffscreenPresenter presenter(surface);
    surface->setBackgroundImage(frame);
    surface->display();
    const QImage before = presenter.pixels();

    auto drop = std::make_shared<Drop>(surface);
    drop->setRadius(40);
    drop->setEffectOrigin({200, 150});
    surface->addCoreElementOnLayer(drop, 11);
    drop->startEffect();
    clock.advance(0.3);
    surface->display();
    const QImage after = presenter.pixels();

    int changedInside = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            // The square is the origin ± the radius of 40. pixelAt flips rows, so x and y here are
            // render space. ASSERT stops at the first changed pixel outside.
            const bool inside = x >= 160 && x < 240 && y >= 110 && y < 190;
            const bool same = pixelAt(before, x, y) == pixelAt(after, x, y);
            if (!inside)
                ASSERT_TRUE(same) << x << "," << y;
            else if (!same)
                ++changedInside;
        }
    EXPECT_GT(changedInside, 50);
    drop->stopEffect();
}

TEST_F(SurfaceRipple, RainCountsItsDropsAndStartsThemOneAfterAnother)
{
    auto rain = std::make_shared<Rain>(surface);
    // Asking for more than 50 drops gives 50; the count comes back as a float.
    for (auto [asked, got] : {std::pair{100, 50.0f}, {50, 50.0f}, {49, 49.0f}, {10, 10.0f}}) {
        rain->setNumberOfDrops(asked);
        EXPECT_EQ(rain->numberOfDrops(), got);
    }
    EXPECT_EQ(rain->renderOverImage(frame), frame) << "not started";

    rain->startEffect();
    clock.advance(0.01);
    const double now = clock.now();
    const Image first = rain->renderOverImage(frame);
    for (int i = 0; i < 10; ++i) {
        // Drop i starts 0.3 × i after the time of the first render following startEffect, not the
        // time of startEffect itself. Every centre's x lies within the 400-wide frame.
        EXPECT_NEAR(rain->timing(i), now + i * 0.3, 1e-9);
        EXPECT_GE(rain->center(i).x, 0);
        EXPECT_LT(rain->center(i).x, 400);
    }
    // No drop ripples yet: the accumulator holds the frame as it was.
    Context context(1);
    // Both sides are compared as QImages over the whole 400 by 300 frame.
    EXPECT_EQ(context.createQImage(first, Rect(0, 0, 400, 300)), context.createQImage(frame, Rect(0, 0, 400, 300)));
    // After 0.5 s more, drop 0, which started at now, has had time to ripple.
    clock.advance(0.5);
    EXPECT_NE(context.createQImage(rain->renderOverImage(frame), Rect(0, 0, 400, 300)),
              context.createQImage(frame, Rect(0, 0, 400, 300)))
        << "drop 0 ripples";
    rain->stopEffect();
}

TEST_F(SurfaceRipple, SwirlEndsWithAnEmptyFrameOrKeepsATransparentOne)
{
    // With self-destruct off the swirl keeps returning a full-size frame after its 1.1 s and never
    // asks to die.
    auto keep = std::make_shared<KyCoreSwirlEffect>(surface);
    keep->setAutoSelfDestruct(false);
    keep->setEffectOrigin({100, 100});
    EXPECT_EQ(keep->renderOverImage(frame), frame) << "not started";
    keep->startEffect();
    clock.advance(0.5);
    const Image mid = keep->renderOverImage(frame);
    EXPECT_FALSE(mid.isNull());
    EXPECT_NE(mid, frame);
    clock.advance(0.6);
    for (int i = 0; i < 2; ++i) {
        const Image after = keep->renderOverImage(frame);
        EXPECT_EQ(after.extent(), Rect(0, 0, 400, 300));
        EXPECT_FALSE(keep->deathRequested());
    }

    auto ends = std::make_shared<KyCoreSwirlEffect>(surface);
    ends->setDelegate(completions);
    surface->addCoreElementOnLayer(ends, 12);
    ends->startEffect();
    clock.advance(1.1);
    // When self-destruct is left on, the render after 1.1 s is empty and death is requested. The
    // completion is counted already, with no drainMain before the check.
    EXPECT_TRUE(ends->renderOverImage(frame).extent().isEmpty());
    EXPECT_TRUE(ends->deathRequested());
    EXPECT_EQ(completions->count, 1);
    keep->stopEffect();
}
