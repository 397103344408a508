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
using benchsupport::photoLikePicture;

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
