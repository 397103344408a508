#pragma once
// What several benchmarks share: the process's peak memory, a photo-like test picture and the
// percentiles of measured times.
#include "platform/image/Image.h"

#include <QImage>

#include <algorithm>
#include <random>
#include <vector>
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

// The value below which the fraction `p` of `v` lies (nearest rank); 0 for no values.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace benchsupport
