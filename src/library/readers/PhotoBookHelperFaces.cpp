// The named faces of an iPhoto library, in its two database layouts, and the image-key caches the
// newer layout needs to turn version and master uuids into image keys.
#include "library/readers/LibraryFiles.h"
#include "library/readers/PhotoBookHelper.h"
#include "library/readers/SqliteDatabase.h"

#include "platform/base/Log.h"

#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vistrel {

namespace {

// ---- image-key caches ----

struct KeyCaches {
    // Guards every field below, and it is held for a whole load, so a first lookup from several
    // threads loads only once.
    std::mutex mutex;
    // Set at the start of each load, even when the database then fails to open, so a failed load
    // is not retried by later lookups.
    bool exist = false;
    std::unordered_map<std::string, int> imageKeyForMasterUuid;
    std::unordered_map<std::string, int> imageKeyForUuid;
};

// A function-local static, built on the first call and shared by every thread after that.
KeyCaches &keyCaches()
{
    static KeyCaches caches;
    return caches;
}

// Fills the caches anew; the caller holds their lock.
void loadKeyCachesLocked(KeyCaches &caches, const std::string &libraryPath)
{
    caches.exist = true;
    caches.imageKeyForMasterUuid.clear();
    caches.imageKeyForUuid.clear();
    caches.imageKeyForMasterUuid.reserve(5000);
    caches.imageKeyForUuid.reserve(5000);

    const std::string path = libraryfiles::resolve(libraryPath, "Database/Library.apdb");
    SqliteDatabase db;
    // The database is opened only when the file exists; otherwise it stays closed and the log line
    // below fires.
    if (libraryfiles::isFile(path))
        db = SqliteDatabase::openReadOnly(path);
    if (!db.isOpen()) {
        Log::logf("Couldn't open %s", libraryfiles::fileUrl(path).c_str());
        return;
    }
    // Only versions shown in the library are keyed, and each version's modelId becomes its image
    // key.
    SqliteStatement versions = db.prepare("select uuid, masterUuid, modelId from RKVersion where showInLibrary='1'");
    if (!versions.isValid()) {
        Log::logf("Couldn't prepare %s", libraryfiles::fileUrl(path).c_str());
        return;
    }
    while (versions.step()) {
        const std::optional<std::string> uuid = versions.columnText(0);
        const std::optional<std::string> masterUuid = versions.columnText(1);
        const int modelId = versions.columnInt(2);
        // Rows with a null uuid or a modelId of 0 or less are dropped, so 0 is never a cached key
        // and can stand for a miss.
        if (!uuid || !masterUuid || modelId <= 0)
            continue;
        // Later rows win: a master with several versions maps to the version read last.
        caches.imageKeyForMasterUuid[*masterUuid] = modelId;
        caches.imageKeyForUuid[*uuid] = modelId;
    }
}

enum class CacheKind { MasterUuid, Uuid };

int lookUpImageKey(CacheKind kind, const std::string &uuid, const std::string &libraryPath)
{
    KeyCaches &caches = keyCaches();
    std::lock_guard lock(caches.mutex);
    // Loads from this libraryPath only when nothing was loaded before; after that, the libraryPath
    // of later calls is ignored.
    if (!caches.exist)
        loadKeyCachesLocked(caches, libraryPath);
    const auto &cache = kind == CacheKind::MasterUuid ? caches.imageKeyForMasterUuid : caches.imageKeyForUuid;
    const auto it = cache.find(uuid);
    if (it == cache.end()) {
        // A miss answers 0, which callers cannot tell apart from a key.
        Log::logf(kind == CacheKind::MasterUuid ? "Couldn't find masteruuid %s" : "Couldn't find uuid %s", uuid.c_str());
        return 0;
    }
    return it->second;
}

// ---- face records ----

// How one layout names its photos; the rest of the reading is shared.
struct FaceLayout {
    const char *namesSql;
    const char *detectedSql;
    // The key photo of a face-name row; nullopt when the row is not taken.
    std::optional<int> (*keyPhoto)(const SqliteStatement &row, const std::string &libraryPath);
    // The image key of a detected-face row; nullopt when the row is skipped.
    std::optional<int> (*imageKey)(const SqliteStatement &row, const std::string &libraryPath);
};

// Before version 9, detected rows carry image keys directly and the user's own box. Corners in
// 0..1 map to -1..1 as average*2-1, so corners that average 0.75 give a centre of 0.5.
const FaceLayout kLayoutBefore9{
    "select face_key, name, full_name, key_image_key from face_name where not name is null order by name",
    "select df.image_key, fn.face_key, ((topLeftX+toprightx+bottomleftx+bottomrightx)/4)*2-1 centerX, "
    "((topLeftY + topRightY + bottomRightY + bottomLeftY)/4)*2-1 centerY, (userX+userW/2)*2-1 userCenterX, "
    "(userY+userH/2)*2-1 userCenterY, max(topRightX-topLeftX, topRightY-bottomRightY) centerSize, "
    "max(userH, userW) userSize from detected_face df, face_name fn where fn.face_key = df.face_key and "
    "fn.face_key > 0 and not name is null order by df.face_key, df.image_key",
    [](const SqliteStatement &row, const std::string &) -> std::optional<int> { return row.columnInt(3); },
    [](const SqliteStatement &row, const std::string &) -> std::optional<int> { return row.columnInt(0); },
};

// From version 9 on, rows name key versions and masters by uuid, and these turn into image keys
// through the process-wide caches. The user columns are a constant 0, so facePanZoomDetails keeps
// the detected box.
const FaceLayout kLayout9{
    "select faceKey, name, fullName, uuid, keyVersionUuid from RKFaceName where not name is null order by name",
    "select df.masterUuid, fn.faceKey, ((topLeftX + toprightx + bottomleftx + bottomrightx)/ 4)* 2 -1 centerX, "
    "((topLeftY + topRightY + bottomRightY + bottomLeftY)/ 4)* 2 -1 centerY, 0 userCenterX, 0 userCenterY, "
    "max(topRightX - topLeftX, topRightY - bottomRightY) centerSize, 0 userSize from rkdetectedface df, "
    "RKFaceName fn where fn.faceKey = df.faceKey and fn.faceKey > 0 and not name is null order by df.faceKey, "
    "df.masterUuid",
    [](const SqliteStatement &row, const std::string &libraryPath) -> std::optional<int> {
        const std::optional<std::string> keyVersionUuid = row.columnText(4);
        if (!keyVersionUuid)
            return std::nullopt;
        // A cache miss yields 0, so the row is still taken with key photo 0.
        return PhotoBookHelper::imageKeyForUuidIPhotoPath(*keyVersionUuid, libraryPath);
    },
    [](const SqliteStatement &row, const std::string &libraryPath) -> std::optional<int> {
        const std::optional<std::string> masterUuid = row.columnText(0);
        if (!masterUuid)
            return std::nullopt;
        // A cache miss yields image key 0, which is appended like any other key.
        return PhotoBookHelper::imageKeyForMasterUuidIPhotoPath(*masterUuid, libraryPath);
    },
};

Value readFaces(const std::string &libraryPath, std::string_view relativePath, const FaceLayout &layout)
{
    const std::string path = libraryfiles::resolve(libraryPath, relativePath);
    SqliteDatabase db = SqliteDatabase::openIfPresent(path);
    // A database that is not open gives a null answer, with no log line here.
    if (!db.isOpen())
        return {};
    int rc = 0;

    ValueArray answer;
    // Maps a face key to its record's index in answer; an index stays valid while answer grows,
    // where a pointer would not.
    std::unordered_map<int, size_t> recordForKey;
    {
        // This block ends the names statement before the detected-faces statement is prepared.
        SqliteStatement names = db.prepare(layout.namesSql, &rc);
        if (!names.isValid()) {
            Log::logf("Couldn't read the faces of %s: %s (%d)", path.c_str(), db.errorMessage().c_str(), rc);
            return {};
        }
        while (names.step()) {
            const std::optional<std::string> name = names.columnText(1);
            if (!name)
                continue;
            const std::optional<int> keyPhoto = layout.keyPhoto(names, libraryPath);
            if (!keyPhoto)
                continue;
            const int key = names.columnInt(0);
            Value record = Value::dictionary({{"_key", key},
                                              {"_keyPhoto", *keyPhoto},
                                              {"_name", *name},
                                              {"_photos", ValueArray{}},
                                              {"_photoDetails", ValueArray{}}});
            if (const std::optional<std::string> fullName = names.columnText(2))
                record.set("_fullName", *fullName);
            // With a duplicate face key, the map points at the last record, so earlier records
            // with that key get no photos.
            recordForKey[key] = answer.size();
            answer.push_back(std::move(record));
        }
    }

    SqliteStatement detected = db.prepare(layout.detectedSql, &rc);
    if (!detected.isValid()) {
        Log::logf("Couldn't read the detected faces of %s: %s (%d)", path.c_str(), db.errorMessage().c_str(), rc);
        return {};
    }
    // Rows come ordered by face key: the record is looked up once per run of rows of one face.
    std::optional<int> previousKey;
    // Points into answer, which no longer grows, so the pointer stays valid through the loop.
    Value *record = nullptr;
    while (detected.step()) {
        const int faceKey = detected.columnInt(1);
        // previousKey starts empty, so the first row always does a lookup.
        if (faceKey != previousKey) {
            previousKey = faceKey;
            const auto it = recordForKey.find(faceKey);
            record = it == recordForKey.end() ? nullptr : &answer[it->second];
        }
        // Rows of faces that the first pass did not take are skipped.
        if (!record)
            continue;
        const std::optional<int> imageKey = layout.imageKey(detected, libraryPath);
        if (!imageKey)
            continue;
        // The two arrays are appended together, which keeps _photos and _photoDetails the same
        // length.
        record->asDict()["_photos"].append(*imageKey);
        record->asDict()["_photoDetails"].append(PhotoBookHelper::facePanZoomDetails(
            detected.columnDouble(2), detected.columnDouble(3), detected.columnDouble(6), detected.columnDouble(4),
            detected.columnDouble(5), detected.columnDouble(7)));
    }
    return Value(std::move(answer));
}

} // namespace

Value PhotoBookHelper::iPhotoFaces(const std::string &libraryPath)
{
    return readFaces(libraryPath, "face.db", kLayoutBefore9);
}

Value PhotoBookHelper::iPhotoFaces9(const std::string &libraryPath)
{
    // Only this layout catches exceptions: a throw anywhere in the read gives null and a log line.
    try {
        return readFaces(libraryPath, "Database/Faces.db", kLayout9);
    } catch (const std::exception &e) {
        Log::logf("An exception occured while reading iPhoto 9 faces %s", e.what());
        return {};
    }
}

void PhotoBookHelper::loadKeyCacheiPhotoPath(const std::string &libraryPath)
{
    KeyCaches &caches = keyCaches();
    std::lock_guard lock(caches.mutex);
    // Unlike a lookup, this always reloads, replacing whichever library was cached before.
    loadKeyCachesLocked(caches, libraryPath);
}

int PhotoBookHelper::imageKeyForMasterUuidIPhotoPath(const std::string &masterUuid, const std::string &libraryPath)
{
    return lookUpImageKey(CacheKind::MasterUuid, masterUuid, libraryPath);
}

int PhotoBookHelper::imageKeyForUuidIPhotoPath(const std::string &uuid, const std::string &libraryPath)
{
    return lookUpImageKey(CacheKind::Uuid, uuid, libraryPath);
}

Value PhotoBookHelper::facePanZoomDetails(double centerX, double centerY, double size, double userCenterX,
                                          double userCenterY, double userSize)
{
    // A user centre of (0, 0) or (-1, -1) counts as unset. For example, a centre of (0.2, 0) with
    // user size 0.3 overrides the detected box.
    const bool userCentreSet = !(userCenterX == 0 && userCenterY == 0) && !(userCenterX == -1 && userCenterY == -1);
    if (userSize > 0 && userCentreSet) {
        centerX = userCenterX;
        centerY = userCenterY;
        size = userSize;
    }
    // A value that is not a number passes the bounds unchanged.
    auto pan = [](double centre) {
        // The centre is widened by 1.1 and clamped to -1..1: 0.5 gives 0.55, and 0.95 gives 1.
        float p = static_cast<float>(centre * 1.1);
        if (p < -1)
            p = -1;
        if (p > 1)
            p = 1;
        return p;
    };
    // Smaller faces zoom more: size 0.5 gives 1 + 2/4 = 1.5. Any size at or below 1/8 hits the cap
    // of 3, and size 0 gives infinity, which is also capped to 3.
    float zoom = 1.0f + (1.0f / static_cast<float>(size)) / 4.0f;
    if (zoom > 3)
        zoom = 3;
    return Value::dictionary({{"_panX", pan(centerX)}, {"_panY", pan(centerY)}, {"_zoom", zoom}});
}

} // namespace vistrel
