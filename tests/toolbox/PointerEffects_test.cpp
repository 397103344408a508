// The effects that follow the mouse pointer: the water drop that falls again and again where the
// pointer is, the trail of stars and the rubber bounce. The pointer is set on the surface as the
// view would report it; a manual clock drives the effects' clocks.
#include "platform/image/Context.h"
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreRubberBouncePointer.h"
#include "toolbox/KyCoreStarEffectPointer.h"
#include "toolbox/KyCoreWaterDropPointer.h"
#include "toolbox/KyTimeSource.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace vistrel::test;

namespace {

// A star pointer whose sprite is a white square and whose particles tests can read.
struct Stars : KyCoreStarEffectPointer {
    using KyCoreStarEffectPointer::KyCoreStarEffectPointer;
    using KyCoreStarEffectPointer::particles;
    Image starSprite() const override
    {
        return Image::constantColor(Color(1, 1, 1, 1)).cropped(Rect(0, 0, 10, 10));
    }
};

class PointerEffects : public ::testing::Test {
protected:
    KyManualTime clock{5000.0};
    std::shared_ptr<TestSurface> surface = std::make_shared<TestSurface>(KyRect(0, 0, 400, 300));
    Image frame = Image::constantColor(Color(0.5, 0.5, 0.5, 1)).cropped(Rect(0, 0, 400, 300));
    void TearDown() override
    {
        drainMain();
        surface->prepareEnd();
    }
};

} // namespace

TEST_F(PointerEffects, TheWaterDropFallsAgainWhereThePointerIsEveryThreeSecondsOverTheTimeFactor)
{
    surface->setPointerLocation(KyPoint(50, 60));
    auto drop = std::make_shared<KyCoreWaterDropPointer>(surface);
    drop->setTimeFactor(2.0f);
    surface->addCoreElementOnLayer(drop, 99);
    EXPECT_EQ(drop->radius(), 50.0f);
    EXPECT_FALSE(drop->effectDidStart());

    // The first draw starts it; the restart frame shows no ripple.
    EXPECT_EQ(drop->renderOverImage(frame), frame);
    EXPECT_EQ(drop->effectOrigin(), KyPoint(50, 60));
    const double firstStart = drop->effectStart();

    // Within 1.5 s the drop stays put whatever the pointer does.
    surface->setPointerLocation(KyPoint(200, 100));
    clock.advance(1.4);
    drop->renderOverImage(frame);
    EXPECT_EQ(drop->effectOrigin(), KyPoint(50, 60));
    // Past 1.5 s it falls again at the pointer, and it never ends itself.
    clock.advance(0.2);
    drop->renderOverImage(frame);
    EXPECT_EQ(drop->effectOrigin(), KyPoint(200, 100));
    EXPECT_GT(drop->effectStart(), firstStart);
    EXPECT_FALSE(drop->deathRequested());
}

TEST_F(PointerEffects, StarsAreBornWhileThePointerMovesAndDieOutWhenItRests)
{
    auto stars = std::make_shared<Stars>(surface);
    // Never moved: nothing to draw, no frames asked for.
    surface->setPointerLocation(KyPoint(100, 100));
    EXPECT_FALSE(stars->animate());
    EXPECT_FALSE(stars->animate());
    EXPECT_EQ(stars->lastMovement(), 100.0);
    EXPECT_TRUE(stars->render().extent().isEmpty());

    // The first movement after a rest: six stars of random sizes just right of and below it.
    surface->setPointerLocation(KyPoint(120, 100));
    EXPECT_TRUE(stars->animate());
    for (const auto &p : stars->particles()) {
        EXPECT_GE(p.size, 0.05f);
        EXPECT_LE(p.size, 1.0f);
        EXPECT_GE(p.location.x, 120 + 5 - 4);
        EXPECT_LE(p.location.y, 100 - 10);
    }
    EXPECT_FALSE(stars->render().extent().isEmpty());

    // Resting: reborn for 2 s, then they shrink away and the effect goes quiet.
    for (int step = 0; step < 20; ++step) {
        clock.advance(1.0 / 15);
        stars->animate();
    }
    clock.advance(2.0);
    bool quiet = false;
    for (int step = 0; step < 60 && !quiet; ++step) {
        clock.advance(1.0 / 15);
        quiet = !stars->animate();
    }
    EXPECT_TRUE(quiet);
    for (const auto &p : stars->particles())
        EXPECT_LT(p.size, 0.3f);
}

TEST_F(PointerEffects, StarsBelowTheSmallestSizeAreNotDrawn)
{
    auto stars = std::make_shared<Stars>(surface);
    EXPECT_TRUE(stars->renderStarWithScale(0.04f).isNull());
    const Image small = stars->renderStarWithScale(0.05f);
    const Image full = stars->renderStarWithScale(1.0f);
    ASSERT_FALSE(small.isNull());
    ASSERT_FALSE(full.isNull());
    EXPECT_LT(small.extent().width, full.extent().width);
}

TEST_F(PointerEffects, TheRubberBouncePinchesAroundThePointerOnly)
{
    surface->setPointerLocation(KyPoint(200, 150));
    auto bounce = std::make_shared<KyCoreRubberBouncePointer>(surface);
    const Image checker = [] {
        Image out = Image::constantColor(Color(0, 0, 0, 1)).cropped(Rect(0, 0, 400, 300));
        for (double x = 0; x < 400; x += 8)
            out = Image::constantColor(Color(1, 1, 1, 1)).cropped(Rect(x, 0, 4, 300)).compositedOver(out);
        return out;
    }();
    const Image bent = bounce->renderOverImage(checker);
    const Context context;
    const QImage before = context.createQImage(checker, Rect(0, 0, 400, 300));
    const QImage after = context.createQImage(bent, Rect(0, 0, 400, 300));
    ASSERT_FALSE(after.isNull());
    EXPECT_EQ(before.pixel(10, 10), after.pixel(10, 10)) << "outside the radius of 75";
    int changed = 0;
    for (int x = 150; x < 250; ++x)
        changed += before.pixel(x, 150) != after.pixel(x, 150);
    EXPECT_GT(changed, 0) << "inside it";
}
