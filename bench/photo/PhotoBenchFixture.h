#pragma once
// Fixtures of the photo benchmarks: imported photos as the importer leaves them in the support
// folder ("<base>-600.jpg" fitted into a height of 800, "<base>-200.jpg" into 400, JPEG at the
// export's quality 0.85) and records made with the photo's keys, plus CPU-time readings.
//
// The pictures look like photographs to the JPEG coder: smooth gradients, a few soft shapes and
// sensor grain, so the files have a realistic size (about 150 to 250 kB for a 1200 x 800 copy).
#include "BenchSupport.h"
#include "photo/PhotoRecord.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/Value.h"

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRadialGradient>
#include <QString>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace photobench {

using vistrel::PhotoRecord;
using vistrel::Value;
using benchsupport::peakMiB;

// CPU seconds of the whole process (every thread) and of the calling thread.
inline double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
inline double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// Minor page faults of the process so far (each costs a kernel entry and a zeroed page).
inline long pageFaults()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}
inline QImage photoLikePicture(int width, int height, unsigned seed)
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

inline bool writeJpeg(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "jpeg");
    writer.setQuality(85);
    return writer.write(image);
}

// Writes "<base>-600.jpg" and "<base>-200.jpg" of a picture of the given aspect (width / height)
// into `folder` and answers the base.
inline std::string writeImportedPhoto(const QString &folder, int index, double aspect)
{
    QDir().mkpath(folder);
    const QString base = folder + QString("/Image-%1.000000").arg(1600000000 + index);
    const QImage large = photoLikePicture(int(800 * aspect + 0.5), 800, unsigned(index + 1));
    const QImage small = large.scaled(int(400 * aspect + 0.5), 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!writeJpeg(large, base + "-600.jpg") || !writeJpeg(small, base + "-200.jpg"))
        return {};
    return base.toStdString();
}

// A record of an imported photo with a caption, the default shadow and, by `style`, effects.
inline Value photoRecord(const std::string &base, double x, double y, double size, double rotation, float ratio,
                         int style)
{
    Value effects = PhotoRecord::defaultEffectProperties();
    switch (style % 6) {
    case 1:
        effects.set(PhotoRecord::kBrightness, Value(0.05f));
        effects.set(PhotoRecord::kContrast, Value(1.1f));
        effects.set(PhotoRecord::kSaturation, Value(1.2f));
        break;
    case 3:
        effects.set(PhotoRecord::kEffect, Value("sepia"));
        break;
    case 5:
        effects.set(PhotoRecord::kSaturation, Value(0.6f));
        effects.set(PhotoRecord::kEffect, Value("monocolor"));
        effects.set(PhotoRecord::kEffectiveness, Value(0.3f));
        break;
    default:
        break;
    }
    return Value::dictionary({
        {"id", Value(int64_t(1000 + style))},
        {std::string(PhotoRecord::kPhotoSource), Value(base)},
        {std::string(PhotoRecord::kImported), Value(true)},
        {std::string(PhotoRecord::kX), Value(float(x))},
        {std::string(PhotoRecord::kY), Value(float(y))},
        {std::string(PhotoRecord::kSize), Value(float(size))},
        {std::string(PhotoRecord::kRotation), Value(float(rotation < 0 ? rotation + 360 : rotation))},
        {std::string(PhotoRecord::kRatio), Value(ratio)},
        {std::string(PhotoRecord::kShowCaption), Value(true)},
        {std::string(PhotoRecord::kCaption), Value("Summer " + std::to_string(2000 + style))},
        {std::string(PhotoRecord::kEffectProperties), effects},
    });
}

} // namespace photobench
