// A 1920 x 1080 surface with 30 photo-sized elements (a picture in a white frame over a blurred
// shadow, tilted) on layer 1 and one more being moved on layer 2, drawn through the offscreen
// presenter on 2 threads: frames per second at qualities 0, 1 and 2 while the element moves,
// and the time of a pass that reuses the last frame (nothing changed, an exposure).
#include "platform/image/Context.h"
#include "toolbox/KyCoreElement.h"
#include "toolbox/KyCoreOffscreenPresenter.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include "BenchSupport.h"

#include <random>
#include <sys/resource.h>

using namespace vistrel;

namespace {

// A photo as the desktop draws it, centred on the origin: framed, over its shadow, tilted.
Image photo(unsigned seed, double degrees)
{
    const Image pic = benchsupport::noisyPicture(450, 300, seed);
    const Image frame = KyCoreUtils::emptyCoreImageWithExtentAndColor(pic.extent().insetBy(-15, -15), Color(1, 1, 1));
    const Image framed = KyCoreUtils::composeImageOverImage(pic, frame);
    const Image shadow = KyCoreUtils::moveImageByXByY(KyCoreUtils::shadowImageForImageRadius(framed, 8), 5, -5);
    return KyCoreUtils::rotateImageBy(KyCoreUtils::moveImageCenterToOrigin(KyCoreUtils::composeImageOverImage(framed, shadow)),
                                      degrees);
}

// An element that shows one photo at a place in render space (scaled with the quality).
class PhotoLike : public KyCoreElement {
public:
    PhotoLike(std::shared_ptr<KyCoreSurface> s, Image photo, KyPoint at)
        : KyCoreElement(std::move(s)), photo_(std::move(photo)), at_(at)
    {
    }
    Image render() override
    {
        const double scale = surface()->renderScale();
        return KyCoreUtils::moveImageByXByY(KyCoreUtils::scaleImageBy(photo_, scale), at_.x * scale, at_.y * scale);
    }
    void moveTo(KyPoint at)
    {
        at_ = at;
        setRequiresRendering();
    }

private:
    Image photo_;
    KyPoint at_;
};

struct Desk {
    std::shared_ptr<KyCoreSurface> surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 1920, 1080));
    std::unique_ptr<KyCoreOffscreenPresenter> presenter = std::make_unique<KyCoreOffscreenPresenter>(surface);
    std::shared_ptr<PhotoLike> moving;

    Desk(int quality, bool movingElement)
    {
        surface->setRenderContext(std::make_shared<Context>(2));
        surface->setCoreSurfaceQuality(quality);
        surface->setBackgroundImage(KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, 1920, 1080),
                                                                                  Color(0.2, 0.25, 0.3)));
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> angle(-12, 12), px(100, 1820), py(100, 980);
        for (int i = 0; i < 30; ++i)
            surface->addCoreElementOnLayer(
                std::make_shared<PhotoLike>(surface, photo(unsigned(i + 1), angle(rng)), KyPoint(float(px(rng)), float(py(rng)))),
                1);
        if (movingElement) {
            moving = std::make_shared<PhotoLike>(surface, photo(99, 5), KyPoint(400, 400));
            surface->addCoreElementOnLayer(moving, 2);
        }
        surface->display(); // builds the layer cache
    }
    ~Desk()
    {
        presenter.reset();
        surface->prepareEnd();
    }
};

void BM_MovingElement(benchmark::State &state)
{
    Desk desk(int(state.range(0)), true);
    float x = 400;
    for (auto _ : state) {
        x = x > 1500 ? 400 : x + 7;
        desk.moving->moveTo(KyPoint(x, 400));
        desk.surface->display();
        QCoreApplication::processEvents();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["maxrss_MiB"] = benchsupport::peakMiB();
}

void BM_ReusedFrame(benchmark::State &state)
{
    Desk desk(0, false);
    for (auto _ : state) {
        desk.surface->setNeedsDisplay(); // an exposure: nothing changed
        desk.surface->display();
        QCoreApplication::processEvents();
    }
    state.counters["maxrss_MiB"] = benchsupport::peakMiB();
}

} // namespace

BENCHMARK(BM_MovingElement)->ArgName("quality")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReusedFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
