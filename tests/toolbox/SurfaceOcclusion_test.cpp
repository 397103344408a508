// Which elements of a layer the opaque parts of the elements above them hide.
#include "toolbox/KyCoreSurfaceOcclusion.h"

#include <gtest/gtest.h>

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
