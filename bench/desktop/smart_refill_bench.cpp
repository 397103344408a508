// The refill of a 30-photo smart set from a folder of 500 photos of 6000 x 4000 (24 megapixels),
// on 2 cores (the process pins itself and its import processes to the first two): once without
// prepared copies (every picture goes through the import tool), then the prefetch of the next
// refill, then the refill that uses those copies. Meanwhile a 60 Hz timer on the main loop stands
// for the desktop's frames: the ticks it managed and its longest gap are reported.
//
// The photos are one camera-like JPEG (about 7 MB) linked under 500 names, so the folder costs
// little disk; every import still decodes a whole 24-megapixel file.
#include "PhotoLikeJpeg.h"
#include "library/PhotoSet.h"
#include "library/SmartPicks.h"
#include "library/SmartRefill.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/FixedScreenSource.h"
#include "platform/ui/KyMultiMonitor.h"
#include "BenchSupport.h"
#include "TempHome.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

using namespace vistrel;

namespace {

struct Pacing {
    int ticks = 0;
    qint64 longestGapMs = 0;
};

// Runs `work` on a worker thread while the main loop ticks at 60 Hz; the seconds it took.
double timed(const std::function<void()> &work, Pacing &pacing)
{
    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        work();
        done = true;
    });
    QTimer tick;
    QElapsedTimer gap;
    gap.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++pacing.ticks;
        pacing.longestGapMs = std::max(pacing.longestGapMs, gap.restart());
    });
    tick.start(16);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    benchsupport::pinToCores(2);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    TempHome home;
    qputenv("VISTREL_BUNDLE", QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app");
    QGuiApplication app(argc, argv);
    KyMultiMonitor::setScreenSource(std::make_shared<FixedScreenSource>(std::vector<FixedScreenSource::Entry>{
        {KyScreen{1, KyRect(0, 0, 1920, 1080), KyRect(0, 0, 1920, 1080), "A"}, {}}}));
    FileUtils::makeDirectories(Paths::supportFolder());

    const std::string folder = home.path().toStdString() + "/Pictures/Big";
    FileUtils::makeDirectories(folder);
    const std::string first = folder + "/photo000.jpg";
    if (!testimages::writePhotoLikeJpeg(QString::fromStdString(first), 6000, 4000)) {
        std::printf("smart_refill: could not write the test photo\n");
        return 1;
    }
    for (int i = 1; i < 500; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/photo%03d.jpg", i);
        if (link(first.c_str(), (folder + name).c_str()) != 0)
            return 1;
    }

    auto set = PhotoSet::createSmartPhotoSetWithNameAndDisplaySetReplacePlacementSecondsSmartPathsAndSmartBooks(
        "Bench", KyMultiMonitor::displaySetString(), false, 0, 3600, {Value(folder)}, {});
    {
        std::lock_guard lock(set->mutex());
        for (int i = 0; i < 30; ++i)
            set->photos().push_back(Value::dictionary({{"id", Value(1000 + i)}, {"photosource", Value("smart")},
                                                       {"caption", Value("smart")}, {"x", Value(0.5)}, {"y", Value(0.5)}}));
    }
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    const std::string id = set->photoSetId();
    const SmartRefill::Import import = SmartRefill::separateProcessImport();

    Pacing cold;
    SmartRefill::Outcome outcome;
    const double coldSeconds = timed([&] { outcome = SmartRefill::refill(id, import); }, cold);
    Pacing fetch;
    int prepared = 0;
    const double prefetchSeconds = timed([&] { prepared = SmartRefill::prefetch(id, outcome.nextPicks, import); }, fetch);
    Pacing warm;
    SmartRefill::Outcome second;
    const double warmSeconds = timed([&] { second = SmartRefill::refill(id, import); }, warm);

    auto report = [](const char *what, double seconds, int pictures, const Pacing &p) {
        std::printf("%-34s %7.2f s  %2d pictures  main loop %5.1f ticks/s (60 asked), longest gap %lld ms\n", what,
                    seconds, pictures, p.ticks / std::max(seconds, 1e-9), static_cast<long long>(p.longestGapMs));
    };
    std::printf("smart_refill: 30 photos from 500 of 6000 x 4000, 2 cores\n");
    report("refill without prepared copies", coldSeconds, outcome.refilled, cold);
    report("prefetch of the next refill", prefetchSeconds, prepared, fetch);
    report("refill with prepared copies", warmSeconds, second.refilled, warm);
    return 0;
}
