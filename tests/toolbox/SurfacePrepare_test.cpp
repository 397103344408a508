// Layer caches composed ahead on a thread of the surface's own: the pass then only places them,
// a pass meanwhile returns at once showing nothing, and removing the elements cuts the work short.
#include "support/SurfaceTestElements.h"
#include "platform/foundation/MainThread.h"
#include "toolbox/KyCoreOffscreenPresenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace vistrel;
using namespace vistrel::test;

namespace {

// A rectangle whose render notes its thread and, when told, waits until it is let go.
class GatedElement : public RectElement {
public:
    using RectElement::RectElement;
    Image render() override
    {
        onMainThread = isMainThread();
        ++rendered;
        if (gate)
            gate->wait();
        return RectElement::render();
    }
    std::atomic<bool> onMainThread{true};
    std::atomic<int> rendered{0};
    std::shared_future<void> *gate = nullptr;
};

struct Fixture {
    std::shared_ptr<TestSurface> surface = std::make_shared<TestSurface>(KyRect(0, 0, 10, 10));
    std::unique_ptr<KyCoreOffscreenPresenter> presenter = std::make_unique<KyCoreOffscreenPresenter>(surface);
    std::vector<std::shared_ptr<GatedElement>> elements;
    ~Fixture()
    {
        presenter.reset();
        surface->prepareEnd();
    }
    std::shared_ptr<GatedElement> add(Rect r, Color c)
    {
        auto e = std::make_shared<GatedElement>(surface, "e" + std::to_string(elements.size()), r, c);
        surface->addCoreElementOnLayer(e, 1);
        elements.push_back(e);
        return e;
    }
};

} // namespace

TEST(SurfacePrepare, ComposesOffTheMainThreadAndThePassPlacesTheCache)
{
    Fixture f;
    auto red = f.add(Rect(0, 0, 10, 10), Color(1, 0, 0, 1));
    auto green = f.add(Rect(5, 0, 5, 10), Color(0, 1, 0, 1));
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    red->gate = &gate;

    f.surface->prepareLayerCaches();
    EXPECT_TRUE(f.surface->preparingLayerCaches());
    // A pass meanwhile neither waits nor shows an earlier picture.
    f.surface->drawRect();
    EXPECT_TRUE(f.presenter->pixels().isNull());

    open.set_value();
    f.surface->waitForPreparedLayerCaches();
    EXPECT_FALSE(f.surface->preparingLayerCaches());
    EXPECT_FALSE(red->onMainThread);
    EXPECT_EQ(f.surface->describeNextDrawPass(), "L1:cache");
    // The surface asked for the pass that shows the photos.
    drainMain();
    ASSERT_FALSE(f.presenter->pixels().isNull());
    EXPECT_EQ(QColor(f.presenter->pixels().pixel(2, 5)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(f.presenter->pixels().pixel(7, 5)), QColor(0, 255, 0));
    EXPECT_EQ(red->rendered, 1);
}

TEST(SurfacePrepare, RemovingTheElementsCutsTheCompositionShort)
{
    Fixture f;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    // Three batches; the first element holds the first one up.
    for (std::size_t i = 0; i < 3 * KyCoreSurface::kLayerBatch; ++i)
        f.add(Rect(0, 0, 10, 10), Color(0, 0, 1, 1));
    f.elements.front()->gate = &gate;
    f.surface->prepareLayerCaches();
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open.set_value();
    });
    f.surface->removeAllCoreElements(); // waits for the batch under way only
    letGo.join();
    f.surface->waitForPreparedLayerCaches();
    EXPECT_EQ(f.elements.back()->rendered, 0);
    EXPECT_TRUE(f.surface->coreElementsOnLayer(1).empty());
}

// A surface whose elements are replaced keeps showing what it showed until the pass that places
// the new caches shows what replaced them.
TEST(SurfacePrepare, ReplacedElementsStayShownUntilTheNewCachesArePlaced)
{
    Fixture f;
    f.add(Rect(0, 0, 10, 10), Color(1, 0, 0, 1));
    f.add(Rect(5, 0, 5, 10), Color(1, 0, 0, 1));
    f.surface->display();
    ASSERT_EQ(QColor(f.presenter->pixels().pixel(7, 5)), QColor(255, 0, 0));

    f.surface->removeAllCoreElements();
    f.surface->dropCaches();
    auto blue = f.add(Rect(0, 0, 10, 10), Color(0, 0, 1, 1));
    f.add(Rect(5, 0, 5, 10), Color(0, 1, 0, 1));
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    blue->gate = &gate;
    f.surface->prepareLayerCaches(KyCoreSurface::WhileComposing::ShowLastFrame);
    // Passes and the main loop's turns meanwhile show the earlier picture.
    f.surface->drawRect();
    drainMain();
    ASSERT_FALSE(f.presenter->pixels().isNull());
    EXPECT_EQ(QColor(f.presenter->pixels().pixel(2, 5)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(f.presenter->pixels().pixel(7, 5)), QColor(255, 0, 0));

    open.set_value();
    f.surface->waitForPreparedLayerCaches();
    drainMain();
    EXPECT_EQ(QColor(f.presenter->pixels().pixel(2, 5)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(f.presenter->pixels().pixel(7, 5)), QColor(0, 255, 0));
}
