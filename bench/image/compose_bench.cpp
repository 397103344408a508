// The desktop's frame: the realistic photo set of RealisticDesktop.h (30 photos imported through
// the importer, the editor's size, tilt and caption, a few with effects), each photo as its element
// renders it, composed over a background into a 3840 x 1080 frame on 2 threads; one element
// re-rendered alone; and the physical floor, a plain copy of a frame of the same size. The process
// pins itself to 2 cores first (VISTREL_BENCH_CORES=all: every core, the figures then with
// threads=0). Peak memory is reported as a counter (maxrss, MiB).
#include "BenchSupport.h"
#include "RealisticDesktop.h"
#include "TempHome.h"
#include "photo/CorePhoto.h"
#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "platform/image/ImageAccumulator.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace vistrel;

namespace {

constexpr int kFrameW = 3840, kFrameH = 1080;

// The photos' renderings as the surface composes them; made once, their pictures decoded.
struct Scene {
    TempHome home;
    std::shared_ptr<KyCoreSurface> surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, kFrameW, kFrameH));
    std::vector<std::shared_ptr<CorePhoto>> photos;
    Image frame;
    Image oneElement;

    Scene()
    {
        Log::setEchoToStderr(false);
        const realistic::Desktop set = realistic::prepare(realistic::kGridPhotos, KySize(kFrameW, kFrameH));
        Image f = KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(0, 0, kFrameW, kFrameH), Color(0.2, 0.25, 0.3));
        for (const realistic::Photo &p : set.photos) {
            auto photo = std::make_shared<CorePhoto>(p.record, surface);
            surface->addCoreElementOnLayer(photo, 1);
            photos.push_back(photo);
            oneElement = photo->renderElement();
            f = oneElement.compositedOver(f);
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

BENCHMARK(BM_ComposeFrame)->ArgNames({"threads", "tile"})->Args({2, 64})->Args({2, 128})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RenderOneElement)->ArgNames({"threads", "tile"})->Args({2, 64})->Args({2, 128})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

int main(int argc, char **argv)
{
    const QByteArray cores = qgetenv("VISTREL_BENCH_CORES");
    benchsupport::pinToCores(cores == "all" ? 0 : 2);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    scene();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
