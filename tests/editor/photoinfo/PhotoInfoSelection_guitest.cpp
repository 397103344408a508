// The inspector's source-crop preview on its own 240 x 160 surface, with photos whose picture is a
// 300 x 200 file (3:2) in a temporary folder.
//
//   square shape, zoom 1:   window (40, 0, 160, 160)
//                           fitted picture (40, 26.7, 160, 106.7)
//                           region 106.7 x 106.7, free travel 53.3 across, none up and down
#include "editor/photoinfo/PhotoInfoSelection.h"
#include "photo/CorePhoto.h"
#include "photo/PhotoRecord.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

using namespace vistrel;

namespace {

// Tolerance in surface points for the geometry checks; the expected values are thirds such as
// 106.667, so exact equality would not hold.
constexpr double kTol = 1e-3;

// Each test gets a fresh 240 x 160 surface with the preview on layer 0, and a solid 300 x 200 PNG
// in a temporary folder that lasts as long as the fixture.
class PhotoInfoSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The placeholder's raised letters are shaded with a texture of the editor's bundle.
        qputenv("VISTREL_BUNDLE", QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Editor.app");
        // Stops the test before a picture is written into a folder that could not be made.
        ASSERT_TRUE(dir_.isValid());
        QImage picture(300, 200, QImage::Format_RGB32);
        // One strong-red, weak-green colour everywhere lets the pixel checks tell plain from
        // inverted picture by comparing two channels.
        picture.fill(QColor(200, 30, 30));
        path_ = dir_.filePath("picture.png").toStdString();
        ASSERT_TRUE(picture.save(QString::fromStdString(path_)));
        surface_ = std::make_shared<KyCoreSurface>(KyRect(0, 0, 240, 160));
        preview_ = std::make_shared<PhotoInfoSelection>(surface_);
        // Only once it is on a layer does the preview take part in the surface's snapshot, which
        // the pixel checks read.
        surface_->addCoreElementOnLayer(preview_, 0);
    }
    void TearDown() override { surface_->prepareEnd(); }

    // A photo of the picture on the preview's surface; loaded unless asked not to.
    std::shared_ptr<CorePhoto> photo(Value extra = Value::dictionary(), bool load = true)
    {
        // Each key of extra is set after these two, so it can add a key or replace one;
        // withDefaults then supplies the rest of the record.
        Value record = Value::dictionary({{"photosource", Value(path_)}, {"imported", Value(false)}});
        for (const auto &[k, v] : extra.asDict())
            record.set(k, v);
        auto p = std::make_shared<CorePhoto>(PhotoRecord::withDefaults(record), surface_);
        // With load false the picture stays undecoded, the case that shows the placeholder.
        if (load)
            p->loadImage();
        return p;
    }

    // Reads one pixel with y counted from the bottom, as the surface counts it; snapshot rows run
    // top-down, so yUp 0 on a 160-high shot is row 159. Each call renders a new snapshot, so it
    // sees the latest drawing.
    QColor pixel(int x, int yUp)
    {
        const QImage shot = KyCoreUtils::imageFromCoreImage(surface_->renderSnapShot());
        return shot.pixelColor(x, shot.height() - 1 - yUp);
    }

    QTemporaryDir dir_;
    std::string path_;
    std::shared_ptr<KyCoreSurface> surface_;
    std::shared_ptr<PhotoInfoSelection> preview_;
};

// One shape code and zoom with the window (x, width and height are checked), the region size and
// the free travel across (hVar) and up and down (vVar) it must give.
struct GeometryRow {
    const char *what;
    float shape;
    float zoom;
    Rect window;
    double regionW, regionH, hVar, vVar;
};

TEST_F(PhotoInfoSelectionTest, RegionFollowsShapeAndZoom)
{
    const double third = 160.0 * 2 / 3; // the full square region inside the fitted 3:2 picture
    // Zoom 3 as an example: the region is 106.7 / 3 = 35.6 square, leaving 160 - 35.6 = 124.4
    // across and 106.7 - 35.6 = 71.1 up and down. At zoom 0.5 the region is 133.3, taller than the
    // 106.7 picture, so there is no vertical travel. Code 7 is not a known shape and gives the
    // square results.
    const GeometryRow rows[] = {
        {"zoom 0: the window itself", 1, 0, {40, 0, 160, 160}, 160, 160, 0, 0},
        {"zoom 1: the full region", 1, 1, {40, 0, 160, 160}, third, third, 160 - third, 0},
        {"zoom 3: a third of it", 1, 3, {40, 0, 160, 160}, third / 3, third / 3, 160 - third / 3, third - third / 3},
        {"zoom 0.5: halfway", 1, 0.5, {40, 0, 160, 160}, (160 + third) / 2, (160 + third) / 2, 160 - (160 + third) / 2, 0},
        {"landscape, zoom 1: no travel", 2, 1, {0, 0, 240, 160}, 240, 160, 0, 0},
        // The 3:2 picture fits the 106.7 x 160 window at 106.7 x 71.1; the 2:3 region inside it is 47.4 wide.
        {"portrait window", 3, 1, {120 - 160.0 / 3, 0, 320.0 / 3, 160}, 320.0 / 3 * 4 / 9, 320.0 / 3 * 2 / 3,
         320.0 / 3 * 5 / 9, 0},
        {"source proportions, zoom 1: no travel", 4, 1, {0, 0, 240, 160}, 240, 160, 0, 0},
        {"unknown code: square", 7, 1, {40, 0, 160, 160}, third, third, 160 - third, 0},
    };
    for (const GeometryRow &row : rows) {
        SCOPED_TRACE(row.what);
        // A new photo for each row, so no row inherits the previous row's zoom or shape.
        preview_->setPhoto(photo(Value::dictionary({{"ratio", Value(row.shape)}, {"zoom", Value(row.zoom)}})));
        const PhotoInfoSelection::Geometry g = preview_->geometry();
        EXPECT_NEAR(g.window.x, row.window.x, kTol);
        EXPECT_NEAR(g.window.width, row.window.width, kTol);
        EXPECT_NEAR(g.window.height, row.window.height, kTol);
        EXPECT_NEAR(g.region.width, row.regionW, kTol);
        EXPECT_NEAR(g.region.height, row.regionH, kTol);
        EXPECT_NEAR(g.horizontalVariation, row.hVar, kTol);
        EXPECT_NEAR(g.verticalVariation, row.vVar, kTol);
        // Centred at pan 0.
        EXPECT_NEAR(g.region.midX(), g.window.midX(), kTol);
        EXPECT_NEAR(g.region.midY(), g.window.midY(), kTol);
    }
}

TEST_F(PhotoInfoSelectionTest, DragPansOneToOneUpToTheEdges)
{
    auto p = photo(Value::dictionary({{"zoom", Value(1.0f)}, {"panY", Value(0.25f)}}));
    preview_->setPhoto(p);
    // 160 - 106.7 = 53.3, the free horizontal travel of the square region at zoom 1.
    const double travel = 160 - 160.0 * 2 / 3;

    preview_->mouseDown(KyPoint(120, 80));
    preview_->mouseDragged(KyPoint(130, 95));
    // Pan runs from -1 to 1 over the whole travel, so 10 points of drag is 10 / 53.3 * 2 = 0.375
    // and the region moves exactly as far as the pointer.
    EXPECT_NEAR(p->panX(), 10 / travel * 2, kTol);
    EXPECT_FLOAT_EQ(p->panY(), 0.25f) << "no travel up and down: the pan stays";
    EXPECT_NEAR(preview_->geometry().region.midX(), 120 + 10, kTol) << "the region follows the pointer";

    // A drag far past the edge is clamped at pan 1, with the region against the picture's right
    // edge.
    preview_->mouseDragged(KyPoint(500, 80));
    EXPECT_FLOAT_EQ(p->panX(), 1.0f);
    PhotoInfoSelection::Geometry g = preview_->geometry();
    EXPECT_NEAR(g.region.maxX(), g.fitted.maxX(), kTol);

    preview_->mouseDown(KyPoint(10, 10)); // a new press starts from the pan it finds
    preview_->mouseDragged(KyPoint(-400, 10));
    EXPECT_FLOAT_EQ(p->panX(), -1.0f);
    g = preview_->geometry();
    EXPECT_NEAR(g.region.x, g.fitted.x, kTol);
}

// The turned picture fits the window 106.7 wide and 160 high, so the travel is now 53.3 up and
// down and none across.
TEST_F(PhotoInfoSelectionTest, TurnedSourcePansUpAndDown)
{
    // Turned by 90 degrees the picture stands 200 x 300: the square region travels vertically.
    auto p = photo(Value::dictionary({{"zoom", Value(1.0f)}, {"sourceRotate", Value(90.0f)}}));
    preview_->setPhoto(p);
    const PhotoInfoSelection::Geometry g = preview_->geometry();
    EXPECT_NEAR(g.horizontalVariation, 0, kTol);
    EXPECT_NEAR(g.verticalVariation, 160 - 160.0 * 2 / 3, kTol);

    preview_->mouseDown(KyPoint(100, 100));
    preview_->mouseDragged(KyPoint(140, 110));
    EXPECT_FLOAT_EQ(p->panX(), 0.0f);
    // Only the vertical 10 points of the (40, 10) drag count; with y up, dragging upward raises
    // panY.
    EXPECT_NEAR(p->panY(), 10 / g.verticalVariation * 2, kTol);
    // Far below the surface clamps at -1, putting the region's bottom on the picture's bottom.
    preview_->mouseDragged(KyPoint(100, -300));
    EXPECT_FLOAT_EQ(p->panY(), -1.0f);
    EXPECT_NEAR(preview_->geometry().region.y, preview_->geometry().fitted.y, kTol);
}

TEST_F(PhotoInfoSelectionTest, NoPictureOrNoSizeNeverGivesNaN)
{
    // A photo that has not decoded its picture: the placeholder, and a drag changes nothing.
    auto p = photo(Value::dictionary({{"panX", Value(0.5f)}, {"panY", Value(-0.5f)}}), false);
    preview_->setPhoto(p);
    EXPECT_TRUE(preview_->showsPlaceholder());
    // With no picture there is no travel, so the press and drag leave both pans where the record
    // had them.
    preview_->mouseDown(KyPoint(0, 0));
    preview_->mouseDragged(KyPoint(50, 50));
    EXPECT_FLOAT_EQ(p->panX(), 0.5f);
    EXPECT_FLOAT_EQ(p->panY(), -0.5f);

    struct Row {
        const char *what;
        Rect bounds;
        double ratio;
        Rect picture;
    };
    const Row rows[] = {
        {"zero-size surface", Rect(0, 0, 0, 0), 1, Rect(0, 0, 300, 200)},
        {"zero-size picture", Rect(0, 0, 240, 160), 1, Rect(0, 0, 0, 0)},
        {"picture without height", Rect(0, 0, 240, 160), 1.5, Rect(0, 0, 300, 0)},
        {"infinite ratio", Rect(0, 0, 240, 160), INFINITY, Rect(0, 0, 300, 200)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // geometryFor is called directly with the same trailing arguments for every row, so only
        // the surface, ratio and picture vary; every value it returns must stay finite.
        const PhotoInfoSelection::Geometry g = PhotoInfoSelection::geometryFor(row.bounds, row.ratio, row.picture, 3, 1, 1);
        for (double v : {g.window.x, g.window.width, g.region.x, g.region.y, g.region.width, g.horizontalVariation,
                         g.verticalVariation})
            EXPECT_TRUE(std::isfinite(v));
    }
    // Shape 4 takes the picture's own proportions; with no height it gives 1 instead of dividing
    // 300 by 0.
    EXPECT_EQ(PhotoInfoSelection::ratioForShape(4, Rect(0, 0, 300, 0)), 1.0);
}

TEST_F(PhotoInfoSelectionTest, EffectsShowOnlyInsideTheRegion)
{
    // At zoom 3 the 35.6 square region sits centred at (120, 80); (60, 50) lies outside it but
    // still inside the fitted picture (x 40 to 200, y 26.7 to 133.3).
    auto p = photo(Value::dictionary({{"zoom", Value(3.0f)}}));
    Value effects = PhotoRecord::defaultEffectProperties();
    effects.set("effect", Value("invert"));
    p->setEffectProperties(effects);
    preview_->setPhoto(p);
    const QColor inside = pixel(120, 80);
    const QColor outside = pixel(60, 50);
    // Inverting (200, 30, 30) gives (55, 225, 225), so green beats red only where the effect is
    // drawn.
    EXPECT_GT(inside.green(), inside.red()) << "inverted red inside the region";
    EXPECT_GT(outside.red(), outside.green()) << "plain red outside";
    EXPECT_LT(outside.red(), 100) << "and veiled";
}

TEST_F(PhotoInfoSelectionTest, TakesAPhotoOverOnlyWhenSomethingChanged)
{
    // Before any photo is set the preview already shows the placeholder.
    EXPECT_TRUE(preview_->showsPlaceholder());
    const QColor placeholder = pixel(120, 80);
    EXPECT_GT(placeholder.alpha(), 200) << "the placeholder fills the middle";

    auto p = photo();
    preview_->setPhoto(p);
    // Rendering once clears the pending render, so the checks after it see only what later calls
    // ask for.
    preview_->renderElement();
    ASSERT_FALSE(preview_->requiresRendering());
    preview_->setPhoto(p);
    EXPECT_FALSE(preview_->requiresRendering()) << "same photo, same picture";
    // setPhoto with the same photo keeps the zoom the preview copied earlier, so the region stays
    // 106.7 wide.
    p->setZoom(2);
    preview_->setPhoto(p);
    EXPECT_NEAR(preview_->geometry().region.width, 160.0 * 2 / 3 / 1, kTol) << "the zoom is a copy until forced";
    // The forced update reads the zoom again, halving the region to 53.3, and asks for a new
    // render.
    preview_->setPhotoForceUpdate(p, true);
    EXPECT_TRUE(preview_->requiresRendering());
    EXPECT_NEAR(preview_->geometry().region.width, 160.0 * 2 / 3 / 2, kTol);
}

} // namespace
