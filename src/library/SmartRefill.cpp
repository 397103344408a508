#include "library/SmartRefill.h"

#include "library/Importer.h"
#include "library/PhotoRecord.h"
#include "library/PhotoSet.h"
#include "library/SmartPicks.h"
#include "library/StoreFiles.h"
#include "library/StoreLock.h"
#include "library/sources/PhotoBook.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Random.h"
#include "platform/ui/KyMultiMonitor.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <sched.h>

namespace vistrel {

namespace {

double randomFraction() { return double(Random::next()) / 2147483648.0; }

// The cores this process may run on (at least one).
size_t importWorkers()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return size_t(std::max(1, CPU_COUNT(&cpus)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The set is still in the store: listed in the index on disk and its folder there. Read without
// loading the index, so the other programs' access counter is left alone.
bool setExists(const std::string &photoSetId)
{
    const std::string dir = StoreFiles::photoSetFolder(photoSetId);
    if (dir.empty() || !FileUtils::isDirectory(dir))
        return false;
    const std::optional<Value> index = StoreFiles::readDictionary(StoreFiles::photoSetIndexPath());
    if (!index || !(*index)["setorder"].isArray())
        return false;
    for (const Value &id : (*index)["setorder"].asArray()) {
        if (id.stringValue() == photoSetId)
            return true;
    }
    return false;
}

// What the pictures of a smart set are drawn for: its sources and the number of its records. A
// prefetch is thrown away once this changes.
Value smartSignature(const std::string &photoSetId)
{
    PhotoSet set(photoSetId, KyMultiMonitor::displaySetString(), true);
    const Value settings = set.settings();
    return Value::dictionary({{"isSmart", Value(set.smart())},
                              {"smartBookIds", settings["smartBookIds"]},
                              {"smartPaths", settings["smartPaths"]},
                              {"count", Value(static_cast<long long>(set.photosCopy().size()))}});
}

// A prepared copy the refill may use: a target base inside the set's own folder whose "-600.jpg"
// is there.
bool usableCachedSource(const Value &cached, const std::string &photoSetId)
{
    if (!cached.isString())
        return false;
    const std::string &base = cached.string();
    const std::string folder = StoreFiles::photoSetFolder(photoSetId) + "/";
    return base.size() > folder.size() && base.compare(0, folder.size(), folder) == 0 &&
           base.find("/..") == std::string::npos && FileUtils::exists(base + "-600.jpg");
}

std::vector<int> intsOf(const std::optional<ValueArray> &values)
{
    std::vector<int> out;
    if (values) {
        for (const Value &v : *values) {
            if (v.isNumber())
                out.push_back(int(v.intValue()));
            else if (v.isString() && !v.string().empty())
                out.push_back(std::atoi(v.string().c_str()));
        }
    }
    return out;
}

std::vector<std::string> stringsOf(const std::optional<ValueArray> &values)
{
    std::vector<std::string> out;
    if (values) {
        for (const Value &v : *values) {
            if (v.isString() && !v.string().empty())
                out.push_back(v.string());
        }
    }
    return out;
}

} // namespace

SmartRefill::Import SmartRefill::separateProcessImport()
{
    return [](const std::string &path, const std::string &photoSetId) {
        return Importer().importFileInSeparateProcessTargetPhotoSetId(path, photoSetId);
    };
}

bool SmartRefill::isTemplate(const Value &record)
{
    const Value &source = record["photosource"];
    return source.isNull() || source == Value("smart");
}

bool SmartRefill::isRefillDue(const PhotoSet &set, bool force, double now)
{
    if (force)
        return true;
    const double last = set.lastSmartUpdate();
    if (last == 0 || now - last > set.smartInterval())
        return true;
    for (const Value &record : set.photosCopy()) {
        if (isTemplate(record)) {
            Log::logf("Found unexpected 'templates' in Photoset, renewing");
            return true;
        }
    }
    return false;
}

void SmartRefill::placeRecord(Value &record, int placement)
{
    double x = 0;
    double y = 0;
    if (placement == 0) {
        x = 0.1 + 0.8 * randomFraction();
        y = 0.1 + 0.8 * randomFraction();
    } else if (placement == 1) {
        x = 0.3 + 0.4 * randomFraction();
        y = 0.3 + 0.4 * randomFraction();
    } else {
        y = (placement == 2 || placement == 3) ? 0.6 + 0.3 * randomFraction() : 0.1 + 0.3 * randomFraction();
        x = (placement == 2 || placement == 4) ? 0.1 + 0.3 * randomFraction() : 0.6 + 0.3 * randomFraction();
    }
    record.set("x", Value(double(float(x))));
    record.set("y", Value(double(float(y))));
}

SmartRefill::Outcome SmartRefill::refill(const std::string &photoSetId, const Import &import,
                                         const std::function<bool()> &stop)
{
    Outcome outcome;
    PhotoSet::storePendingChanges();
    const std::shared_ptr<PhotoSet> set =
        PhotoSet::photoSetWithIdAndDisplaySet(photoSetId, KyMultiMonitor::displaySetString());
    const Value lastUpdate = set->settings()["lastSmartUpdate"];
    set->setLastSmartUpdate();

    const ValueArray records = set->photosCopy();
    const PhotoBookList sources =
        PhotoBook::photoBookWithAlbumIdsOrPaths(intsOf(set->smartBookIds()), stringsOf(set->smartPaths()));
    if (sources.empty())
        Log::logf("No books for smart update found");

    Random::seed(static_cast<unsigned int>(std::time(nullptr)));
    const ValueArray prepared = set->prefetchedPhotos();
    const auto count = unsigned(records.size());
    std::optional<ValueArray> picks = SmartPicks::randomPhotosFromBooks(count, sources);
    if (std::optional<ValueArray> next = SmartPicks::randomPhotosFromBooks(count, sources))
        outcome.nextPicks = std::move(*next);
    if (!prepared.empty() && picks && prepared.size() == picks->size())
        picks = prepared;
    if (!picks && count > 0)
        Log::logf("No photos found for the smart update of photoset %s, keeping its photos", photoSetId.c_str());

    // The new pictures, by photo id; imports run without the set's lock.
    const bool replace = set->smartReplace();
    const int placement = set->smartPlacement();
    const size_t filled = picks ? std::min(records.size(), picks->size()) : 0;
    std::vector<std::optional<std::string>> bases(filled);
    std::vector<std::string> imported;
    bool stopped = false;
    // From the first import to the records naming the pictures: a reset of the set's prefetched
    // pictures (the editor's smart sheet) waits, so it never deletes pictures not yet recorded.
    std::optional<StoreLock> refillLock;
    if (const std::string path = PhotoSet::refillLockPath(photoSetId); !path.empty())
        refillLock.emplace(path);
    {
        // The imports run side by side, one per core the process may use: each is a process of
        // its own that mostly decodes a large picture.
        std::vector<size_t> toImport;
        for (size_t i = 0; i < filled; ++i) {
            const Value &pick = (*picks)[i];
            if (usableCachedSource(pick["cachedSource"], photoSetId))
                bases[i] = pick["cachedSource"].string();
            else if (pick["source"].isString())
                toImport.push_back(i);
        }
        std::mutex lock;
        size_t next = 0;
        auto work = [&] {
            for (;;) {
                size_t i = 0;
                {
                    std::lock_guard guard(lock);
                    if (next >= toImport.size() || stopped)
                        return;
                    if (stop && stop()) {
                        stopped = true;
                        return;
                    }
                    i = toImport[next++];
                }
                std::optional<std::string> base = import((*picks)[i]["source"].string(), photoSetId);
                std::lock_guard guard(lock);
                bases[i] = base;
                if (base)
                    imported.push_back(*base);
            }
        };
        std::vector<std::thread> workers;
        const size_t count = std::min(toImport.size(), importWorkers());
        for (size_t w = 1; w < count; ++w)
            workers.emplace_back(work);
        work();
        for (std::thread &t : workers)
            t.join();
    }
    if (stopped) {
        // Stopped (the program ends): the set stays as it was, its time of refill included, and
        // the copies made for it go.
        Log::logf("Smart update of photoset %s stopped; the set keeps its photos", photoSetId.c_str());
        for (const std::string &base : imported)
            StoreFiles::removeImageFiles(base, {"-200.jpg", "-600.jpg"});
        if (lastUpdate.isNull())
            set->clearLastSmartUpdate();
        else
            set->updateSmartSettings(Value::dictionary({{"lastSmartUpdate", lastUpdate}}));
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        PhotoBook::dropCaches();
        return Outcome{};
    }
    std::map<size_t, Value> changes;
    for (size_t i = 0; i < filled; ++i) {
        const Value &pick = (*picks)[i];
        Value change = Value::dictionary();
        if (pick["source"].isString()) {
            const std::optional<std::string> &base = bases[i];
            if (base) {
                change.set("photosource", *base);
                // A target base is drawn from its copies only by a record marked imported.
                change.set("imported", true);
                // A prepared pick comes from the set's prefetch list as stored.
                if (pick["caption"].isString())
                    change.set("caption", PhotoRecord::boundedCaption(pick["caption"].string()));
                SmartPicks::applyDetails(pick, change);
                ++outcome.refilled;
            }
        }
        if (!replace)
            placeRecord(change, placement);
        changes.emplace(i, std::move(change));
        outcome.used = true;
    }

    {
        // Held from the check to the write, so a removal of the set comes wholly before or after.
        StoreLock lock(StoreFiles::photoSetIndexPath());
        if (!setExists(photoSetId)) {
            Log::logf("Photoset %s was removed during its smart update, dropping the update", photoSetId.c_str());
            for (const std::string &base : imported)
                StoreFiles::removeImageFiles(base, {"-200.jpg", "-600.jpg"});
            // The removal's delete of the folder raced the imports still writing into it (a file
            // made or renamed under it stops the delete part-way), so finish it: the set is no
            // longer listed and its id is never given again.
            StoreFiles::removeItem(StoreFiles::photoSetFolder(photoSetId));
            outcome = Outcome{};
            outcome.removed = true;
            PhotoBook::dropCaches();
            return outcome;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(set->mutex());
            ValueArray &live = set->photos();
            for (const auto &[i, change] : changes) {
                const Value &id = records[i]["id"];
                for (Value &record : live) {
                    if (record["id"] != id || !record.isDictionary())
                        continue;
                    for (const auto &[key, value] : change.asDict())
                        record.set(key, value);
                    break;
                }
            }
        }
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
    }
    PhotoBook::dropCaches();
    return outcome;
}

int SmartRefill::fillTemplates(PhotoSet &set)
{
    if (!set.smart())
        return 0;
    const ValueArray records = set.photosCopy();
    if (std::none_of(records.begin(), records.end(), [](const Value &r) { return r["photosource"] == Value("smart"); }))
        return 0;
    const PhotoBookList sources =
        PhotoBook::photoBookWithAlbumIdsOrPaths(intsOf(set.smartBookIds()), stringsOf(set.smartPaths()));
    const std::optional<ValueArray> picks = SmartPicks::randomPhotosFromBooks(unsigned(records.size()), sources);
    PhotoBook::dropCaches();
    Importer importer;
    std::vector<std::pair<Value, Value>> filled; // photo id -> the keys that change
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i]["photosource"] != Value("smart"))
            continue;
        if (!picks || i >= picks->size() || !(*picks)[i]["source"].isString()) {
            Log::logf("WARNING, couldn't generate source for photo %d", int(i));
            continue;
        }
        const Value &pick = (*picks)[i];
        const std::string base = importer.importFileTargetPhotoSetId(pick["source"].string(), set.photoSetId());
        if (base.empty() || !FileUtils::exists(base + "-600.jpg")) {
            Log::logf("WARNING, couldn't import the picture for photo %d; it stays a template", int(i));
            continue;
        }
        Value change = Value::dictionary({{"photosource", Value(base)}, {"imported", Value(true)}});
        // A pick without a caption gets an empty one.
        change.set("caption", pick["caption"].isString() ? PhotoRecord::boundedCaption(pick["caption"].string())
                                                         : std::string());
        SmartPicks::applyDetails(pick, change);
        filled.emplace_back(records[i]["id"], std::move(change));
    }
    if (filled.empty())
        return 0;
    {
        std::lock_guard<std::recursive_mutex> guard(set.mutex());
        for (Value &record : set.photos()) {
            const auto it = std::find_if(filled.begin(), filled.end(),
                                         [&](const auto &f) { return f.first == record["id"]; });
            if (it == filled.end() || !record.isDictionary())
                continue;
            for (const auto &[key, value] : it->second.asDict())
                record.set(key, value);
        }
    }
    set.storePhotoSet();
    PhotoSet::storePendingChanges();
    return int(filled.size());
}

int SmartRefill::prefetch(const std::string &photoSetId, const ValueArray &picks, const Import &import,
                          const std::function<bool()> &cancel)
{
    const Value signature = smartSignature(photoSetId);
    std::vector<std::string> prepared;
    auto throwAway = [&](const char *why) {
        Log::logf("Smart prefetch for photoset %s thrown away: %s", photoSetId.c_str(), why);
        PhotoSet::discardPrefetchedPhotos(photoSetId, prepared);
        return 0;
    };
    for (const Value &pick : picks) {
        if (pick["source"].isString()) {
            // The picture is listed before a reset of the prefetch may judge the folder.
            std::optional<StoreLock> refillLock;
            if (const std::string path = PhotoSet::refillLockPath(photoSetId); !path.empty())
                refillLock.emplace(path);
            if (std::optional<std::string> base = import(pick["source"].string(), photoSetId)) {
                StoreLock lock(StoreFiles::photoSetIndexPath());
                prepared.push_back(*base);
                if (!setExists(photoSetId))
                    return throwAway("the set was removed");
                if (smartSignature(photoSetId) != signature)
                    return throwAway("the set was changed");
                PhotoSet::photoSetWithIdAndDisplaySet(photoSetId, KyMultiMonitor::displaySetString())
                    ->addPrefetchedPhotoCache(pick, *base);
            }
        }
        if (cancel && cancel()) {
            Log::logf("Canceling smart prefetch");
            break;
        }
    }
    return int(prepared.size());
}

} // namespace vistrel
