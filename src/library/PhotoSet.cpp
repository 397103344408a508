// The photo-set store: loading a set, its settings, the deferred save with the synchronisation of
// layouts, and the photo-set index with its access counter. The operations on sets as a whole
// (create, remove, smart sets, prefetch, clean-up, upgrade) are in PhotoSetManagement.cpp.
#include "library/PhotoSet.h"

#include "library/PhotoRecord.h"
#include "library/PhotoSetStore.h"
#include "library/StoreFiles.h"
#include "library/StoreLock.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/KyMultiMonitor.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <unordered_map>

#include <sys/stat.h>

namespace vistrel {

using namespace std::chrono_literals;

namespace {
// A layout keeps these of its own when another layout of the set is saved.
bool isPlacementKey(std::string_view key)
{
    return key == "x" || key == "y" || key == "rotation" || key == "size";
}

bool containsValue(const ValueArray &values, const Value &v)
{
    for (const Value &e : values) {
        if (e == v)
            return true;
    }
    return false;
}

// A list of layouts names each display set once (older versions could list one twice).
ValueArray withoutRepeats(const ValueArray &displaySets)
{
    ValueArray out;
    for (const Value &ds : displaySets) {
        if (!containsValue(out, ds))
            out.push_back(ds);
    }
    return out;
}

// The layout files whose cut captions were logged, with the kind of read that cut them (the layout
// itself, a new arrangement's copy, a damaged layout's legible records): a layout read again before
// its next save (each change of the other program reads it) is cut again without a second line.
// Bounded: past it, cuts are no longer logged.
constexpr std::size_t kMaxCutsLogged = 256;
std::mutex g_cutsLoggedMutex;
std::set<std::string> g_cutsLogged;

bool firstTimeCaptionsCut(const std::string &path, const char *kind)
{
    std::lock_guard lock(g_cutsLoggedMutex);
    return g_cutsLogged.size() < kMaxCutsLogged && g_cutsLogged.insert(path + '\n' + kind).second;
}

// The layout's records as the suite keeps them: a caption longer than a photo may hold (written by
// another program, or by an older version) is cut, so that every record passes the suite's checks
// on its way through the clipboard or the bus. `cut` (when given) learns how many were.
ValueArray withBoundedCaptions(ValueArray photos, const std::string &path, const char *kind,
                               std::size_t *cut = nullptr)
{
    std::size_t count = 0;
    for (Value &record : photos)
        count += PhotoRecord::boundCaptionOf(record) ? 1 : 0;
    if (count > 0 && firstTimeCaptionsCut(path, kind))
        Log::logf("%zu caption%s in '%s' (%s) longer than %zu bytes cut; saved so with the set's next save", count,
                  count == 1 ? "" : "s", path.c_str(), kind, PhotoRecord::kMaxCaptionBytes);
    if (cut)
        *cut = count;
    return photos;
}
} // namespace

PhotoSetStore &PhotoSetStore::shared()
{
    static PhotoSetStore store;
    return store;
}

std::string PhotoSetStore::cacheKey(const std::string &photoSetId, const std::string &displaySet)
{
    return photoSetId + "," + displaySet;
}

struct PhotoSet::Snapshot {
    ValueArray index;
    ValueArray photos;
    Value settings;
};

// ---------------------------------------------------------------------------------------------
// Loading

PhotoSet::PhotoSet(std::string photoSetId, std::string displaySet, bool temp)
    : photoSetId_(std::move(photoSetId)), displaySet_(std::move(displaySet)), temp_(temp)
{
    const std::string dir = folder();
    bool indexRecovered = false;
    if (!temp_ && !dir.empty())
        filesStamp_ = filesStamp();
    if (!dir.empty()) {
        if (std::optional<Value> index = StoreFiles::readArray(dir + "/index.xml")) {
            displaySetIndex_ = withoutRepeats(index->asArray());
        } else {
            // Lost or damaged: rebuilt from what the folder still tells.
            displaySetIndex_ = recoveredDisplaySetIndex(dir);
            indexRecovered = !displaySetIndex_.empty();
        }
        if (std::optional<Value> info = StoreFiles::readDictionary(dir + "/info.xml"))
            settings_ = *info;
    }
    if (!settings_.isDictionary())
        settings_ = Value::dictionary();
    if (!settings_.contains("name"))
        settings_.set("name", kUnnamedName);

    std::string damagedLayout;
    if (std::optional<Value> layout = StoreFiles::readArray(layoutPath(displaySet_), &damagedLayout)) {
        std::size_t cut = 0;
        photos_ = withBoundedCaptions(layout->asArray(), layoutPath(displaySet_), "the layout", &cut);
        // Marked (not written now): its next save replaces the over-long captions on disk.
        if (cut > 0 && !temp_)
            storePhotoSet();
        if (!containsValue(displaySetIndex_, Value(displaySet_)))
            displaySetIndex_.push_back(Value(displaySet_));
        if (indexRecovered && !temp_)
            writeStoreFile(0, Value(displaySetIndex_));
        return;
    }
    if (!displaySetIndex_.empty()) {
        // A new arrangement of screens starts as a copy of the first layout (the first one that can
        // be read, when this arrangement's own layout was listed but is lost).
        for (const Value &listed : displaySetIndex_) {
            if (listed.stringValue() == displaySet_)
                continue;
            if (std::optional<Value> first = StoreFiles::readArray(layoutPath(listed.stringValue()))) {
                photos_ = withBoundedCaptions(first->asArray(), layoutPath(listed.stringValue()), "copied for new screens");
                break;
            }
        }
        if (!temp_ && !containsValue(displaySetIndex_, Value(displaySet_))) {
            displaySetIndex_.push_back(Value(displaySet_));
            Log::logf("Created copy photoset for new displayset");
        }
    } else {
        displaySetIndex_.push_back(Value(displaySet_));
    }
    if (!damagedLayout.empty())
        photos_ = withBoundedCaptions(withLegibleRecords(damagedLayout, std::move(photos_)), damagedLayout,
                                      "legible records of a damaged layout");
    if (!temp_ && !dir.empty()) {
        writeStoreFile(1, Value(photos_));
        writeStoreFile(0, Value(displaySetIndex_));
    }
}

std::array<std::string, 3> PhotoSet::storeFilePaths() const
{
    const std::string dir = folder();
    return {dir + "/index.xml", layoutPath(displaySet_), dir + "/info.xml"};
}

PhotoSet::FilesStamp PhotoSet::filesStamp() const
{
    const std::array<std::string, 3> paths = storeFilePaths();
    FilesStamp stamp;
    for (std::size_t i = 0; i < paths.size(); ++i)
        stamp[i] = StoreFiles::fileStampAt(paths[i]);
    return stamp;
}

bool PhotoSet::filesUnchanged() const
{
    const FilesStamp now = filesStamp();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return filesStamp_ && now == *filesStamp_;
}

bool PhotoSet::writeStoreFile(std::size_t which, const Value &value) const
{
    std::string stamp;
    const bool written = StoreFiles::writePropertyList(storeFilePaths()[which], value, stamp);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!written)
        filesStamp_.reset();
    else if (filesStamp_)
        (*filesStamp_)[which] = std::move(stamp);
    return written;
}

// A layout cut short still holds the records written before the cut, with this arrangement's
// places: they come first, followed by the photos of the copied layout that the cut lost.
ValueArray PhotoSet::withLegibleRecords(const std::string &damagedCopy, ValueArray copied)
{
    ValueArray photos = StoreFiles::legibleArrayElements(damagedCopy);
    if (photos.empty())
        return copied;
    const size_t legible = photos.size();
    for (Value &record : copied) {
        const bool listed = std::any_of(photos.begin(), photos.begin() + std::ptrdiff_t(legible),
                                        [&](const Value &p) { return p["id"] == record["id"]; });
        if (!listed)
            photos.push_back(std::move(record));
    }
    Log::logf("Recovered %zu photos from '%s'", legible, damagedCopy.c_str());
    return photos;
}

ValueArray PhotoSet::recoveredDisplaySetIndex(const std::string &dir)
{
    const std::vector<std::string> entries = StoreFiles::sortedEntryNames(dir);
    ValueArray found;
    auto addWhenItHasALayout = [&](const std::string &displaySet) {
        const std::string name = StoreFiles::layoutFileName(displaySet);
        if (!name.empty() && std::binary_search(entries.begin(), entries.end(), name) &&
            !containsValue(found, Value(displaySet)))
            found.push_back(Value(displaySet));
    };
    // The strings still legible in damaged copies of the list, in their order: the only source for
    // layouts named by a digest.
    for (const std::string &entry : entries) {
        if (!entry.starts_with("index.xml") || !StoreFiles::isDamagedCopyName(entry))
            continue;
        const std::optional<ByteArray> bytes = FileUtils::readFile(dir + "/" + entry);
        if (!bytes)
            continue;
        const std::string text(bytes->begin(), bytes->end());
        for (size_t at = text.find("<string>"); at != std::string::npos; at = text.find("<string>", at)) {
            at += 8;
            const size_t end = text.find("</string>", at);
            if (end == std::string::npos)
                break;
            addWhenItHasALayout(text.substr(at, end - at));
        }
    }
    // Layouts named by their string.
    for (const std::string &entry : entries) {
        if (!entry.starts_with("Photos-") || !entry.ends_with(".xml") || StoreFiles::isDigestLayoutFileName(entry))
            continue;
        addWhenItHasALayout(entry.substr(7, entry.size() - 11));
    }
    if (!found.empty())
        Log::logf("Rebuilt the list of layouts of photo set %s from its folder (%zu layouts)", photoSetId_.c_str(),
                  found.size());
    return found;
}

std::string PhotoSet::folder() const { return StoreFiles::photoSetFolder(photoSetId_); }

std::string PhotoSet::layoutPath(const std::string &displaySet) const
{
    const std::string dir = folder();
    const std::string name = StoreFiles::layoutFileName(displaySet);
    if (dir.empty() || name.empty())
        return {};
    return dir + "/" + name;
}

ValueArray PhotoSet::photosCopy() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return photos_;
}

ValueArray PhotoSet::displaySetIndex() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return displaySetIndex_;
}

Value PhotoSet::settings() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return settings_;
}

// ---------------------------------------------------------------------------------------------
// Name and background

std::string PhotoSet::name() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Value &n = settings_["name"];
    return n.isNull() ? std::string(kUnnamedName) : n.stringValue();
}

void PhotoSet::setName(const std::string &name) { setSetting("name", Value(name)); }

std::optional<std::string> PhotoSet::backgroundPhoto() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Value &b = settings_["backgrounds"];
    if (!b.isArray() || b.size() == 0 || !b.at(0).isString())
        return std::nullopt;
    return b.at(0).string();
}

void PhotoSet::setBackgroundPhoto(const std::optional<std::string> &targetBase)
{
    std::optional<std::string> old = backgroundPhoto();
    // Setting the same background again must not delete its own files.
    if (old && old != targetBase)
        StoreFiles::removeImageFiles(*old, {"-xxx.jpg", "-600.jpg"});
    changeSettings([&](Value &settings) {
        settings.remove("backgrounds");
        if (targetBase)
            settings.set("backgrounds", Value::array({Value(*targetBase)}));
    });
    storePhotoSet();
}

void PhotoSet::setSetting(const char *key, Value value)
{
    changeSettings([&](Value &settings) {
        if (value.isNull())
            settings.remove(key);
        else
            settings.set(key, value);
    });
    storePhotoSet();
}

void PhotoSet::changeSettings(const std::function<void(Value &)> &change)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        change(settings_);
    }
    for (const std::shared_ptr<PhotoSet> &set : siblingLayouts()) {
        std::lock_guard<std::recursive_mutex> lock(set->mutex_);
        change(set->settings_);
    }
}

std::vector<std::shared_ptr<PhotoSet>> PhotoSet::siblingLayouts() const
{
    std::vector<std::shared_ptr<PhotoSet>> siblings;
    PhotoSetStore &store = PhotoSetStore::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    for (const auto &[key, set] : store.cache) {
        if (set.get() != this && set->photoSetId_ == photoSetId_)
            siblings.push_back(set);
    }
    return siblings;
}

// ---------------------------------------------------------------------------------------------
// Saving

PhotoSet::Snapshot PhotoSet::snapshot() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Snapshot{displaySetIndex_, photos_, settings_};
}

bool PhotoSet::writeFiles(const Snapshot &s) const
{
    const std::string dir = folder();
    if (dir.empty())
        return true;
    {
        // Written whole, the files are this object's again, each as it wrote it (a save of the
        // other program's meanwhile is not). After a failed write they are not.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        filesStamp_.emplace();
    }
    bool written = writeStoreFile(0, Value(s.index));
    written = writeStoreFile(1, Value(s.photos)) && written;
    written = writeStoreFile(2, s.settings) && written;
    // A set whose folder has gone (removed by the other program) has nothing left to save.
    return written || !FileUtils::isDirectory(dir);
}

void PhotoSet::keepPending() const
{
    PhotoSetStore &store = PhotoSetStore::shared();
    const std::string key = PhotoSetStore::cacheKey(photoSetId_, displaySet_);
    // Due again 10 s from now (a disk that stays full is not tried, and logged, every 2 s), or 2 s
    // after the next change, whose newer mark is kept.
    // (The timer takes marks more than 2 s old.)
    const Scheduler::TimePoint due = Scheduler::current().now() + 8000ms - 1ms;
    std::lock_guard<std::mutex> lock(store.mutex);
    store.failed.insert(key);
    store.dirty.emplace(key, due);
}

void PhotoSet::notePendingWritten() const
{
    PhotoSetStore &store = PhotoSetStore::shared();
    bool allWritten = false;
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        allWritten = store.failed.erase(PhotoSetStore::cacheKey(photoSetId_, displaySet_)) && store.failed.empty();
    }
    if (allWritten) {
        Log::write("The photo-set store can be written again: the changes kept meanwhile are saved");
        StoreFiles::clearWriteFailure();
    }
}

// Carries a saved layout into this one: records the saved layout no longer has go, matching records
// take every key of the saved one but this layout's placement, new records go on top. The caller
// holds mutex().
void PhotoSet::mergeFrom(const Snapshot &source)
{
    // Records found by their id through buckets of equal-looking ids (numbers by their value, as
    // they compare), not by a scan of the whole layout for each record: a merge of two layouts of
    // 5,000 photos took minutes of the main thread.
    struct IdIndex {
        std::unordered_map<std::size_t, std::vector<std::size_t>> buckets; // key -> positions
        static std::size_t key(const Value &id)
        {
            if (id.isNumber())
                return std::hash<double>{}(id.doubleValue());
            if (id.isString())
                return std::hash<std::string>{}(id.string());
            return std::size_t(id.type());
        }
    };
    IdIndex sourceIds;
    bool anyRecord = false;
    for (std::size_t i = 0; i < source.photos.size(); ++i) {
        sourceIds.buckets[IdIndex::key(source.photos[i]["id"])].push_back(i);
        anyRecord = anyRecord || source.photos[i].isDictionary();
    }
    const auto inSource = [&](const Value &id) {
        const auto it = sourceIds.buckets.find(IdIndex::key(id));
        if (it == sourceIds.buckets.end())
            return false;
        for (const std::size_t i : it->second)
            if (source.photos[i]["id"] == id)
                return true;
        return false;
    };
    // Records the saved layout no longer has go (once it has any record at all).
    if (anyRecord)
        std::erase_if(photos_, [&](const Value &record) { return !inSource(record["id"]); });
    IdIndex own;
    for (std::size_t j = 0; j < photos_.size(); ++j)
        own.buckets[IdIndex::key(photos_[j]["id"])].push_back(j);
    for (const Value &p : source.photos) {
        if (!p.isDictionary())
            continue;
        const Value &pid = p["id"];
        std::vector<std::size_t> &bucket = own.buckets[IdIndex::key(pid)];
        bool matched = false;
        for (const std::size_t j : bucket) {
            if (!(photos_[j]["id"] == pid))
                continue;
            Value merged = photos_[j].isDictionary() ? photos_[j] : Value::dictionary();
            for (const auto &[key, value] : p.asDict()) {
                if (!isPlacementKey(key))
                    merged.set(key, value);
            }
            photos_[j] = std::move(merged);
            matched = true;
        }
        if (!matched) {
            bucket.push_back(photos_.size());
            photos_.push_back(p);
        }
    }
    // Both objects describe the same "index.xml": this one lists every layout the saved one does.
    for (const Value &ds : source.index) {
        if (!containsValue(displaySetIndex_, ds))
            displaySetIndex_.push_back(ds);
    }
}

void PhotoSet::storePhotoSet()
{
    initCaching();
    PhotoSetStore &store = PhotoSetStore::shared();
    const Scheduler::TimePoint now = Scheduler::current().now();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.dirty[PhotoSetStore::cacheKey(photoSetId_, displaySet_)] = now;
}

bool PhotoSet::storePhotoSetWithSynchronization(bool synchronize)
{
    if (temp_)
        return true;
    // "index.xml" only ever gains layouts. Another object of this set (in this program or the
    // other) may have added one since this object was loaded: keep it listed rather than write the
    // older list over it, or its layout would drop out of synchronisation and clean-up.
    if (const std::string dir = folder(); !dir.empty()) {
        if (std::optional<Value> onDisk = StoreFiles::readArray(dir + "/index.xml")) {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            for (const Value &ds : onDisk->asArray()) {
                if (!containsValue(displaySetIndex_, ds))
                    displaySetIndex_.push_back(ds);
            }
        }
    }
    const Snapshot s = snapshot();
    if (!writeFiles(s)) {
        keepPending();
        return false;
    }
    notePendingWritten();
    if (!synchronize)
        return true;
    for (const Value &entry : s.index) {
        const std::string other = entry.stringValue();
        if (other == displaySet_)
            continue;
        std::shared_ptr<PhotoSet> set = photoSetWithIdAndDisplaySet(photoSetId_, other);
        if (!set || set.get() == this)
            continue;
        {
            std::lock_guard<std::recursive_mutex> lock(set->mutex_);
            set->mergeFrom(s);
        }
        set->storePhotoSetWithSynchronization(false);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Class-level state

void PhotoSet::initCaching()
{
    PhotoSetStore &store = PhotoSetStore::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.initialised)
        return;
    store.initialised = true;
    store.timer = Scheduler::current().scheduleTimer(2000ms, true, [] { dirtyCheck(); });
}

void PhotoSet::resetCachingForTesting()
{
    PhotoSetStore &store = PhotoSetStore::shared();
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        timer = std::move(store.timer);
        store.initialised = false;
        store.cache.clear();
        store.released.clear();
        store.dirty.clear();
        store.failed.clear();
        store.cachedIndex.reset();
        store.summaries.clear();
    }
    if (timer)
        timer->invalidate();
}

std::shared_ptr<PhotoSet> PhotoSet::photoSetWithIdAndDisplaySetIsTemp(const std::string &photoSetId,
                                                                      const std::string &displaySet, bool temp)
{
    initCaching();
    PhotoSetStore &store = PhotoSetStore::shared();
    const std::string key = PhotoSetStore::cacheKey(photoSetId, displaySet);
    std::shared_ptr<PhotoSet> released;
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        auto it = store.cache.find(key);
        if (it != store.cache.end())
            return it->second;
        if (auto r = store.released.find(key); r != store.released.end() && !temp) {
            released = std::move(r->second);
            store.released.erase(r);
        }
    }
    if (released && released->filesUnchanged()) {
        std::lock_guard<std::mutex> lock(store.mutex);
        return store.cache.emplace(key, std::move(released)).first->second;
    }
    released.reset();
    // Loaded without the lock; when another thread cached the same set meanwhile, its object wins.
    auto set = std::make_shared<PhotoSet>(photoSetId, displaySet, temp);
    if (temp)
        return set;
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.cache.emplace(key, set).first->second;
}

std::shared_ptr<PhotoSet> PhotoSet::photoSetWithIdAndDisplaySet(const std::string &photoSetId,
                                                                const std::string &displaySet)
{
    return photoSetWithIdAndDisplaySetIsTemp(photoSetId, displaySet, false);
}

std::shared_ptr<PhotoSet> PhotoSet::currentPhotoSet()
{
    std::optional<std::string> id = currentPhotoSetId();
    if (!id)
        return nullptr;
    return photoSetWithIdAndDisplaySet(*id, KyMultiMonitor::displaySetString());
}

std::optional<std::string> PhotoSet::currentPhotoSetId()
{
    const Value v = photoSetIndex()["currentPhotoSetId"];
    if (!v.isString() && !v.isNumber())
        return std::nullopt;
    return v.stringValue();
}

void PhotoSet::setCurrentPhotoSetId(const std::string &photoSetId)
{
    // The user's choice must not be refused because another program loaded the index since this
    // one did: the index is loaded afresh and stored under its lock, which a writer of the other
    // program holds for its own load and store only, so this waits for it and the last choice wins.
    StoreLock lock(StoreFiles::photoSetIndexPath());
    reloadIndex();
    Value index = photoSetIndex();
    index.set("currentPhotoSetId", Value(photoSetId));
    storePhotoSetIndex(index);
}

std::vector<std::string> PhotoSet::photoSetIds()
{
    std::vector<std::string> ids;
    const Value index = photoSetIndex();
    const Value &order = index["setorder"];
    if (order.isArray()) {
        for (const Value &v : order.asArray())
            ids.push_back(v.stringValue());
    }
    return ids;
}

std::vector<PhotoSet::Summary> PhotoSet::photoSetSummaries()
{
    PhotoSetStore &store = PhotoSetStore::shared();
    const std::vector<std::string> ids = photoSetIds();
    std::vector<Summary> summaries;
    summaries.reserve(ids.size());
    std::map<std::string, PhotoSetStore::SummaryRead> reads;
    for (const std::string &id : ids) {
        std::shared_ptr<PhotoSet> held;
        std::optional<PhotoSetStore::SummaryRead> known;
        {
            std::lock_guard<std::mutex> lock(store.mutex);
            // Any layout of the set: the settings belong to the set.
            const std::string prefix = PhotoSetStore::cacheKey(id, "");
            if (auto it = store.cache.lower_bound(prefix); it != store.cache.end() && it->first.starts_with(prefix))
                held = it->second;
            if (auto it = store.summaries.find(id); it != store.summaries.end())
                known = it->second;
        }
        if (held) {
            summaries.push_back({id, held->name(), held->smart()});
            continue;
        }
        const std::string dir = StoreFiles::photoSetFolder(id);
        const std::string path = dir.empty() ? std::string() : dir + "/info.xml";
        // Stamped before the read: a save in between is read again next time.
        PhotoSetStore::SummaryRead read{path.empty() ? std::string("-") : StoreFiles::fileStampAt(path),
                                        kUnnamedName, false};
        if (known && known->stamp == read.stamp) {
            read = *known;
        } else if (read.stamp != "-") {
            if (const std::optional<Value> info = StoreFiles::readDictionary(path)) {
                const Value &name = (*info)["name"];
                if (!name.isNull())
                    read.name = name.stringValue();
                read.smart = (*info)["isSmart"].boolValue();
            }
        }
        summaries.push_back({id, read.name, read.smart});
        reads.emplace(id, std::move(read));
    }
    // Only the sets of the index are remembered.
    std::lock_guard<std::mutex> lock(store.mutex);
    store.summaries = std::move(reads);
    return summaries;
}

// The index rebuilt after its file was found damaged (and moved aside to `damagedCopy`): every set
// whose folder holds a set, in the folders' order, with the current set kept when the damaged copy
// still names it, else the first. The access counter starts afresh.
static Value recoveredIndex(const std::string &damagedCopy)
{
    const std::string support = Paths::supportFolder();
    ValueArray order;
    for (const std::string &entry : StoreFiles::sortedEntryNames(support)) {
        const std::string id = entry.starts_with("PhotoSet-") ? entry.substr(9) : std::string();
        const std::string dir = StoreFiles::photoSetFolder(id);
        if (!dir.empty() && FileUtils::exists(dir + "/info.xml"))
            order.push_back(Value(id));
    }
    Value index = Value::dictionary({{"setorder", Value(order)}});
    if (!order.empty()) {
        Value current = order.front();
        const std::optional<ByteArray> bytes = FileUtils::readFile(damagedCopy);
        const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
        const std::string key = "<key>currentPhotoSetId</key>";
        if (const size_t at = text.find(key); at != std::string::npos) {
            const size_t open = text.find("<string>", at + key.size());
            const size_t close = open == std::string::npos ? open : text.find("</string>", open);
            if (close != std::string::npos) {
                const Value named(text.substr(open + 8, close - open - 8));
                if (containsValue(order, named))
                    current = named;
            }
        }
        index.set("currentPhotoSetId", current);
    }
    Log::logf("Rebuilt the photo-set index from the support folder (%zu sets)", order.size());
    return index;
}

// Reads the index from disk, counts one access and writes it back at once. The caller holds the
// index's StoreLock.
static Value loadIndexFromDisk()
{
    const std::string path = StoreFiles::photoSetIndexPath();
    Value index;
    std::string damaged;
    if (std::optional<Value> d = StoreFiles::readDictionary(path, &damaged))
        index = *d;
    else if (!damaged.empty())
        index = recoveredIndex(damaged);
    else
        index = Value::dictionary({{"setorder", Value::array()}});
    if (!index.contains("trackaccess"))
        index.set("trackaccess", Value(1));
    index.set("trackaccess", Value(static_cast<long long>(index["trackaccess"].intValue() + 1)));
    StoreFiles::writePropertyList(path, index);
    return index;
}

Value PhotoSet::photoSetIndex()
{
    PhotoSetStore &store = PhotoSetStore::shared();
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        if (store.cachedIndex)
            return *store.cachedIndex;
    }
    StoreLock fileLock(StoreFiles::photoSetIndexPath());
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        if (store.cachedIndex)
            return *store.cachedIndex;
    }
    Value index = loadIndexFromDisk();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.cachedIndex = index;
    return index;
}

void PhotoSet::reloadIndex()
{
    PhotoSetStore &store = PhotoSetStore::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.cachedIndex.reset();
}

Value PhotoSet::storePhotoSetIndex(const Value &index)
{
    const std::string path = StoreFiles::photoSetIndexPath();
    StoreLock fileLock(path);
    Value onDisk;
    if (std::optional<Value> d = StoreFiles::readDictionary(path))
        onDisk = (*d)["trackaccess"];
    const Value mine = index["trackaccess"];
    if (!mine.isNull() && !onDisk.isNull() && mine == onDisk) {
        StoreFiles::writePropertyList(path, index);
        PhotoSetStore &store = PhotoSetStore::shared();
        std::lock_guard<std::mutex> lock(store.mutex);
        store.cachedIndex = index;
        return index;
    }
    const std::string my = mine.isNull() ? "(null)" : mine.stringValue();
    const std::string other = onDisk.isNull() ? "(null)" : onDisk.stringValue();
    Log::logf("Can't store Vistrel Index, it has been modified outside this application. my %s other %s",
              my.c_str(), other.c_str());
    reloadIndex();
    return photoSetIndex();
}

void PhotoSet::dirtyCheck()
{
    PhotoSetStore &store = PhotoSetStore::shared();
    const Scheduler::TimePoint now = Scheduler::current().now();
    std::vector<std::shared_ptr<PhotoSet>> due;
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        for (auto it = store.dirty.begin(); it != store.dirty.end();) {
            if (now - it->second > 2000ms) {
                auto cached = store.cache.find(it->first);
                if (cached != store.cache.end())
                    due.push_back(cached->second);
                // The mark goes before the save, so a change made while the set is written marks it
                // anew and is saved by a later pass.
                it = store.dirty.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::shared_ptr<PhotoSet> &set : due)
        set->storePhotoSetWithSynchronization(true);
}

bool PhotoSet::storePendingChanges()
{
    PhotoSetStore &store = PhotoSetStore::shared();
    // Sets whose files could not be written in this call: tried once here, then left marked.
    std::set<std::string> failedHere;
    for (;;) {
        std::vector<std::shared_ptr<PhotoSet>> marked;
        {
            std::lock_guard<std::mutex> lock(store.mutex);
            const bool onlyFailed = std::all_of(store.dirty.begin(), store.dirty.end(),
                                                [&](const auto &mark) { return failedHere.count(mark.first) > 0; });
            if (onlyFailed) {
                // Nothing new was marked while the last sets were written: forget everything but
                // the sets still waiting to be written, whose changes exist only here.
                // The sets let go of now replace those of the last pass that let any go: a pass
                // with nothing cached keeps them, so a second save in a row does not lose them.
                bool releasing = false;
                for (auto it = store.cache.begin(); it != store.cache.end();) {
                    if (store.dirty.count(it->first)) {
                        ++it;
                        continue;
                    }
                    if (!releasing)
                        store.released.clear();
                    releasing = true;
                    store.released.emplace(it->first, std::move(it->second));
                    it = store.cache.erase(it);
                }
                store.cachedIndex.reset();
                return store.dirty.empty();
            }
            for (auto it = store.dirty.begin(); it != store.dirty.end();) {
                if (failedHere.count(it->first)) {
                    ++it;
                    continue;
                }
                if (auto cached = store.cache.find(it->first); cached != store.cache.end())
                    marked.push_back(cached->second);
                it = store.dirty.erase(it);
            }
        }
        for (const std::shared_ptr<PhotoSet> &set : marked) {
            if (!set->storePhotoSetWithSynchronization(true))
                failedHere.insert(PhotoSetStore::cacheKey(set->photoSetId_, set->displaySet_));
        }
    }
}

} // namespace vistrel
