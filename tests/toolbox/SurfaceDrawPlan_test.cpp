// The draw planner as the surface runs it: which layers are composed, which reuse their layer
// cache, which elements render and which hand back their cache, after each kind of dirty mark.
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreAdditiveElementProtocol.h"
#include "toolbox/KyCoreDrawPlanner.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace vistrel::test;

namespace {

struct PassThrough : KyCoreElement, KyCoreAdditiveElementProtocol {
    using KyCoreElement::KyCoreElement;
    Image renderOverImage(const Image &frame) override { return frame; }
    std::string description() const override { return "fx"; }
};

class SurfaceDrawPlan : public ::testing::Test {
protected:
    std::shared_ptr<TestSurface> surface = std::make_shared<TestSurface>(KyRect(0, 0, 16, 16));
    std::shared_ptr<RectElement> add(const std::string &name, int layer)
    {
        auto e = std::make_shared<RectElement>(surface, name, Rect(0, 0, 4, 4), Color(1, 0, 0, 1));
        surface->addCoreElementOnLayer(e, layer);
        return e;
    }
    void TearDown() override { surface->prepareEnd(); }
};

} // namespace

//   layer 5   [ e ]          one element: drawn afresh every pass, its dirty mark stays
//   layer 1   [ a  b  c ]    composed once into the layer cache, reused until dirty
//   layer -1  [ d ]
TEST_F(SurfaceDrawPlan, SharedLayerIsCachedAndOnlyChangedElementsRender)
{
    auto a = add("a", 1), b = add("b", 1), c = add("c", 1);
    add("d", -1);
    add("e", 5);
    EXPECT_EQ(surface->describeNextDrawPass(), "L-1:single(d) L1:rebuild(a=render,b=render,c=render) L5:single(e)");

    surface->display();
    EXPECT_TRUE(surface->hasLayerCache(1));
    EXPECT_EQ(surface->dirtyLayerNumbers(), (std::vector<int>{-1, 5}));
    EXPECT_EQ(surface->describeNextDrawPass(), "L-1:single(d) L1:cache L5:single(e)");

    b->setRect(Rect(2, 2, 4, 4));
    EXPECT_EQ(surface->describeNextDrawPass(), "L-1:single(d) L1:rebuild(a=cached,b=render,c=cached) L5:single(e)");
    surface->display();
    EXPECT_EQ(a->renders, 1);
    EXPECT_EQ(b->renders, 2);

    // Moving an element to the top of its layer changes the stacking: the layer is rebuilt.
    surface->moveCoreElementToTopOfLayer(a);
    EXPECT_EQ(surface->describeNextDrawPass(), "L-1:single(d) L1:rebuild(b=cached,c=cached,a=render) L5:single(e)");
    (void)c;
}

TEST_F(SurfaceDrawPlan, NothingChangedReusesTheLastFrameUntilAFullRequest)
{
    add("a", 1);
    add("b", 1);
    surface->display();
    EXPECT_EQ(surface->describeNextDrawPass(), "reuse");

    surface->setNeedsDisplay(); // an exposure: no full render required
    EXPECT_EQ(surface->describeNextDrawPass(), "reuse");

    surface->setNeedsDisplayInternal(); // a full redraw request composes, from the layer cache
    EXPECT_EQ(surface->describeNextDrawPass(), "L1:cache");
    surface->display();
    EXPECT_EQ(surface->describeNextDrawPass(), "reuse");
}

TEST_F(SurfaceDrawPlan, ElementOnNoLayerMarksLayerZeroUntilRemoveAll)
{
    add("a", 1);
    add("b", 1);
    surface->display();
    auto loose = std::make_shared<RectElement>(surface, "loose", Rect(0, 0, 1, 1), Color());
    loose->setRequiresRendering();
    EXPECT_EQ(surface->dirtyLayerNumbers(), (std::vector<int>{0}));
    surface->display();
    surface->display();
    EXPECT_EQ(surface->describeNextDrawPass(), "L1:cache") << "the mark on an empty layer stays";

    surface->removeAllCoreElements();
    EXPECT_TRUE(surface->dirtyLayerNumbers().empty());
}

TEST_F(SurfaceDrawPlan, PreventFlatteningDrawsEachElementThroughItsCache)
{
    surface->setPreventFlattening(true);
    auto a = add("a", 1);
    add("b", 1);
    surface->display();
    EXPECT_FALSE(surface->hasLayerCache(1));
    a->setRequiresRendering();
    EXPECT_EQ(surface->describeNextDrawPass(), "L1:each(a=render,b=cached)");
}

TEST_F(SurfaceDrawPlan, AdditiveElementsAndAnimationNeverReuse)
{
    add("a", 3);
    surface->addCoreElementOnLayer(std::make_shared<PassThrough>(surface), 3);
    EXPECT_EQ(surface->describeNextDrawPass(), "L3:rebuild(a=render,fx=additive)");
    surface->display();
    EXPECT_EQ(surface->describeNextDrawPass(), "reuse");

    surface->setAnimates(true);
    surface->setNeedsDisplayInternal();
    surface->display();
    EXPECT_FALSE(surface->hasLastFrame());
    EXPECT_EQ(surface->describeNextDrawPass(), "L3:cache");
    surface->setAnimates(false);
    surface->setNeedsDisplayInternal();
    surface->display();
    EXPECT_EQ(surface->describeNextDrawPass(), "reuse");
}

TEST(SurfaceDrawPlanner, PlansWithoutSurface)
{
    KyCoreDrawPlanner::Input in;
    in.layers = {{2, {{"x", false, false, true}, {"y", false, true, false}}, true}};
    in.requiresFullRender = false;
    in.hasLastFrame = true;
    EXPECT_EQ(KyCoreDrawPlanner::describe(KyCoreDrawPlanner::plan(in), in), "reuse");
    in.dirtyLayers = {2};
    EXPECT_EQ(KyCoreDrawPlanner::describe(KyCoreDrawPlanner::plan(in), in), "L2:rebuild(x=cached,y=render)");
}
