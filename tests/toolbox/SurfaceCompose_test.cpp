// Composed pixels: layer order, stacking within a layer, additive elements, the background and
// the viewport onto a virtual picture (source origin, quality, negative origins).
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreOffscreenPresenter.h"
#include "toolbox/KyTimeSource.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace vistrel::test;

namespace {

const Color kRed(1, 0, 0, 1), kGreen(0, 1, 0, 1), kBlue(0, 0, 1, 1), kWhite(1, 1, 1, 1);

// Within 2 of 255 per channel: 16-bit layer caches and 8-bit output round differently.
::testing::AssertionResult near(const QColor &got, const Color &want)
{
    auto close = [](int a, double b) { return std::abs(a - int(std::lround(b * 255))) <= 2; };
    if (close(got.red(), want.red) && close(got.green(), want.green) && close(got.blue(), want.blue) &&
        close(got.alpha(), want.alpha))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got rgba(" << got.red() << "," << got.green() << "," << got.blue()
                                         << "," << got.alpha() << ")";
}

// Replaces what lies below it inside `region` by the frame of the layers below this one.
struct Window : KyCoreElement, KyCoreAdditiveElementProtocol {
    Window(std::shared_ptr<KyCoreSurface> s, Rect r) : KyCoreElement(std::move(s)), region(r) {}
    Image renderOverImage(const Image &frame) override { return frame.cropped(region); }
    Rect region;
};

struct Fixture {
    std::shared_ptr<TestSurface> surface;
    std::unique_ptr<KyCoreOffscreenPresenter> presenter;
    explicit Fixture(KyRect frame, KyPoint origin = {}, KySize size = {})
        : surface(std::make_shared<TestSurface>(frame, origin, size)),
          presenter(std::make_unique<KyCoreOffscreenPresenter>(surface))
    {
    }
    ~Fixture()
    {
        presenter.reset();
        surface->prepareEnd();
    }
    std::shared_ptr<RectElement> add(const char *name, Rect r, Color c, int layer)
    {
        auto e = std::make_shared<RectElement>(surface, name, r, c);
        surface->addCoreElementOnLayer(e, layer);
        return e;
    }
    QColor at(int x, int y)
    {
        surface->display();
        return pixelAt(presenter->pixels(), x, y);
    }
};

} // namespace

//   layer 5   [ blue  (0,0)-(4,10) ]        added first, drawn last
//   layer 0   [ green (0,0)-(7,10) ]
//   layer -1  [ red   (0,0)-(10,10) ]
//   background white
TEST(SurfaceCompose, LayersPaintFromLowestToHighest)
{
    Fixture f(KyRect(0, 0, 10, 10));
    f.add("blue", Rect(0, 0, 4, 10), kBlue, 5);
    f.add("green", Rect(0, 0, 7, 10), kGreen, 0);
    f.add("red", Rect(0, 0, 10, 10), kRed, -1);
    f.surface->setBackgroundImage(Image::constantColor(kWhite));
    EXPECT_TRUE(near(f.at(1, 5), kBlue));
    EXPECT_TRUE(near(f.at(5, 5), kGreen));
    EXPECT_TRUE(near(f.at(8, 5), kRed));
    EXPECT_EQ(f.presenter->pixels().size(), QSize(10, 10));
}

//   layer 1   [ red (0,0)-(6,6)  green (3,3)-(9,9)  half-transparent blue (0,0)-(2,10) ]
TEST(SurfaceCompose, WithinALayerTheLastAddedIsOnTopAndTheCacheKeepsTheResult)
{
    Fixture f(KyRect(0, 0, 10, 10));
    auto red = f.add("red", Rect(0, 0, 6, 6), kRed, 1);
    f.add("green", Rect(3, 3, 6, 6), kGreen, 1);
    f.add("blue", Rect(0, 0, 2, 10), Color(0, 0, 1, 0.5), 1);
    EXPECT_TRUE(near(f.at(4, 4), kGreen));
    EXPECT_TRUE(near(f.at(1, 1), Color(0.5, 0, 0.5, 1))) << "half blue over red";
    EXPECT_TRUE(near(f.at(8, 1), Color(0, 0, 0, 0)));

    f.surface->moveCoreElementToTopOfLayer(red);
    EXPECT_TRUE(near(f.at(4, 4), kRed));
    EXPECT_TRUE(near(f.at(1, 1), kRed));
    EXPECT_TRUE(f.surface->hasLayerCache(1));
}

//   layer 2   [ red (0,0)-(10,10)   window over (0,0)-(5,10)   green (8,0)-(10,10) ]
//   layer 1   [ blue (0,0)-(10,10) ]
TEST(SurfaceCompose, AdditiveElementReplacesItsLayerWithTheFrameBelowInsideItsExtent)
{
    Fixture f(KyRect(0, 0, 10, 10));
    f.add("blue", Rect(0, 0, 10, 10), kBlue, 1);
    f.add("red", Rect(0, 0, 10, 10), kRed, 2);
    f.surface->addCoreElementOnLayer(std::make_shared<Window>(f.surface, Rect(0, 0, 5, 10)), 2);
    f.add("green", Rect(8, 0, 2, 10), kGreen, 2);
    EXPECT_TRUE(near(f.at(2, 5), kBlue));
    EXPECT_TRUE(near(f.at(6, 5), kRed));
    EXPECT_TRUE(near(f.at(9, 5), kGreen));
}

TEST(SurfaceCompose, BackgroundIsCroppedOnceUntilSetAgain)
{
    Fixture f(KyRect(0, 0, 10, 10));
    f.surface->setBackgroundImage(Image::constantColor(kWhite));
    EXPECT_TRUE(near(f.at(9, 9), kWhite));
    // A larger frame keeps the old cropping: the new area stays transparent until set again.
    f.surface->setFrame(KyRect(0, 0, 20, 20));
    EXPECT_TRUE(near(f.at(15, 15), Color(0, 0, 0, 0)));
    EXPECT_TRUE(near(f.at(5, 5), kWhite));
    f.surface->setBackgroundImage(Image::constantColor(kWhite));
    EXPECT_TRUE(near(f.at(15, 15), kWhite));
    f.surface->setBackgroundImage(Image());
    EXPECT_TRUE(near(f.at(5, 5), Color(0, 0, 0, 0)));
}

// A 40x40 virtual picture with one red square at render (0,0)-(10,10), seen through 20x20 views.
struct ViewportCase {
    const char *name;
    KyPoint origin;
    int quality;
    bool retina;
    QSize pixels;    // presented size
    QPoint redAt;    // a presented pixel (x from left, y from bottom) that shows the square
    QPoint clearAt;  // one that shows nothing
};

class SurfaceViewport : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(SurfaceViewport, ShowsThePartOfThePictureAtTheSourceOrigin)
{
    const ViewportCase &c = GetParam();
    Fixture f(KyRect(0, 0, 20, 20), c.origin, KySize(40, 40));
    f.surface->setCoreSurfaceQuality(c.quality);
    f.surface->setRetina(c.retina);
    f.add("red", Rect(0, 0, 10, 10), kRed, 1);
    f.surface->display();
    const QImage &img = f.presenter->pixels();
    EXPECT_EQ(img.size(), c.pixels);
    EXPECT_TRUE(near(pixelAt(img, c.redAt.x(), c.redAt.y()), kRed));
    EXPECT_TRUE(near(pixelAt(img, c.clearAt.x(), c.clearAt.y()), Color(0, 0, 0, 0)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceViewport,
    ::testing::Values(
        // Negative origins: the view starts left of and below the picture; the square moves in.
        ViewportCase{"negative", {-5, -5}, 0, false, {20, 20}, {12, 12}, {2, 2}},
        ViewportCase{"negativeX", {-15, 0}, 0, false, {20, 20}, {17, 5}, {12, 5}},
        // Quality 1: render space is halved, the origin too (moved by 2.5 render units).
        ViewportCase{"halfQuality", {-5, -5}, 1, false, {10, 10}, {5, 5}, {1, 1}},
        // Retina doubles at quality 0: origin (4, 4) moves the frame by 8 render units.
        ViewportCase{"retina", {4, 4}, 0, true, {40, 40}, {1, 1}, {3, 3}},
        ViewportCase{"positive", {5, 5}, 0, false, {20, 20}, {4, 4}, {6, 6}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SurfaceCompose, SnapshotAndFrameRate)
{
    KyManualTime clock(1000.0);
    Fixture f(KyRect(0, 0, 10, 10));
    f.add("red", Rect(0, 0, 10, 10), kRed, 1);
    f.add("green", Rect(0, 0, 5, 5), kGreen, 1); // a shared layer, so nothing stays dirty
    Image shot = f.surface->renderSnapShot();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.extent(), Rect(0, 0, 10, 10));
    // A pass that reuses the last frame hands back that frame.
    EXPECT_EQ(f.surface->renderSnapShot(), shot);

    EXPECT_FLOAT_EQ(f.surface->fps(), 0.0f) << "rates of passes that never happened count as 0";
    for (int i = 0; i < 5; ++i) {
        clock.advance(0.1);
        f.surface->display();
    }
    EXPECT_NEAR(f.surface->fps(), 10.0f, 0.01f);
    clock.advance(1.01);
    EXPECT_FLOAT_EQ(f.surface->fps(), 0.0f);
}

TEST(SurfaceCompose, DrawPassOffTheMainThreadRaises)
{
    auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 4, 4));
    std::string what;
    std::thread([&] {
        try {
            surface->display();
        } catch (const std::exception &e) {
            what = e.what();
        }
    }).join();
    EXPECT_NE(what.find("should only be called on main thread"), std::string::npos);
    // The lock was never taken: the main thread draws normally.
    surface->display();
}
