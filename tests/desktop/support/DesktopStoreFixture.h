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

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

} // namespace desktopstore
