// Whole-process time of "Vistrel Importer" on a 6000 x 4000 JPEG (both copies) against
// vipsthumbnail making one 600-pixel-high copy of the same file at quality 85: the median over
// several runs (RUNS, default 9) of wall time and of CPU time (user + system, which a busy machine
// disturbs less), the median of the ratios pair by pair, and the peak memory of each. The two
// programs run in turns, A B A B ..., so each pair sees the same machine.
//
// Peak memory is the child's maximum resident size, which Linux counts from the spawning process's
// own size on: the test photo is therefore made in a child process, and the figure of /bin/true
// shows the floor.
#include "PhotoLikeJpeg.h"
#include "WholeProcess.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


using wholeprocess::median;
using wholeprocess::Run;
using wholeprocess::runOnce;

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "make-photo")
        return testimages::writePhotoLikeJpeg(QString::fromLocal8Bit(argv[2]), 6000, 4000) ? 0 : 1;

    const std::string importer = std::string(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Importer";
    const int runs = std::max(1, std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 9);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string photo = folder + "/photo-6000x4000.jpg";
    if (!runOnce({"/proc/self/exe", "make-photo", photo}).ok) {
        std::fprintf(stderr, "bench_import_tool: cannot write the test photo\n");
        return 1;
    }
    const std::vector<std::string> ours{importer, photo, folder + "/Image"};
    const std::vector<std::string> peer{"vipsthumbnail", photo, "--size", "x600", "-o", folder + "/vips.jpg[Q=85]"};
    const bool havePeer = runOnce({"vipsthumbnail", "--vips-version"}).ok;
    const double floorMiB = runOnce({"/bin/true"}).peakMiB;

    std::vector<double> oursWall, oursCpu, peerWall, peerCpu, wallRatio, cpuRatio;
    double oursPeak = 0, peerPeak = 0;
    runOnce(ours); // warm the page cache and the dynamic loader's caches
    if (havePeer)
        runOnce(peer);
    for (int i = 0; i < runs; ++i) {
        const Run a = runOnce(ours);
        if (!a.ok) {
            std::fprintf(stderr, "bench_import_tool: %s failed\n", importer.c_str());
            return 1;
        }
        oursWall.push_back(a.wallMs);
        oursCpu.push_back(a.cpuMs);
        oursPeak = std::max(oursPeak, a.peakMiB);
        if (havePeer) {
            const Run b = runOnce(peer);
            if (!b.ok) {
                std::fprintf(stderr, "bench_import_tool: vipsthumbnail failed\n");
                return 1;
            }
            peerWall.push_back(b.wallMs);
            peerCpu.push_back(b.cpuMs);
            wallRatio.push_back(a.wallMs / b.wallMs);
            cpuRatio.push_back(a.cpuMs / std::max(b.cpuMs, 0.001));
            peerPeak = std::max(peerPeak, b.peakMiB);
        }
    }
    std::printf("import tool on a 6000x4000 JPEG, whole process, median of %d runs (peak floor %.1f MiB)\n", runs,
                floorMiB);
    std::printf("  %-34s wall %7.1f ms  cpu %7.1f ms  peak %6.1f MiB\n", "Vistrel Importer (both copies)",
                median(oursWall), median(oursCpu), oursPeak);
    if (!havePeer) {
        std::printf("  vipsthumbnail missing (scripts/install-deps): no ratio\n");
        return 0;
    }
    std::printf("  %-34s wall %7.1f ms  cpu %7.1f ms  peak %6.1f MiB\n", "vipsthumbnail (one 600 px copy)",
                median(peerWall), median(peerCpu), peerPeak);
    std::printf("  ratio importer / vipsthumbnail, median of the pairs: wall %.2f (min %.2f, max %.2f), cpu %.2f "
                "(target: wall below 0.35)\n",
                median(wallRatio), *std::min_element(wallRatio.begin(), wallRatio.end()),
                *std::max_element(wallRatio.begin(), wallRatio.end()), median(cpuRatio));
    return 0;
}
