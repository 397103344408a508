// KyImage: where the square window lands for each zoom and pan, what each cache mode keeps, the
// square cache and its emptying after 60 idle ticks, and unreadable files.
#include "platform/foundation/FakeScheduler.h"
#include "toolbox/KyImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <vector>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

const QRgb kA = qRgb(255, 0, 0), kB = qRgb(0, 255, 0), kC = qRgb(0, 0, 255), kD = qRgb(255, 255, 0);
const QRgb kBlack = qRgb(0, 0, 0);

// Four bands of equal size across the long side: left to right (landscape) or top to bottom
// (portrait); a square picture gets four quadrants A B / C D.
QImage banded(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    if (w == h) {
        p.fillRect(0, 0, w / 2, h / 2, QColor(kA));
        p.fillRect(w / 2, 0, w / 2, h / 2, QColor(kB));
        p.fillRect(0, h / 2, w / 2, h / 2, QColor(kC));
        p.fillRect(w / 2, h / 2, w / 2, h / 2, QColor(kD));
        return img;
    }
    const QRgb bands[] = {kA, kB, kC, kD};
    for (int i = 0; i < 4; ++i) {
        if (w > h)
            p.fillRect(i * w / 4, 0, w / 4, h, QColor(bands[i]));
        else
            p.fillRect(0, i * h / 4, w, h / 4, QColor(bands[i]));
    }
    return img;
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 && std::abs(qBlue(a) - qBlue(b)) <= 8;
}

// The cleaning timer is created once per process on the scheduler current at the first cache use;
// every test of this file runs with this one fake clock current, so the test drives it.
FakeScheduler &fakeClock()
{
    static auto *fake = new FakeScheduler;
    return *fake;
}

class KyImageTest : public ::testing::Test {
protected:
    void SetUp() override { KyImage::setCacheMode(0); }
    void TearDown() override { KyImage::setCacheMode(0); }
    Scheduler::ScopedCurrent use_{fakeClock()};
};

} // namespace

TEST_F(KyImageTest, SquareWindowFollowsZoomAndPan)
{
    struct Probe {
        int x, y;
        QRgb colour;
    };
    struct Case {
        const char *what;
        int w, h;
        float zoom, pan;
        std::vector<Probe> probes;
    } cases[] = {
        // Side 400: the whole width, black bands above and below (rows 0-24 and 75-99).
        {"landscape zoom 0", 400, 200, 0, 0, {{12, 50, kA}, {87, 50, kD}, {50, 10, kBlack}, {50, 90, kBlack}}},
        {"landscape zoom 1 pan 1: right half", 400, 200, 1, 1, {{25, 50, kC}, {75, 50, kD}, {25, 2, kC}, {75, 98, kD}}},
        {"landscape zoom 1 pan -1: left half", 400, 200, 1, -1, {{25, 50, kA}, {75, 50, kB}}},
        {"landscape zoom 1 pan 0: middle", 400, 200, 1, 0, {{25, 50, kB}, {75, 50, kC}}},
        // Side 300 from x 50: a third of the picture per 100 points, bands of 17 black rows.
        {"landscape zoom 0.5", 400, 200, 0.5f, 0, {{8, 50, kA}, {92, 50, kD}, {50, 8, kBlack}, {50, 92, kBlack}}},
        // Pan 1 moves the window to the top of a portrait picture (y runs upwards).
        {"portrait zoom 1 pan 1: top half", 200, 400, 1, 1, {{50, 25, kA}, {50, 75, kB}}},
        {"portrait zoom 1 pan -1: bottom half", 200, 400, 1, -1, {{50, 25, kC}, {50, 75, kD}}},
        {"portrait zoom 0", 200, 400, 0, 0, {{50, 12, kA}, {50, 87, kD}, {10, 50, kBlack}, {90, 50, kBlack}}},
        // A square picture: the side is the picture's at any zoom; pan changes nothing.
        {"square zoom 0.5 pan 1", 200, 200, 0.5f, 1, {{25, 25, kA}, {75, 25, kB}, {25, 75, kC}, {75, 75, kD}}},
        {"square zoom 1 pan -1", 200, 200, 1, -1, {{25, 25, kA}, {75, 25, kB}, {25, 75, kC}, {75, 75, kD}}},
    };
    for (const Case &c : cases) {
        KyImage wrapper(banded(c.w, c.h));
        const QImage square = wrapper.squareImageWithWidthZoomAndPan(100, c.zoom, c.pan);
        ASSERT_EQ(square.size(), QSize(100, 100)) << c.what;
        for (const Probe &p : c.probes)
            EXPECT_TRUE(near(square.pixel(p.x, p.y), p.colour))
                << c.what << " at " << p.x << "," << p.y << ": " << std::hex << square.pixel(p.x, p.y);
    }
}

TEST_F(KyImageTest, ModesDecideWhatTheWrapperKeeps)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("wide.png");
    ASSERT_TRUE(banded(1000, 500).save(file));
    const QString missing = dir.filePath("missing.jpg");

    KyImage::setCacheMode(1);
    KyImage reduced(banded(1000, 500));
    EXPECT_EQ(reduced.image().size(), QSize(200, 100));
    EXPECT_FLOAT_EQ(reduced.ratio(), 2.0f);
    EXPECT_TRUE(reduced.isLandscape());
    EXPECT_EQ(KyImage::imageWithFileName(file)->image().size(), QSize(200, 100));

    KyImage::setCacheMode(0);
    EXPECT_EQ(KyImage::imageWithImage(banded(1000, 500))->image().size(), QSize(1000, 500));
    EXPECT_EQ(KyImage::imageWithFileName(file)->image().size(), QSize(1000, 500));
    EXPECT_EQ(KyImage::imageWithFileName(missing)->image().size(), QSize(10, 10));

    for (int mode : {-1, -2}) {
        KyImage::setCacheMode(mode);
        auto byName = KyImage::imageWithFileName(file);
        EXPECT_TRUE(byName->image().isNull()) << mode;
        EXPECT_EQ(byName->storedFileName(), file) << mode;
        EXPECT_FLOAT_EQ(byName->ratio(), 2.0f) << mode;
        const QImage square = byName->squareImageWithWidthZoomAndPan(100, 1, 1);
        EXPECT_TRUE(near(square.pixel(75, 50), kD)) << mode;
        EXPECT_TRUE(byName->image().isNull()) << "the file is held for the request only, mode " << mode;
        // An unreadable file is a blank picture: its square is plain black.
        const QImage blank = KyImage::imageWithFileName(missing)->squareImageWithWidth(40);
        EXPECT_TRUE(near(blank.pixel(20, 20), kBlack) && near(blank.pixel(0, 0), kBlack)) << mode;
        // An image given directly is kept in these modes.
        EXPECT_EQ(KyImage::imageWithImage(banded(40, 20))->image().size(), QSize(40, 20)) << mode;
    }
}

TEST_F(KyImageTest, SquareCacheAnswersUntilSixtyIdleTicks)
{
    KyImage::setCacheMode(2);
    KyImage wrapper(banded(400, 200));
    const QImage first = wrapper.squareImageWithWidthZoomAndPan(64, 0.5f, 0.25f);
    EXPECT_EQ(wrapper.squareImageWithWidthZoomAndPan(64, 0.5f, 0.25f).cacheKey(), first.cacheKey());
    EXPECT_NE(wrapper.squareImageWithWidthZoomAndPan(64, 0.5f, 0.5f).cacheKey(), first.cacheKey())
        << "another pan is another entry";
    EXPECT_NE(KyImage(banded(400, 200)).squareImageWithWidthZoomAndPan(64, 0.5f, 0.25f).cacheKey(), first.cacheKey())
        << "another picture is another entry";

    // Each use sets the idle count back, so 59 ticks after the last use the entry is still there...
    fakeClock().advance(59s);
    EXPECT_EQ(wrapper.squareImageWithWidthZoomAndPan(64, 0.5f, 0.25f).cacheKey(), first.cacheKey());
    // ...and the 60th tick after it empties the cache.
    fakeClock().advance(60s);
    const QImage redrawn = wrapper.squareImageWithWidthZoomAndPan(64, 0.5f, 0.25f);
    EXPECT_NE(redrawn.cacheKey(), first.cacheKey());
    EXPECT_EQ(redrawn, first);

    // Mode 1 keeps no squares.
    KyImage::setCacheMode(1);
    KyImage uncached(banded(400, 200));
    EXPECT_NE(uncached.squareImageWithWidth(64).cacheKey(), uncached.squareImageWithWidth(64).cacheKey());
}

TEST_F(KyImageTest, FileCacheKeepsLoadedFilesUntilEmptied)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("tall.png");
    ASSERT_TRUE(banded(100, 300).save(file));
    const QImage first = KyImage::getCachedFile(file);
    EXPECT_EQ(first.size(), QSize(100, 300));
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(KyImage::getCachedFile(file).cacheKey(), first.cacheKey()) << "served from the cache";
    fakeClock().advance(60s);
    EXPECT_EQ(KyImage::getCachedFile(file).size(), QSize(10, 10)) << "emptied, then the missing file reads blank";
}
