// Whole-process time of "Vistrel Importer" (both copies) on camera-like 4:2:0 photos of 12, 24 and
// 48 megapixels, baseline and progressive, and two turned the way phones and cameras store
// portraits (CameraLikeJpeg.h), against vipsthumbnail making one
// 800-pixel-high copy of the same file at quality 85. The two programs run in turns, A B A B ...
// (RUNS pairs per file, default 15), so each pair sees the same machine; for each file the median
// of the wall-time ratios pair by pair and the peak memory of each program, then the median of
// all the pairs' ratios. The load average before and after is printed: on a busy machine only the
// ratios mean much.
//
// Run it pinned to the processors to measure on, e.g. `taskset -c 4-7 bench_import_tool`: both
// programs inherit the pinning, and the import tool decodes on as many threads as it may use.
// Peak memory is the child's maximum resident size; the figure of /bin/true shows the floor.
//
// Options: KEEP=<folder> writes the photos there (and reuses them) instead of a temporary folder;
// IMPORTER=<program> measures another build of the tool; OTHER=<program> also times a second
// build in the same turns (A B C A B C ...), with the ratio of the two builds pair by pair.
// Prints figures; asserts nothing.
#include "CameraLikeJpeg.h"
#include "WholeProcess.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sched.h>

using wholeprocess::median;
using wholeprocess::Run;
using wholeprocess::runOnce;

namespace {

const std::vector<cameralike::Shot> &photos()
{
    static const std::vector<cameralike::Shot> all{
        {"12mp-420", 4000, 3000, 420, 1, 0, false},  {"12mp-420-progressive", 4000, 3000, 420, 1, 0, true},
        {"24mp-420", 6000, 4000, 420, 1, 0, false},  {"24mp-420-progressive", 6000, 4000, 420, 1, 0, true},
        {"48mp-420", 8000, 6000, 420, 1, 0, false},  {"48mp-420-progressive", 8000, 6000, 420, 1, 0, true},
        {"12mp-420-rot90", 4000, 3000, 420, 6, 0, false},    {"20mp-422-rot90", 5472, 3648, 422, 6, 1, false},
    };
    return all;
}

void printLoad(const char *when)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("  load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

} // namespace

int main()
{
    const std::string importer = std::getenv("IMPORTER")
                                     ? std::string(std::getenv("IMPORTER"))
                                     : std::string(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Importer";
    const std::string other = std::getenv("OTHER") ? std::string(std::getenv("OTHER")) : std::string();
    const int runs = std::max(1, std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 15);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each file's line as soon as it is measured
    if (!runOnce({"vipsthumbnail", "--vips-version"}).ok) {
        std::printf("import tool: skipped, needs vipsthumbnail (scripts/install-deps)\n");
        return 0;
    }
    QTemporaryDir temporary;
    const QString root = std::getenv("KEEP") ? QString::fromLocal8Bit(std::getenv("KEEP")) : temporary.path();
    QDir().mkpath(root);
    cpu_set_t allowed;
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf("import tool (both copies) / vipsthumbnail (one 800 px high copy), whole processes, %d pairs per "
                "file on %d processors (peak floor %.1f MiB)\n",
                runs, cores, runOnce({"/bin/true"}).peakMiB);
    printLoad("before");
    std::printf("  %-22s %9s %8s %9s %8s %7s%s\n", "photo", "ours ms", "peak MiB", "vips ms", "peak MiB", "ratio",
                other.empty() ? "" : "   other ms peak MiB  ratio  ours/other");
    std::vector<double> allRatios, allOther, allBuilds, kindRatios[2], kindOther[2];
    for (const cameralike::Shot &shot : photos()) {
        const QString source = root + "/" + shot.name + ".jpg";
        if (!QFile::exists(source) && !cameralike::write(source, shot)) {
            std::fprintf(stderr, "import tool: cannot write %s\n", qPrintable(source));
            return 1;
        }
        const std::string src = source.toStdString(), out = root.toStdString() + "/" + shot.name;
        const std::vector<std::string> ours{importer, src, out + "-ours"};
        const std::vector<std::string> peer{"vipsthumbnail", src, "--size", "x800", "-o", out + "-vips.jpg[Q=85]"};
        const std::vector<std::string> second{other, src, out + "-other"};
        // Warms the page cache and the dynamic loader's caches.
        if (!runOnce(ours).ok || !runOnce(peer).ok || (!other.empty() && !runOnce(second).ok)) {
            std::fprintf(stderr, "import tool: a program failed on %s\n", shot.name);
            return 1;
        }
        std::vector<double> oursWall, peerWall, otherWall, ratios, otherRatios, builds;
        double oursPeak = 0, peerPeak = 0, otherPeak = 0;
        for (int i = 0; i < runs; ++i) {
            const Run a = runOnce(ours), b = runOnce(peer);
            const Run c = other.empty() ? Run{} : runOnce(second);
            if (!a.ok || !b.ok || (!other.empty() && !c.ok)) {
                std::fprintf(stderr, "import tool: a program failed on %s\n", shot.name);
                return 1;
            }
            oursWall.push_back(a.wallMs);
            peerWall.push_back(b.wallMs);
            oursPeak = std::max(oursPeak, a.peakMiB);
            peerPeak = std::max(peerPeak, b.peakMiB);
            ratios.push_back(a.wallMs / b.wallMs);
            if (!other.empty()) {
                otherWall.push_back(c.wallMs);
                otherPeak = std::max(otherPeak, c.peakMiB);
                otherRatios.push_back(c.wallMs / b.wallMs);
                builds.push_back(a.wallMs / c.wallMs);
            }
        }
        std::printf("  %-22s %9.0f %8.1f %9.0f %8.1f %7.3f", shot.name, median(oursWall), oursPeak, median(peerWall),
                    peerPeak, median(ratios));
        if (!other.empty())
            std::printf("   %8.0f %8.1f %6.3f %6.3f", median(otherWall), otherPeak, median(otherRatios), median(builds));
        std::printf("\n");
        allRatios.insert(allRatios.end(), ratios.begin(), ratios.end());
        kindRatios[shot.progressive].insert(kindRatios[shot.progressive].end(), ratios.begin(), ratios.end());
        kindOther[shot.progressive].insert(kindOther[shot.progressive].end(), otherRatios.begin(), otherRatios.end());
        allOther.insert(allOther.end(), otherRatios.begin(), otherRatios.end());
        allBuilds.insert(allBuilds.end(), builds.begin(), builds.end());
    }
    // A progressive file is decoded whole before any pixel comes out, on one thread by either
    // program: its ratio is mostly the two programs' shared decoding.
    std::printf("  median of the pairs' ratios ours / vipsthumbnail: baseline files %.3f (target: at most 0.28), "
                "progressive files %.3f\n",
                median(kindRatios[0]), median(kindRatios[1]));
    if (!other.empty())
        std::printf("  median of the pairs' ratios other / vipsthumbnail: baseline files %.3f, progressive files %.3f\n",
                    median(kindOther[0]), median(kindOther[1]));
    std::printf("  all files, median of the pairs' ratios: ours / vipsthumbnail %.3f", median(allRatios));
    if (!other.empty())
        std::printf("; other / vipsthumbnail %.3f; ours / other %.3f", median(allOther), median(allBuilds));
    std::printf("\n");
    printLoad("after");
    return 0;
}
