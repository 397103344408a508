// The photo element's speed: a photo built from its record and rendered the first time (decode of
// the "-600.jpg" copy, effects, caption, shadow), and rendered again after its position changed;
// the same for a set of 30 photos on a 1920 x 1080 surface drawn through the offscreen presenter.
//
// Every render context has two threads (the calling thread works along), and so has Qt's global
// thread pool (large image conversions, the photos' picture read-ahead), as on a 2-core machine.
// The benchmarks report wall time, the CPU time of the whole process ("CPU" column), and as
// counters the CPU milliseconds of the calling thread (main_ms) and of all threads (cpu_ms) and
// the minor page faults (faults) per iteration. On a loaded machine the wall time includes waiting
// for a processor; the CPU figures do not. A 2-core wall time lies between cpu_ms / 2 and main_ms
// (the calling thread does its own serial work plus its share of the tiles). Page faults cost very
// differently between machines (a virtual machine may take tens of microseconds for each), so the
// counter tells how much of the CPU time is the system handing out fresh memory.
//
// Instruction counts, which do not depend on the load, one profile part per benchmark (all threads;
// divide by the iterations it reports):
//   valgrind --tool=callgrind --instr-atstart=no bench_photo_render --benchmark_min_time=0.01
//
//   BM_SetFirstFrameCold       the first frame below, once, as the first drawing of the process
//   BM_PhotoFirstRender        one photo, 600 px wide, made from its record, rendered and rasterised
//   BM_PhotoFirstRenderLongCaption  the same with a 16 KB caption (words), of which the strip shows
//                              the first lines
//   BM_PhotoMovedRender        the same photo moved, rendered and rasterised again
//   BM_SetFirstFrame           30 photos made from records and the first frame of the surface
//   BM_SetMovedOwnLayer        a 31st photo on layer 2 moved, the frame drawn again
//   BM_SetMovedSelected        the same photo selected (as the editor drags it: no element caching,
//                              the selection overlay drawn)
//   BM_SetMovedInLayer         one of the 30 photos of layer 1 moved, the frame drawn again
#include "PhotoBenchFixture.h"

#include "photo/CorePhoto.h"
#include "platform/base/Log.h"
#include "platform/image/Context.h"
#include "toolbox/KyCoreOffscreenPresenter.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>
#include <random>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

using namespace vistrel;
using namespace photobench;

namespace {

constexpr int kThreads = 2;
constexpr int kSetSize = 30;
const KyRect kScreen(0, 0, 1920, 1080);

struct Fixture {
    std::vector<Value> records; // the set, layer 1
    Value single;               // the 600-pixel photo
    Value longCaptioned;        // the same with a caption of the longest a photo holds, in words
    Value extra;                // the photo on layer 2
};
Fixture *g_fixture = nullptr;

// The counters per iteration: all threads' CPU and the calling thread's CPU, in milliseconds, and
// page faults. Under `valgrind --tool=callgrind --instr-atstart=no` only the measured parts are
// counted (all threads), and each benchmark's counts are written as one part of the profile.
class CpuMeter {
public:
    explicit CpuMeter(const char *name) : name_(name) {}
    ~CpuMeter() { CALLGRIND_DUMP_STATS_AT(name_); }
    void start()
    {
        CALLGRIND_START_INSTRUMENTATION;
        process_ = processCpuSeconds();
        thread_ = threadCpuSeconds();
        faults_ = pageFaults();
    }
    void stop()
    {
        processTotal_ += processCpuSeconds() - process_;
        threadTotal_ += threadCpuSeconds() - thread_;
        faultTotal_ += pageFaults() - faults_;
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    void report(benchmark::State &state) const
    {
        const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["cpu_ms"] = processTotal_ * 1000 / n;
        state.counters["main_ms"] = threadTotal_ * 1000 / n;
        state.counters["faults"] = double(faultTotal_) / n;
        state.counters["threads"] = kThreads;
        state.counters["maxrss_MiB"] = peakMiB();
    }

private:
    const char *name_;
    double process_ = 0, thread_ = 0, processTotal_ = 0, threadTotal_ = 0;
    long faults_ = 0, faultTotal_ = 0;
};

std::shared_ptr<KyCoreSurface> newSurface(const std::shared_ptr<Context> &context)
{
    auto surface = std::make_shared<KyCoreSurface>(kScreen);
    surface->setRenderContext(context);
    surface->setBackgroundImage(
        KyCoreUtils::emptyCoreImageWithExtentAndColor(Rect(kScreen), Color(0.2, 0.25, 0.3)));
    return surface;
}

// The photo's rendering turned into pixels over its whole extent.
QImage rasterised(const Context &context, const Image &image)
{
    return context.createQImage(image, image.extent(), QImage::Format_ARGB32_Premultiplied);
}

// One photo made from `record`, rendered and rasterised, per iteration.
void firstRender(benchmark::State &state, const Value &record, const char *name)
{
    auto context = std::make_shared<Context>(kThreads);
    auto surface = newSurface(context);
    CpuMeter cpu(name);
    for (auto _ : state) {
        cpu.start();
        auto photo = std::make_shared<CorePhoto>(record, surface);
        surface->addCoreElementOnLayer(photo, 1);
        const QImage pixels = rasterised(*context, photo->renderElement());
        benchmark::DoNotOptimize(pixels.constBits());
        cpu.stop();
        state.PauseTiming();
        surface->removeCoreElement(photo);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    cpu.report(state);
    surface->prepareEnd();
}

void BM_PhotoFirstRender(benchmark::State &state) { firstRender(state, g_fixture->single, "BM_PhotoFirstRender"); }

void BM_PhotoFirstRenderLongCaption(benchmark::State &state)
{
    firstRender(state, g_fixture->longCaptioned, "BM_PhotoFirstRenderLongCaption");
}

void BM_PhotoMovedRender(benchmark::State &state)
{
    auto context = std::make_shared<Context>(kThreads);
    auto surface = newSurface(context);
    auto photo = std::make_shared<CorePhoto>(g_fixture->single, surface);
    surface->addCoreElementOnLayer(photo, 1);
    rasterised(*context, photo->renderElement());
    CpuMeter cpu("BM_PhotoMovedRender");
    float x = 0.3f;
    for (auto _ : state) {
        x = x > 0.7f ? 0.3f : x + 0.003f;
        cpu.start();
        photo->setXAndY(x, 0.5f);
        const QImage pixels = rasterised(*context, photo->renderElement());
        benchmark::DoNotOptimize(pixels.constBits());
        cpu.stop();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    cpu.report(state);
    surface->prepareEnd();
}

// A desktop: the set on layer 1, optionally one more photo on layer 2.
struct Desk {
    std::shared_ptr<Context> context = std::make_shared<Context>(kThreads);
    std::shared_ptr<KyCoreSurface> surface = newSurface(context);
    std::unique_ptr<KyCoreOffscreenPresenter> presenter = std::make_unique<KyCoreOffscreenPresenter>(surface);
    std::vector<std::shared_ptr<CorePhoto>> photos;
    std::shared_ptr<CorePhoto> extra;

    explicit Desk(bool withExtra)
    {
        for (const Value &record : g_fixture->records) {
            auto photo = std::make_shared<CorePhoto>(record, surface);
            surface->addCoreElementOnLayer(photo, 1);
            photos.push_back(photo);
        }
        if (withExtra) {
            extra = std::make_shared<CorePhoto>(g_fixture->extra, surface);
            surface->addCoreElementOnLayer(extra, 2);
        }
        surface->display();
    }
    ~Desk()
    {
        presenter.reset();
        surface->prepareEnd();
        QCoreApplication::processEvents();
    }
};

// The first frame of the set, made `state` times; `name` labels the CPU readings.
void setFirstFrame(benchmark::State &state, const char *name)
{
    CpuMeter cpu(name);
    for (auto _ : state) {
        cpu.start();
        auto desk = std::make_unique<Desk>(false);
        benchmark::DoNotOptimize(desk->presenter->pixels().constBits());
        cpu.stop();
        state.PauseTiming();
        desk.reset();
        state.ResumeTiming();
    }
    cpu.report(state);
}

void BM_SetFirstFrame(benchmark::State &state) { setFirstFrame(state, "BM_SetFirstFrame"); }

// The same first frame once, as the first thing the process draws: the memory of the pictures,
// the layer cache and the frame is fresh from the system (page faults), fonts and plug-ins load.
void BM_SetFirstFrameCold(benchmark::State &state) { setFirstFrame(state, "BM_SetFirstFrameCold"); }

enum class Moving { InLayer, OwnLayer, Selected };

void movePhoto(benchmark::State &state, Moving how)
{
    const bool ownLayer = how != Moving::InLayer;
    Desk desk(ownLayer);
    const std::shared_ptr<CorePhoto> moving = ownLayer ? desk.extra : desk.photos[kSetSize / 2];
    if (how == Moving::Selected) {
        desk.surface->coreElementRequestSelection(moving);
        desk.surface->display();
    }
    const float y = moving->y();
    float x = 0.3f;
    CpuMeter cpu(how == Moving::InLayer ? "BM_SetMovedInLayer"
                 : how == Moving::OwnLayer ? "BM_SetMovedOwnLayer" : "BM_SetMovedSelected");
    for (auto _ : state) {
        x = x > 0.7f ? 0.3f : x + 0.003f;
        cpu.start();
        moving->setXAndY(x, y);
        desk.surface->display();
        benchmark::DoNotOptimize(desk.presenter->pixels().constBits());
        cpu.stop();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    cpu.report(state);
}

void BM_SetMovedOwnLayer(benchmark::State &state) { movePhoto(state, Moving::OwnLayer); }
void BM_SetMovedSelected(benchmark::State &state) { movePhoto(state, Moving::Selected); }
void BM_SetMovedInLayer(benchmark::State &state) { movePhoto(state, Moving::InLayer); }

} // namespace

BENCHMARK(BM_SetFirstFrameCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
BENCHMARK(BM_PhotoFirstRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PhotoFirstRenderLongCaption)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PhotoMovedRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SetFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2);
BENCHMARK(BM_SetMovedOwnLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SetMovedSelected)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SetMovedInLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    ::setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
    QGuiApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(kThreads);
    Log::setEchoToStderr(false);

    // The support folder's photo set: 30 photos at random places, sizes and tilts (a third of
    // them portraits, some in the picture's own shape), and two more photos.
    const QString folder = home.path() + "/Vistrel/PhotoSet-1";
    Fixture fixture;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> px(0.1, 0.9), py(0.15, 0.85), size(0.15, 0.22), tilt(-12, 12);
    for (int i = 0; i < kSetSize; ++i) {
        const bool portrait = i % 3 == 2;
        const std::string base = writeImportedPhoto(folder, i, portrait ? 2.0 / 3.0 : 1.5);
        if (base.empty())
            return 1;
        const float ratio = i % 5 == 4 ? PhotoRecord::kRatioSource
                                       : (portrait ? PhotoRecord::kRatioPortrait : PhotoRecord::kRatioLandscape);
        fixture.records.push_back(photoRecord(base, px(random), py(random), size(random), tilt(random), ratio, i));
    }
    // 600 pixels wide on 1920 x 1080: base = size * D / sqrt(1.5), w = 0.9 * base * 1.5.
    const double diagonal = std::sqrt(1920.0 * 1920.0 + 1080.0 * 1080.0);
    const double size600 = 600.0 / (0.9 * 1.5) * std::sqrt(1.5) / diagonal;
    const std::string single = writeImportedPhoto(folder, 100, 1.5);
    // Colour controls and a named effect, a caption in the strip, the default shadow.
    fixture.single = photoRecord(single, 0.5, 0.5, size600, 5, PhotoRecord::kRatioLandscape, 3);
    Value effects = fixture.single[PhotoRecord::kEffectProperties];
    effects.set(PhotoRecord::kContrast, Value(1.1f));
    fixture.single.set(PhotoRecord::kEffectProperties, effects);
    std::string words;
    for (int i = 0; words.size() + 16 < PhotoRecord::kMaxCaptionBytes; ++i)
        words += "caption" + std::to_string(i) + ' ';
    fixture.longCaptioned = fixture.single;
    fixture.longCaptioned.set(PhotoRecord::kCaption, Value(words));
    const std::string extra = writeImportedPhoto(folder, 101, 1.5);
    fixture.extra = photoRecord(extra, 0.4, 0.45, 0.2, -4, PhotoRecord::kRatioLandscape, 3);
    g_fixture = &fixture;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
