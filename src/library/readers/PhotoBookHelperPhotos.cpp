// The album structure of a Photos library (years, collections, moments, faces and every photo), read
// from its databases into the album-data dictionary shape of an iPhoto library.
#include "library/readers/LibraryFiles.h"
#include "library/readers/PeriodFormatter.h"
#include "library/readers/PhotoBookHelper.h"
#include "library/readers/SqliteDatabase.h"

#include "platform/base/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vistrel {

namespace {

// Album ids: all photos is the parent of the years; years, collections and moments lie in ranges
// above it, faces in the range of the faces group.
constexpr long long kAllPhotosId = 0x7E000000;        // 2113929216
// A collection's id is this base plus its modelid, e.g. modelid 7 gives 2114029223.
constexpr long long kCollectionBase = 0x7E000000 + 100000; // 2114029216
// A year's id is this base plus the calendar year, e.g. 2014 gives 2114131230.
constexpr long long kYearBase = 0x7E000000 + 200000;  // 2114129216
// A face album's id is the face key OR'ed into this value, not added: face key 5 gives 0x7E200005
// (2116026373).
constexpr int kFacesId = 0x7E200000;                  // 2116026368

// Each row holds one moment with its collection: columns 0-5 belong to the collection and 6-11 to
// the moment. Newest-first ordering fixes the order in which albums are appended.
const char *const kMomentsSql =
    "select mc.modelid, mc.uuid, mc.primaryPlaceData, mc.secondaryPlaceData, mc.startDate, mc.endDate, m.modelid, "
    "m.uuid, m.primaryPlaceData, m.secondaryPlaceData, m.startDate, m.endDate from rkmoment m join rkmomentcollection "
    "mc on (m.collectionUuid=mc.uuid) order by mc.startDate desc, m.startDate desc";

// Thumbnail paths are built in SQL. The image path loses its trailing file name and gains the
// version uuid folder plus the version file name, either plain or with "thumb_". For example,
// "2014/a.jpg" with file name "a.jpg" becomes "Thumbnails/2014/<uuid>/a.jpg". Column 5 is the
// whole image path under Thumbnails.
const char *const kMastersSql =
    "select m.modelid, 'Masters/'||m.imagePath, m.name, "
    "'Thumbnails/'||substr(m.imagePath, 1, length(m.imagePath)-length(v.fileName))||v.uuid||'/'||v.fileName, "
    "'Thumbnails/'||substr(m.imagePath, 1, length(m.imagePath)-length(v.fileName))||v.uuid||'/thumb_'||v.fileName, "
    "'Thumbnails/'||m.imagePath, v.momentUuid, m.uuid, v.name from rkmaster m join rkversion v on (m.modelid=v.masterid) "
    "order by v.imageDate desc";

const char *const kFaceNamesSql =
    "select faceKey, name, fullName, keyVersionUuid from RKFaceName where not name is null order by name";

// userSize is a real column here, but the caller below passes zeros for every user value.
const char *const kDetectedFacesSql =
    "select df.MasterUuid, fn.FaceKey, ((topLeftX+toprightx+bottomleftx+bottomrightx)/4)*2-1 centerX, "
    "((topLeftY + topRightY + bottomRightY + bottomLeftY)/4)*2-1 centerY, 0 userCenterX, 0 userCenterY, "
    "max(topRightX-topLeftX, topRightY-bottomRightY) centerSize, max(height, width) userSize from RKDetectedFace "
    "df, RKFaceName fn where fn.FaceKey = df.FaceKey and fn.FaceKey > 0 and not name is null order by df.FaceKey";

std::string idText(long long id) { return formatC("%lld", id); }

// The shared period formatter, made with the user's locale at its first use and kept.
struct SharedFormatter {
    // Guards formatter; PeriodFormatter serves one thread at a time, and its calendar is shared
    // state.
    std::mutex mutex;
    std::unique_ptr<PeriodFormatter> formatter;

    // The caller must hold mutex. The formatter keeps the default locale and zone that were
    // current at its first use.
    PeriodFormatter &get()
    {
        if (!formatter)
            formatter = std::make_unique<PeriodFormatter>();
        return *formatter;
    }
};

SharedFormatter &sharedFormatter()
{
    static SharedFormatter shared;
    return shared;
}

// The place names of a place-data blob (a property list holding an array of strings), joined with
// " and "; empty when the blob is missing or holds something else.
std::string placeNames(const ByteArray &blob)
{
    if (blob.empty())
        return {};
    // A blob that fails to parse, or that holds no array, gives an empty string.
    const std::optional<Value> list = PropertyList::parse(blob, "place data");
    if (!list || !list->isArray())
        return {};
    const std::string separator = Localization::localizedString(" and ", "photochooser");
    std::string joined;
    bool first = true;
    // Non-string items are skipped without adding a separator, so "Paris", a number and "Lyon"
    // join as Paris, separator, Lyon.
    for (const Value &name : list->asArray()) {
        if (!name.isString())
            continue;
        if (!first)
            joined += separator;
        joined += name.string();
        first = false;
    }
    return joined;
}

Date dateColumn(const SqliteStatement &row, int column)
{
    // Whole seconds: fractions are cut.
    return Date{static_cast<double>(row.columnInt64(column))};
}

// Ids are written as decimal text. Every entry starts with an empty KeyList that readMasters fills
// later.
Value albumEntry(const std::string &name, long long id, const char *type, long long parent)
{
    return Value::dictionary({{"KeyList", ValueArray{}},
                              {"AlbumName", name},
                              {"AlbumId", idText(id)},
                              {"Type", type},
                              {"Parent", idText(parent)}});
}

// The album entries of the moments, and where a moment's photos go.
struct MomentAlbums {
    // Indexes into AlbumData::albums rather than references, since albums keeps growing.
    size_t year, collection, moment;
};

struct AlbumData {
    // The answer dictionary: one entry per photo key, plus "MasterAlbum" and "List of Albums".
    ValueDict dictionary;
    ValueArray albums;
    // Maps a moment uuid to the albums that receive its photos.
    std::unordered_map<std::string, MomentAlbums> albumsOfMoment;
    // Maps a master uuid to a photo key. readMasters fills it and readFaces reads it, so masters
    // must be read before faces.
    std::unordered_map<std::string, std::string> photoKeyOfMaster;
};

void readMoments(SqliteStatement &moments, AlbumData &data)
{
    std::unordered_map<long long, size_t> years, collections, momentEntries;
    SharedFormatter &shared = sharedFormatter();
    // The lock is held for the whole loop, because year and format share one calendar.
    std::lock_guard lock(shared.mutex);
    PeriodFormatter &period = shared.get();
    while (moments.step()) {
        const Date collectionStart = dateColumn(moments, 4);
        // The year comes from the collection's start date, in the user's calendar and time zone.
        const long long yearNumber = period.year(collectionStart);
        const long long yearId = kYearBase + yearNumber;
        const long long collectionId = kCollectionBase + moments.columnInt(0);
        const long long momentId = kAllPhotosId + moments.columnInt(6);

        auto year = years.find(yearId);
        if (year == years.end()) {
            // Each year, collection and moment entry is appended once, at the first row that names
            // it; because rows arrive newest first, the entries do too.
            year = years.emplace(yearId, data.albums.size()).first;
            data.albums.push_back(albumEntry(formatC("%lld", yearNumber), yearId, "Year", kAllPhotosId));
        }
        auto collection = collections.find(collectionId);
        if (collection == collections.end()) {
            const std::string periodText = period.format(collectionStart, dateColumn(moments, 5));
            const std::string places = placeNames(moments.columnBlob(2));
            // With place names, the places become the title and the period becomes the subtitle;
            // without them, the period is the title and the subtitle is empty.
            Value entry = albumEntry(places.empty() ? periodText : places, collectionId, "Collection", yearId);
            entry.set("AlbumSubName", places.empty() ? std::string() : periodText);
            collection = collections.emplace(collectionId, data.albums.size()).first;
            data.albums.push_back(std::move(entry));
        }
        if (momentEntries.count(momentId) == 0) {
            const std::string periodText = period.format(dateColumn(moments, 10), dateColumn(moments, 11));
            const std::string primary = placeNames(moments.columnBlob(8));
            const std::string secondary = placeNames(moments.columnBlob(9));
            // A moment is titled by places only when both primary and secondary names exist, e.g.
            // "Paris (France)".
            const bool titled = !primary.empty() && !secondary.empty();
            Value entry = albumEntry(titled ? primary + " (" + secondary + ")" : periodText, momentId, "Moments",
                                     collectionId);
            entry.set("AlbumSubName", titled ? periodText : std::string());
            momentEntries.emplace(momentId, data.albums.size());
            if (const std::optional<std::string> uuid = moments.columnText(7))
                data.albumsOfMoment[*uuid] = MomentAlbums{year->second, collection->second, data.albums.size()};
            data.albums.push_back(std::move(entry));
        }
    }
}

void readMasters(SqliteStatement &masters, const std::string &library, AlbumData &data)
{
    ValueArray masterAlbum;
    while (masters.step()) {
        // A master without an image path names no file to show.
        const std::optional<std::string> imagePath = masters.columnText(1);
        if (!imagePath)
            continue;
        // The photo key is the master's modelid as text.
        const std::string photoKey = formatC("%d", masters.columnInt(0));
        Value entry = Value::dictionary({{"ImagePath", library + "/" + *imagePath},
                                         {"Name", masters.columnText(2).value_or(std::string())},
                                         {"PhotoId", photoKey},
                                         {"MediaType", "Image"}});
        // Without the version's file name there is no version thumbnail to name.
        // The photo's caption: the title the user gave it, else the master's name.
        if (const std::optional<std::string> title = masters.columnText(8); title && !title->empty())
            entry.set("Caption", *title);
        else if (const std::optional<std::string> name = masters.columnText(2); name && !name->empty())
            entry.set("Caption", *name);
        if (const std::optional<std::string> thumb = masters.columnText(3))
            entry.set("ThumbPath", library + "/" + *thumb);
        if (const std::optional<std::string> thumb = masters.columnText(4))
            entry.set("ThumbPath2", library + "/" + *thumb);
        if (const std::optional<std::string> thumb = masters.columnText(5))
            entry.set("ThumbPath3", library + "/" + *thumb);
        // Versions come newest first: the oldest version's entry stays.
        data.dictionary[photoKey] = std::move(entry);
        // One key is added per row, so a master with several versions appears in MasterAlbum once
        // per version.
        masterAlbum.push_back(photoKey);
        if (const std::optional<std::string> masterUuid = masters.columnText(7))
            data.photoKeyOfMaster[*masterUuid] = photoKey;
        if (const std::optional<std::string> momentUuid = masters.columnText(6)) {
            const auto moment = data.albumsOfMoment.find(*momentUuid);
            if (moment != data.albumsOfMoment.end()) {
                // The photo is listed in its year, collection and moment. A moment uuid with no
                // moment album leaves it only in MasterAlbum.
                for (size_t album : {moment->second.year, moment->second.collection, moment->second.moment})
                    data.albums[album].asDict()["KeyList"].append(photoKey);
            }
        }
    }
    data.dictionary["MasterAlbum"] = Value(std::move(masterAlbum));
}

// The named faces of the library and the photos they were found in, appended to the albums.
void readFaces(const std::string &library, AlbumData &data)
{
    const std::string path = libraryfiles::resolve(library, "Database/apdb/Faces.db");
    int rc = 0;
    SqliteDatabase db = SqliteDatabase::openReadOnly(path, &rc);
    if (!db.isOpen()) {
        Log::write("open not ok");
        return;
    }
    SqliteStatement names = db.prepare(kFaceNamesSql, &rc);
    if (!names.isValid()) {
        db.close();
        // The database is closed and the temporary copy is opened into db, which deletes the copy
        // when it closes.
        if (!PhotoBookHelper::createAndOpenTemporaryDatabaseCopyDb(path, db))
            return;
        names = db.prepare(kFaceNamesSql, &rc);
        if (!names.isValid()) {
            Log::logf("Couldn't work on copy (2) %d", rc);
            return;
        }
        Log::write("Using Photos library copy");
    }
    std::unordered_map<int, size_t> faceForKey;
    while (names.step()) {
        const std::optional<std::string> name = names.columnText(1);
        if (!name)
            continue;
        const int faceKey = names.columnInt(0);
        const std::optional<std::string> fullName = names.columnText(2);
        std::string keyPhotoKey;
        if (const std::optional<std::string> keyVersionUuid = names.columnText(3)) {
            const auto it = data.photoKeyOfMaster.find(*keyVersionUuid);
            if (it != data.photoKeyOfMaster.end())
                keyPhotoKey = it->second;
        }
        // The album index is keyed by the OR'ed id, matching the lookup on detected rows.
        faceForKey[faceKey | kFacesId] = data.albums.size();
        data.albums.push_back(Value::dictionary({{"KeyList", ValueArray{}},
                                                 {"PhotoDetails", ValueArray{}},
                                                 {"AlbumName", *name},
                                                 {"AlbumSubName", fullName && *fullName != *name ? *fullName : std::string()},
                                                 {"AlbumId", formatC("%d", faceKey | kFacesId)},
                                                 {"Type", "Face"},
                                                 {"Parent", formatC("%d", kFacesId)},
                                                 {"KeyPhotoKey", keyPhotoKey}}));
    }
    // Releases the names statement before the next prepare on the same database.
    names = {};

    SqliteStatement detected = db.prepare(kDetectedFacesSql, &rc);
    if (!detected.isValid()) {
        Log::logf("prepare not faces ok %d", rc);
        return;
    }
    while (detected.step()) {
        const auto face = faceForKey.find(detected.columnInt(1) | kFacesId);
        if (face == faceForKey.end())
            continue;
        // A null master uuid is looked up as an empty string.
        const auto photoKey = data.photoKeyOfMaster.find(detected.columnText(0).value_or(std::string()));
        if (photoKey == data.photoKeyOfMaster.end())
            continue;
        // Only the detected box frames these faces: the user columns are constant.
        ValueDict &entry = data.albums[face->second].asDict();
        entry["KeyList"].append(photoKey->second);
        entry["PhotoDetails"].append(PhotoBookHelper::facePanZoomDetails(
            detected.columnDouble(2), detected.columnDouble(3), detected.columnDouble(6), 0, 0, 0));
    }
}

} // namespace

// Moments are read first so that albumsOfMoment exists, then masters so that photoKeyOfMaster
// exists, then faces from a separate database; this order is required.
Value PhotoBookHelper::photoMasterList(const std::string &libraryPath)
{
    const std::string library = Paths::expandTilde(libraryPath);
    const std::string path = libraryfiles::resolve(library, "database/photos.db");
    int rc = 0;
    SqliteDatabase db = SqliteDatabase::openReadOnly(path, &rc);
    if (!db.isOpen()) {
        Log::logf("open not ok %d", rc);
        return {};
    }

    AlbumData data;
    {
        SqliteStatement moments = db.prepare(kMomentsSql, &rc);
        if (!moments.isValid()) {
            // Another program may hold the database locked: read a private copy instead.
            db.close();
            // This replaces db with the copy, so the masters query below also runs against the
            // copy.
            if (!createAndOpenTemporaryDatabaseCopyDb(path, db))
                return {};
            moments = db.prepare(kMomentsSql, &rc);
            if (!moments.isValid()) {
                Log::logf("Couldn't work on copy (1) %d", rc);
                return {};
            }
        }
        readMoments(moments, data);
    }
    {
        SqliteStatement masters = db.prepare(kMastersSql, &rc);
        if (!masters.isValid()) {
            Log::logf("prepare not ok locations %d", rc);
            return {};
        }
        readMasters(masters, library, data);
    }
    // Closed before the faces are read, since readFaces opens its own database.
    db.close();

    readFaces(library, data);
    // Moves the album list out last, after faces have appended their entries to it.
    data.dictionary["List of Albums"] = Value(std::move(data.albums));
    return Value(std::move(data.dictionary));
}

std::string PhotoBookHelper::formatPeriodEnd(const Date &start, const Date &end)
{
    SharedFormatter &shared = sharedFormatter();
    std::lock_guard lock(shared.mutex);
    // Takes the same lock as readMoments, so the shared formatter never runs on two threads at
    // once.
    return shared.get().format(start, end);
}

bool PhotoBookHelper::createAndOpenTemporaryDatabaseCopyDb(const std::string &databasePath, SqliteDatabase &db)
{
    // db is replaced by the copy, and its open state is the only success signal.
    db = SqliteDatabase::openTemporaryCopy(databasePath);
    return db.isOpen();
}

} // namespace vistrel
