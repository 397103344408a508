// The desktop's frame: 30 photo-sized elements (600 px high, framed, with a blurred drop shadow,
// tilted and placed) composed over a background into a 3840 x 1080 frame, on 2 threads and on
// every core; one element re-rendered alone; and the physical floor, a plain copy of a frame of
// the same size. Peak memory is reported as a counter (maxrss, MiB).
#include "BenchSupport.h"
#include "platform/image/Context.h"
#include "platform/image/ImageAccumulator.h"
#include "toolbox/KyCoreUtils.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <cstring>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace vistrel;

namespace {

constexpr int kFrameW = 3840, kFrameH = 1080;

// A photo element as the desktop draws it: the picture in a white frame, over its shadow.
Image element(const Image &picture)
{
    const Rect e = picture.extent();
    const Image frame = KyCoreUtils::emptyCoreImageWithExtentAndColor(e.insetBy(-20, -20), Color(1, 1, 1));
    const Image framed = KyCoreUtils::composeImageOverImage(picture, frame);
    const Image shadow = KyCoreUtils::moveImageByXByY(KyCoreUtils::shadowImageForImageRadius(framed, 8), 6, -6);
    return KyCoreUtils::composeImageOverImage(framed, shadow);
}

struct Scene {
    std::vector<Image> pictures;
    Image frame;
    Image oneElement;

    Scene()
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> angle(-12, 12), px(-200, kFrameW - 700), py(-200, kFrameH - 400);
        Image f = KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, kFrameW, kFrameH), Color(0.2, 0.25, 0.3));
        for (int i = 0; i < 30; ++i) {
            pictures.push_back(benchsupport::noisyPicture(900, 600, unsigned(i + 1)));
            Image el = KyCoreUtils::moveImageCenterToOrigin(element(pictures.back()));
            el = KyCoreUtils::rotateImageBy(el, angle(rng));
            el = KyCoreUtils::moveImageByXByY(el, px(rng) + 450, py(rng) + 300);
            if (i == 29)
                oneElement = el;
            f = KyCoreUtils::composeImageOverImage(el, f);
        }
        frame = f;
    }
};

Scene &scene()
{
    static Scene s;
    return s;
}

int threadsArg(const benchmark::State &state)
{
    return state.range(0) > 0 ? int(state.range(0)) : int(std::thread::hardware_concurrency());
}

// Composes the whole frame into 8-bit premultiplied pixels, as the presenter shows it.
void BM_ComposeFrame(benchmark::State &state)
{
    Context ctx(threadsArg(state));
    ctx.setTileSize(int(state.range(1)));
    QImage out(kFrameW, kFrameH, QImage::Format_ARGB32_Premultiplied);
    uchar *bits = out.bits();
    const qsizetype bpl = out.bytesPerLine();
    const PixelRect r{0, 0, kFrameW, kFrameH};
    for (auto _ : state) {
        ctx.renderTiles(scene().frame, r, [&](const PixelView &tile) {
            storePixels(tile, bits, bpl, QImage::Format_ARGB32_Premultiplied, r);
        });
        benchmark::DoNotOptimize(bits);
    }
    state.counters["threads"] = ctx.threadCount();
    state.counters["maxrss_MiB"] = benchsupport::peakMiB();
}

// Re-renders the top element alone over its own extent (an element being dragged or edited).
void BM_RenderOneElement(benchmark::State &state)
{
    Context ctx(threadsArg(state));
    ctx.setTileSize(int(state.range(1)));
    const Rect e = scene().oneElement.extent();
    ImageAccumulator acc(e);
    acc.setContext(&ctx);
    for (auto _ : state) {
        acc.setImage(scene().oneElement);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = ctx.threadCount();
    state.counters["px"] = e.width * e.height;
    state.counters["maxrss_MiB"] = benchsupport::peakMiB();
}

// The floor: one plain copy of a frame of 3840 x 1080 8-bit pixels.
void BM_FrameMemcpy(benchmark::State &state)
{
    std::vector<uint32_t> a(size_t(kFrameW) * kFrameH, 0x11223344u), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.counters["maxrss_MiB"] = benchsupport::peakMiB();
}

} // namespace

BENCHMARK(BM_ComposeFrame)->ArgNames({"threads", "tile"})->Args({2, 64})->Args({2, 128})->Args({0, 64})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RenderOneElement)->ArgNames({"threads", "tile"})->Args({2, 64})->Args({2, 128})->Args({0, 64})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    scene();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
