// A photo that its surface is about to draw reads its picture file ahead of its render. The render must show
// the file as it is when the render happens, whatever happened to the file or the photo since,
// and a failure is still reported by the render, once.
#include "support/CorePhotoFixtures.h"

#include "photo/CorePhotoPictures.h"
#include "platform/base/Log.h"
#include "platform/ui/SessionEnd.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <csignal>
#include <cstdio>
#include <functional>
#include <semaphore>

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
        p->readAhead();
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
        p->readAhead();
    }
    s->removeAllCoreElements();
    EXPECT_TRUE(first.expired());
    QThreadPool::globalInstance()->waitForDone();
}

// Pictures are shared, bounded and no larger than drawn.
class CorePhotoPictureMemory : public CorePhotoReadAhead {
protected:
    void TearDown() override
    {
        CorePhotoReadAhead::TearDown();
        CorePhotoPictures::shared().setLimits(0, 0);
    }
    std::shared_ptr<TestPhoto> photoOn(const std::shared_ptr<KyCoreSurface> &s, const QString &file, double size)
    {
        auto p = std::make_shared<TestPhoto>(Value::dictionary({{"photosource", Value(file.toStdString())},
                                                                {"imported", Value(true)},
                                                                {"size", Value(size)},
                                                                {"zoom", Value(1.0)},
                                                                {"ratio", Value(2.0)}}),
                                             s);
        s->addCoreElementOnLayer(p, 1);
        p->readAhead();
        return p;
    }
    // The colour at the centre of the picture the photo draws from.
    static QColor drawn(TestPhoto &p)
    {
        p.render();
        const Rect e = p.drawnPicture().extent();
        return Pixels(p.drawnPicture(), e).at(int(e.x + e.width / 2), int(e.y + e.height / 2));
    }
    std::shared_ptr<KyCoreSurface> surface(double w = 1000, double h = 600)
    {
        auto s = std::make_shared<KyCoreSurface>(KyRect(0, 0, w, h));
        surfaces.push_back(s);
        return s;
    }
};

TEST_F(CorePhotoPictureMemory, TheSameFileDrawnAlikeOnTwoSurfacesIsDecodedOnce)
{
    writePicture(base + "-600.jpg", 600, 400, kRed);
    const int before = CorePhotoPictures::shared().counts().decodes;
    auto a = photoOn(surface(), base, 0.2);
    auto b = photoOn(surface(), base, 0.2);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(near(drawn(*a), kRed, 8));
    EXPECT_TRUE(near(drawn(*b), kRed, 8));
    EXPECT_EQ(CorePhotoPictures::shared().counts().decodes - before, 1);

    // Drawn at another size, or the file written again: a decode of its own.
    auto c = photoOn(surface(), base, 0.3);
    drawn(*c);
    EXPECT_EQ(CorePhotoPictures::shared().counts().decodes - before, 2);
    writePicture(base + "-600.jpg", 600, 400, kBlue);
    auto e = photoOn(surface(), base, 0.2);
    EXPECT_TRUE(near(drawn(*e), kBlue, 8));
    EXPECT_EQ(CorePhotoPictures::shared().counts().decodes - before, 3);
}

// Over the kept budget, a picture stays with the photo that took it only: the same photo on
// another surface reads the file again and still draws it.
TEST_F(CorePhotoPictureMemory, PicturesOverTheKeptBudgetAreReadAgainByTheirOtherHolders)
{
    writePicture(base + "-600.jpg", 600, 400, kRed);
    CorePhotoPictures::shared().setLimits(0, 0, 1);
    const int before = CorePhotoPictures::shared().counts().decodes;
    auto a = photoOn(surface(), base, 0.2);
    auto b = photoOn(surface(), base, 0.2);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(near(drawn(*a), kRed, 8));
    EXPECT_TRUE(near(drawn(*b), kRed, 8));
    EXPECT_EQ(CorePhotoPictures::shared().counts().decodes - before, 2);
    EXPECT_EQ(CorePhotoPictures::shared().counts().keptBytes, 0);

    // Within the budget the taken picture is kept for the other holder, and counted until the
    // last holder lets it go.
    CorePhotoPictures::shared().setLimits(0, 0);
    auto c = photoOn(surface(), base, 0.3);
    auto d = photoOn(surface(), base, 0.3);
    EXPECT_TRUE(near(drawn(*c), kRed, 8));
    EXPECT_TRUE(near(drawn(*d), kRed, 8));
    EXPECT_EQ(CorePhotoPictures::shared().counts().decodes - before, 3);
    EXPECT_GT(CorePhotoPictures::shared().counts().keptBytes, 0);
    c->dropCaches();
    d->dropCaches();
    EXPECT_EQ(CorePhotoPictures::shared().counts().keptBytes, 0);
}

TEST_F(CorePhotoPictureMemory, TheReadAheadIsBoundedInCountAndBytes)
{
    const int kPhotos = 12;
    std::vector<QColor> colours;
    for (int i = 0; i < kPhotos; ++i) {
        colours.push_back(QColor::fromHsv(i * 30, 255, 255));
        writePicture(dir.filePath(QString("Image-%1-600.jpg").arg(i)), 600, 400, colours.back());
    }
    struct Row {
        const char *what;
        int maxCount;
        qint64 maxBytes;
        int reading; // read ahead and not taken, once the workers are idle
    };
    // A 0.2 photo on a 1000 x 600 surface is drawn about 257 x 171: some 176 kB a picture, counted
    // at half as much again while it is read.
    const Row rows[] = {{"by count", 3, 64ll << 20, 3}, {"by bytes", 100, 500 << 10, 2}, {"one always", 5, 1, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CorePhotoPictures::shared().setLimits(r.maxCount, r.maxBytes);
        auto s = surface();
        std::vector<std::shared_ptr<TestPhoto>> photos;
        for (int i = 0; i < kPhotos; ++i)
            photos.push_back(photoOn(s, dir.filePath(QString("Image-%1").arg(i)), 0.2));
        QThreadPool::globalInstance()->waitForDone();
        CorePhotoPictures::Counts c = CorePhotoPictures::shared().counts();
        EXPECT_EQ(c.readingAhead, r.reading);
        EXPECT_LE(c.bytesAhead, std::max<qint64>(r.maxBytes, 200 << 10));
        EXPECT_EQ(c.waiting, kPhotos - r.reading);
        // Renders take the pictures in order; the line moves on and every photo shows its own.
        for (int i = 0; i < kPhotos; ++i) {
            EXPECT_TRUE(near(drawn(*photos[size_t(i)]), colours[size_t(i)], 10)) << i;
            EXPECT_LE(CorePhotoPictures::shared().counts().readingAhead, r.reading);
        }
        s->removeAllCoreElements();
        photos.clear();
        QThreadPool::globalInstance()->waitForDone();
        c = CorePhotoPictures::shared().counts();
        EXPECT_EQ(c.readingAhead, 0);
        EXPECT_EQ(c.bytesAhead, 0);
        EXPECT_EQ(c.waiting, 0);
    }
}

TEST_F(CorePhotoPictureMemory, APictureIsDecodedNoLargerThanDrawnAndAgainWhenDrawnLarger)
{
    writePicture(base + "-600.jpg", 1200, 800, kRed, kGreen);
    auto s = surface();
    auto p = photoOn(s, base, 0.1);
    drawn(*p);
    const PhotoGeometry small = p->geometry();
    Rect e = p->drawnPicture().extent();
    EXPECT_LE(e.width, std::ceil(small.w) + 2);
    EXPECT_GE(e.width, std::floor(small.w));
    EXPECT_NEAR(e.width / e.height, 1.5, 0.02);

    p->setSize(0.5f);
    p->render();
    const PhotoGeometry large = p->geometry();
    e = p->drawnPicture().extent();
    EXPECT_GE(e.width, std::floor(large.w));
    EXPECT_LE(e.width, 1200);

    // Drawn larger than the file: the file's own size.
    p->setSize(1.5f);
    p->render();
    EXPECT_EQ(p->drawnPicture().extent().width, 1200);

    // Asked for the picture itself while drawn small: the file's own size, the same each time.
    p->setSize(0.1f);
    p->setPrepareReRendering(8);
    p->render();
    EXPECT_LT(p->drawnPicture().extent().width, 1200);
    const Image full = p->image();
    EXPECT_EQ(full.extent().width, 1200);
    EXPECT_EQ(p->image(), full);
    const Pixels px(full, full.extent());
    EXPECT_TRUE(near(px.at(300, 400), kRed, 10));
    EXPECT_TRUE(near(px.at(900, 400), kGreen, 10));
}

// The caption's text drawn ahead is the one the render would draw; a caption changed after it was
// drawn ahead shows as changed.
TEST_F(CorePhotoReadAhead, ACaptionDrawnAheadIsTheOneTheRenderDraws)
{
    auto photoOn = [&](const std::string &caption, bool ahead) {
        auto s = std::make_shared<KyCoreSurface>(KyRect(0, 0, 400, 300));
        surfaces.push_back(s);
        auto p = std::make_shared<TestPhoto>(Value::dictionary({{"photosource", Value(base.toStdString())},
                                                                {"imported", Value(true)},
                                                                {"size", Value(0.5)},
                                                                {"frameSize", Value(0.1)},
                                                                {"showCaption", Value(true)},
                                                                {"caption", Value(caption)}}),
                                             s);
        p->setDoCache(false);
        s->addCoreElementOnLayer(p, 1);
        if (ahead)
            p->readAhead();
        return p;
    };
    auto pixels = [](TestPhoto &p) {
        const Image image = p.render();
        return Context::shared().createQImage(image, image.extent(), QImage::Format_RGBA64_Premultiplied);
    };
    auto ahead = photoOn("Summer", true);
    QThreadPool::globalInstance()->waitForDone();
    const QImage drawnAhead = pixels(*ahead);
    EXPECT_EQ(drawnAhead, pixels(*photoOn("Summer", false)));

    auto changed = photoOn("Summer", true);
    changed->setCaption("Winter by the sea");
    EXPECT_EQ(pixels(*changed), pixels(*photoOn("Winter by the sea", false)));
    EXPECT_NE(pixels(*changed), drawnAhead);
}

// Once the program is asked to end, pictures waiting for their read-ahead (in line, or queued on
// the pool the toolkit's painting also waits for) are not read; a take still gets its picture.
// In a child process: the signal's mark stays for the rest of the process.
TEST_F(CorePhotoPictureMemory, AnEndingProgramReadsNoPictureAhead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [&] {
        const int kPictures = 8;
        for (int i = 0; i < kPictures; ++i)
            writePicture(dir.filePath(QString("Image-%1-600.jpg").arg(i)), 600, 400, kRed);
        CorePhotoPictures &pictures = CorePhotoPictures::shared();
        pictures.setLimits(3, 64ll << 20);
        // The pool's one thread is held until the signal came: three pictures queued, five in line.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        std::binary_semaphore signalled(0);
        QThreadPool::globalInstance()->start([&] { signalled.acquire(); });
        std::vector<std::shared_ptr<CorePhotoPictures::Picture>> held;
        for (int i = 0; i < kPictures; ++i)
            held.push_back(pictures.picture({dir.filePath(QString("Image-%1-600.jpg").arg(i)), QSize(60, 40)}, true));
        const int before = pictures.counts().decodes;
        SessionEnd::install({});
        std::raise(SIGTERM);
        signalled.release();
        QThreadPool::globalInstance()->waitForDone();
        const CorePhotoPictures::Counts ended = pictures.counts();
        const bool taken = !held.back()->take().isNull();
        const int decodes = pictures.counts().decodes - before;
        std::fprintf(stderr, "read %d, waiting %d, reading ahead %d, taken %d, decodes %d\n", ended.decodes - before,
                     ended.waiting, ended.readingAhead, taken, decodes);
        std::exit(ended.decodes == before && ended.waiting == 0 && ended.readingAhead == 0 && taken && decodes == 1
                      ? 0
                      : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "read 0, waiting 0, reading ahead 0, taken 1, decodes 1");
}
