// A layer leaves out the photos that the photos above them hide entirely: the pixels must be the
// same, to the last bit, as when every photo is drawn, for stacks of every kind of photo (tilted,
// shadowed, captioned in the strip and on the picture, faded, translucent frames, effects, a photo
// peeking out by a pixel), in one pass and in batches, and after the stack changes as the editor
// changes it (a photo moved away, selected, removed).
#include "support/CorePhotoFixtures.h"

#include "platform/foundation/ColorCodec.h"
#include "platform/image/Context.h"
#include "platform/image/PixelBuffer.h"
#include "platform/image/nodes/CompositeOverNode.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>

using namespace vistrel;
using namespace vistrel::test;

namespace {

using R = PhotoRecord;

// A photo that counts its renders; `drawAlways` answers no coverage, so its layer draws it
// whatever lies above it.
class CountedPhoto : public CorePhoto {
public:
    CountedPhoto(const Value &record, std::shared_ptr<KyCoreSurface> s, bool drawAlways)
        : CorePhoto(record, std::move(s)), drawAlways_(drawAlways)
    {
    }
    std::optional<Coverage> coverage() override { return drawAlways_ ? std::nullopt : CorePhoto::coverage(); }
    Image render() override
    {
        ++renders;
        return CorePhoto::render();
    }
    std::atomic<int> renders{0};

private:
    bool drawAlways_;
};

int rendersOf(const std::vector<std::shared_ptr<CountedPhoto>> &photos)
{
    int n = 0;
    for (const auto &p : photos)
        n += p->renders.load();
    return n;
}

Value colour(double r, double g, double b, double a = 1)
{
    return ColorCodec::toValue(KyColor{float(r), float(g), float(b), float(a)});
}

// The same photos on two surfaces: one leaves hidden photos out, the other draws them all.
class CorePhotoOcclusion : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<QString> files;
    std::shared_ptr<KyCoreSurface> culled, full;
    std::vector<std::shared_ptr<CountedPhoto>> culledPhotos, fullPhotos;

    void SetUp() override
    {
        const QColor colours[][2] = {{QColor(200, 30, 30), QColor(30, 200, 30)},
                                     {QColor(30, 30, 200), QColor(220, 220, 40)},
                                     {QColor(250, 250, 250), QColor(10, 10, 10)}};
        for (int i = 0; i < 3; ++i) {
            files.push_back(dir.filePath(QString("picture-%1.jpg").arg(i)));
            writePicture(files.back(), 90 + 30 * i, 60 + 10 * i, colours[i][0], colours[i][1]);
        }
    }
    void TearDown() override
    {
        for (auto *s : {&culled, &full})
            if (*s)
                (*s)->prepareEnd();
        QThreadPool::globalInstance()->waitForDone();
    }

    // A stack of `count` photos of every kind over a surface of 480 x 320 (a viewport of the right
    // part of a 720 x 320 desktop when `viewport`), bottom first.
    std::vector<Value> stack(int count, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        std::vector<Value> records;
        for (int i = 0; i < count; ++i) {
            Value r = Value::dictionary({{std::string(R::kPhotoSource), Value(files[size_t(i) % files.size()].toStdString())}});
            r.set(R::kX, Value(0.2 + 0.6 * unit(random)));
            r.set(R::kY, Value(0.15 + 0.7 * unit(random)));
            r.set(R::kSize, Value(0.12 + 0.25 * unit(random)));
            r.set(R::kRotation, Value(i % 5 == 0 ? 0.0 : 80 * unit(random) - 40));
            r.set(R::kRatio, Value(double(1 + i % 3)));
            r.set(R::kFrameSize, Value(i % 7 == 3 ? 0.0 : 0.12 * unit(random)));
            r.set(R::kFrameColor, i % 6 == 1 ? colour(0.9, 0.9, 0.8, 0.6) : colour(0.95, 0.95, 0.9));
            r.set(R::kShadowColor, colour(0, 0, 0, 0.8));
            r.set(R::kShadowThickness, Value(i % 4 == 2 ? 0.0 : unit(random)));
            r.set(R::kShowCaption, Value(i % 3 != 0));
            r.set(R::kCaption, Value("Photo " + std::to_string(i)));
            r.set(R::kCaptionOnImage, Value(i % 3 == 2));
            r.set(R::kCaptionPosition, Value(360 * unit(random)));
            r.set(R::kFontColor, colour(0.1, 0.1, 0.1));
            if (i % 11 == 5)
                r.set(R::kAlpha, Value(0.5));
            if (i % 13 == 7) {
                Value effects = R::defaultEffectProperties();
                effects.set(R::kEffect, Value("twirl"));
                effects.set(R::kEffectiveness, Value(0.7f));
                r.set(R::kEffectProperties, effects);
            }
            records.push_back(std::move(r));
        }
        return records;
    }

    void place(const std::vector<Value> &records, bool viewport)
    {
        auto make = [&](bool drawAlways, std::vector<std::shared_ptr<CountedPhoto>> &photos) {
            auto s = viewport ? std::make_shared<KyCoreSurface>(KyRect(0, 0, 480, 320), KyPoint(240, 0), KySize(720, 320))
                              : std::make_shared<KyCoreSurface>(KyRect(0, 0, 480, 320));
            for (const Value &r : records) {
                auto p = std::make_shared<CountedPhoto>(r, s, drawAlways);
                p->setDoCache(false);
                s->addCoreElementOnLayer(p, 1);
                photos.push_back(p);
            }
            return s;
        };
        culled = make(false, culledPhotos);
        full = make(true, fullPhotos);
    }

    // Both frames at 16 bits a channel, compared bit for bit.
    void expectSamePixels(const char *when)
    {
        SCOPED_TRACE(when);
        const Image a = culled->renderSnapShot(), b = full->renderSnapShot();
        ASSERT_FALSE(a.isNull());
        ASSERT_EQ(a.extent(), b.extent());
        const QImage pa = Context::shared().createQImage(a, a.extent(), QImage::Format_RGBA64_Premultiplied);
        const QImage pb = Context::shared().createQImage(b, b.extent(), QImage::Format_RGBA64_Premultiplied);
        ASSERT_EQ(pa.size(), pb.size());
        int differing = 0;
        for (int y = 0; y < pa.height(); ++y)
            for (int x = 0; x < pa.width(); ++x)
                if (std::memcmp(pa.constScanLine(y) + 8 * x, pb.constScanLine(y) + 8 * x, 8) != 0)
                    ++differing;
        EXPECT_EQ(differing, 0);
    }
};

TEST_F(CorePhotoOcclusion, HiddenPhotosAreLeftOutAndThePixelsStayTheSame)
{
    struct Row {
        const char *what;
        int count;
        bool viewport;
        int mostDrawn; // of every hundred photos, on the first draw
    };
    // 60 photos compose in one pass, 150 a batch at a time.
    const Row rows[] = {
        {"one pass", 60, false, 95}, {"batches", 150, false, 75}, {"batches on a viewport", 150, true, 75}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        culledPhotos.clear();
        fullPhotos.clear();
        place(stack(row.count, unsigned(row.count)), row.viewport);
        expectSamePixels("first drawn");
        EXPECT_EQ(rendersOf(fullPhotos), row.count);
        EXPECT_LE(rendersOf(culledPhotos), row.count * row.mostDrawn / 100) << "few photos were left out";

        // As the editor changes the stack: the top photo moved away shows what it hid, a selected
        // photo (marked, not hiding anything) and a removed one.
        auto both = [&](const std::function<void(CorePhoto &)> &change, size_t index) {
            change(*culledPhotos[index]);
            change(*fullPhotos[index]);
        };
        const size_t top = culledPhotos.size() - 1;
        both([](CorePhoto &p) { p.setXAndY(0.02f, 0.95f); }, top);
        expectSamePixels("the top photo moved away");
        culled->coreElementRequestSelection(culledPhotos[top - 1]);
        full->coreElementRequestSelection(fullPhotos[top - 1]);
        expectSamePixels("a photo selected");
        both([](CorePhoto &p) { p.setRotation(12); }, top - 1);
        expectSamePixels("the selected photo turned");
        culled->removeCoreElement(culledPhotos[top - 2]);
        full->removeCoreElement(fullPhotos[top - 2]);
        expectSamePixels("a photo removed");
    }
}

// What a photo says it draws, checked against its pixels at full precision: nothing outside its
// extent, and opaque everywhere inside its opaque rectangle; for every kind of photo of the stack,
// drawn from a cache and without one.
TEST_F(CorePhotoOcclusion, ACoverageHoldsWhatThePhotoDraws)
{
    const std::vector<Value> records = stack(60, 7);
    place(records, false);
    int opaqueChecked = 0;
    for (bool caching : {false, true}) {
        SCOPED_TRACE(caching ? "caching" : "no cache");
        for (size_t i = 0; i < culledPhotos.size(); ++i) {
            SCOPED_TRACE(i);
            CountedPhoto &p = *culledPhotos[i];
            p.setDoCache(caching);
            const std::optional<KyCoreElement::Coverage> c = p.coverage();
            const Image drawn = p.render();
            ASSERT_TRUE(c.has_value());
            const PixelRect extent = PixelRect::enclosing(c->extent);
            const PixelBuffer px = Context::shared().render(drawn, extent.grownBy(6, 6));
            const PixelRect r = px.rect();
            int outside = 0, notOpaque = 0;
            for (int y = r.y; y < r.maxY(); ++y) {
                for (int x = r.x; x < r.maxX(); ++x) {
                    const float *v = px.pixel(x, y);
                    const bool inExtent = x >= extent.x && x < extent.maxX() && y >= extent.y && y < extent.maxY();
                    if (!inExtent && (v[0] != 0 || v[1] != 0 || v[2] != 0 || v[3] != 0))
                        ++outside;
                    if (c->opaque.contains(Rect(x, y, 1, 1))) {
                        ++opaqueChecked;
                        if (!(v[3] >= kOpaqueAlpha))
                            ++notOpaque;
                    }
                }
            }
            EXPECT_EQ(outside, 0);
            EXPECT_EQ(notOpaque, 0);
            if (i % 11 == 5) {
                EXPECT_TRUE(c->opaque.isEmpty()) << "a faded photo hides nothing";
            }
        }
    }
    EXPECT_GT(opaqueChecked, 100000);
}

// A photo under an opaque one of the same place, shifted by a pixel: the pixel shows, and so the
// photo is drawn.
TEST_F(CorePhotoOcclusion, APhotoPeekingOutByAPixelIsDrawn)
{
    Value below = Value::dictionary({{std::string(R::kPhotoSource), Value(files[0].toStdString())}});
    below.set(R::kX, Value(0.5));
    below.set(R::kY, Value(0.5));
    below.set(R::kSize, Value(0.3));
    below.set(R::kRatio, Value(1.0));
    below.set(R::kFrameSize, Value(0.0));
    below.set(R::kShadowColor, colour(0, 0, 0, 1));
    below.set(R::kShadowThickness, Value(0.0));
    below.set(R::kShowCaption, Value(false));
    Value above = below;
    above.set(R::kPhotoSource, Value(files[2].toStdString()));
    above.set(R::kSize, Value(0.36));
    above.set(R::kFrameSize, Value(0.2));
    above.set(R::kFrameColor, colour(1, 1, 1));
    place({below, above}, false);
    // The lower photo's edge a pixel beyond the upper one's frame.
    const float shift = ((culledPhotos[1]->geometry().outerW - culledPhotos[0]->geometry().outerW) / 2 + 1) / 480.0f;
    for (auto &p : {culledPhotos[0], fullPhotos[0]})
        p->setX(0.5f + shift);
    expectSamePixels("peeking by a pixel");
    EXPECT_EQ(culledPhotos[0]->renders.load(), 1);
    // Wholly under the frame: left out.
    for (auto &p : {culledPhotos[0], fullPhotos[0]})
        p->setX(0.5f);
    expectSamePixels("hidden");
    EXPECT_EQ(culledPhotos[0]->renders.load(), 1);
    EXPECT_EQ(fullPhotos[0]->renders.load(), 2);
}

} // namespace
