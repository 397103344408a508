// A photo put on a surface reads its picture file ahead of its first render. The render must show
// the file as it is when the render happens, whatever happened to the file or the photo since,
// and a failure is still reported by the render, once.
#include "support/CorePhotoFixtures.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>

using namespace vistrel;
using namespace vistrel::test;

namespace {

const QColor kRed(255, 0, 0, 255), kGreen(0, 255, 0, 255), kBlue(0, 0, 255, 255);
const QColor kFailure(128, 128, 179, 255);

class CorePhotoReadAhead : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString base = dir.filePath("Image-7");
    std::vector<std::shared_ptr<KyCoreSurface>> surfaces;

    void SetUp() override
    {
        writePicture(base + "-600.jpg", 30, 20, kRed);
        writePicture(base + "-200.jpg", 30, 20, kGreen);
    }
    void TearDown() override
    {
        for (auto &s : surfaces)
            s->prepareEnd();
        QThreadPool::globalInstance()->waitForDone();
    }
    // A photo of the imported picture, put on a new surface; its file has been read ahead.
    std::shared_ptr<TestPhoto> placed()
    {
        auto s = std::make_shared<KyCoreSurface>(KyRect(0, 0, 300, 200));
        surfaces.push_back(s);
        auto p = std::make_shared<TestPhoto>(
            Value::dictionary({{"photosource", Value(base.toStdString())}, {"imported", Value(true)}}), s);
        s->addCoreElementOnLayer(p, 1);
        QThreadPool::globalInstance()->waitForDone();
        return p;
    }
    static QColor shown(CorePhoto &p)
    {
        p.render();
        const Rect e = p.image().extent();
        return Pixels(p.image(), e).at(int(e.x + e.width / 2), int(e.y + e.height / 2));
    }
};

} // namespace

TEST_F(CorePhotoReadAhead, TheRenderShowsTheFileAsItIsThen)
{
    struct Row {
        const char *what;
        std::function<void(TestPhoto &)> change;
        QColor expected;
    };
    const Row rows[] = {
        {"unchanged", [](TestPhoto &) {}, kRed},
        {"written again in place, same size", [&](TestPhoto &) { writePicture(base + "-600.jpg", 30, 20, kBlue); },
         kBlue},
        {"replaced by another file",
         [&](TestPhoto &) {
             writePicture(base + "-new.jpg", 30, 20, kGreen);
             QFile::remove(base + "-600.jpg");
             QFile::rename(base + "-new.jpg", base + "-600.jpg");
         },
         kGreen},
        {"removed", [&](TestPhoto &) { QFile::remove(base + "-600.jpg"); }, kFailure},
        {"the surface now draws the small copies",
         [](TestPhoto &p) { p.surface()->setCoreSurfaceQuality(2); }, kGreen},
        {"a low-quality source from now on",
         [](TestPhoto &p) {
             p.setUseLowQualitySource(true);
             p.dropCaches();
         },
         kGreen},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        auto photo = placed();
        r.change(*photo);
        const QColor c = shown(*photo);
        EXPECT_TRUE(near(c, r.expected, 8)) << describe(c);
    }
}

TEST_F(CorePhotoReadAhead, AFailureIsReportedByTheRenderOnly)
{
    QFile::remove(base + "-600.jpg");
    LogCapture log;
    auto photo = placed();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(near(shown(*photo), kFailure, 8));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("no such file"));
}

TEST_F(CorePhotoReadAhead, PhotosGoneBeforeTheirFirstRenderLeaveNothingBehind)
{
    auto s = std::make_shared<KyCoreSurface>(KyRect(0, 0, 300, 200));
    surfaces.push_back(s);
    std::weak_ptr<TestPhoto> first;
    for (int i = 0; i < 20; ++i) {
        auto p = std::make_shared<TestPhoto>(
            Value::dictionary({{"photosource", Value(base.toStdString())}, {"imported", Value(true)}}), s);
        if (i == 0)
            first = p;
        s->addCoreElementOnLayer(p, 1);
    }
    s->removeAllCoreElements();
    EXPECT_TRUE(first.expired());
    QThreadPool::globalInstance()->waitForDone();
}
