#pragma once
// A photo set as users have it on their desktops, for the start-up, live-update, memory and
// composition benchmarks: photo-like pictures (gradients, soft shapes, grain) of a camera's shape,
// imported through the editor's own importer (the "-600.jpg" and "-200.jpg" copies), placed with the
// editor's own new-photo record (its default size, a random tilt, the caption shown), a few with
// effects. Each picture has a soft patch of its own colour at its centre, so a benchmark can tell
// from one pixel of the screen that the photo is drawn; with up to kGridPhotos photos no photo
// covers another's centre.
//
// Call under a temporary HOME (the store is written into it); needs the desktop tests' folder on
// the include path. Threads: the main thread.
#include "BenchSupport.h"
#include "library/CorePhotoUtils.h"
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "photo/PhotoGeometry.h"
#include "photo/PhotoRecord.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "support/DesktopStoreFixture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPoint>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace realistic {

using vistrel::PhotoGeometry;
using vistrel::PhotoRecord;
using vistrel::Value;

// Up to this many photos lie on a grid of ten columns and three rows: no photo covers another's
// centre. More lie at random places; only the topmost can then be told apart on screen.
inline constexpr int kGridPhotos = 30;
// The camera's pictures; the importer fits them into a height of 800 ("-600.jpg": 1200 x 800).
inline constexpr int kSourceW = 1800, kSourceH = 1200;
// Pictures imported through the importer; further photos get copies of their files (each photo
// its own files, as each import writes its own).
inline constexpr int kDistinctPictures = 40;

struct Photo {
    Value record;     // as the editor stores it
    QColor colour;    // of the picture's centre, as the imported copy has it
    QPointF centre;   // of the picture on the whole desktop, y down (root window pixels)
};

struct Desktop {
    std::string setId;        // the current set's id
    std::string folder;       // the set's folder
    std::vector<Photo> photos; // stacking order, bottom first
};

// The colour that marks photo `index` at its centre: well away from black, white, the frame's
// off-white and blue backdrops; photo `index` of `count` - 1 (the topmost) alone in magenta.
inline QColor markColour(int index, int count)
{
    if (index == count - 1)
        return QColor(230, 20, 230);
    return QColor::fromHsv((index * 47) % 200, 210, 225);
}

// The centre of the picture on a desktop of `desktop` pixels (y down) for a record.
inline QPointF pictureCentre(const Value &record, vistrel::KySize desktop)
{
    const PhotoGeometry g =
        PhotoGeometry::forRecord(PhotoRecord::withDefaults(record), desktop, float(kSourceW) / kSourceH);
    return QPointF(g.cx, desktop.height - g.cy);
}

// Whether a photo's frame and caption strip (grown by its shadow) cover `point` (y down).
inline bool covers(const Value &record, vistrel::KySize desktop, QPointF point)
{
    const PhotoGeometry g =
        PhotoGeometry::forRecord(PhotoRecord::withDefaults(record), desktop, float(kSourceW) / kSourceH);
    const vistrel::KyRect f = g.frameRect();
    const double margin = g.shadowRadius * 2 + 4;
    // Into the picture's frame: y up, relative to its lower left corner, turned back.
    const double dx = point.x() - g.cx, dy = (desktop.height - point.y()) - g.cy;
    const double a = -g.rotation * M_PI / 180;
    const double lx = dx * std::cos(a) - dy * std::sin(a) + g.w / 2;
    const double ly = dx * std::sin(a) + dy * std::cos(a) + g.h / 2;
    return lx >= f.origin.x - margin && lx <= f.origin.x + f.size.width + margin && ly >= f.origin.y - margin &&
           ly <= f.origin.y + f.size.height + margin;
}

// The mean colour of a square of `radius` pixels round the centre of an image file.
inline QColor centreColour(const QString &file, int radius = 6)
{
    const QImage image = QImage(file).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return {};
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = image.height() / 2 - radius; y <= image.height() / 2 + radius; ++y) {
        for (int x = image.width() / 2 - radius; x <= image.width() / 2 + radius; ++x) {
            const QRgb c = image.pixel(x, y);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
            ++n;
        }
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// The radius of the centre patch, a fraction of the picture's height: some 40 pixels once drawn
// at the editor's size, solid over its inner half.
inline constexpr double kPatch = 0.12;

// A camera's picture: photo-like, with a soft patch of `mark` at its centre.
inline bool writeSourcePicture(const QString &path, unsigned seed, const QColor &mark)
{
    const QImage image = benchsupport::photoLikePicture(kSourceW, kSourceH, seed, [&](QPainter &p) {
        const QPointF c(kSourceW / 2.0, kSourceH / 2.0);
        QRadialGradient patch(c, kSourceH * kPatch);
        patch.setColorAt(0, mark);
        patch.setColorAt(0.45, mark);
        QColor edge = mark;
        edge.setAlpha(0);
        patch.setColorAt(1, edge);
        p.setPen(Qt::NoPen);
        p.setBrush(patch);
        p.drawEllipse(c, kSourceH * kPatch, kSourceH * kPatch);
    });
    QImageWriter writer(path, "jpeg");
    writer.setQuality(92);
    return writer.write(image);
}

// The effects of every tenth photo: a whirlpool, a magic mirror and colour controls in turn (each
// keeps the centre's colour close enough to tell).
inline void addEffects(Value &record, int index)
{
    if (index % 10 != 4)
        return;
    Value effects = PhotoRecord::defaultEffectProperties();
    switch (index / 10 % 3) {
    case 0:
        effects.set(PhotoRecord::kEffect, Value("twirl"));
        effects.set(PhotoRecord::kEffectiveness, Value(0.7f));
        break;
    case 1:
        effects.set(PhotoRecord::kEffect, Value("bump"));
        effects.set(PhotoRecord::kEffectiveness, Value(0.8f));
        break;
    default:
        effects.set(PhotoRecord::kBrightness, Value(0.02f));
        effects.set(PhotoRecord::kContrast, Value(1.05f));
        effects.set(PhotoRecord::kSaturation, Value(1.1f));
        break;
    }
    record.set(PhotoRecord::kEffectProperties, effects);
}

// Copies an imported photo's files to a new target base of the set; the base, or empty.
inline std::string copyImported(const std::string &base, const std::string &setId)
{
    const std::string target = vistrel::Importer::newTargetBase(setId);
    for (const char *suffix : {"-600.jpg", "-200.jpg"}) {
        if (!QFile::copy(QString::fromStdString(base + suffix), QString::fromStdString(target + suffix)))
            return {};
    }
    return target;
}

// Imports `count` photos into the set `setId` (its folder exists) for a desktop of `desktop`
// pixels. Empty when an import failed.
inline std::vector<Photo> importPhotos(const std::string &setId, int count, vistrel::KySize desktop,
                                       unsigned seed = 1)
{
    using namespace vistrel;
    std::vector<Photo> photos;
    std::vector<std::string> imported;
    std::vector<QColor> importedColours;
    QTemporaryDir sources;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    Importer importer;
    const int distinct = std::min(count, kDistinctPictures);
    for (int i = 0; i < count; ++i) {
        std::string base;
        QColor colour;
        if (i < distinct || i == count - 1) {
            const QString source = sources.filePath(QString("IMG_%1.jpg").arg(1000 + i));
            if (!writeSourcePicture(source, seed * 1000 + unsigned(i), markColour(i, count)))
                return {};
            base = importer.importFileTargetPhotoSetId(source.toStdString(), setId);
            if (base.empty())
                return {};
            colour = centreColour(QString::fromStdString(base + "-600.jpg"));
            imported.push_back(base);
            importedColours.push_back(colour);
        } else {
            const std::size_t from = std::size_t(i) % imported.size();
            base = copyImported(imported[from], setId);
            if (base.empty())
                return {};
            colour = importedColours[from];
        }
        // The grid's cell, or a random place; the editor's record, with its random tilt.
        double x = unit(random), y = unit(random);
        if (count <= kGridPhotos) {
            x = (i % 10 + 0.5 + (unit(random) - 0.5) * 0.1) / 10;
            y = (i / 10 % 3 + 0.5 + (unit(random) - 0.5) * 0.1) / 3;
        }
        Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(
            base, "IMG_" + std::to_string(1000 + i), KyPoint(float(x), float(y)));
        addEffects(record, i);
        if (count <= kGridPhotos) {
            // Tilts (as the editor draws them) until no earlier photo's centre is covered.
            for (int attempt = 0;; ++attempt) {
                const bool coversOne = std::any_of(photos.begin(), photos.end(), [&](const Photo &below) {
                    return covers(record, desktop, below.centre);
                });
                if (!coversOne)
                    break;
                const float tilt = attempt < 200 ? float(80 * unit(random) - 40) : 0.0f;
                record.set(PhotoRecord::kRotation, Value(tilt < 0 ? tilt + 360 : tilt));
                if (attempt >= 200)
                    break;
            }
        }
        photos.push_back({record, colour, pictureCentre(record, desktop)});
    }
    return photos;
}

// Writes the store of a desktop of `desktop` pixels with `count` such photos in the current set;
// the set's id is empty when it could not be written.
inline Desktop prepare(int count, vistrel::KySize desktop, unsigned seed = 1)
{
    using namespace vistrel;
    Desktop d;
    const auto set = desktopstore::newCurrentSet();
    if (!set)
        return d;
    d.folder = Paths::supportFolder() + "/PhotoSet-" + set->photoSetId();
    FileUtils::makeDirectories(d.folder);
    d.photos = importPhotos(set->photoSetId(), count, desktop, seed);
    if (int(d.photos.size()) != count)
        return d;
    {
        std::lock_guard lock(set->mutex());
        for (const Photo &p : d.photos)
            set->photos().push_back(p.record);
    }
    d.setId = desktopstore::store(set);
    return d;
}

} // namespace realistic
