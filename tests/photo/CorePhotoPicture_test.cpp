// Which file a photo's picture comes from, when it is read again, and the template picture.
#include "support/CorePhotoFixtures.h"

#include "photo/CorePhotoTemplate.h"
#include "platform/base/Log.h"
#include "platform/ui/FixedScreenSource.h"
#include "platform/ui/KyMultiMonitor.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace vistrel;
using namespace vistrel::test;

namespace {

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);
const QColor kFailure(128, 128, 179, 255);

class CorePhotoPicture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string base = dir.filePath("Image-1").toStdString(); // a target base
    std::vector<std::shared_ptr<KyCoreSurface>> surfaces;

    void SetUp() override
    {
        writePicture(QString::fromStdString(base + "-600.jpg"), 30, 20, kRed);
        writePicture(QString::fromStdString(base + "-200.jpg"), 30, 20, kGreen);
        writePicture(QString::fromStdString(base), 30, 20, kBlue);
    }
    void TearDown() override
    {
        for (auto &s : surfaces)
            s->prepareEnd();
    }
    std::shared_ptr<KyCoreSurface> newSurface(int quality = 0)
    {
        auto s = std::make_shared<KyCoreSurface>(KyRect(0, 0, 300, 200));
        s->setCoreSurfaceQuality(quality);
        surfaces.push_back(s);
        return s;
    }
    std::shared_ptr<TestPhoto> make(Value record, int quality = 0)
    {
        auto p = std::make_shared<TestPhoto>(record, newSurface(quality));
        p->surface()->addCoreElementOnLayer(p, 1);
        return p;
    }
    // The colour in the middle of the loaded picture.
    static QColor shown(CorePhoto &p)
    {
        if (p.image().isNull())
            p.render();
        const Rect e = p.image().extent();
        return Pixels(p.image(), e).at(int(e.x + e.width / 2), int(e.y + e.height / 2));
    }
};

} // namespace

TEST_F(CorePhotoPicture, CopyByQualityAndImportState)
{
    struct Row {
        const char *what;
        Value imported; // null: the key is missing
        std::string source;
        bool lowQuality;
        int quality;
        QColor expected;
    };
    const Row rows[] = {
        {"full quality", true, base, false, 0, kRed},
        {"half quality", true, base, false, 1, kRed},
        {"low-quality source", true, base, true, 0, kGreen},
        {"a third of the resolution", true, base, false, 2, kGreen},
        {"not imported", false, base, false, 0, kBlue},
        {"imported missing", Value(), base, true, 2, kBlue},
        {"missing copies", true, base + "-gone", false, 0, kFailure},
        {"relative path", false, "smart", false, 0, kFailure},
        {"no source", false, "", false, 0, kFailure},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Value record = Value::dictionary({{"photosource", Value(r.source)}});
        if (!r.imported.isNull())
            record.set("imported", r.imported);
        auto photo = make(record, r.quality);
        photo->setUseLowQualitySource(r.lowQuality);
        const QColor c = shown(*photo);
        EXPECT_TRUE(near(c, QColor(r.expected.red(), r.expected.green(), r.expected.blue(), 255), 8)) << describe(c);
    }
}

TEST_F(CorePhotoPicture, QualityChangeLoadsTheOtherCopy)
{
    auto photo = make(Value::dictionary({{"photosource", Value(base)}, {"imported", Value(true)}}));
    EXPECT_TRUE(near(shown(*photo), QColor(255, 0, 0, 255), 8));
    photo->surface()->setCoreSurfaceQuality(2);
    EXPECT_TRUE(photo->image().isNull());
    EXPECT_TRUE(near(shown(*photo), QColor(0, 255, 0, 255), 8));
}

TEST_F(CorePhotoPicture, SourceRotateTurnsOnlyForPositiveAngles)
{
    for (float turn : {90.0f, 0.0f, -90.0f}) {
        auto photo = make(Value::dictionary({{"photosource", Value(base)}, {"sourceRotate", Value(turn)}}));
        photo->render();
        const Rect e = photo->image().extent();
        if (turn > 0)
            EXPECT_EQ(std::pair(e.width, e.height), std::pair(20.0, 30.0)) << turn;
        else
            EXPECT_EQ(std::pair(e.width, e.height), std::pair(30.0, 20.0)) << turn;
    }
}

// A square 30 x 20 picture with shape code 4 follows the picture: aspect 1.5.
TEST_F(CorePhotoPicture, SourceShapeFollowsThePicture)
{
    auto photo = make(Value::dictionary({{"photosource", Value(base)}, {"ratio", Value(4.0f)}}));
    photo->render();
    EXPECT_FLOAT_EQ(photo->geometry().aspect, 1.5f);
}

TEST_F(CorePhotoPicture, ReloadsOnlyFromLevelEight)
{
    auto delegate = std::make_shared<RecordingPhotoDelegate>();
    auto photo = make(Value::dictionary({{"photosource", Value(base)}}));
    photo->setDelegate(delegate);
    EXPECT_TRUE(near(shown(*photo), QColor(0, 0, 255, 255), 8));
    EXPECT_EQ(delegate->take(), "read");
    const Image picture = photo->image();
    const Image text = photo->cachedTextRendering();
    ASSERT_FALSE(text.isNull());

    // The file changes on disk; a caption move (level 3) keeps the picture and the caption text.
    writePicture(QString::fromStdString(base), 30, 20, kYellow);
    photo->setCaptionPosition(30);
    photo->render();
    EXPECT_EQ(photo->image(), picture);
    EXPECT_EQ(photo->cachedTextRendering(), text);
    EXPECT_EQ(delegate->take(), "updated");

    // A frame change (level 9) reads the file again.
    photo->setFrameSize(0.2f);
    EXPECT_TRUE(near(shown(*photo), QColor(255, 255, 0, 255), 8));
    EXPECT_EQ(delegate->take(), "updated read");

    // So does a change of the surface's size.
    writePicture(QString::fromStdString(base), 30, 20, kRed);
    photo->surface()->setFrame(KyRect(0, 0, 320, 200));
    EXPECT_TRUE(near(shown(*photo), QColor(255, 0, 0, 255), 8));
}

// Template photos show the desktop's picture under their text; drawing them again and again
// reads nothing and logs nothing.
TEST_F(CorePhotoPicture, TemplatePhotosShareOnePictureAndReadNoFile)
{
    const std::string wallpaper = dir.filePath("wallpaper.png").toStdString();
    writePicture(QString::fromStdString(wallpaper), 400, 300, kGreen);
    const KyRect screen(0, 0, 1280, 800);
    KyMultiMonitor::setScreenSource(
        std::make_shared<FixedScreenSource>(std::vector<FixedScreenSource::Entry>{{{1, screen, screen, "S1"}, wallpaper}}));
    LogCapture log;
    auto a = make(Value::dictionary({{"photosource", Value("smart")}, {"caption", Value("smart")}}));
    auto b = make(Value::dictionary({{"photosource", Value(base)}}));
    a->setIsTemplate(true);
    b->setIsTemplate(true);
    a->render();
    b->render();
    EXPECT_FALSE(log.contains(base)) << "the template photo reads no file of its own";
    log.clear();
    for (int draw = 0; draw < 3; ++draw) {
        a->setPrepareReRendering(9);
        b->setPrepareReRendering(9);
        a->render();
        b->render();
    }
    KyMultiMonitor::setScreenSource(nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    EXPECT_EQ(a->image(), b->image());
    EXPECT_EQ(a->image(), CorePhotoTemplate::templateImage());
    EXPECT_EQ(CorePhotoTemplate::buildCount(), 1);
    EXPECT_EQ(a->image().extent(), Rect(0, 0, 250, 250));
    // The desktop's picture in a corner the text leaves free.
    EXPECT_TRUE(near(Pixels(a->image(), a->image().extent()).at(3, 3), kGreen, 8));
    // Its caption is the localised template text, whatever the record says.
    EXPECT_EQ(a->caption(), "Template...");
    EXPECT_EQ(a->properties()["caption"], Value("smart"));
}

// A surface that shows the middle third of a desktop of three screens reads and draws only the
// photos that reach its part; a photo whose edge or shadow crosses the border is drawn.
TEST_F(CorePhotoPicture, APhotoOnAnotherScreenIsNeitherReadNorDrawn)
{
    struct Row {
        const char *what;
        float x;
        bool drawn;
    };
    const Row rows[] = {
        {"on this screen", 0.5f, true},
        {"on the screen to the left", 0.15f, false},
        {"on the screen to the right", 0.85f, false},
        {"its right edge over the left border", 0.31f, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 300, 200), KyPoint(300, 0), KySize(900, 200));
        surfaces.push_back(surface);
        auto delegate = std::make_shared<RecordingPhotoDelegate>();
        auto photo = std::make_shared<TestPhoto>(
            Value::dictionary({{"photosource", Value(base)}, {"x", Value(r.x)}, {"y", Value(0.5f)}}), surface);
        surface->addCoreElementOnLayer(photo, 1);
        photo->setDelegate(delegate);
        const Image out = photo->renderElement();
        EXPECT_EQ(!out.isNull(), r.drawn);
        EXPECT_EQ(photo->image().isNull(), !r.drawn) << "the picture is read only for a photo drawn";
        EXPECT_EQ(delegate->take().find("read") != std::string::npos, r.drawn);
    }
}

// Without caching the photo keeps its last image (a recipe, no pixels) until it changes, so the
// switch to caching for live updates draws nothing again until the photo itself changes.
TEST_F(CorePhotoPicture, TheLastImageServesUntilThePhotoChanges)
{
    auto photo = make(Value::dictionary({{"photosource", Value(base)}}));
    photo->setDoCache(false);
    const Image first = photo->renderElement();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(photo->renderElement(), first);

    photo->setDoCache(true);
    EXPECT_EQ(photo->renderElement(), first);
    EXPECT_TRUE(photo->cachedRendering().isNull()) << "nothing was composed again";

    photo->setFrameSize(0.2f);
    const Image changed = photo->renderElement();
    EXPECT_NE(changed, first);
    EXPECT_FALSE(photo->cachedRendering().isNull());

    photo->setDoCache(false);
    photo->dropCaches();
    EXPECT_NE(photo->renderElement(), changed) << "dropped caches take the last image too";
}
