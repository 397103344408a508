// A layer drawn a band of rows at a time: the pixels of a band are those of the layer drawn whole,
// and the images kept between bands hold at most the bytes allowed, the others rendered again for
// each band they reach.
#include "toolbox/KyCoreBandRenderer.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include "support/SurfaceTestElements.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <optional>

using namespace vistrel;

namespace {

// Pixels that take no memory until they are written: zero pages from calloc, read as transparent.
QImage untouched(int w, int h)
{
    void *bits = std::calloc(std::size_t(w) * std::size_t(h), 4);
    if (!bits)
        return {};
    return QImage(static_cast<uchar *>(bits), w, h, w * 4, QImage::Format_RGBA8888_Premultiplied, std::free, bits);
}

// A picture laid on the layer, with its lower-left corner at `origin`; rendered anew each time
// (its image holds exactly its pixels' bytes). It counts its renders and how many of the pictures
// it shares `alive` with are rendered and not yet let go.
class PictureElement : public KyCoreElement {
public:
    PictureElement(std::shared_ptr<KyCoreSurface> s, QImage picture, Point origin, int &alive, int &mostAlive)
        : KyCoreElement(std::move(s)), picture_(std::move(picture)), origin_(origin), alive_(alive),
          mostAlive_(mostAlive)
    {
        setDoCache(false);
    }
    Image render() override
    {
        ++renders;
        if (!holding_) {
            holding_ = true;
            mostAlive_ = std::max(mostAlive_, ++alive_);
        }
        return Image::fromQImage(picture_, origin_);
    }
    std::optional<Coverage> coverage() override
    {
        return Coverage{Rect(origin_.x, origin_.y, picture_.width(), picture_.height()), Rect()};
    }
    void dropCaches() override
    {
        if (holding_) {
            holding_ = false;
            --alive_;
        }
        KyCoreElement::dropCaches();
    }
    int renders = 0;

private:
    QImage picture_;
    Point origin_;
    bool holding_ = false;
    int &alive_, &mostAlive_;
};

QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

struct Drawn {
    QImage pixels; // the bands one under the other
    KyCoreBandRenderer::Counts counts;
};

Drawn drawAll(KyCoreBandRenderer &bands)
{
    Drawn drawn;
    std::vector<QImage> rows;
    while (!bands.done()) {
        const QImage band = bands.next();
        if (band.isNull())
            return drawn;
        rows.push_back(band);
    }
    int height = 0;
    for (const QImage &band : rows)
        height += band.height();
    drawn.pixels = QImage(rows.empty() ? 0 : rows.front().width(), height, QImage::Format_RGB32);
    int y = 0;
    for (const QImage &band : rows) {
        for (int row = 0; row < band.height(); ++row, ++y)
            std::memcpy(drawn.pixels.scanLine(y), band.constScanLine(row), std::size_t(band.bytesPerLine()));
    }
    drawn.counts = bands.counts();
    return drawn;
}

class BandRendererTest : public ::testing::Test {
protected:
    static constexpr int kBand = KyCoreBandRenderer::kBandRows;
    std::shared_ptr<KyCoreSurface> surface_ = std::make_shared<KyCoreSurface>(KyRect(0, 0, 64, 4 * kBand));
    int alive_ = 0, mostAlive_ = 0;

    void TearDown() override { surface_->prepareEnd(); }
    std::shared_ptr<PictureElement> picture(QImage pixels, Point origin)
    {
        return std::make_shared<PictureElement>(surface_, std::move(pixels), origin, alive_, mostAlive_);
    }
};

} // namespace

// Two translucent pictures over four bands, one over the other, and a small one in the second band
// only: whatever is kept, the bands show the layer drawn whole (the surface's own frame), and each
// picture is rendered once while the kept bytes allow, else once for each band it reaches.
TEST_F(BandRendererTest, KeptOrNotTheBandsAreTheLayerAndEachPictureIsRenderedAsItsBytesAllow)
{
    const std::size_t tall = 48 * 4 * kBand * 4; // the bytes of one tall picture
    const auto layer = [&](const std::shared_ptr<KyCoreSurface> &s, int &alive, int &mostAlive) {
        return std::vector<std::shared_ptr<PictureElement>>{
            std::make_shared<PictureElement>(s, solid(48, 4 * kBand, QColor(200, 40, 40, 160)), Point{0, 0}, alive,
                                             mostAlive),
            std::make_shared<PictureElement>(s, solid(48, 4 * kBand, QColor(40, 40, 200, 120)), Point{16, 0}, alive,
                                             mostAlive),
            std::make_shared<PictureElement>(s, solid(20, 20, QColor(20, 160, 20)), Point{30, 2 * kBand + 100}, alive,
                                             mostAlive),
        };
    };
    const Image white = Image::constantColor(Color(1, 1, 1, 1)).cropped(Rect(0, 0, 64, 4 * kBand));
    // The surface's own frame of the same layer.
    const auto whole = std::make_shared<KyCoreSurface>(KyRect(0, 0, 64, 4 * kBand));
    int wholeAlive = 0, wholeMost = 0;
    for (const auto &e : layer(whole, wholeAlive, wholeMost))
        whole->addCoreElementOnLayer(e, 0);
    whole->setBackgroundImage(white);
    const QImage reference = KyCoreUtils::imageFromCoreImage(whole->renderSnapShot()).convertToFormat(QImage::Format_RGB32);
    whole->prepareEnd();

    const struct {
        const char *name;
        std::size_t maxKept;
        int renders; // the two tall ones together
        std::size_t peakKept;
    } cases[] = {
        {"both kept", 2 * tall, 2, 2 * tall},
        {"one byte short: the upper one rendered for each band", 2 * tall - 1, 1 + 4, tall},
        {"none kept", 0, 8, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto elements = layer(surface_, alive_, mostAlive_);
        KyCoreBandRenderer bands({elements.begin(), elements.end()}, white, {0, 0, 64, 4 * kBand}, c.maxKept);
        ASSERT_EQ(bands.bandCount(), 4);
        const Drawn drawn = drawAll(bands);
        ASSERT_EQ(drawn.pixels.size(), QSize(64, 4 * kBand));
        EXPECT_EQ(drawn.pixels, reference);
        EXPECT_EQ(elements[0]->renders + elements[1]->renders, c.renders);
        EXPECT_EQ(elements[2]->renders, 1) << "rendered for the one band it reaches";
        EXPECT_EQ(drawn.counts.peakKeptBytes, c.peakKept);
        EXPECT_EQ(alive_, 0) << "every picture let go after its last band";
    }
}

// The bounds as the export meets them: a picture of exactly kMaxKeptBytes over two bands is kept,
// one row more is rendered again; pictures rendered for one band alone are let go once they hold
// kMaxBatchBytes together. (The pictures are zero pages: only the rows drawn are ever read.)
TEST_F(BandRendererTest, TheKeptAndBatchBoundsHoldTheirBytes)
{
    // The bounds themselves: a 12000 x 12000 export of thousands of photos stays within 1 GB with
    // them.
    EXPECT_EQ(KyCoreBandRenderer::kMaxKeptBytes, std::size_t(192) << 20);
    EXPECT_EQ(KyCoreBandRenderer::kMaxBatchBytes, std::size_t(64) << 20);
    constexpr int kWide = 8192; // a row of 32 KiB
    static_assert(KyCoreBandRenderer::kMaxKeptBytes % (kWide * 4) == 0);
    constexpr int kRows = int(KyCoreBandRenderer::kMaxKeptBytes / (kWide * 4));
    const struct {
        const char *name;
        int rows, renders;
    } kept[] = {{"exactly the bound: kept", kRows, 1}, {"a row beyond: rendered for each band", kRows + 1, 2}};
    for (const auto &c : kept) {
        SCOPED_TRACE(c.name);
        QImage pixels = untouched(kWide, c.rows);
        ASSERT_FALSE(pixels.isNull());
        const auto big = picture(std::move(pixels), {0, 0});
        KyCoreBandRenderer bands({big}, {}, {0, 0, 64, 2 * kBand});
        drawAll(bands);
        EXPECT_EQ(big->renders, c.renders);
    }

    // Not kept (none may be), each a quarter of a batch's bytes, all in the one band: four alive at
    // most, then their batch is composed and they go.
    constexpr int kQuarter = int(KyCoreBandRenderer::kMaxBatchBytes / 4 / (kWide * 4));
    static_assert(KyCoreBandRenderer::kMaxBatchBytes % (4 * kWide * 4) == 0);
    std::vector<KyCoreElementPtr> many;
    for (int i = 0; i < 10; ++i)
        many.push_back(picture(untouched(kWide, kQuarter), {0, 0}));
    mostAlive_ = 0;
    KyCoreBandRenderer bands(many, {}, {0, 0, 64, kBand}, 0);
    drawAll(bands);
    EXPECT_EQ(mostAlive_, 4);
    EXPECT_EQ(alive_, 0);
}
