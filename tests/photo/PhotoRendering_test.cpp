// Pixels of a rendered photo on a small surface.
//
//   surface 400 x 300 (D = 500); size 0.4 on a square photo: outer height 200, frame 20,
//   picture 180 x 180 centred on (200, 150) -> picture x 110..290, y 60..240;
//   frame rectangle x 100..300, y 50..250 (10..250 with the 40-high caption strip);
//   shadow radius 0.08 x 200 x thickness (8 at the default 0.5).
#include "support/CorePhotoFixtures.h"

#include "photo/CorePhotoRendering.h"
#include "photo/PhotoGeometry.h"
#include "platform/foundation/ColorCodec.h"
#include "toolbox/KyCoreTextures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>

using namespace vistrel;
using namespace vistrel::test;

namespace {

const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kWhite(255, 255, 255), kGreen(0, 255, 0);

// The running program's bundle for one test: with `texture`, its resources carry the shading
// picture of embossed text (a grey disc).
class TestBundle {
public:
    explicit TestBundle(bool texture)
    {
        const QString resources = dir_.filePath("Test.app/Contents/Resources");
        QDir().mkpath(resources);
        if (texture) {
            QImage ball(64, 64, QImage::Format_ARGB32);
            ball.fill(Qt::transparent);
            QPainter p(&ball);
            p.setBrush(QColor(90, 90, 90));
            p.setPen(Qt::NoPen);
            p.drawEllipse(0, 0, 64, 64);
            p.end();
            ball.save(resources + "/TextureShadingBall.png");
        }
        qputenv("VISTREL_BUNDLE", dir_.filePath("Test.app").toLocal8Bit());
        KyCoreTextures::dropCaches();
    }
    ~TestBundle()
    {
        qunsetenv("VISTREL_BUNDLE");
        KyCoreTextures::dropCaches();
    }

private:
    QTemporaryDir dir_;
};

class PhotoRendering : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<KyCoreSurface> surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 400, 300));

    void TearDown() override { surface->prepareEnd(); }

    std::string picture(const char *name, int w, int h, QColor left, QColor right = QColor())
    {
        const QString path = dir.filePath(name);
        writePicture(path, w, h, left, right);
        return path.toStdString();
    }
    // The fixture photo: a green frame, no caption, showing `source`.
    Value record(const std::string &source)
    {
        return Value::dictionary({
            {"photosource", Value(source)},
            {"size", Value(0.4f)},
            {"frameColor", ColorCodec::toValue(KyColor{0, 1, 0, 1})},
            {"showCaption", Value(false)},
        });
    }
    std::shared_ptr<TestPhoto> make(const Value &r)
    {
        auto p = std::make_shared<TestPhoto>(r, surface);
        surface->addCoreElementOnLayer(p, 1);
        return p;
    }
    static Pixels pixels(CorePhoto &p) { return Pixels(p.render(), Rect(0, 0, 400, 300)); }
    // Pixels of ink within a rectangle: opaque and clearly unlike the paper colour below them.
    static int ink(const Pixels &px, int x0, int y0, int x1, int y1, QColor paper = QColor(255, 255, 255))
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const QColor c = px.at(x, y);
                n += c.alpha() > 200 && !near(c, paper, 60);
            }
        return n;
    }
};

} // namespace

TEST_F(PhotoRendering, FrameBandPictureAndShadowFallOff)
{
    auto photo = make(record(picture("red.png", 60, 60, kRed)));
    const Pixels px = pixels(*photo);
    EXPECT_TRUE(near(px.at(200, 150), QColor(255, 0, 0, 255))) << describe(px.at(200, 150));
    for (auto [x, y] : {std::pair{104, 150}, {295, 150}, {200, 54}, {200, 245}})
        EXPECT_TRUE(near(px.at(x, y), QColor(0, 255, 0, 255))) << x << "," << y << describe(px.at(x, y));
    // The shadow: black, equally strong on opposite sides (not offset), fading with distance.
    const QColor left = px.at(97, 150), right = px.at(302, 150), below = px.at(200, 47), above = px.at(200, 252);
    EXPECT_GT(left.alpha(), 60);
    EXPECT_EQ(left.red(), 0);
    EXPECT_NEAR(left.alpha(), right.alpha(), 3);
    EXPECT_NEAR(below.alpha(), above.alpha(), 3);
    EXPECT_NEAR(left.alpha(), below.alpha(), 3);
    EXPECT_LT(px.at(90, 150).alpha(), left.alpha());
    EXPECT_LT(px.at(90, 150).alpha(), 60);
    EXPECT_EQ(px.at(70, 150).alpha(), 0);

    photo->setShadowColorThickness(KyColor{0, 0, 0, 1}, 0);
    EXPECT_EQ(pixels(*photo).at(97, 150).alpha(), 0) << "no shadow at thickness 0";

    // A frame thinner than 1 with no shadow is clear: the picture shows without one.
    photo->setFrameSize(0.001f);
    const Pixels bare = pixels(*photo);
    EXPECT_TRUE(near(bare.at(200, 150), QColor(255, 0, 0, 255)));
    EXPECT_EQ(bare.at(99, 150).alpha(), 0);
}

TEST_F(PhotoRendering, ShadowTakesItsColour)
{
    Value r = record(picture("red.png", 60, 60, kRed));
    r.set("shadowColor", ColorCodec::toValue(KyColor{0, 0, 1, 1}));
    r.set("shadowThickness", Value(1.0f)); // radius 16
    const QColor c = pixels(*make(r)).at(97, 150);
    EXPECT_GT(c.alpha(), 60);
    EXPECT_EQ(c.red(), 0);
    EXPECT_NEAR(c.blue(), c.alpha(), 2) << "premultiplied pure blue";
}

TEST_F(PhotoRendering, ZoomAndPanCropThePicture)
{
    // A 2:1 picture, red on the left half, blue on the right, in a square photo.
    auto photo = make(record(picture("wide.png", 200, 100, kRed, kBlue)));
    // zoom 0: the whole picture fitted (180 x 90), black bars above and below; pan does nothing.
    photo->setZoom(0);
    photo->setPanX(1);
    Pixels px = pixels(*photo);
    EXPECT_TRUE(near(px.at(200, 80), QColor(0, 0, 0, 255))) << describe(px.at(200, 80));
    EXPECT_TRUE(near(px.at(200, 220), QColor(0, 0, 0, 255)));
    EXPECT_TRUE(near(px.at(130, 150), QColor(255, 0, 0, 255)));
    EXPECT_TRUE(near(px.at(270, 150), QColor(0, 0, 255, 255)));
    // zoom 1 fills (360 x 180, 90 overflowing on each side): pan -1 shows the left edge, 1 the right.
    photo->setZoom(1);
    photo->setPanX(-1);
    px = pixels(*photo);
    EXPECT_TRUE(near(px.at(280, 200), QColor(255, 0, 0, 255))) << describe(px.at(280, 200));
    photo->setPanX(1);
    px = pixels(*photo);
    EXPECT_TRUE(near(px.at(120, 200), QColor(0, 0, 255, 255))) << describe(px.at(120, 200));
}

// The picture goes through the photo's effects; the frame does not.
TEST_F(PhotoRendering, EffectsChangeThePictureOnly)
{
    auto photo = make(record(picture("red.png", 60, 60, kRed)));
    photo->setEffectProperties(Value::dictionary({{"effect", Value("invert")}}));
    const Pixels px = pixels(*photo);
    EXPECT_TRUE(near(px.at(200, 150), QColor(0, 255, 255, 255))) << describe(px.at(200, 150));
    EXPECT_TRUE(near(px.at(104, 150), QColor(0, 255, 0, 255))) << describe(px.at(104, 150));
}

TEST_F(PhotoRendering, RotationTurnsCounterClockwiseAboutThePictureCentre)
{
    auto photo = make(record(picture("halves.png", 60, 60, kRed, kBlue)));
    Pixels px = pixels(*photo);
    EXPECT_TRUE(near(px.at(150, 150), QColor(255, 0, 0, 255)));
    EXPECT_TRUE(near(px.at(250, 150), QColor(0, 0, 255, 255)));
    photo->setRotation(90); // the left half goes to the bottom
    px = pixels(*photo);
    EXPECT_TRUE(near(px.at(200, 100), QColor(255, 0, 0, 255))) << describe(px.at(200, 100));
    EXPECT_TRUE(near(px.at(200, 200), QColor(0, 0, 255, 255))) << describe(px.at(200, 200));
    photo->setRotation(45); // a corner of the frame now reaches beyond the old box
    px = pixels(*photo);
    EXPECT_TRUE(near(px.at(200, 150 + 135), QColor(0, 255, 0, 255))) << describe(px.at(200, 285));
}

TEST_F(PhotoRendering, OpacityFadesThePhotoButNotTheSelectionOverlay)
{
    auto photo = make(record(picture("red.png", 60, 60, kRed)));
    photo->setAlpha(0.5f);
    Pixels px = pixels(*photo);
    EXPECT_TRUE(near(px.at(200, 150), QColor(128, 0, 0, 128), 4)) << describe(px.at(200, 150));
    EXPECT_TRUE(near(px.at(104, 150), QColor(0, 128, 0, 128), 4)) << describe(px.at(104, 150));
    EXPECT_EQ(px.at(99, 150), px.at(99, 150));
    const int faintShadow = px.at(99, 150).alpha();

    // Selected: a ring of (0.2, 0.3, 0.5) two points wide just outside the frame, unfaded.
    surface->coreElementRequestSelection(photo);
    px = pixels(*photo);
    EXPECT_TRUE(near(px.at(99, 150), QColor(51, 77, 128, 255), 3)) << describe(px.at(99, 150));
    EXPECT_TRUE(near(px.at(200, 251), QColor(51, 77, 128, 255), 3)) << describe(px.at(200, 251));
    EXPECT_TRUE(near(px.at(200, 150), QColor(128, 0, 0, 128), 4));
    // The rotate handle on the top-right corner, the resize handle on the bottom-right one.
    EXPECT_EQ(px.at(310, 260).alpha(), 255);
    EXPECT_EQ(px.at(310, 40).alpha(), 255);
    EXPECT_LT(px.at(90, 260).alpha(), 60) << "no handle on the left";

    surface->coreElementRequestSelection(nullptr);
    EXPECT_EQ(pixels(*photo).at(99, 150).alpha(), faintShadow) << "no overlay once deselected";
}

TEST_F(PhotoRendering, DropTintCoversTheOuterBox)
{
    auto photo = make(record(picture("red.png", 60, 60, kRed)));
    photo->dropHoveringIn();
    const Pixels px = pixels(*photo);
    // (0.2, 0.4, 1.0) at alpha 0.5 over red: (0.6, 0.2, 0.5).
    EXPECT_TRUE(near(px.at(200, 150), QColor(153, 51, 128, 255), 3)) << describe(px.at(200, 150));
    EXPECT_TRUE(near(px.at(104, 150), QColor(26, 179, 128, 255), 3)) << describe(px.at(104, 150));
    EXPECT_LT(px.at(99, 150).alpha(), 200) << "no ring";
    photo->dropHoveringOut();
    EXPECT_TRUE(near(pixels(*photo).at(200, 150), QColor(255, 0, 0, 255)));
}

TEST_F(PhotoRendering, CaptionInTheStrip)
{
    struct Row {
        const char *font;
        bool threeD, shadow;
        bool texture; // the bundle carries the shading texture of embossed text
    };
    const Row rows[] = {{"Marker Felt", false, false, false},
                        {"No Such Font", false, false, false},
                        {"Marker Felt", false, true, false},
                        {"Marker Felt", true, true, true},
                        {"Marker Felt", true, false, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.font) + (row.threeD ? " 3D" : "") + (row.texture ? " with texture" : ""));
        TestBundle bundle(row.texture);
        Value r = record(picture("white.png", 60, 60, kWhite));
        r.set("frameColor", ColorCodec::toValue(KyColor{1, 1, 1, 1}));
        r.set("showCaption", Value(true));
        r.set("caption", Value("Hello"));
        r.set("fontName", Value(row.font));
        r.set("caption3d", Value(row.threeD));
        r.set("captionShadow", Value(row.shadow));
        auto photo = make(r);
        const Pixels px = pixels(*photo);
        // The strip is y 10..50 below the picture; the caption ink lies there and nowhere else.
        // Embossed text cannot be drawn without its texture: the photo is drawn without it.
        if (row.threeD && !row.texture)
            EXPECT_EQ(ink(px, 105, 10, 295, 50), 0);
        else
            EXPECT_GT(ink(px, 105, 10, 295, 50), 100);
        EXPECT_EQ(ink(px, 112, 62, 288, 238), 0); // inside the picture's soft edge
        EXPECT_TRUE(near(px.at(102, 12), QColor(255, 255, 255, 255)));
        surface->removeCoreElement(photo);
    }
}

// A caption is laid out only as far as its area shows it at a legible size: a short one whole, as
// ever; a long one as the lines that fit, from its first words, the last line ending in an
// ellipsis, in the strip and on the picture at any position.
TEST_F(PhotoRendering, CaptionShowsWhatItsAreaHolds)
{
    const PhotoGeometry g = PhotoGeometry::forRecord(record("unread.png"), KySize(400, 300));
    std::string words, lines;
    for (int i = 0; words.size() < PhotoRecord::kMaxCaptionBytes - 16; ++i)
        words += "word" + std::to_string(i) + ' ';
    while (lines.size() < PhotoRecord::kMaxCaptionBytes - 8)
        lines += "line\n";
    struct Row {
        const char *name;
        std::string text;
        bool whole;
    };
    const Row rows[] = {{"short", "Hello", true},
                        {"two short lines", "Hello\nWorld", true},
                        {"16 KB of words", words, false},
                        {"one 16 KB word", std::string(PhotoRecord::kMaxCaptionBytes, 'x'), false},
                        {"16 KB of short lines", lines, false}};
    const CorePhotoRendering::CaptionPlace places[] = {{0.5f, false, 0}, {0.5f, true, 0}, {0.5f, true, 90},
                                                      {1.0f, true, 45}, {0.0f, false, 0}};
    const std::string ellipsis = "\xE2\x80\xA6";
    for (const Row &row : rows) {
        for (const CorePhotoRendering::CaptionPlace &place : places) {
            SCOPED_TRACE(std::string(row.name) + (place.onPicture ? " on the picture at " : " in the strip, size ") +
                         std::to_string(place.onPicture ? place.position : place.size));
            const std::string shown = CorePhotoRendering::captionShown(row.text, "Marker Felt", g, place);
            if (row.whole) {
                EXPECT_EQ(shown, row.text);
                continue;
            }
            EXPECT_LT(shown.size(), 2000u);
            EXPECT_EQ(shown.substr(0, 4), row.text.substr(0, 4));
            ASSERT_GE(shown.size(), ellipsis.size());
            EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis) << shown;
        }
    }
}

// A 16 KB caption shows its first words in the strip, as large as a few lines of it fit, where the
// whole text scaled to the strip would leave it blank.
TEST_F(PhotoRendering, LongCaptionInTheStripShowsItsFirstWords)
{
    Value r = record(picture("white.png", 60, 60, kWhite));
    r.set("frameColor", ColorCodec::toValue(KyColor{1, 1, 1, 1}));
    r.set("showCaption", Value(true));
    std::string words;
    for (int i = 0; words.size() < PhotoRecord::kMaxCaptionBytes - 16; ++i)
        words += "word" + std::to_string(i) + ' ';
    r.set("caption", Value(words));
    auto photo = make(r);
    const Pixels px = pixels(*photo);
    EXPECT_GT(ink(px, 105, 10, 295, 50), 300);
    EXPECT_EQ(ink(px, 112, 62, 288, 238), 0);
}

// A caption is drawn at the size it shows at: its text image is placed without being scaled again,
// and upright (in the strip, on the picture's top side) it is moved by whole pixels onto the print's
// own, for a short caption and for 16 KB of words alike, flat, shadowed or embossed, in the strip
// and on the picture: a long caption costs what the lines shown cost.
TEST_F(PhotoRendering, CaptionIsDrawnAtTheSizeItShows)
{
    TestBundle bundle(true);
    const PhotoGeometry g = PhotoGeometry::forRecord(record("unread.png"), KySize(400, 300));
    std::string words;
    for (int i = 0; words.size() < PhotoRecord::kMaxCaptionBytes - 16; ++i)
        words += "word" + std::to_string(i) + ' ';
    struct Style {
        const char *name;
        bool threeD, shadow;
    };
    const Style styles[] = {{"flat", false, false}, {"shadowed", false, true}, {"embossed", true, true}};
    struct Place {
        CorePhotoRendering::CaptionPlace place;
        bool upright;
    };
    const Place places[] = {{{0, false, 0}, true}, {{1, false, 0}, true}, {{0.5f, true, 0}, true},
                            {{0, true, 45}, false}, {{1, true, 90}, false}};
    for (const std::string &caption : {std::string("Hello"), words}) {
        for (const Style &style : styles) {
            for (const Place &p : places) {
                SCOPED_TRACE(std::to_string(caption.size()) + " bytes, " + style.name +
                             (p.place.onPicture ? " on the picture at " + std::to_string(p.place.position)
                                                : " in the strip, size " + std::to_string(p.place.size)));
                const std::string shown = CorePhotoRendering::captionShown(caption, "Marker Felt", g, p.place);
                const CorePhotoRendering::CaptionDrawing text = CorePhotoRendering::captionDrawing(
                    shown, "Marker Felt", g.captionFontSize, KyColor{0, 0, 0, 1}, style.threeD, style.shadow, g, p.place);
                const Rect drawn = text.drawn.extent();
                ASSERT_GT(drawn.width * drawn.height, 0);
                // A turn and a move, nothing that scales.
                const AffineTransform &t = text.placement;
                EXPECT_NEAR(t.m11 * t.m11 + t.m12 * t.m12, 1.0, 1e-9);
                EXPECT_NEAR(t.determinant(), 1.0, 1e-9);
                if (p.upright)
                    EXPECT_TRUE(t.isIntegerTranslation());
                // No larger than its place.
                const Rect area = p.place.onPicture ? Rect(0, 0, g.outerW, g.outerH)
                                                    : CorePhotoRendering::captionStripBox(g, p.place.size);
                EXPECT_LE(std::min(drawn.width, drawn.height), std::min(area.width, area.height) + 2);
                EXPECT_LE(std::max(drawn.width, drawn.height), std::max(area.width, area.height) + 2);
            }
        }
    }
}

TEST_F(PhotoRendering, BlankCaptionKeepsItsStripAndNoFrameMeansNoStrip)
{
    Value r = record(picture("red.png", 60, 60, kRed));
    r.set("showCaption", Value(true));
    r.set("caption", Value(" \n\t"));
    auto photo = make(r);
    Pixels px = pixels(*photo);
    EXPECT_TRUE(near(px.at(200, 20), QColor(0, 255, 0, 255))) << "the strip is drawn in the frame colour";
    EXPECT_EQ(ink(px, 100, 10, 300, 50, kGreen), 0);
    // Without a frame there is no strip and no caption (unless the caption is on the picture).
    photo->setCaption("Hello");
    photo->setFrameSize(0);
    px = pixels(*photo);
    EXPECT_LT(px.at(200, 20).alpha(), 30);
    photo->setCaptionOnImage(true);
    px = pixels(*photo);
    EXPECT_GT(ink(px, 110, 60, 290, 240, kRed), 50);
}

TEST_F(PhotoRendering, CaptionOnThePictureFollowsItsPosition)
{
    Value r = record(picture("white.png", 60, 60, kWhite));
    r.set("frameColor", ColorCodec::toValue(KyColor{1, 1, 1, 1}));
    r.set("showCaption", Value(true));
    r.set("captionOnImage", Value(true));
    r.set("caption", Value("Hello"));
    auto photo = make(r);
    struct Row {
        float position;
        const char *where; // the half of the frame rectangle (x, y 50..250) the ink lies in
    };
    const Row rows[] = {{0, "top"}, {180, "bottom"}, {90, "right"}, {270, "left"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.where);
        photo->setCaptionPosition(row.position);
        const Pixels px = pixels(*photo);
        const int top = ink(px, 100, 150, 300, 250), bottom = ink(px, 100, 50, 300, 150);
        const int left = ink(px, 100, 50, 200, 250), right = ink(px, 200, 50, 300, 250);
        // The picture's soft one-pixel edge counts a little everywhere; the text far more.
        const std::string w = row.where;
        if (w == "top") {
            EXPECT_GT(top, 4 * bottom) << top << " " << bottom;
        } else if (w == "bottom") {
            EXPECT_GT(bottom, 4 * top) << top << " " << bottom;
        } else if (w == "right") {
            EXPECT_GT(right, 4 * left) << left << " " << right;
        } else if (w == "left") {
            EXPECT_GT(left, 4 * right) << left << " " << right;
        }
    }
}

TEST_F(PhotoRendering, CachedComposedPhotoIsReusedUntilAChangeDropsIt)
{
    auto photo = make(record(picture("red.png", 60, 60, kRed)));
    photo->render();
    const Image first = photo->cachedRendering();
    ASSERT_FALSE(first.isNull());
    photo->setX(0.2f); // level 1: placement only
    photo->render();
    EXPECT_EQ(photo->cachedRendering(), first);
    EXPECT_TRUE(near(pixels(*photo).at(80, 150), QColor(255, 0, 0, 255)));

    // Selected: caching off, every render builds afresh; deselected: caching on again.
    surface->coreElementRequestSelection(photo);
    EXPECT_FALSE(photo->doCache());
    photo->render();
    photo->setCaptionPosition(10); // level 3 drops the composed photo
    surface->coreElementRequestSelection(nullptr);
    EXPECT_TRUE(photo->doCache());
    photo->render();
    EXPECT_FALSE(photo->cachedRendering().isNull());
    EXPECT_NE(photo->cachedRendering(), first);
}

// A viewport surface shows part of a larger virtual desktop: positions are fractions of the
// whole desktop, so a photo at x 0.75 of an 800-wide desktop lies at 600, which is 200 into a
// view that starts at 400.
TEST_F(PhotoRendering, GeometryIsRelativeToTheVirtualDesktop)
{
    auto view = std::make_shared<KyCoreSurface>(KyRect(0, 0, 400, 300), KyPoint(400, 0), KySize(800, 300));
    Value r = record(picture("red.png", 60, 60, kRed));
    r.set("x", Value(0.75f));
    auto photo = std::make_shared<CorePhoto>(r, view);
    view->addCoreElementOnLayer(photo, 1);
    EXPECT_FLOAT_EQ(photo->geometry().cx, 600);
    EXPECT_FLOAT_EQ(photo->geometry().D, std::sqrt(800.0f * 800 + 300 * 300));
    const Image frame = view->renderSnapShot();
    const Pixels px(frame, Rect(400, 0, 400, 300));
    EXPECT_TRUE(near(px.at(600, 150), QColor(255, 0, 0, 255))) << describe(px.at(600, 150));
    view->prepareEnd();
}

// Hostile sizes and strengths that would make a naive renderer allocate without bound or compute
// with infinities: the draw pass still completes and shows something sensible.
TEST_F(PhotoRendering, HugeValuesStayBounded)
{
    struct Row {
        const char *key;
        float value;
    };
    const Row rows[] = {{"size", 3.0e38f},          {"shadowThickness", 3.0e38f}, {"shadowThickness", 60.0f},
                        {"captionSize", 3.0e38f},   {"captionSize", -3.0e38f},    {"captionPosition", 3.0e38f},
                        {"sourceRotate", 3.0e38f}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        Value r = record(picture("red.png", 60, 60, kRed));
        r.set("showCaption", Value(true));
        r.set("captionOnImage", Value(std::string(row.key) == "captionPosition"));
        r.set(row.key, Value(row.value));
        auto photo = make(r);
        const Image frame = surface->renderSnapShot();
        const Pixels px(frame, Rect(0, 0, 400, 300));
        if (std::string(row.key) == "size")
            EXPECT_TRUE(near(px.at(5, 5), QColor(255, 0, 0, 255))) << "the picture covers the surface";
        else
            EXPECT_TRUE(near(px.at(104, 150), QColor(0, 255, 0, 255))) << describe(px.at(104, 150));
        surface->removeCoreElement(photo);
    }
}
