// The places of an iPhoto library and the photos taken there, in its two database layouts.
#include "library/readers/LibraryFiles.h"
#include "library/readers/PhotoBookHelper.h"
#include "library/readers/SqliteDatabase.h"

#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>
#include <unordered_map>

namespace vistrel {

namespace {

// Places the user named are kept in a table of their own in the older layout; their keys are shifted
// by this offset wherever they appear, so they never meet the library's own place keys.
constexpr int kUserPlaceOffset = 2097152;

constexpr int kCountry = 1;
constexpr int kProvince = 2;
constexpr int kCity = 16;
constexpr int kNamedPlace = 100;

// The language code under which the libraries keep place names in the user's language. Passed to
// the statements as a bound parameter.
std::string placeNameLanguage()
{
    return Localization::localizedString("PLACES_LANG", "photoset");
}

Value placeRecord(const std::string &name, int placeId, int typeId)
{
    return Value::dictionary({{"_name", name}, {"_placeId", placeId}, {"_typeId", typeId}, {"_photos", ValueArray{}}});
}

// Records of one kind found again by key; the record read last wins a key.
using PlaceLookup = std::unordered_map<int, size_t>;

void addPhoto(ValueArray &answer, const PlaceLookup &lookup, int key, int imageKey)
{
    if (key <= 0)
        return;
    const auto it = lookup.find(key);
    if (it != lookup.end())
        answer[it->second].asDict()["_photos"].append(imageKey);
}

// The key of a place the user named, read from `column`: none when the column is null or the
// shifted key does not fit an int.
std::optional<int> userPlaceKey(const SqliteStatement &row, int column)
{
    if (!row.columnText(column))
        return std::nullopt;
    return PhotoBookHelper::idWithOffset(row.columnInt64(column), kUserPlaceOffset);
}

// Parents that lead in a circle (a place that is, through its parents, its own ancestor, or names
// its own key as parent): the place where the walk closes the circle becomes a top-level place, so
// that each place of the circle is listed. Each record is walked once.
void breakParentCircles(ValueArray &records)
{
    std::unordered_map<std::int64_t, size_t> byKey;
    for (size_t i = 0; i < records.size(); ++i)
        byKey.emplace(records[i]["_placeId"].intValue(), i);
    enum : char { kUnseen, kOnPath, kDone };
    std::vector<char> state(records.size(), kUnseen);
    std::vector<size_t> path;
    size_t broken = 0;
    for (size_t start = 0; start < records.size(); ++start) {
        path.clear();
        for (size_t i = start; state[i] == kUnseen;) {
            state[i] = kOnPath;
            path.push_back(i);
            const std::int64_t parent = records[i]["_parentId"].intValue();
            const auto next = parent > 0 ? byKey.find(parent) : byKey.end();
            if (next == byKey.end())
                break;
            // A record that names its own key, even where an earlier record has that key too.
            if (state[next->second] == kOnPath || parent == records[i]["_placeId"].intValue()) {
                records[i].set("_parentId", 0);
                ++broken;
                break;
            }
            i = next->second;
        }
        for (size_t i : path)
            state[i] = kDone;
    }
    if (broken > 0)
        Log::logf("%zu places are their own ancestors (parents in a circle); each is listed at the top", broken);
}

// Where a statement of the older layout cannot be prepared: the answer is null.
Value unreadable(const std::string &path, const SqliteDatabase &db, int rc)
{
    Log::logf("Couldn't read the places of %s: %s (%d)", path.c_str(), db.errorMessage().c_str(), rc);
    return {};
}

} // namespace

Value PhotoBookHelper::iPhotoPlaces(const std::string &libraryPath)
{
    const std::string path = libraryfiles::resolve(libraryPath, "iPhotoMain.db");
    SqliteDatabase db = SqliteDatabase::openIfPresent(path);
    if (!db.isOpen())
        return {};
    int rc = 0;
    const std::string language = placeNameLanguage();

    ValueArray answer;
    PlaceLookup countries, provinces, cities, namedPlaces;

    // The place hierarchy: countries, provinces, further levels and cities.
    {
        SqliteStatement places = db.prepare(
            "select distinct p.primaryKey as placeId, pn.string as name,  (select min(pno.string) from sqplacename "
            "pno where pno.place=p.primaryKey and pno.language=?) as local_name, p.type, p.parent as parentId from "
            "SqPlace p, SqPlaceName pn where pn.primaryKey = p.defaultName and type in (1,2,3,4,16) order by "
            "parentId, name\n",
            &rc);
        if (!places.isValid() || !places.bindText(1, language))
            return unreadable(path, db, rc);
        while (places.step()) {
            const std::optional<std::string> name = places.columnText(1);
            if (!name)
                continue;
            const std::optional<std::string> localName = places.columnText(2);
            const int placeId = places.columnInt(0);
            const int type = places.columnInt(3);
            const int parentId = places.columnInt(4);
            Value record = placeRecord(localName ? *localName : *name, placeId, type);
            if (parentId > 0)
                record.set("_parentId", parentId);
            PlaceLookup *lookup = type == kCountry ? &countries : type == kProvince ? &provinces : type == kCity ? &cities : nullptr;
            if (lookup)
                (*lookup)[placeId] = answer.size();
            answer.push_back(std::move(record));
        }
    }

    // Named places: the library's points of interest that photos name as their area of interest,
    // and the places the user named.
    {
        SqliteStatement places = db.prepare(
            "select distinct null as userPlaceId, p.primaryKey placeId, pn.string as name, (select min(pno.string) "
            "from sqplacename pno where pno.place=p.primaryKey and pno.language=?) as local_name, country, province, "
            "city from SqPhotoInfo pi, SqPlace p, SqPlaceName pn where p.type = 45 and pi.aoi = p.primaryKey and "
            "pn.primaryKey = p.defaultName union select distinct primaryKey, null, name, null as local_name, "
            "country, province, city from SqUserPlace pn order by name",
            &rc);
        if (!places.isValid() || !places.bindText(1, language))
            return unreadable(path, db, rc);
        while (places.step()) {
            const std::optional<std::string> name = places.columnText(2);
            if (!name)
                continue;
            const std::optional<std::string> localName = places.columnText(3);
            // The user's places have a key of their own in the first column, shifted here, in a
            // wide type: a library key near the top of the range must not wrap.
            const std::optional<int> userPlaceId = userPlaceKey(places, 0);
            const std::optional<int> key =
                places.columnText(0) ? userPlaceId : PhotoBookHelper::idWithOffset(places.columnInt64(1));
            if (!key) {
                Log::logf("Skipping the place '%s' of %s: its key is out of range", name->c_str(), path.c_str());
                continue;
            }
            Value record = placeRecord(localName ? *localName : *name, *key, kNamedPlace);
            for (int column : {6, 5, 4}) { // city, province, country
                const int parentId = places.columnInt(column);
                if (parentId > 0) {
                    record.set("_parentId", parentId);
                    break;
                }
            }
            namedPlaces[*key] = answer.size();
            answer.push_back(std::move(record));
        }
    }

    // The photos, attached to each level they name.
    {
        SqliteStatement photos =
            db.prepare("select primaryKey, country, province, city, namedPlace, aoi from sqphotoinfo where country>0", &rc);
        if (!photos.isValid())
            return unreadable(path, db, rc);
        while (photos.step()) {
            const int imageKey = photos.columnInt(0);
            addPhoto(answer, countries, photos.columnInt(1), imageKey);
            addPhoto(answer, provinces, photos.columnInt(2), imageKey);
            addPhoto(answer, cities, photos.columnInt(3), imageKey);
            if (const std::optional<int> userPlaceId = userPlaceKey(photos, 4))
                addPhoto(answer, namedPlaces, *userPlaceId, imageKey);
            addPhoto(answer, namedPlaces, photos.columnInt(5), imageKey);
        }
    }
    breakParentCircles(answer);
    return Value(std::move(answer));
}

Value PhotoBookHelper::iPhotoPlaces9(const std::string &libraryPath)
{
    auto firstExisting = [&](std::string_view a, std::string_view b) -> std::optional<std::string> {
        for (std::string_view relative : {a, b}) {
            std::string path = libraryfiles::resolve(libraryPath, relative);
            if (libraryfiles::isFile(path))
                return path;
        }
        return std::nullopt;
    };
    const std::optional<std::string> propertiesPath =
        firstExisting("Database/apdb/Properties.apdb", "Database/Properties.apdb");
    if (!propertiesPath)
        return {};
    const std::optional<std::string> libraryDatabasePath =
        firstExisting("Database/apdb/Library.apdb", "Database/Library.apdb");
    if (!libraryDatabasePath)
        return {};

    int rc = 0;
    SqliteDatabase db = SqliteDatabase::openReadOnly(*propertiesPath, &rc);
    if (!db.isOpen()) {
        Log::write("open not ok");
        return {};
    }
    rc = db.attach(*libraryDatabasePath, "second3");
    if (rc != 0) {
        Log::logf("Attach failure %d", rc);
        return {};
    }

    // Every place's name, in the user's language where the library has one.
    std::unordered_map<int, std::string> names;
    {
        SqliteStatement statement = db.prepare(
            "select distinct p.modelId as placeId, pn.description as name, ( select min(pno.description) from "
            "rkplacename pno where pno.placeId = p.modelId and pno.language = ? ) as local_name from RkPlace p, "
            "RkPlaceName pn where p.modelId = pn.placeId and p.defaultName = pn.description",
            &rc);
        if (!statement.isValid() || !statement.bindText(1, placeNameLanguage())) {
            Log::logf("findAllLocationNames failure %d", rc);
            return {};
        }
        while (statement.step()) {
            const std::optional<std::string> name = statement.columnText(1);
            if (!name)
                continue;
            const std::optional<std::string> localName = statement.columnText(2);
            names[statement.columnInt(0)] = (localName && !localName->empty()) ? *localName : *name;
        }
    }

    SqliteStatement photos = db.prepare(
        "select imageKey, (select p.modelId from RKPlace p, RKPlaceForVersion pv where p.modelId=pv.placeId and "
        "pv.versionId=base.versionId and p.type=45) as specialPlaceId, (select p.modelId from RKPlace p, "
        "RKPlaceForVersion pv where p.modelId=pv.placeId and pv.versionId=base.versionId and p.type=16) as placeId, "
        "(select p.modelId from RKPlace p, RKPlaceForVersion pv where p.modelId=pv.placeId and "
        "pv.versionId=base.versionId and p.type=2) as provinceId,(select p.modelId from RKPlace p, RKPlaceForVersion "
        "pv where p.modelId=pv.placeId and pv.versionId=base.versionId and p.type=1) as countryId from (select "
        "distinct v.modelId as imageKey, v.modelId versionId from rkversion v, rkmaster m where m.uuid = "
        "v.masteruuid and v.showInLibrary = '1' ) base",
        &rc);
    if (!photos.isValid()) {
        Log::logf("findAllPhotosAndTheirLocation failure %d", rc);
        return {};
    }

    // One record per place key, made at the first level that names it: a library that gives one
    // place at several levels lists it once, and a level never takes its own key as parent.
    ValueArray answer;
    PlaceLookup records;
    size_t otherLevels = 0;
    auto named = [&](int key) { return key > 0 && names.count(key) > 0; };
    while (photos.step()) {
        const int imageKey = photos.columnInt(0);
        const int namedPlace = photos.columnInt(1);
        const int city = photos.columnInt(2);
        const int province = photos.columnInt(3);
        const int country = photos.columnInt(4);
        struct Level {
            int key;
            int typeId;
        };
        const Level levels[] = {{namedPlace, kNamedPlace}, {city, kCity}, {province, kProvince}, {country, kCountry}};
        size_t added[4] = {};
        size_t addedCount = 0;
        for (const Level &level : levels) {
            if (level.key <= 0)
                continue;
            const auto name = names.find(level.key);
            if (name == names.end())
                continue;
            auto it = records.find(level.key);
            if (it != records.end() && answer[it->second]["_typeId"].intValue() != level.typeId)
                ++otherLevels;
            if (it == records.end()) {
                auto other = [&](int key) { return key == level.key ? 0 : key; };
                const int c = other(city), p = other(province), k = other(country);
                const int parent = level.typeId == kNamedPlace ? (named(c) ? c : p > 0 ? p : k > 0 ? k : 0)
                                   : level.typeId == kCity     ? (named(p) ? p : k > 0 ? k : 0)
                                   : level.typeId == kProvince ? (named(k) ? k : 0)
                                                               : 0;
                Value record = placeRecord(name->second, level.key, level.typeId);
                record.set("_parentId", parent);
                it = records.emplace(level.key, answer.size()).first;
                answer.push_back(std::move(record));
            }
            // A photo enters a place once, however many of its levels name it.
            if (std::find(added, added + addedCount, it->second) == added + addedCount) {
                added[addedCount++] = it->second;
                answer[it->second].asDict()["_photos"].append(imageKey);
            }
        }
    }
    if (otherLevels > 0)
        Log::logf("Places of %s are given at more than one level (%zu times); each is listed at its first",
                  propertiesPath->c_str(), otherLevels);
    breakParentCircles(answer);
    return Value(std::move(answer));
}

} // namespace vistrel
