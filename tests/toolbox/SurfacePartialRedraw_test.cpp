// Partial redraws: a layer cache redrawn only where its elements' images changed, and presented
// pixels redrawn only where the frame's pictures changed, must show exactly what a surface that
// composes the same scene from scratch shows. Each step below changes the scene of one surface,
// which is then compared pixel by pixel with a fresh surface built from the scene.
//
//   layer 2   [ e (one element: drawn afresh each pass) ]
//   layer 1   [ a  b  c ]   translucent patches with soft (fractional) edges, cached
//   background grey
#include "support/SurfaceTestElements.h"
#include "toolbox/KyCoreOffscreenPresenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace vistrel;
using namespace vistrel::test;

namespace {

// A translucent patch whose place and colour the test reads back to build the reference.
class Patch : public KyCoreElement {
public:
    Patch(std::shared_ptr<KyCoreSurface> s, Rect r, Color c) : KyCoreElement(std::move(s)), rect(r), color(c) {}
    Image render() override { return Image::constantColor(color).cropped(rect); }
    void moveTo(double x, double y)
    {
        rect = Rect(x, y, rect.width, rect.height);
        setRequiresRendering();
    }
    Rect rect;
    Color color;
};

struct Scene {
    std::shared_ptr<TestSurface> surface;
    std::unique_ptr<KyCoreOffscreenPresenter> presenter;
    explicit Scene(Color background)
        : surface(std::make_shared<TestSurface>(KyRect(0, 0, 64, 48))),
          presenter(std::make_unique<KyCoreOffscreenPresenter>(surface))
    {
        surface->setBackgroundImage(Image::constantColor(background));
    }
    ~Scene()
    {
        presenter.reset();
        surface->prepareEnd();
    }
    std::shared_ptr<Patch> add(Rect r, Color c, int layer)
    {
        auto p = std::make_shared<Patch>(surface, r, c);
        surface->addCoreElementOnLayer(p, layer);
        return p;
    }
    QImage shown()
    {
        surface->display();
        drainMain();
        return presenter->pixels();
    }
};

// The same layers, patches and background composed by a new surface.
QImage composedAfresh(KyCoreSurface &model, Color background)
{
    Scene fresh(background);
    for (int layer : model.layerNumbers())
        for (const KyCoreElementPtr &e : model.coreElementsOnLayer(layer)) {
            auto *p = dynamic_cast<Patch *>(e.get());
            fresh.add(p->rect, p->color, layer);
        }
    return fresh.shown().copy();
}

// The largest difference of any channel of any pixel.
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return most;
}

} // namespace

TEST(SurfacePartialRedraw, EveryStepShowsWhatAFreshSurfaceComposes)
{
    Color background(0.5, 0.5, 0.5, 1);
    Scene scene(background);
    auto a = scene.add(Rect(2.5, 3.25, 20, 14), Color(1, 0, 0, 0.6), 1);
    auto b = scene.add(Rect(12, 8.5, 18.5, 20), Color(0, 1, 0, 0.5), 1);
    auto c = scene.add(Rect(30.75, 20, 16, 16), Color(0, 0, 1, 0.7), 1);
    auto e = scene.add(Rect(40, 4, 10.5, 9), Color(1, 1, 0, 0.8), 2);
    std::shared_ptr<Patch> d;

    struct Step {
        const char *what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"first frame", [] {}},
        {"a cached patch moves a little", [&] { a->moveTo(4.5, 4); }},
        {"it moves far away: old and new places apart", [&] { a->moveTo(40.25, 30.5); }},
        {"the patch on its own layer moves", [&] { e->moveTo(5, 30.5); }},
        {"two passes with a move each (the older buffer catches up)", [&] { e->moveTo(7, 28); }},
        {"nothing changed: an exposure", [&] { scene.surface->setNeedsDisplay(); }},
        {"the bottom patch goes to the top of its layer", [&] { scene.surface->moveCoreElementToTopOfLayer(a); }},
        {"a patch is removed", [&] { scene.surface->removeCoreElement(c); }},
        {"a patch is added", [&] { d = scene.add(Rect(0, 0, 9, 9.5), Color(1, 0, 1, 0.4), 1); }},
        {"a patch moves to the single-element layer", [&] { scene.surface->moveCoreElementToLayer(b, 2); }},
        {"the background changes", [&] {
             background = Color(0.1, 0.2, 0.3, 1);
             scene.surface->setBackgroundImage(Image::constantColor(background));
         }},
        {"a patch moves partly off the surface", [&] { d->moveTo(-4, 40); }},
        {"element caches dropped", [&] { scene.surface->dropCaches(); }},
        {"moved after the drop", [&] { a->moveTo(20, 10); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const QImage shown = scene.shown().copy();
        // 16-bit layer caches: rendering a part or the whole may round a channel differently.
        EXPECT_LE(largestDifference(shown, composedAfresh(*scene.surface, background)), 1);
    }
}

// The desktop's live mirror: layers 1 and 2 discrete, element caches on, no full copies; each
// update takes the photo on layer 2 back to layer 1, brings the updated one from layer 1 to layer
// 2 and moves it there. A photo moved so must leave nothing behind at its old place.
TEST(SurfacePartialRedraw, PhotosMovedInTurnBetweenTheLayersLeaveNothingBehind)
{
    const Color background(0.5, 0.5, 0.5, 1);
    Scene scene(background);
    scene.surface->setAllowsFullCopy(false);
    std::vector<std::shared_ptr<Patch>> patches;
    for (int i = 0; i < 3; ++i) {
        patches.push_back(scene.add(Rect(2 + 20 * i, 6, 12, 12), Color(i == 0, i == 1, i == 2, 1), 1));
        patches.back()->setDoCache(true);
    }
    scene.shown();
    scene.surface->addDiscreteLayer(1);
    scene.surface->addDiscreteLayer(2);
    scene.surface->dropCaches();
    for (int turn = 0; turn < 7; ++turn) {
        SCOPED_TRACE(turn);
        const std::shared_ptr<Patch> &p = patches[std::size_t(turn % 3)];
        for (const KyCoreElementPtr &e : scene.surface->coreElementsOnLayer(2))
            scene.surface->moveCoreElementToLayer(e, 1);
        scene.surface->moveCoreElementToLayer(p, 2);
        p->moveTo(p->rect.x, p->rect.y < 20 ? 28 : 6);
        const QImage shown = scene.shown().copy();
        EXPECT_LE(largestDifference(shown, composedAfresh(*scene.surface, background)), 1);
    }
}

// A layer of many elements is composed a batch at a time: it shows what the same patches show
// spread over layers small enough to be composed in one go, and the elements that keep no cache
// give up what they loaded once drawn, while caching ones keep theirs.
TEST(SurfacePartialRedraw, ALayerOfManyElementsShowsWhatSmallLayersShow)
{
    struct Counted : Patch {
        using Patch::Patch;
        void dropCaches() override
        {
            ++drops;
            Patch::dropCaches();
        }
        int drops = 0;
    };
    const Color background(0.5, 0.5, 0.5, 1);
    Scene many(background), small(background);
    std::vector<std::shared_ptr<Counted>> patches;
    const int kPatches = 150;
    for (int i = 0; i < kPatches; ++i) {
        const Rect r((i * 7) % 50 + 0.25, (i * 5) % 36 + 0.5, 12.5, 9);
        const Color c(((i * 3) % 10) / 10.0, ((i * 7) % 10) / 10.0, ((i * 9) % 10) / 10.0, 0.3 + (i % 5) / 10.0);
        auto p = std::make_shared<Counted>(many.surface, r, c);
        p->setDoCache(i % 2 == 0);
        many.surface->addCoreElementOnLayer(p, 1);
        patches.push_back(p);
        small.add(r, c, 1 + i / 50);
    }
    for (auto &p : patches)
        p->drops = 0; // putting an element on a layer drops its cache
    EXPECT_LE(largestDifference(many.shown().copy(), small.shown().copy()), 1);
    for (int i = 0; i < kPatches; ++i)
        EXPECT_EQ(patches[size_t(i)]->drops, i % 2 == 0 ? 0 : 1) << i;

    // Changed afterwards, the layer is composed again from all its elements.
    patches[3]->moveTo(1, 1);
    EXPECT_LE(largestDifference(many.shown().copy(), composedAfresh(*many.surface, background)), 1);
}
