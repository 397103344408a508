// Which elements of a layer the opaque parts of the elements above them hide.
#include "toolbox/KyCoreSurfaceOcclusion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace vistrel;

namespace {

using Coverage = std::optional<KyCoreElement::Coverage>;

Coverage cover(Rect extent, Rect opaque = {}) { return KyCoreElement::Coverage{extent, opaque}; }

} // namespace

TEST(SurfaceOcclusion, AnElementIsHiddenOnlyWhereTheOpaquePartsAboveItHideAllOfIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char *what;
        std::vector<Coverage> layer; // bottom to top
        std::vector<bool> hidden;
    };
    // The surface: 100 x 60 pixels, cells of 8 (its last column of cells is 4 wide).
    const Row rows[] = {
        {"under an opaque element", {cover({20, 20, 10, 10}), cover({0, 0, 60, 60}, {0, 0, 60, 60})}, {true, false}},
        {"reaching past its opaque cells", {cover({20, 20, 40, 10}), cover({0, 0, 60, 60}, {0, 0, 60, 60})}, {false, false}},
        {"under a translucent one", {cover({20, 20, 10, 10}), cover({0, 0, 60, 60})}, {false, false}},
        {"under one of unknown coverage", {cover({20, 20, 10, 10}), std::nullopt}, {false, false}},
        {"an element of unknown coverage is never hidden",
         {std::nullopt, cover({0, 0, 100, 60}, {0, 0, 100, 60})},
         {false, false}},
        {"below hides nothing above", {cover({0, 0, 60, 60}, {0, 0, 60, 60}), cover({20, 20, 10, 10})}, {false, false}},
        {"under two side by side",
         {cover({20, 20, 30, 10}), cover({0, 0, 32, 60}, {0, 0, 32, 60}), cover({32, 0, 40, 60}, {32, 0, 40, 60})},
         {true, false, false}},
        {"cells only partly opaque hide nothing",
         {cover({20, 20, 14, 10}), cover({0, 0, 60, 60}, {3.5, 3.5, 30, 30})},
         {false, false}},
        {"cells wholly opaque do", {cover({20, 20, 10, 10}), cover({0, 0, 60, 60}, {3.5, 3.5, 30, 30})}, {true, false}},
        {"the last, narrower cells at the surface's edge",
         {cover({90, 50, 20, 20}), cover({80, 40, 30, 30}, {80, 40, 30, 30})},
         {true, false}},
        {"wholly outside the surface", {cover({200, 0, 10, 10})}, {true}},
        {"drawing nothing", {cover({})}, {true}},
        {"an opaque part of no size or not finite",
         {cover({20, 20, 10, 10}), cover({0, 0, 60, 60}, {nan, 0, 60, 60}), cover({0, 0, 60, 60}, {10, 10, 0, 40})},
         {false, false, false}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(KyCoreSurfaceOcclusion::hidden(r.layer, {0, 0, 100, 60}), r.hidden);
    }
}

// The pixels a batch must draw: what it touches that the opaque parts above it leave open.
TEST(SurfaceOcclusion, TheOpenPixelsAreWholeCellsNotHiddenAndDisjoint)
{
    KyCoreSurfaceOcclusion mask({0, 0, 100, 60});
    EXPECT_EQ(mask.open({{0, 0, 100, 60}}), (std::vector<PixelRect>{{0, 0, 100, 60}}));
    mask.add({{0, 0, 48, 60}, {0, 0, 48, 60}});
    EXPECT_EQ(mask.open({{0, 0, 100, 60}}), (std::vector<PixelRect>{{48, 0, 52, 60}}));
    // Touched cells, clipped to the surface; a hidden rect adds nothing.
    EXPECT_EQ(mask.open({{10, 10, 5, 5}, {60, 50, 50, 20}}), (std::vector<PixelRect>{{56, 48, 44, 12}}));
    mask.add({{48, 0, 52, 24}, {48, 0, 52, 24}});
    EXPECT_EQ(mask.open({{0, 0, 100, 60}}), (std::vector<PixelRect>{{48, 24, 52, 36}}));
    // Two rects touching the same cells give them once; ragged rows give one rect per run.
    const std::vector<PixelRect> ragged = mask.open({{50, 30, 10, 10}, {52, 30, 30, 2}, {70, 45, 3, 3}});
    EXPECT_EQ(ragged, (std::vector<PixelRect>{{48, 24, 40, 8}, {48, 32, 16, 8}, {64, 40, 16, 8}}));
}

// A layer of a size asked from outside (2147483647 x 2147483647 pixels): the mask takes coarser
// cells rather than memory without bound, no position overflows, and the answers stay exact.
TEST(SurfaceOcclusion, AHugeLayerTakesCoarserCells)
{
    constexpr int kHuge = std::numeric_limits<int>::max();
    const PixelRect huge{0, 0, kHuge, kHuge};
    const double opaque = 1 << 27; // far larger than a cell of this mask
    EXPECT_EQ(KyCoreSurfaceOcclusion::hidden({cover({20, 20, 10, 10}), cover({opaque + 5, 20, 10, 10}),
                                              cover({0, 0, opaque, opaque}, {0, 0, opaque, opaque})},
                                             huge),
              (std::vector<bool>{true, false, false}));

    KyCoreSurfaceOcclusion mask(huge);
    mask.add({{0, 0, opaque, opaque}, {0, 0, opaque, opaque}});
    std::int64_t open = 0;
    for (const PixelRect &r : mask.open({huge})) {
        EXPECT_FALSE(r.isEmpty());
        EXPECT_EQ(r.intersected(huge), r);
        EXPECT_TRUE(r.intersected({0, 0, int(opaque), int(opaque)}).isEmpty());
        open += r.area();
    }
    EXPECT_EQ(open, huge.area() - std::int64_t(opaque) * std::int64_t(opaque));

    // Bounds whose far edge would pass the largest int end there.
    KyCoreSurfaceOcclusion edge({kHuge - 100, -kHuge, kHuge, kHuge});
    EXPECT_EQ(edge.open({{kHuge - 50, -10, 10, 10}}).size(), 1u);
    for (const PixelRect &r : edge.open({{kHuge - 100, -kHuge, kHuge, kHuge}}))
        EXPECT_LE(std::int64_t(r.x) + r.w, std::int64_t(kHuge));
}
