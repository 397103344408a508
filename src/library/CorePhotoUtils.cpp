/*
 * Creates, numbers and rearranges the photo records of the current photo set. New ids come from
 * the "lastId" counter in the inter-app settings and are kept above a floor for each support
 * folder, found by scanning the store's index, set folders and layout files. A missing counter is
 * seeded from the older per-program preferences plus 20. Every layout change goes through
 * changeCurrentLayout, which edits the current set's photos under its lock and then stores the
 * set. The rearranging operations also synchronize the user defaults first and call
 * PhotoSet::storePendingChanges after.
 */
#include "library/CorePhotoUtils.h"

#include "library/PhotoRecord.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "library/StoreFiles.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace vistrel {

namespace {

// A draw u in [0, 1).
double uniform() { return static_cast<double>(Random::next()) / 2147483648.0; }

// The "lastId" kept in the preferences of `domain`; 0 when the file cannot be read as a
// dictionary.
long long legacyLastId(const std::string &domain)
{
    // A preferences file is the programs' own: read only, never moved aside from here.
    std::optional<Value> prefs = PropertyList::readDictionary(Paths::preferencesFile(domain));
    return prefs ? (*prefs)["lastId"].intValue() : 0;
}

// Only raises `highest` to the largest "id" among the records, never lowers it.
void scanLayoutIds(const ValueArray &records, long long &highest)
{
    for (const Value &r : records)
        highest = std::max<long long>(highest, r["id"].intValue());
}

// The floor under new ids, per support folder: the store is scanned once per program, and again
// whenever the counter is found missing; ids handed out since raise it.
std::mutex floorMutex;
std::map<std::string, long long> &floors()
{
    // One floor per support folder path, so a changed support folder gets its own scan instead of
    // another folder's floor.
    static std::map<std::string, long long> f;
    return f;
}

// With `rescan` the cached floor is ignored and the store scanned again. The scan runs without the
// lock, so two callers may both scan; taking the maximum keeps any id raised meanwhile. For
// example, cached 50, raiseFloor(57) during a scan that finds 55, gives a floor of 57.
long long idFloor(bool rescan)
{
    const std::string support = Paths::supportFolder();
    {
        std::lock_guard<std::mutex> lock(floorMutex);
        auto it = floors().find(support);
        if (it != floors().end() && !rescan)
            return it->second;
    }
    const long long found = CorePhotoUtils::highestIdInStore();
    std::lock_guard<std::mutex> lock(floorMutex);
    long long &f = floors()[support];
    f = std::max(f, found);
    return f;
}

void raiseFloor(long long id)
{
    std::lock_guard<std::mutex> lock(floorMutex);
    long long &f = floors()[Paths::supportFolder()];
    f = std::max(f, id);
}

// Runs `change` on the current layout under the set's lock and marks the set; false when there is
// no current set.
template <typename F> bool changeCurrentLayout(F change)
{
    std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (!set)
        return false;
    {
        // The set's lock is held only while `change` runs; storePhotoSet is called after it is
        // released.
        std::lock_guard<std::recursive_mutex> lock(set->mutex());
        change(set->photos());
    }
    set->storePhotoSet();
    return true;
}

// Draws the stacking order at random: repeatedly takes the record at floor(u * count).
template <typename F> void drawStackingOrder(ValueArray &photos, F adjust)
{
    ValueArray drawn;
    while (!photos.empty()) {
        // The index is floor(u × count), clamped to count − 1 in case rounding reaches count. For
        // example, 3 records and u = 0.5 pick index 1.
        size_t i = static_cast<size_t>(std::floor(uniform() * static_cast<double>(photos.size())));
        i = std::min(i, photos.size() - 1);
        Value record = photos[i];
        adjust(record);
        drawn.push_back(std::move(record));
        photos.erase(photos.begin() + static_cast<std::ptrdiff_t>(i));
    }
    photos = std::move(drawn);
}

// The order is fixed: user defaults synchronized, layout changed and the set stored, then pending
// changes stored. With no current set, only the first and last steps run.
void rearrangeAndSave(const std::function<void(ValueArray &)> &change)
{
    UserDefaults::standard().synchronize();
    changeCurrentLayout(change);
    PhotoSet::storePendingChanges();
}

} // namespace

// The maximum of three sources: the set ids in the index's "setorder", the ids in the names of
// valid "PhotoSet-<id>" folders, and the "id" of every record in each "Photos-*.xml" layout within
// those folders. An empty or missing store gives 0.
long long CorePhotoUtils::highestIdInStore()
{
    long long highest = 0;
    const std::string support = Paths::supportFolder();
    // Only looked through: a damaged file stays where it is for the loading of the index or of its
    // set, which moves it aside and recovers what it can of it.
    if (std::optional<Value> index = PropertyList::readDictionary(StoreFiles::photoSetIndexPath())) {
        const Value &order = (*index)["setorder"];
        if (order.isArray()) {
            for (const Value &id : order.asArray())
                highest = std::max<long long>(highest, id.intValue());
        }
    }
    for (const std::string &entry : StoreFiles::sortedEntryNames(support)) {
        if (entry.rfind("PhotoSet-", 0) != 0)
            continue;
        const std::string id = entry.substr(9);
        const std::string dir = support + "/" + entry;
        if (!StoreFiles::isValidPhotoSetId(id) || !FileUtils::isDirectory(dir))
            continue;
        highest = std::max<long long>(highest, Value(id).intValue());
        for (const std::string &file : StoreFiles::sortedEntryNames(dir)) {
            // Only files named "Photos-…xml" count as layouts; anything else in the set folder is
            // skipped.
            if (file.rfind("Photos-", 0) != 0 || file.size() < 4 || file.compare(file.size() - 4, 4, ".xml") != 0)
                continue;
            if (std::optional<Value> layout = PropertyList::readArray(dir + "/" + file))
                scanLayoutIds(layout->asArray(), highest);
        }
    }
    return highest;
}

// The counter is read and written inside one updateInterAppSettings call. The floor is rescanned
// only when the counter is missing, else taken from the cache. For example, counter 30 and floor
// 42 give id 43, and the counter becomes 43. A missing counter with legacy values 10 and 15 is
// first set to 35.
int CorePhotoUtils::newId()
{
    int id = 0;
    const bool counterMissing = !PreferenceController::interAppSettings().contains("lastId");
    const long long floor = idFloor(counterMissing);
    PreferenceController::updateInterAppSettings([&](Value &settings) {
        if (!settings.contains("lastId")) {
            const long long desktop = legacyLastId(PreferenceController::desktopDomain());
            const long long editor = legacyLastId(PreferenceController::kSuiteIdentifier);
            settings.set("lastId", Value(std::max(desktop, editor) + 20));
            Log::logf("Upgraded newId to central settings");
        }
        id = static_cast<int>(std::max<long long>(settings["lastId"].intValue(), floor) + 1);
        settings.set("lastId", Value(id));
        return true;
    });
    raiseFloor(id);
    return id;
}

// The counter is set as given, but the next newId still returns above the floor. Overruling to 5
// with a floor of 42 still yields 43.
void CorePhotoUtils::overruleNextNewId(int lastId)
{
    PreferenceController::updateInterAppSettings([&](Value &settings) {
        settings.set("lastId", Value(lastId));
        return true;
    });
}

float CorePhotoUtils::randomTilt()
{
    float r = static_cast<float>(80.0 * uniform() - 40.0);
    return r < 0 ? r + 360.0f : r;
}

// Each call advances the id counter through newId. The caption passes through
// PhotoRecord::boundedCaption, and the tilt is random; all other fields are fixed defaults.
Value CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(const std::string &targetBase,
                                                                    const std::string &caption, KyPoint location)
{
    const Value black = ColorCodec::toValue(KyColor{0.0f, 0.0f, 0.0f, 1.0f});
    Value effects = Value::dictionary({{"brightness", Value(0.0f)},
                                       {"contrast", Value(1.0f)},
                                       {"saturation", Value(1.0f)},
                                       {"effect", Value("none")},
                                       {"effectiveness", Value(0.5f)}});
    return Value::dictionary({
        {"id", Value(newId())},
        {"caption", Value(PhotoRecord::boundedCaption(caption))},
        {"photosource", Value(targetBase)},
        {"imported", Value(true)},
        {"x", Value(location.x)},
        {"y", Value(location.y)},
        {"size", Value(0.09f)},
        {"rotation", Value(randomTilt())},
        {"ratio", Value(1.0f)},
        {"sourceRotate", Value(0.0f)},
        {"zoom", Value(1.03f)},
        {"panX", Value(0.0f)},
        {"panY", Value(0.0f)},
        {"alpha", Value(1.0f)},
        {"frameSize", Value(0.1f)},
        {"frameColor", ColorCodec::toValue(KyColor{1.0f, 1.0f, 0.95f, 1.0f})},
        {"showCaption", Value(true)},
        {"fontName", Value("Marker Felt")},
        {"fontColor", black},
        {"caption3d", Value(false)},
        {"captionShadow", Value(false)},
        {"captionOnImage", Value(false)},
        {"captionPosition", Value(0.0f)},
        {"captionSize", Value(0.0f)},
        {"effectProperties", effects},
        {"shadowColor", black},
        {"shadowThickness", Value(0.5f)},
    });
}

// Replaces every record whose id matches, not just the first. The set is stored even when none
// matches; with no current set nothing happens.
void CorePhotoUtils::storeUpdatedCorePhoto(const Value &record)
{
    const long long id = record["id"].intValue();
    changeCurrentLayout([&](ValueArray &photos) {
        for (Value &p : photos) {
            if (p["id"].intValue() == id)
                p = record;
        }
    });
}

void CorePhotoUtils::storeAllCorePhotos(const ValueArray &records)
{
    changeCurrentLayout([&](ValueArray &photos) { photos = records; });
}

void CorePhotoUtils::copyFromInto(const std::string &key, const Value &source, Value &target)
{
    target.set(key, source[key]);
}

// Only the first record with the id is removed. Its "-200.jpg" and "-600.jpg" image files go only
// when `removeFiles` is set and the record is imported with a string "photosource".
void CorePhotoUtils::removePhotoWithId(const Value &photoId, bool removeFiles)
{
    const long long id = photoId.intValue();
    changeCurrentLayout([&](ValueArray &photos) {
        auto it = std::find_if(photos.begin(), photos.end(), [&](const Value &p) { return p["id"].intValue() == id; });
        if (it == photos.end())
            return;
        if (removeFiles && (*it)["imported"].boolValue() && (*it)["photosource"].isString())
            StoreFiles::removeImageFiles((*it)["photosource"].string(), {"-200.jpg", "-600.jpg"});
        photos.erase(it);
    });
}

// Each dictionary record gets x and y in [0.1, 0.9) and a new tilt. The stacking order is redrawn
// at the same time.
void CorePhotoUtils::shuffleCurrentPhotoSet()
{
    rearrangeAndSave([](ValueArray &photos) {
        drawStackingOrder(photos, [](Value &record) {
            if (!record.isDictionary())
                return;
            const float x = static_cast<float>(0.1 + 0.8 * uniform());
            const float y = static_cast<float>(0.1 + 0.8 * uniform());
            record.set("x", Value(x));
            record.set("y", Value(y));
            record.set("rotation", Value(randomTilt()));
        });
    });
}

void CorePhotoUtils::alignCurrentPhotoSet()
{
    rearrangeAndSave([](ValueArray &photos) {
        size_t columns = 2;
        size_t rows = 1;
        // Columns start at 2 and rows at 1, both growing by one until the cells cover every photo.
        // For 7 photos: 2×1, then 3×2, then 4×3, so there are 4 columns and 3 rows.
        while (columns * rows < photos.size()) {
            ++columns;
            ++rows;
        }
        for (size_t i = 0; i < photos.size(); ++i) {
            if (!photos[i].isDictionary())
                continue;
            // Row 0 is placed at the top (y near 1). For 4 columns and 3 rows, i = 5 is column 1,
            // row 1, giving x = 1.5/4 = 0.375 and y = 1 − 1.5/3 = 0.5. A non-dictionary record
            // still takes up its cell.
            const size_t column = i % columns;
            const size_t row = i / columns;
            photos[i].set("x", Value(static_cast<float>((static_cast<double>(column) + 0.5) / static_cast<double>(columns))));
            photos[i].set("y", Value(static_cast<float>(1.0 - (static_cast<double>(row) + 0.5) / static_cast<double>(rows))));
        }
        // Positions are assigned before the order is drawn, so each record keeps its cell and only
        // the stacking order becomes random.
        drawStackingOrder(photos, [](Value &) {});
    });
}

void CorePhotoUtils::straightenCurrentPhotoSet()
{
    rearrangeAndSave([](ValueArray &photos) {
        for (Value &p : photos) {
            if (p.isDictionary())
                p.set("rotation", Value(0.0f));
        }
    });
}

// Moves the first record with `photoId` to index 0 and keeps the order of the others. An unknown
// id leaves the layout as it is, though the set is still stored.
void CorePhotoUtils::movePhotoOfCurrentPhotoSetToBack(int photoId)
{
    rearrangeAndSave([photoId](ValueArray &photos) {
        auto it = std::find_if(photos.begin(), photos.end(),
                               [&](const Value &p) { return p["id"].intValue() == photoId; });
        if (it == photos.end())
            return;
        Value record = *it;
        photos.erase(it);
        photos.insert(photos.begin(), std::move(record));
    });
}

} // namespace vistrel
