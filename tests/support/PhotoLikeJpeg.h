#pragma once
// A photo-like picture for tests and benchmarks of imports: smooth gradients with grain, written
// as a JPEG at quality 90 (about 7 MB at 6000 x 4000, like a camera's file). Header only.
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <random>

namespace testimages {

inline bool writePhotoLikeJpeg(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = grain(random);
            line[x] = qRgb(std::clamp(x * 255 / width + n, 0, 255), std::clamp(y * 255 / height + n, 0, 255),
                           std::clamp(((x ^ y) & 255) / 2 + 64 + n, 0, 255));
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    return writer.write(image);
}

} // namespace testimages
