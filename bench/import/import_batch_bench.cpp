// The in-process batch: 50 imports of a 6000 x 4000 JPEG (both copies each) on 2 cores, reported
// as files per second. The process is pinned to two processors before any worker thread exists.
#include "PhotoLikeJpeg.h"
#include "library/ImportFileDescriptor.h"
#include "library/Importer.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "BenchSupport.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>


using namespace vistrel;

namespace {

// Each timed iteration imports this many descriptors, and the files/s counter multiplies it by the
// iteration count.
constexpr int kFiles = 50;

std::string g_photo;

void BM_ImportBatch50(benchmark::State &state)
{
    const std::string folder = StoreFiles::photoSetFolder("1");
    std::vector<ImportFileDescriptor> batch;
    for (int i = 0; i < kFiles; ++i)
        batch.push_back(ImportFileDescriptor::withFile(g_photo, "1"));
    // Iterations(1) makes each of the three repetitions time a single pass over the 50 imports.
    for (auto _ : state) {
        const std::vector<ImportFileDescriptor> results = Importer().importFileDescriptors(batch);
        benchmark::DoNotOptimize(results.data());
        // Clearing and recreating the set's folder is left out of the timing, so every pass starts
        // with the same empty folder.
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        state.ResumeTiming();
    }
    // kIsRate divides by the elapsed time: 50 files imported in 10 s report 5 files/s.
    state.counters["files/s"] = benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportBatch50)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchsupport::pinToCores(2);

    // This temporary folder, removed when main returns, holds the source photo and is set as
    // XDG_DATA_HOME.
    QTemporaryDir home;
    ::setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
    g_photo = home.path().toStdString() + "/photo-6000x4000.jpg";
    // Without the photo there is nothing to import, so the program exits with 1 before any
    // benchmark runs.
    if (!testimages::writePhotoLikeJpeg(QString::fromStdString(g_photo), 6000, 4000))
        return 1;
    // The folder is made before the first pass, because the loop only recreates it after each
    // pass.
    FileUtils::makeDirectories(StoreFiles::photoSetFolder("1"));
    Log::setEchoToStderr(false);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
