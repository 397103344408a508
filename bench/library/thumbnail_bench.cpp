// Thumbnails of a folder of 24-megapixel JPEGs as the photo chooser asks for them, on 2 cores:
//   BM_First16Thumbnails     16 thumbnails asked for at once with a delegate and an empty disk
//                            cache, until the 16th is reported on the main thread; "cpu ms" is
//                            the processor time of all the process's threads (on a busy machine
//                            the wall time is longer than half of it)
//   BM_DiskCacheThumbnail    one thumbnail read from the disk cache (shared cache emptied)
//   BM_SharedCacheThumbnail  one thumbnail from the shared cache
// The process is pinned to two processors before any worker thread exists.
#include "PhotoLikeJpeg.h"
#include "library/ApplicationStartup.h"
#include "library/sources/PhotoBook.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>

#include <sys/resource.h>

using namespace vistrel;

namespace {

constexpr int kPhotos = 16;
std::string g_folder;

// Counts the thumbnails reported and ends the wait at the last one.
class CountingDelegate : public PhotoBookDelegate {
public:
    int reported = 0;
    QEventLoop loop;
    void photoBookUpdatedPhoto(PhotoBook &, int) override
    {
        if (++reported == kPhotos)
            loop.quit();
    }
};

void emptyDiskCache()
{
    const std::string thumbs = ApplicationStartup::chooserThumbsFolder();
    std::filesystem::remove_all(thumbs);
    std::filesystem::create_directories(thumbs);
}

// Processor time of every thread of the process so far, in milliseconds.
double processCpuMs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

void BM_First16Thumbnails(benchmark::State &state)
{
    double cpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emptyDiskCache();
        auto book = PhotoBook::makeWithNameAndType(g_folder, PhotoBook::kFolder);
        auto delegate = std::make_shared<CountingDelegate>();
        book->setDelegate(delegate); // also empties the shared cache
        const double cpuBefore = processCpuMs();
        state.ResumeTiming();
        for (int i = 0; i < kPhotos; ++i)
            benchmark::DoNotOptimize(book->thumb(i));
        delegate->loop.exec();
        PhotoBook::addNewCaches();
        cpuMs += processCpuMs() - cpuBefore;
    }
    state.counters["cpu ms"] = cpuMs / double(state.iterations());
}
BENCHMARK(BM_First16Thumbnails)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_DiskCacheThumbnail(benchmark::State &state)
{
    auto book = PhotoBook::makeWithNameAndType(g_folder, PhotoBook::kFolder);
    auto delegate = std::make_shared<PhotoBookDelegate>();
    book->setDelegate(delegate);
    for (int i = 0; i < kPhotos; ++i) // fills the disk cache
        book->createThumbAllowEmpty(i, false);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PhotoBook::dropCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(book->thumb(n++ % kPhotos));
    }
}
BENCHMARK(BM_DiskCacheThumbnail)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_SharedCacheThumbnail(benchmark::State &state)
{
    auto book = PhotoBook::makeWithNameAndType(g_folder, PhotoBook::kFolder);
    auto delegate = std::make_shared<PhotoBookDelegate>();
    book->setDelegate(delegate);
    for (int i = 0; i < kPhotos; ++i)
        book->createThumbAllowEmpty(i, false);
    for (int i = 0; i < kPhotos; ++i) // from the disk cache into the shared cache
        book->thumb(i);
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(book->thumb(n++ % kPhotos));
}
BENCHMARK(BM_SharedCacheThumbnail)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchsupport::pinToCores(2);

    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    ::setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
    g_folder = home.path().toStdString() + "/Photos";
    FileUtils::makeDirectories(g_folder);
    const QString first = QString::fromStdString(g_folder + "/IMG_0000.jpg");
    if (!testimages::writePhotoLikeJpeg(first, 6000, 4000))
        return 1;
    for (int i = 1; i < kPhotos; ++i)
        QFile::copy(first, QString::fromStdString(g_folder) + QString::asprintf("/IMG_%04d.jpg", i));
    Log::setEchoToStderr(false);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
