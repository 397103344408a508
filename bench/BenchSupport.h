#pragma once
// What several benchmarks share: the process's peak memory and a photo-like test picture.
#include "platform/image/Image.h"

#include <QImage>

#include <algorithm>
#include <random>
#include <sys/resource.h>

namespace benchsupport {

// Peak resident memory of the process so far, in MiB.
inline double peakMiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

// A width x height picture of gradients and noise (JPEG-like detail), different for each seed.
inline vistrel::Image noisyPicture(int width, int height, unsigned seed)
{
    QImage q(width, height, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(q.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = noise(rng);
            line[x] = qRgb(std::clamp(x * 255 / width + n, 0, 255), std::clamp(y * 255 / height + n, 0, 255),
                           std::clamp(int(seed * 37 % 255) + n, 0, 255));
        }
    }
    return vistrel::Image::fromQImage(q);
}

} // namespace benchsupport
