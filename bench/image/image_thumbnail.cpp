// The importer's path for one picture, as a command for whole-process comparisons:
//   image_thumbnail make-jpeg <out.jpg> <width> <height>   writes a photo-like test picture
//   image_thumbnail <in> <out.jpg> <height>                 fits <in> into (0, 0, 8192, height),
//                                                           moves it to the origin, writes JPEG 0.85
#include "platform/image/ImageIO.h"
#include "toolbox/KyCoreUtils.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include <random>

using namespace vistrel;

int main(int argc, char **argv)
{
    if (argc == 5 && QByteArray(argv[1]) == "make-jpeg") {
        const int w = atoi(argv[3]), h = atoi(argv[4]);
        QImage q(w, h, QImage::Format_RGB32);
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (int y = 0; y < h; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(q.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const int n = noise(rng);
                line[x] = qRgb(std::clamp((x * 255) / w + n, 0, 255), std::clamp((y * 255) / h + n, 0, 255),
                               std::clamp(((x ^ y) & 255) / 2 + 64 + n, 0, 255));
            }
        }
        QImageWriter writer(QString::fromLocal8Bit(argv[2]), "jpeg");
        writer.setQuality(90);
        return writer.write(q) ? 0 : 1;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: image_thumbnail <in> <out.jpg> <height> | make-jpeg <out> <w> <h>\n");
        return 2;
    }
    const Image source = KyCoreUtils::importImageFromUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    if (source.isNull())
        return 1;
    const Image fitted = KyCoreUtils::moveImageToOrigin(
        KyCoreUtils::scaleImageToFitInRect(source, Rect(0, 0, 8192, atof(argv[3]))));
    KyCoreUtils::exportImageToURL(fitted, QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    return 0;
}
