#pragma once
// A store as the desktop program finds it after setup: the suite set up and upgraded, the desktop
// active, and one current photo set of plain-coloured photos at given places. Call under a
// temporary HOME. Header only: the end-to-end tests and the start-up benchmark share it.
//
// Threads: the main thread.
#include "library/PhotoSet.h"
#include "photo/PhotoGeometry.h"
#include "photo/PhotoRecord.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/KyMultiMonitor.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace desktopstore {

struct Photo {
    int id;
    QColor colour;
    double x, y, size; // fractions of the whole desktop; size as stored
};

// The pictures are 600 x 400 (aspect 1.5) with a 300 x 200 copy, as the import stores them.
inline constexpr double kPictureAspect = 1.5;

// Where the desktop lays a photo of `prepare` on a desktop of `size`.
inline vistrel::PhotoGeometry geometryOf(const Photo &p, vistrel::KySize size)
{
    using namespace vistrel;
    const Value record = PhotoRecord::withDefaults(Value::dictionary(
        {{"x", Value(p.x)}, {"y", Value(p.y)}, {"size", Value(p.size)}, {"rotation", Value(0.0)}, {"showCaption", Value(false)}}));
    return PhotoGeometry::forRecord(record, size, float(kPictureAspect));
}

// The suite set up and upgraded as the desktop program expects it, so that it neither runs the
// setup assistant nor hands over to the editor for an upgrade; with `splash` false it also shows
// no splash screen. False when the preferences could not be written.
inline bool markSuiteSetUp(bool splash = true)
{
    using namespace vistrel;
    UserDefaults desktop("org.vistrel.Vistrel.desktop");
    desktop.setBool("didSetupAssistant20", true);
    desktop.setBool("activateDesktop", true);
    if (!splash)
        desktop.setBool("showSplashScreen", false);
    if (!desktop.synchronize())
        return false;
    UserDefaults editor("org.vistrel.Vistrel");
    editor.setFloat("version", 2.6f);
    return editor.synchronize();
}

// The suite set up as the desktop program expects it and a new, empty current photo set; null
// when the store could not be written.
inline std::shared_ptr<vistrel::PhotoSet> newCurrentSet()
{
    using namespace vistrel;
    if (!markSuiteSetUp(false))
        return nullptr;
    PhotoSet::resetCachingForTesting();
    FileUtils::makeDirectories(Paths::supportFolder());
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("E2E", KyMultiMonitor::displaySetString());
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    return set;
}

// Stores the set with the records it holds now and answers its id.
inline std::string store(const std::shared_ptr<vistrel::PhotoSet> &set)
{
    set->storePhotoSet();
    vistrel::PhotoSet::storePendingChanges();
    const std::string id = set->photoSetId();
    vistrel::PhotoSet::resetCachingForTesting();
    return id;
}

// The current layout of a set as the store on disk holds it.
inline vistrel::ValueArray storedPhotos(const std::string &setId)
{
    using namespace vistrel;
    PhotoSet::resetCachingForTesting();
    const auto set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString());
    ValueArray photos = set ? set->photosCopy() : ValueArray();
    PhotoSet::resetCachingForTesting();
    return photos;
}

// The current set's id, or empty when the store could not be written.
inline std::string prepare(const std::vector<Photo> &photos)
{
    using namespace vistrel;
    const std::shared_ptr<PhotoSet> set = newCurrentSet();
    if (!set)
        return {};
    const std::string folder = Paths::supportFolder() + "/PhotoSet-" + set->photoSetId();
    for (const Photo &p : photos) {
        const std::string base = folder + "/Image-" + std::to_string(p.id);
        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(p.colour);
        if (!picture.save(QString::fromStdString(base + "-600.jpg"), "JPEG", 95) ||
            !picture.scaled(300, 200).save(QString::fromStdString(base + "-200.jpg"), "JPEG", 95))
            return {};
        std::lock_guard lock(set->mutex());
        set->photos().push_back(Value::dictionary({{"id", Value(p.id)},
                                                   {"photosource", Value(base)},
                                                   {"imported", Value(true)},
                                                   {"x", Value(p.x)},
                                                   {"y", Value(p.y)},
                                                   {"size", Value(p.size)},
                                                   {"rotation", Value(0.0)},
                                                   {"showCaption", Value(false)}}));
    }
    return store(set);
}

// The current set's id with `count` photos side by side (a grid of 100 columns, none hiding
// another), each with files of its own: hard links to one camera's picture of 3000 x 2000 and fine
// detail, so that composing the set decodes every photo's picture (seconds for thousands) while
// the store takes little room. Empty when the store could not be written.
inline std::string prepareSideBySide(int count)
{
    using namespace vistrel;
    QImage picture(3000, 2000, QImage::Format_RGB32);
    std::uint32_t noise = 1;
    for (int y = 0; y < picture.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[x] = qRgb((x + (noise >> 24)) % 256, (y + (noise >> 16)) % 256, (x * y + (noise >> 8)) % 256);
        }
    }
    const std::shared_ptr<PhotoSet> set = newCurrentSet();
    if (!set)
        return {};
    const std::string folder = Paths::supportFolder() + "/PhotoSet-" + set->photoSetId();
    const std::string original = folder + "/Original.jpg";
    if (!picture.save(QString::fromStdString(original), "JPEG", 90))
        return {};
    constexpr int kColumns = 100;
    const int rows = (count + kColumns - 1) / kColumns;
    for (int i = 0; i < count; ++i) {
        const std::string base = folder + "/Image-" + std::to_string(i + 1);
        for (const char *suffix : {"-600.jpg", "-200.jpg"})
            if (::link(original.c_str(), (base + suffix).c_str()) != 0)
                return {};
        std::lock_guard lock(set->mutex());
        set->photos().push_back(Value::dictionary({{"id", Value(i + 1)},
                                                   {"photosource", Value(base)},
                                                   {"imported", Value(true)},
                                                   {"x", Value((i % kColumns + 0.5) / kColumns)},
                                                   {"y", Value((i / kColumns + 0.5) / rows)},
                                                   {"size", Value(2.0 / kColumns)},
                                                   {"rotation", Value(0.0)},
                                                   {"showCaption", Value(false)}}));
    }
    return store(set);
}

} // namespace desktopstore
