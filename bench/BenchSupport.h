#pragma once
// What several benchmarks share: the process's peak memory, pinning to processors, photo-like test
// pictures and the percentiles of measured times.
#include "platform/image/Image.h"

#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace benchsupport {

// Peak resident memory of the process so far, in MiB.
inline double peakMiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

// Pins this process, and every process and thread it starts from now on, to `cores` of the
// processors it may use (the lowest numbered); 0 or more than there are leaves it as it is.
// Answers the number of processors it runs on afterwards.
inline int pinToCores(int cores)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    if (cores > 0 && cores < CPU_COUNT(&allowed)) {
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < cores; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &chosen);
                ++n;
            }
        }
        if (sched_setaffinity(0, sizeof chosen, &chosen) == 0)
            allowed = chosen;
    }
    return CPU_COUNT(&allowed);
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

// A picture that looks like a photograph to the JPEG coder and to scaling: a sky-like gradient, a
// few soft shapes (and what `alsoPaint` paints) under sensor grain; different for each seed.
inline QImage photoLikePicture(int width, int height, unsigned seed,
                               const std::function<void(QPainter &)> &alsoPaint = {})
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> hue(0, 359), grain(-10, 10);
    std::uniform_real_distribution<double> unit(0, 1);
    QImage image(width, height, QImage::Format_RGB32);
    {
        QPainter p(&image);
        QLinearGradient sky(0, 0, 0, height);
        sky.setColorAt(0, QColor::fromHsv(hue(random), 90, 230));
        sky.setColorAt(0.55, QColor::fromHsv(hue(random), 60, 200));
        sky.setColorAt(1, QColor::fromHsv(hue(random), 140, 90));
        p.fillRect(image.rect(), sky);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 12; ++i) {
            const QPointF c(unit(random) * width, unit(random) * height);
            const double r = (0.05 + 0.2 * unit(random)) * width;
            QRadialGradient blob(c, r);
            blob.setColorAt(0, QColor::fromHsv(hue(random), 160, 220, 220));
            blob.setColorAt(1, QColor::fromHsv(hue(random), 120, 120, 0));
            p.setBrush(blob);
            p.setPen(Qt::NoPen);
            p.drawEllipse(c, r, r * (0.5 + unit(random)));
        }
        if (alsoPaint)
            alsoPaint(p);
    }
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = grain(random);
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

} // namespace benchsupport
