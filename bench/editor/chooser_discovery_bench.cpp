// The photo chooser opened on a pictures tree of 100,000 files (1,000 folders of 100 photos, two
// levels deep), offscreen, pinned to two processors, with no path cache (a cold discovery):
//   BM_ChooserOpensOnALargeTree  from showing the chooser to its outline filled, while the main
//                                thread keeps turning its event loop. Counters: longest_gap_ms, the
//                                longest time the main thread answered no event (the aim is below
//                                100 ms) while sources are discovered; fill_ms, the time the
//                                outline takes to fill once they are; sources, the number
//                                discovered; peak_mib.
#include "editor/chooser/PhotoChooser.h"
#include "library/sources/PhotoBook.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "BenchSupport.h"
#include "ChooserBench.h"
#include "TempHome.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace vistrel;

namespace {

constexpr int kTopFolders = 50;
constexpr int kFoldersEach = 20;
constexpr int kPhotosEach = 100;
QWidget *g_parent = nullptr;

chooserbench::NoDelegate g_delegate;

bool makeTree(const std::string &pictures)
{
    for (int t = 0; t < kTopFolders; ++t) {
        for (int f = 0; f < kFoldersEach; ++f) {
            char folder[64];
            std::snprintf(folder, sizeof folder, "/Year %02d/Month %02d", t, f);
            const std::string dir = pictures + folder;
            if (!FileUtils::makeDirectories(dir))
                return false;
            for (int p = 0; p < kPhotosEach; ++p) {
                char name[32];
                std::snprintf(name, sizeof name, "/IMG_%04d.jpg", p);
                const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0)
                    return false;
                ::close(fd);
            }
        }
    }
    return true;
}

void BM_ChooserOpensOnALargeTree(benchmark::State &state)
{
    double longestGap = 0;
    double fill = 0;
    size_t sources = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PhotoChooser::destroyInstances();
        PhotoBook::dropCaches();
        UserDefaults::standard().removeObjectForKey("pathCache");
        state.ResumeTiming();
        PhotoChooser *c = PhotoChooser::photoChooser();
        c->runForWindowAndDelegate(g_parent, &g_delegate);
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        while (c->isLoading() && clock.elapsed() < 120'000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 now = clock.elapsed();
            (c->isLoading() ? longestGap : fill) = std::max(c->isLoading() ? longestGap : fill, double(now - last));
            last = now;
        }
        if (c->isLoading()) {
            state.SkipWithError("the chooser did not load within two minutes");
            break;
        }
        sources = c->libraryDictionary().size();
    }
    PhotoChooser::destroyInstances();
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["fill_ms"] = fill;
    state.counters["sources"] = double(sources);
    state.counters["peak_mib"] = benchsupport::peakMiB();
}
BENCHMARK(BM_ChooserOpensOnALargeTree)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchsupport::pinToCores(2);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VISTREL_BUNDLE", QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Editor.app");
    TempHome home;
    const std::string pictures = home.path().toStdString() + "/Pictures";
    qputenv("XDG_PICTURES_DIR", QByteArray::fromStdString(pictures));
    QApplication app(argc, argv);
    UserDefaults::resetStandard();
    if (!makeTree(pictures))
        return 1;
    Log::setEchoToStderr(qEnvironmentVariableIsSet("BENCH_LOG"));
    return chooserbench::runBenchmarks(argc, argv, g_parent);
}
