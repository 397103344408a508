// Faithfulness and whole-process time of "Vistrel Importer" on camera-like photos
// (CameraLikeJpeg.h: 12 to 48 megapixels, 4:2:0 and 4:2:2, EXIF orientations, restart markers, one
// progressive file) against vipsthumbnail. Each copy (the 600 and the 200 copy, fitted to a height
// of 600 and of 150) is compared with ImageMagick's Lanczos reduction of the same file to the
// copy's own size: the mean absolute difference of the channels (0..1). vipsthumbnail makes the
// same two sizes at quality 85. Then the two programs run in turns, A B A B ... (RUNS pairs per
// file, default 5): our tool making both copies, vipsthumbnail making the 600 copy, and the median
// of the wall-time ratios pair by pair.
//
// Options: KEEP=<folder> writes the files there (and reuses them) instead of a temporary folder.
// Prints figures; asserts nothing. Needs ImageMagick's convert for the references.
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

// The mean absolute difference of two pictures of one size, 0..1; -1 when they cannot be compared.
double meanDifference(const QString &a, const QString &b)
{
    const QImage x = QImage(a).convertToFormat(QImage::Format_RGB32);
    const QImage y = QImage(b).convertToFormat(QImage::Format_RGB32);
    if (x.isNull() || x.size() != y.size())
        return -1;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int i = 0; i < x.width(); ++i)
            sum += std::abs(qRed(p[i]) - qRed(q[i])) + std::abs(qGreen(p[i]) - qGreen(q[i])) +
                   std::abs(qBlue(p[i]) - qBlue(q[i]));
    }
    return sum / (3.0 * 255.0 * x.width() * x.height());
}

// The difference of a copy from ImageMagick's Lanczos reduction of `source` to the copy's size.
double againstLanczos(const std::string &source, const QString &copy, const QString &folder)
{
    const QSize size = QImage(copy).size();
    if (size.isEmpty())
        return -1;
    const QString reference = folder + QString("/reference-%1x%2.png").arg(size.width()).arg(size.height());
    if (!QFile::exists(reference)) {
        const std::string geometry = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "!";
        if (!runOnce({"convert", source, "-auto-orient", "-filter", "Lanczos", "-resize", geometry,
                      reference.toStdString()})
                 .ok)
            return -1;
    }
    return meanDifference(copy, reference);
}

} // namespace

int main()
{
    const std::string importer = std::string(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Importer";
    const int runs = std::max(1, std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 5);
    if (!runOnce({"convert", "-version"}).ok || !runOnce({"vipsthumbnail", "--vips-version"}).ok) {
        std::printf("import quality: skipped, needs ImageMagick's convert and vipsthumbnail\n");
        return 0;
    }
    QTemporaryDir temporary;
    const QString root = std::getenv("KEEP") ? QString::fromLocal8Bit(std::getenv("KEEP")) : temporary.path();
    QDir().mkpath(root);

    std::printf("import copies against ImageMagick's Lanczos reduction (mean absolute difference, 0..1)\n");
    std::printf("  %-22s %10s %10s %10s %10s\n", "photo", "ours 600", "vips 600", "ours 200", "vips 200");
    double worstOurs = 0, worstPeer = 0;
    std::vector<double> allRatios;
    std::vector<std::pair<std::string, double>> ratios;
    for (const cameralike::Shot &shot : cameralike::shots()) {
        const QString folder = root + "/" + shot.name;
        QDir().mkpath(folder);
        const QString source = folder + "/source.jpg";
        if (!QFile::exists(source) && !cameralike::write(source, shot)) {
            std::fprintf(stderr, "import quality: cannot write %s\n", qPrintable(source));
            return 1;
        }
        const std::string src = source.toStdString(), dir = folder.toStdString();
        const std::vector<std::string> ours{importer, src, dir + "/ours"};
        const std::vector<std::string> peer600{"vipsthumbnail", src, "--size", "x600", "-o", dir + "/vips-600.jpg[Q=85]"};
        const std::vector<std::string> peer200{"vipsthumbnail", src, "--size", "x150", "-o", dir + "/vips-200.jpg[Q=85]"};
        if (!runOnce(ours).ok || !runOnce(peer600).ok || !runOnce(peer200).ok) {
            std::fprintf(stderr, "import quality: a program failed on %s\n", shot.name);
            return 1;
        }
        const double d[4] = {againstLanczos(src, folder + "/ours-600.jpg", folder),
                             againstLanczos(src, folder + "/vips-600.jpg", folder),
                             againstLanczos(src, folder + "/ours-200.jpg", folder),
                             againstLanczos(src, folder + "/vips-200.jpg", folder)};
        std::printf("  %-22s %10.4f %10.4f %10.4f %10.4f\n", shot.name, d[0], d[1], d[2], d[3]);
        worstOurs = std::max({worstOurs, d[0], d[2]});
        worstPeer = std::max({worstPeer, d[1], d[3]});

        std::vector<double> pairRatios;
        for (int i = 0; i < runs; ++i) {
            const Run a = runOnce(ours), b = runOnce(peer600);
            if (a.ok && b.ok && b.wallMs > 0)
                pairRatios.push_back(a.wallMs / b.wallMs);
        }
        ratios.emplace_back(shot.name, median(pairRatios));
        allRatios.insert(allRatios.end(), pairRatios.begin(), pairRatios.end());
    }
    std::printf("  worst: ours %.4f, vipsthumbnail %.4f, ratio %.2f (target: at most 1.2)\n", worstOurs, worstPeer,
                worstPeer > 0 ? worstOurs / worstPeer : 0.0);
    std::printf("whole-process wall time, our tool (both copies) / vipsthumbnail (the 600 copy), median of %d pairs\n",
                runs);
    for (const auto &[name, ratio] : ratios)
        std::printf("  %-22s %.2f\n", name.c_str(), ratio);
    std::printf("  all files                %.2f (target: below 0.4)\n", median(allRatios));
    return 0;
}
