// Faithfulness and whole-process time of "Vistrel Importer" against vipsthumbnail on two sets of
// files (CameraLikeJpeg.h): camera-like photos (12 to 48 megapixels, 4:2:0 and 4:2:2, EXIF
// orientations, restart markers, one progressive file) and phone-sized photos of fine texture near
// the 600 copy's Nyquist limit (sand, gravel, foliage, fabric, small print; 4:2:0, 4:2:2 and
// 4:4:4, sizes that do not divide by 8), which is where a soft copy shows. Each copy (the 600 and
// the 200 copy, fitted to a height of 600 and of 150) is compared with ImageMagick's Lanczos
// reduction of the same file to the copy's own size, kept at 16 bits a channel: the mean absolute
// difference of the channels (0..1). vipsthumbnail makes the same two sizes at quality 85. For each
// set: the median and the worst of the photos' ratios ours / vipsthumbnail, per copy.
// Then, pinned to two processors, the two programs run in turns, A B A B ... (RUNS pairs per file,
// default 5; 0 skips the timing): our tool making both copies, vipsthumbnail making the 600 copy,
// and the median of the wall-time ratios pair by pair.
//
// Options: KEEP=<folder> writes the files there (and reuses them) instead of a temporary folder;
// IMPORTER=<program> measures another build of the tool.
// Prints figures; asserts nothing. Needs ImageMagick's convert for the references.
#include "BenchSupport.h"
#include "CameraLikeJpeg.h"
#include "WholeProcess.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


namespace {

using wholeprocess::median;
using wholeprocess::Run;
using wholeprocess::runOnce;

// The mean absolute difference of two pictures of one size, 0..1, at 16 bits a channel (the
// reference keeps the reduction's fractions); -1 when they cannot be compared.
double meanDifference(const QString &a, const QString &b)
{
    const QImage x = QImage(a).convertToFormat(QImage::Format_RGBX64);
    const QImage y = QImage(b).convertToFormat(QImage::Format_RGBX64);
    if (x.isNull() || x.size() != y.size())
        return -1;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgba64 *p = reinterpret_cast<const QRgba64 *>(x.constScanLine(row));
        const QRgba64 *q = reinterpret_cast<const QRgba64 *>(y.constScanLine(row));
        for (int i = 0; i < x.width(); ++i)
            sum += std::abs(int(p[i].red()) - int(q[i].red())) + std::abs(int(p[i].green()) - int(q[i].green())) +
                   std::abs(int(p[i].blue()) - int(q[i].blue()));
    }
    return sum / (3.0 * 65535.0 * x.width() * x.height());
}

// The difference of a copy from ImageMagick's Lanczos reduction of `source` to the copy's size.
double againstLanczos(const std::string &source, const QString &copy, const QString &folder)
{
    const QSize size = QImage(copy).size();
    if (size.isEmpty())
        return -1;
    // At 16 bits a channel: written at 8 bits, ImageMagick cuts the fractions off its reduction,
    // which makes the reference darker by half a level on average than the reduction itself.
    const QString reference = folder + QString("/reference16-%1x%2.png").arg(size.width()).arg(size.height());
    if (!QFile::exists(reference)) {
        const std::string geometry = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "!";
        if (!runOnce({"convert", source, "-auto-orient", "-filter", "Lanczos", "-resize", geometry, "-depth", "16",
                      reference.toStdString()})
                 .ok)
            return -1;
    }
    return meanDifference(copy, reference);
}

} // namespace

int main()
{
    const std::string importer = std::getenv("IMPORTER")
                                     ? std::string(std::getenv("IMPORTER"))
                                     : std::string(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Importer";
    const int runs = std::max(0, std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 5);
    if (!runOnce({"convert", "-version"}).ok || !runOnce({"vipsthumbnail", "--vips-version"}).ok) {
        std::printf("import quality: skipped, needs ImageMagick's convert and vipsthumbnail\n");
        return 0;
    }
    QTemporaryDir temporary;
    const QString root = std::getenv("KEEP") ? QString::fromLocal8Bit(std::getenv("KEEP")) : temporary.path();
    QDir().mkpath(root);

    struct Commands {
        std::string name;
        std::vector<std::string> ours, peer600;
    };
    std::vector<Commands> timed;
    std::printf("import copies against ImageMagick's Lanczos reduction (mean absolute difference, 0..1)\n");
    for (const auto *set : {&cameralike::shots(), &cameralike::fineTextureShots()}) {
        std::printf("  %-26s %9s %9s %6s %9s %9s %6s\n", "photo", "ours 600", "vips 600", "ratio", "ours 200",
                    "vips 200", "ratio");
        std::vector<double> ratios600, ratios200;
        for (const cameralike::Shot &shot : *set) {
            const QString folder = root + "/" + shot.name;
            QDir().mkpath(folder);
            const QString source = folder + "/source.jpg";
            if (!QFile::exists(source) && !cameralike::write(source, shot)) {
                std::fprintf(stderr, "import quality: cannot write %s\n", qPrintable(source));
                return 1;
            }
            const std::string src = source.toStdString(), dir = folder.toStdString();
            const std::vector<std::string> ours{importer, src, dir + "/ours"};
            const std::vector<std::string> peer600{"vipsthumbnail", src, "--size", "x600", "-o",
                                                   dir + "/vips-600.jpg[Q=85]"};
            const std::vector<std::string> peer200{"vipsthumbnail", src, "--size", "x150", "-o",
                                                   dir + "/vips-200.jpg[Q=85]"};
            if (!runOnce(ours).ok || !runOnce(peer600).ok || !runOnce(peer200).ok) {
                std::fprintf(stderr, "import quality: a program failed on %s\n", shot.name);
                return 1;
            }
            const double d[4] = {againstLanczos(src, folder + "/ours-600.jpg", folder),
                                 againstLanczos(src, folder + "/vips-600.jpg", folder),
                                 againstLanczos(src, folder + "/ours-200.jpg", folder),
                                 againstLanczos(src, folder + "/vips-200.jpg", folder)};
            const double r600 = d[1] > 0 ? d[0] / d[1] : 0, r200 = d[3] > 0 ? d[2] / d[3] : 0;
            std::printf("  %-26s %9.5f %9.5f %6.3f %9.5f %9.5f %6.3f\n", shot.name, d[0], d[1], r600, d[2], d[3],
                        r200);
            ratios600.push_back(r600);
            ratios200.push_back(r200);
            timed.push_back({shot.name, ours, peer600});
        }
        std::printf("  ratio ours / vipsthumbnail: 600 copy median %.3f, worst %.3f; 200 copy median %.3f, worst "
                    "%.3f (target: median and worst at most 1.0)\n",
                    median(ratios600), *std::max_element(ratios600.begin(), ratios600.end()), median(ratios200),
                    *std::max_element(ratios200.begin(), ratios200.end()));
    }
    if (runs == 0)
        return 0;

    const int cores = benchsupport::pinToCores(2);
    std::printf("whole-process wall time on %d processors, our tool (both copies) / vipsthumbnail (the 600 copy), "
                "median of %d pairs\n",
                cores, runs);
    std::vector<double> allRatios;
    for (const Commands &c : timed) {
        std::vector<double> pairRatios;
        for (int i = 0; i < runs; ++i) {
            const Run a = runOnce(c.ours), b = runOnce(c.peer600);
            if (a.ok && b.ok && b.wallMs > 0)
                pairRatios.push_back(a.wallMs / b.wallMs);
        }
        std::printf("  %-26s %.2f\n", c.name.c_str(), median(pairRatios));
        allRatios.insert(allRatios.end(), pairRatios.begin(), pairRatios.end());
    }
    std::printf("  all files                  %.2f (target: below 0.4)\n", median(allRatios));
    return 0;
}
