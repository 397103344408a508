// Elements: the render cache, misuse, hooks, and the surface's geometry and quality rules that
// reach them.
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "platform/base/Log.h"
#include "toolbox/KyCoreException.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace vistrel::test;

namespace {

// An element that overrides nothing. Constructing it with a null surface raises, and drawing it
// through a surface raises because it has no render().
struct Bare : KyCoreElement {
    using KyCoreElement::KyCoreElement;
};
// Claims the additive protocol, and renderOverImage hands back the image it is given. Calling
// renderElement on it directly raises, and the reason text names the protocol.
struct Ripple : KyCoreElement, KyCoreAdditiveElementProtocol {
    using KyCoreElement::KyCoreElement;
    Image renderOverImage(const Image &f) override { return f; }
};

// Makes a test surface at the origin, 10 x 10 unless given another size.
std::shared_ptr<TestSurface> makeSurface(float w = 10, float h = 10)
{
    return std::make_shared<TestSurface>(KyRect(0, 0, w, h));
}

} // namespace

// The renders counter counts real render() calls. The second renderElement returns the cached
// image, dropCaches forces another render, and with caching off each call renders: two calls take
// the count from 2 to 4 and leave no cached image.
TEST(SurfaceElement, CacheRendersOncePerChangeUnlessCachingIsOff)
{
    auto s = makeSurface();
    RectElement e(s, "e", Rect(0, 0, 1, 1), Color());
    Image first = e.renderElement();
    EXPECT_EQ(e.renderElement(), first);
    EXPECT_EQ(e.renders, 1);
    e.dropCaches();
    e.renderElement();
    EXPECT_EQ(e.renders, 2) << "a dropped cache renders again although nothing changed";

    e.setDoCache(false);
    e.dropCaches(); // turning caching off keeps an existing cache until it is dropped
    e.renderElement();
    e.renderElement();
    EXPECT_EQ(e.renders, 4);
    EXPECT_FALSE(e.hasCachedImage());
}

TEST(SurfaceElement, MisuseRaisesWithTheKnownTexts)
{
    auto s = makeSurface();
    try {
        // The constructor refuses a null surface, and the exception's name is the fixed text
        // below.
        Bare b(nullptr);
        FAIL();
    } catch (const KyCoreException &e) {
        EXPECT_EQ(e.name(), "CoreElement not implemented correctly");
    }
    auto r = std::make_shared<Ripple>(s);
    try {
        r->renderElement();
        FAIL();
    } catch (const KyCoreException &e) {
        EXPECT_NE(e.reason().find("KyCoreAdditiveElementProtocol"), std::string::npos);
    }

    // A missing render() raises at the first draw; the surface lock is released on the way out.
    auto bare = std::make_shared<Bare>(s);
    s->addCoreElementOnLayer(bare, 1);
    // display() raises on the bare element's missing render().
    EXPECT_THROW(s->display(), KyCoreException);
    // The other thread can only take the surface lock if display released it while unwinding;
    // otherwise join would never return.
    std::thread([&] { std::lock_guard lock(s->surfaceLock()); }).join();
    bare->setSurface(nullptr);
    // With no surface, renderElement gives a null image rather than raising.
    EXPECT_TRUE(bare->renderElement().isNull()) << "no surface: none";
    s->prepareEnd();
}

// Each hook counts only transitions. Two setSelected(true) calls give one change; in, in, out give
// two drop-hover changes; two mouseIn calls give one.
TEST(SurfaceElement, StateHooksRunOnlyOnRealChanges)
{
    auto s = makeSurface();
    RectElement e(s, "e", Rect(), Color());
    e.setSelected(true);
    e.setSelected(true);
    e.dropHoveringIn();
    e.dropHoveringIn();
    e.dropHoveringOut();
    e.mouseIn();
    e.mouseIn();
    EXPECT_EQ(e.selectionChanges, 1);
    EXPECT_EQ(e.dropHoverChanges, 2);
    EXPECT_EQ(e.mouseInChanges, 1);
}

// The view size, an optional source size (empty when none), the quality, the retina flag and the
// bounds the surface must report.
struct BoundsCase {
    KySize view, source;
    int quality;
    bool retina;
    KyRect bounds;
};

class SurfaceBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(SurfaceBounds, FollowTheQualityAndRetina)
{
    const auto &c = GetParam();
    auto s = std::make_shared<KyCoreSurface>(KyRect(KyPoint(), c.view), KyPoint(), c.source);
    s->setCoreSurfaceQuality(c.quality);
    s->setRetina(c.retina);
    EXPECT_EQ(s->surfaceBounds(), c.bounds);
}

// Without a source size, quality 0 keeps 900x600, 1 halves it to 450x300 and 2 divides by three to
// 300x200. Retina doubles only at quality 0, so 1800x1200 there but 450x300 at quality 1. A
// 2880x900 source replaces the view size: 960x300 at quality 2 and 5760x1800 with retina. An
// unknown quality (7) falls back to the view size.
INSTANTIATE_TEST_SUITE_P(Cases, SurfaceBounds,
                         ::testing::Values(BoundsCase{{900, 600}, {}, 0, false, {0, 0, 900, 600}},
                                           BoundsCase{{900, 600}, {}, 1, false, {0, 0, 450, 300}},
                                           BoundsCase{{900, 600}, {}, 2, false, {0, 0, 300, 200}},
                                           BoundsCase{{900, 600}, {}, 0, true, {0, 0, 1800, 1200}},
                                           BoundsCase{{900, 600}, {}, 1, true, {0, 0, 450, 300}},
                                           BoundsCase{{900, 600}, {2880, 900}, 0, false, {0, 0, 2880, 900}},
                                           BoundsCase{{900, 600}, {2880, 900}, 2, false, {0, 0, 960, 300}},
                                           BoundsCase{{900, 600}, {2880, 900}, 0, true, {0, 0, 5760, 1800}},
                                           BoundsCase{{900, 600}, {}, 7, false, {0, 0, 900, 600}}));

// At quality 1 the physical bounds halve the 1440x900 source, giving 720x450. x is the frame's 10
// plus the 1440 source offset halved, so 730. An unknown quality leaves points as they are and the
// bounds at the plain frame size, and it logs both failures.
TEST(SurfaceGeometry, PhysicalBoundsAndUnknownQuality)
{
    auto s = std::make_shared<KyCoreSurface>(KyRect(10, 20, 1440, 900), KyPoint(1440, 0), KySize(2880, 900));
    s->setCoreSurfaceQuality(1);
    EXPECT_EQ(s->physicalSurfaceBounds(), KyRect(730, 20, 720, 450));
    EXPECT_EQ(s->surfaceQualityUpdatedPoint({100, 50}), KyPoint(50, 25));
    LogCapture logged;
    s->setCoreSurfaceQuality(5);
    EXPECT_EQ(s->surfaceQualityUpdatedPoint({100, 50}), KyPoint(100, 50));
    EXPECT_EQ(s->physicalSurfaceBounds(), KyRect(0, 0, 1440, 900));
    EXPECT_TRUE(logged.contains("Failure to return surfaceQualityUpdatedPoint"));
    EXPECT_TRUE(logged.contains("Failure to return surfaceBounds"));
}

TEST(SurfaceGeometry, QualityAndSizeChangesDropCachesButAMoveDoesNot)
{
    auto s = makeSurface();
    auto a = std::make_shared<RectElement>(s, "a", Rect(0, 0, 2, 2), Color(1, 0, 0, 1));
    auto b = std::make_shared<RectElement>(s, "b", Rect(0, 0, 2, 2), Color(1, 0, 0, 1));
    s->addCoreElementOnLayer(a, 1);
    s->addCoreElementOnLayer(b, 1);
    s->display();
    ASSERT_TRUE(s->hasLayerCache(1));

    s->setFrame(KyRect(5, 5, 10, 10)); // a move: elements told, nothing dropped
    EXPECT_TRUE(s->hasLayerCache(1));
    EXPECT_TRUE(a->hasCachedImage());
    // The move does not drop caches, but it still marks layer 1 dirty.
    EXPECT_EQ(s->dirtyLayerNumbers(), (std::vector<int>{1})) << "surfaceBoundsUpdated marks the layer";

    s->setCoreSurfaceQuality(0); // unchanged: nothing happens
    s->display();
    // Setting the quality it already has drops nothing, so this display adds only one render after
    // the move.
    EXPECT_EQ(a->renders, 2);
    s->setCoreSurfaceQuality(1);
    // A real quality change empties the layer cache and the element images, and releases the
    // context; the next display renders again (3).
    EXPECT_FALSE(s->hasLayerCache(1));
    EXPECT_FALSE(a->hasCachedImage());
    EXPECT_EQ(s->coreContext(), nullptr);
    s->display();
    EXPECT_EQ(a->renders, 3);

    // With disableCleaningLayers, the surface's dropCaches keeps the layer caches. A width change
    // from 10 to 12 clears them regardless.
    s->setDisableCleaningLayers(true);
    s->dropCaches();
    EXPECT_TRUE(s->hasLayerCache(1)) << "kept by disableCleaningLayers";
    s->setFrame(KyRect(5, 5, 12, 10));
    EXPECT_FALSE(s->hasLayerCache(1)) << "a size change empties them anyway";
    s->prepareEnd();
}

// The caller name comes from the third stack line: the text between '(' and '+', demangled when it
// is a C++ symbol. Fewer than three lines, no '(' or no '+' gives "UNKNOWN"; nothing between them
// gives an empty name.
TEST(SurfaceDiagnostics, CallerReadsTheThirdStackLine)
{
    const std::string a = "bin(_ZN7vistrel4workEv+0x1f) [0x1]";
    struct Case { std::vector<std::string> lines; const char *name; } cases[] = {
        {{"x", "y", a}, "vistrel::work()"},
        {{"x", "y", "bin(plain_c+0x2) [0x2]"}, "plain_c"},
        {{"x", "y"}, "UNKNOWN"},
        {{"x", "y", "no parenthesis"}, "UNKNOWN"},
        {{"x", "y", "bin(noOffset) [0x3]"}, "UNKNOWN"},
        {{"x", "y", "bin(+0x4) [0x4]"}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(callerFromStackSymbols(c.lines), c.name);
    (void)caller(); // runs on any stack without failing
}
