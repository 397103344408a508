// PhotoSet, continued: operations on sets as a whole. Creating, removing and ordering sets, the
// smart settings, the prefetch list of smart sets, pruning camera snapshots, cleaning the support
// folder, repairing the set list from the folders on disk, and converting stores written before
// version 2.3.
#include "library/PhotoSet.h"

#include "library/BackupSaveRecord.h"
#include "library/CorePhotoUtils.h"
#include "library/EditorStoreLock.h"
#include "library/PhotoSetStore.h"
#include "library/StoreFiles.h"
#include "library/StoreLock.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/KyMultiMonitor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <sys/stat.h>

namespace vistrel {

namespace {
// The refill lock's name in a set's folder (StoreLock adds ".lock").
constexpr const char *kRefillLockName = "refill";

const char *const kSmartKeys[] = {"isSmart",        "lastSmartUpdate", "smartBookIds",
                                  "smartInterval",  "smartPlacement",  "smartReplace"};

// Appends the id to "setorder" of a freshly loaded index and stores it, holding the index's lock
// from the load to the store so that no other program's load can come between and refuse it.
void addToSetOrder(const std::string &photoSetId)
{
    StoreLock lock(StoreFiles::photoSetIndexPath());
    PhotoSet::reloadIndex();
    Value index = PhotoSet::photoSetIndex();
    Value order = index["setorder"].isArray() ? index["setorder"] : Value::array();
    order.append(Value(photoSetId));
    index.set("setorder", order);
    PhotoSet::storePhotoSetIndex(index);
}

ValueArray layoutImages(const ValueArray &photos)
{
    ValueArray out;
    for (const Value &p : photos)
        out.push_back(p["photosource"]);
    return out;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Creating, removing, ordering

std::shared_ptr<PhotoSet> PhotoSet::createPhotoSetWithNameAndDisplaySet(const std::string &name,
                                                                        const std::string &displaySet)
{
    initCaching();
    const std::string id = formatC("%d", CorePhotoUtils::newId());
    StoreFiles::makeFolder(StoreFiles::photoSetFolder(id));
    std::shared_ptr<PhotoSet> set = photoSetWithIdAndDisplaySet(id, displaySet);
    set->setName(name);
    addToSetOrder(id);
    return set;
}

std::shared_ptr<PhotoSet>
PhotoSet::createSmartPhotoSetWithNameAndDisplaySetReplacePlacementSecondsSmartPathsAndSmartBooks(
    const std::string &name, const std::string &displaySet, bool replace, int placement, int seconds,
    const ValueArray &smartPaths, const ValueArray &smartBooks)
{
    initCaching();
    const std::string id = formatC("%d", CorePhotoUtils::newId());
    StoreFiles::makeFolder(StoreFiles::photoSetFolder(id));
    std::shared_ptr<PhotoSet> set = photoSetWithIdAndDisplaySet(id, displaySet);
    set->setName(name);
    set->setSmart(true);
    set->setSmartReplace(replace);
    set->setSmartPlacement(placement);
    set->setSmartInterval(static_cast<double>(seconds));
    set->setSmartPaths(smartPaths);
    set->setSmartBookIds(smartBooks);
    addToSetOrder(id);
    return set;
}

void PhotoSet::updateSmartPhotoSetReplacePlacementSecondsSmartPathsAndSmartBooks(
    const std::string &photoSetId, bool replace, int placement, int seconds, const ValueArray &smartPaths,
    const ValueArray &smartBooks)
{
    std::shared_ptr<PhotoSet> set = photoSetWithIdAndDisplaySet(photoSetId, KyMultiMonitor::displaySetString());
    set->setSmartReplace(replace);
    set->setSmartPlacement(placement);
    set->setSmartInterval(static_cast<double>(seconds));
    set->setSmartPaths(smartPaths);
    set->setSmartBookIds(smartBooks);
    set->clearLastSmartUpdate();
    set->storePhotoSet();
    storePendingChanges();
}

void PhotoSet::removePhotoSetWithId(const std::string &photoSetId)
{
    {
        StoreLock lock(StoreFiles::photoSetIndexPath());
        reloadIndex();
        Value index = photoSetIndex();
        if (index["setorder"].isArray()) {
            Value order = index["setorder"];
            ValueArray &a = order.asArray();
            auto it = std::find(a.begin(), a.end(), Value(photoSetId));
            if (it != a.end())
                a.erase(it);
            index.set("setorder", order);
        }
        storePhotoSetIndex(index);
    }
    // Only a folder the store itself names: "PhotoSet-" and the decimal text of an id.
    const std::string dir = StoreFiles::photoSetFolder(photoSetId);
    if (dir.empty())
        Log::logf("Not deleting the folder of photo set '%s': not a photo-set id", photoSetId.c_str());
    else
        StoreFiles::removeItem(dir);
}

void PhotoSet::movePhotoSetToIndex(const std::string &photoSetId, int position)
{
    Value index = photoSetIndex();
    Value order = index["setorder"].isArray() ? index["setorder"] : Value::array();
    ValueArray &a = order.asArray();
    a.erase(std::remove(a.begin(), a.end(), Value(photoSetId)), a.end());
    const size_t at = static_cast<size_t>(std::clamp<long long>(position, 0, static_cast<long long>(a.size())));
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), Value(photoSetId));
    index.set("setorder", order);
    storePhotoSetIndex(index);
}

// ---------------------------------------------------------------------------------------------
// Smart settings

bool PhotoSet::smart() const { return settings()["isSmart"].boolValue(); }
void PhotoSet::setSmart(bool smart) { setSetting("isSmart", Value(smart)); }

std::optional<ValueArray> PhotoSet::smartBookIds() const
{
    const Value v = settings()["smartBookIds"];
    return v.isArray() ? std::optional<ValueArray>(v.asArray()) : std::nullopt;
}
void PhotoSet::setSmartBookIds(const std::optional<ValueArray> &albumIds)
{
    setSetting("smartBookIds", albumIds ? Value(*albumIds) : Value());
}

std::optional<ValueArray> PhotoSet::smartPaths() const
{
    const Value v = settings()["smartPaths"];
    return v.isArray() ? std::optional<ValueArray>(v.asArray()) : std::nullopt;
}
void PhotoSet::setSmartPaths(const std::optional<ValueArray> &paths)
{
    setSetting("smartPaths", paths ? Value(*paths) : Value());
}

bool PhotoSet::smartReplace() const { return settings()["smartReplace"].boolValue(); }
void PhotoSet::setSmartReplace(bool replace) { setSetting("smartReplace", Value(replace)); }

int PhotoSet::smartPlacement() const { return static_cast<int>(settings()["smartPlacement"].intValue()); }
void PhotoSet::setSmartPlacement(int placement) { setSetting("smartPlacement", Value(placement)); }

double PhotoSet::smartInterval() const
{
    const Value s = settings();
    return s.contains("smartInterval") ? s["smartInterval"].doubleValue() : 60.0;
}
void PhotoSet::setSmartInterval(double seconds) { setSetting("smartInterval", Value(seconds)); }

double PhotoSet::lastSmartUpdate() const { return settings()["lastSmartUpdate"].doubleValue(); }
void PhotoSet::setLastSmartUpdate() { setSetting("lastSmartUpdate", Value(StoreFiles::nowSince1970())); }
void PhotoSet::clearLastSmartUpdate() { setSetting("lastSmartUpdate", Value()); }

Value PhotoSet::smartSettings() const
{
    const Value s = settings();
    Value out = Value::dictionary();
    for (const char *key : kSmartKeys) {
        if (s.contains(key))
            out.set(key, s[key]);
    }
    return out;
}

void PhotoSet::updateSmartSettings(const Value &smart)
{
    changeSettings([&](Value &settings) {
        for (const char *key : kSmartKeys) {
            if (smart.contains(key))
                settings.set(key, smart[key]);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Prefetch list

ValueArray PhotoSet::prefetchedPhotos() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string dir = folder();
    if (dir.empty())
        return {};
    std::optional<Value> list = StoreFiles::readArray(dir + "/prefetch.xml");
    return list ? list->asArray() : ValueArray{};
}

void PhotoSet::addPrefetchedPhotoCache(const Value &pick, const std::string &targetBase)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string dir = folder();
    if (dir.empty())
        return;
    ValueArray list = prefetchedPhotos();
    Value entry = pick;
    entry.set("cachedSource", Value(targetBase));
    list.push_back(std::move(entry));
    StoreFiles::writePropertyList(dir + "/prefetch.xml", Value(list));
}

std::string PhotoSet::refillLockPath(const std::string &photoSetId)
{
    const std::string dir = StoreFiles::photoSetFolder(photoSetId);
    return dir.empty() ? std::string() : dir + "/" + kRefillLockName;
}

void PhotoSet::resetPrefetch()
{
    // A refill's fresh pictures are in the folder before its records name them: they are never
    // judged in between.
    std::optional<StoreLock> refill;
    if (const std::string path = refillLockPath(photoSetId_); !path.empty())
        refill.emplace(path);
    // The images of every layout of the set stay: the layouts on disk and the objects of this set
    // that the program holds (whose changes may not be saved yet). Each is read under its own lock
    // before this object's is taken, so two layouts resetting at once never wait on each other.
    ValueArray sources;
    for (const auto &set : siblingLayouts()) {
        ValueArray more = layoutImages(set->photosCopy());
        sources.insert(sources.end(), more.begin(), more.end());
    }

    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string dir = folder();
    if (dir.empty())
        return;
    std::set<std::string> keep = {"info.xml", "index.xml", std::string(kRefillLockName) + ".lock"};
    ValueArray displaySets = displaySetIndex_;
    if (std::optional<Value> onDisk = StoreFiles::readArray(dir + "/index.xml")) {
        for (const Value &ds : onDisk->asArray()) {
            if (ds.isString() && std::find(displaySets.begin(), displaySets.end(), ds) == displaySets.end())
                displaySets.push_back(ds);
        }
    }
    for (const Value &ds : displaySets) {
        const std::string name = StoreFiles::layoutFileName(ds.stringValue());
        if (name.empty())
            continue;
        keep.insert(name);
        if (ds.stringValue() != displaySet_) {
            if (std::optional<Value> layout = StoreFiles::readArray(dir + "/" + name)) {
                ValueArray more = layoutImages(layout->asArray());
                sources.insert(sources.end(), more.begin(), more.end());
            }
        }
    }
    ValueArray own = layoutImages(photos_);
    sources.insert(sources.end(), own.begin(), own.end());
    for (const Value &source : sources) {
        if (!source.isString())
            continue;
        const std::string base = StoreFiles::lastPathComponent(source.string());
        keep.insert(base + "-200.jpg");
        keep.insert(base + "-600.jpg");
    }
    if (std::optional<std::string> background = backgroundPhoto()) {
        const std::string base = StoreFiles::lastPathComponent(*background);
        keep.insert(base + "-xxx.jpg");
        keep.insert(base + "-600.jpg");
    }
    for (const std::string &entry : StoreFiles::sortedEntryNames(dir)) {
        if (keep.count(entry) || StoreFiles::isDamagedCopyName(entry))
            continue;
        // A kept file being replaced right now by another program (its temporary twin).
        const size_t tmp = entry.rfind(".tmp.");
        if (tmp != std::string::npos && keep.count(entry.substr(0, tmp)))
            continue;
        StoreFiles::removeItem(dir + "/" + entry);
    }
}

void PhotoSet::discardPrefetchedPhotos(const std::string &photoSetId, const std::vector<std::string> &targetBases)
{
    const std::string dir = StoreFiles::photoSetFolder(photoSetId);
    if (dir.empty() || targetBases.empty())
        return;
    const std::set<std::string> gone(targetBases.begin(), targetBases.end());
    for (const std::string &base : gone) {
        if (base.rfind(dir + "/", 0) == 0)
            StoreFiles::removeImageFiles(base, {"-200.jpg", "-600.jpg"});
    }
    std::optional<Value> list = StoreFiles::readArray(dir + "/prefetch.xml");
    if (!list)
        return;
    ValueArray kept;
    for (const Value &pick : list->asArray()) {
        if (!gone.count(pick["cachedSource"].stringValue()))
            kept.push_back(pick);
    }
    if (kept.size() != list->size())
        StoreFiles::writePropertyList(dir + "/prefetch.xml", Value(kept));
}

// ---------------------------------------------------------------------------------------------
// Camera snapshots

void PhotoSet::cleanupWithMaxSpyPhotos(int maxSpyPhotos)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (;;) {
        int count = 0;
        std::optional<size_t> oldest;
        for (size_t i = 0; i < photos_.size(); ++i) {
            if (!photos_[i].contains("SpyDate"))
                continue;
            ++count;
            if (!oldest || photos_[i]["SpyDate"].intValue() < photos_[*oldest]["SpyDate"].intValue())
                oldest = i;
        }
        if (count <= maxSpyPhotos || !oldest)
            return;
        const Value &record = photos_[*oldest];
        if (record["imported"].boolValue() && record["photosource"].isString())
            StoreFiles::removeImageFiles(record["photosource"].string(), {"-200.jpg", "-600.jpg"});
        photos_.erase(photos_.begin() + static_cast<std::ptrdiff_t>(*oldest));
    }
}

// ---------------------------------------------------------------------------------------------
// The support folder

void PhotoSet::cleanupSupportFolder()
{
    const std::string support = Paths::supportFolder();
    const Value lastAccess = UserDefaults::standard().objectForKey("lastThumbsAccess");
    const bool keepThumbs =
        !lastAccess.isNull() && StoreFiles::nowSince1970() - lastAccess.doubleValue() <= 604800.0;

    // With both shared files locked no program is replacing them, so nothing of theirs is in flight.
    StoreLock indexLock(StoreFiles::photoSetIndexPath());
    StoreLock settingsLock(StoreFiles::interAppSettingsPath());
    std::set<std::string> keep = {"PhotoSetIndex.xml", "VistrelData.xml",
                                  // the lock files must stay, or two programs could lock different files
                                  "PhotoSetIndex.xml.lock", "VistrelData.xml.lock", EditorStoreLock::kFileName,
                                  // the records of backups being saved, of this or another program
                                  BackupSaveRecord::kFolderName};
    if (keepThumbs)
        keep.insert("Photo Chooser Thumbs");
    for (const std::string &entry : StoreFiles::sortedEntryNames(support)) {
        if (keep.count(entry) || entry.rfind("PhotoSet-", 0) == 0 || StoreFiles::isDamagedCopyName(entry))
            continue;
        StoreFiles::removeItem(support + "/" + entry);
    }
}

namespace {

bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool isAlphanumeric(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The base of an image copy's name ("<base>-200.jpg", "-600.jpg", "-xxx.jpg"); empty for others.
std::string copyBase(std::string_view name)
{
    for (std::string_view suffix : {"-200.jpg", "-600.jpg", "-xxx.jpg"})
        if (name.size() > suffix.size() && endsWith(name, suffix))
            return std::string(name.substr(0, name.size() - suffix.size()));
    return {};
}

// The temporary file of a write that never ended: "<name>.tmp.XXXXXX" (the store's atomic writes),
// ".vistrel-XXXXXXXXXX.tmp" (the command-line tools) or "<copy>.XXXXXX" (an image export).
bool isTemporaryName(std::string_view name)
{
    if (const size_t at = name.rfind(".tmp."); at != std::string_view::npos && name.size() - at == 11 &&
                                              isAlphanumeric(name.substr(at + 5)))
        return true;
    if (name.starts_with(".vistrel-") && endsWith(name, ".tmp") && name.size() == 23)
        return true;
    return name.size() > 7 && name[name.size() - 7] == '.' && isAlphanumeric(name.substr(name.size() - 6)) &&
           !copyBase(name.substr(0, name.size() - 7)).empty();
}

// Adds the last path component of each string in `values` (photo sources, target bases) to `names`.
void addBases(const Value &values, const char *key, std::set<std::string> &names)
{
    if (!values.isArray())
        return;
    for (const Value &v : values.asArray()) {
        const Value &source = key ? v[key] : v;
        if (source.isString() && !source.string().empty())
            names.insert(StoreFiles::lastPathComponent(source.string()));
    }
}

} // namespace

void PhotoSet::removeLeftovers()
{
    // Files younger than this may belong to work of a program that runs now (a copy written a
    // moment before its photo is saved, a save under way).
    constexpr double kMinimumAge = 3600;
    // A bound on the work for a store that is not what it should be.
    constexpr size_t kMaxEntries = 200000;

    // The temporary folders of backups whose save was killed lie beside the documents, outside
    // the store: their records tell where.
    BackupSaveRecord::removeLeftFolders();

    StoreLock indexLock(StoreFiles::photoSetIndexPath());
    const std::string support = Paths::supportFolder();
    // The folders of sets whose making was cancelled (a restore the program's end interrupted),
    // set aside whole: their files go now.
    for (const std::string &entry : StoreFiles::sortedEntryNames(support)) {
        if (!entry.starts_with(StoreFiles::kSetAsidePrefix) || !endsWith(entry, StoreFiles::kSetAsideSuffix))
            continue;
        const std::string id = entry.substr(std::strlen(StoreFiles::kSetAsidePrefix),
                                            entry.size() - std::strlen(StoreFiles::kSetAsidePrefix) -
                                                std::strlen(StoreFiles::kSetAsideSuffix));
        if (const std::string aside = StoreFiles::setAsideFolder(id); aside == support + "/" + entry) {
            StoreFiles::removeItem(aside);
            Log::logf("Removed the files of a photo set whose making was cancelled (\"%s\")", entry.c_str());
        }
    }
    std::vector<std::string> folders;
    for (const std::string &entry : StoreFiles::sortedEntryNames(support)) {
        const std::string dir = entry.starts_with("PhotoSet-") ? StoreFiles::photoSetFolder(entry.substr(9)) : "";
        struct stat st {};
        if (!dir.empty() && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(dir);
    }

    // Every name any layout, background or prefetch pick of the store uses. Copies may lie in
    // another set's folder than the set naming them, so the names of all sets are gathered. A file
    // that cannot be read might name anything: then no copy counts as an orphan.
    std::set<std::string> named;
    bool allRead = true;
    size_t entries = 0;
    for (const std::string &dir : folders) {
        for (const std::string &entry : StoreFiles::sortedEntryNames(dir)) {
            if (++entries > kMaxEntries) {
                Log::logf("Leftovers: more than %zu files in the store; not looked at", kMaxEntries);
                return;
            }
            const std::string path = dir + "/" + entry;
            // Read without the store's handling of damage: a damaged file stays where it is for the
            // set's own loading, which recovers what it can of it.
            const auto readList = [&](Value::Type type) -> std::optional<Value> {
                const std::optional<ByteArray> bytes = PropertyList::readFileBytes(path);
                std::optional<Value> v =
                    bytes ? PropertyList::parse(*bytes, path, PropertyList::Limits{}) : std::nullopt;
                if (!v || v->type() != type) {
                    allRead = false;
                    return std::nullopt;
                }
                return v;
            };
            if (entry.starts_with("Photos-") && endsWith(entry, ".xml")) {
                if (std::optional<Value> layout = readList(Value::Type::Array))
                    addBases(*layout, "photosource", named);
            } else if (entry == "info.xml") {
                if (std::optional<Value> info = readList(Value::Type::Dictionary))
                    addBases((*info)["backgrounds"], nullptr, named);
            } else if (entry == "prefetch.xml") {
                if (std::optional<Value> picks = readList(Value::Type::Array))
                    addBases(*picks, "cachedSource", named);
            }
        }
    }
    if (!allRead)
        Log::write("Leftovers: a file of the store could not be read; only temporary files are removed");

    const double now = StoreFiles::nowSince1970();
    size_t removed = 0;
    for (const std::string &dir : folders) {
        for (const std::string &entry : StoreFiles::sortedEntryNames(dir)) {
            const std::string base = copyBase(entry);
            const bool orphan = allRead && !base.empty() && !named.count(base);
            if (!orphan && !isTemporaryName(entry))
                continue;
            const std::string path = dir + "/" + entry;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - double(st.st_mtime) < kMinimumAge)
                continue;
            StoreFiles::removeItem(path);
            ++removed;
        }
    }
    if (removed > 0)
        Log::logf("Removed %zu files left by an interrupted run (unfinished writes, copies no photo uses)", removed);
}

void PhotoSet::synchPhotoSetsWithDisk()
{
    StoreLock lock(StoreFiles::photoSetIndexPath());
    Value index = photoSetIndex();
    const Value &version = index["libraryVersion"];
    if (!version.isNumber() || version.intValue() < kLibraryVersion) {
        Log::logf("Can't sync PhotoSets, library too old, needs upgrading");
        return;
    }
    const std::string support = Paths::supportFolder();
    ValueArray onDisk;
    for (const std::string &entry : StoreFiles::sortedEntryNames(support)) {
        if (entry.find("PhotoSet-") == std::string::npos || entry.size() <= 8)
            continue;
        const std::string dir = support + "/" + entry;
        if (!FileUtils::exists(dir + "/index.xml") || !FileUtils::exists(dir + "/info.xml"))
            continue;
        const std::string id = entry.substr(9);
        if (!StoreFiles::isValidPhotoSetId(id) || entry.rfind("PhotoSet-", 0) != 0)
            continue;
        onDisk.push_back(Value(id));
    }
    bool differs = !index["setorder"].isArray();
    if (!differs) {
        const ValueArray &order = index["setorder"].asArray();
        for (const Value &id : order)
            differs = differs || std::find(onDisk.begin(), onDisk.end(), Value(id.stringValue())) == onDisk.end();
        for (const Value &id : onDisk)
            differs = differs || std::none_of(order.begin(), order.end(),
                                              [&](const Value &o) { return o.stringValue() == id.string(); });
    }
    if (!differs)
        return;
    Log::logf("Found photoset differences on disk, replacing index");
    index.set("setorder", Value(onDisk));
    storePhotoSetIndex(index);
    reloadIndex();
}

// ---------------------------------------------------------------------------------------------
// Stores written before version 2.3

namespace {
// "<folder>/Image-<seconds since 1970>", made unique among the bases handed out in this run and
// the files already there (records converted within one microsecond would otherwise share one).
std::string newTargetBase(const std::string &folder, std::set<std::string> &used)
{
    double t = StoreFiles::nowSince1970();
    for (;;) {
        std::string base = folder + formatC("/Image-%f", t);
        if (!used.count(base) && !FileUtils::exists(base + "-600.jpg") && !FileUtils::exists(base + "-200.jpg")) {
            used.insert(base);
            return base;
        }
        t += 0.000001;
    }
}

// Copies a record's two scaled images to a new target base in the set's folder.
std::string copyRecordImages(const Value &record, const std::string &folder, std::set<std::string> &used)
{
    const std::string base = newTargetBase(folder, used);
    const std::string source = record["photosource"].stringValue();
    if (!source.empty()) {
        StoreFiles::copyFile(source + "-600.jpg", base + "-600.jpg");
        StoreFiles::copyFile(source + "-200.jpg", base + "-200.jpg");
    }
    return base;
}

Value oneElementArrayOr(const Value &entry, const char *arrayKey, const char *singleKey)
{
    if (entry.contains(arrayKey))
        return entry[arrayKey];
    if (entry.contains(singleKey))
        return Value::array({entry[singleKey]});
    return Value();
}
} // namespace

void PhotoSet::upgradeLibrary()
{
    synchPhotoSetsWithDisk();
    // Held to the end, so a second program starting at the same moment waits and then finds the
    // store converted.
    StoreLock indexLock(StoreFiles::photoSetIndexPath());
    reloadIndex();
    Value index = photoSetIndex();
    if (index["libraryVersion"].isNumber() && index["libraryVersion"].intValue() >= kLibraryVersion)
        return;
    Log::logf("Upgrading library");
    if (!index.contains("names")) {
        Log::logf("No need to 2.3, assuming already there");
        index.set("libraryVersion", Value(kLibraryVersion));
        storePhotoSetIndex(index);
        synchPhotoSetsWithDisk();
        return;
    }

    storePendingChanges();
    long long highest = CorePhotoUtils::newId();
    const std::string support = Paths::supportFolder();
    const Value names = index["names"];
    const Value smartsets = index["smartsets"];
    const Value smartupdates = index["smartupdates"];
    const Value backgrounds = index["backgrounds"];
    const ValueArray order = index["setorder"].isArray() ? index["setorder"].asArray() : ValueArray{};
    std::set<std::string> usedBases;

    for (const Value &entry : order) {
        const std::string sid = entry.stringValue();
        highest = std::max<long long>(highest, entry.intValue());
        Log::logf("Upgrading PhotoSet %s", sid.c_str());
        const std::string folder = StoreFiles::photoSetFolder(sid);
        const std::string oldIndexPath = support + "/PhotoSet-" + sid + ".xml";
        std::optional<Value> oldIndex = folder.empty() ? std::nullopt : StoreFiles::readArray(oldIndexPath);
        if (!oldIndex || oldIndex->size() == 0) {
            Log::logf("Can't upgrade PhotoSet %s", sid.c_str());
            continue;
        }
        ValueArray displaySets;
        for (const Value &ds : oldIndex->asArray()) {
            if (ds.isString() && StoreFiles::isSafeDisplaySet(ds.string()))
                displaySets.push_back(ds);
        }
        FileUtils::makeDirectories(folder);
        StoreFiles::writePropertyList(folder + "/index.xml", Value(displaySets));

        // The first layout decides the new target base of each photo; its images are copied there.
        auto oldLayoutPath = [&](const Value &ds) { return folder + "-" + ds.stringValue() + ".xml"; };
        std::vector<std::pair<Value, std::string>> newBases; // photo id -> new target base
        auto baseFor = [&](const Value &id) -> const std::string * {
            for (const auto &[k, v] : newBases) {
                if (k == id)
                    return &v;
            }
            return nullptr;
        };
        if (!displaySets.empty()) {
            if (std::optional<Value> first = StoreFiles::readArray(oldLayoutPath(displaySets.front()))) {
                for (const Value &record : first->asArray()) {
                    newBases.emplace_back(record["id"], copyRecordImages(record, folder, usedBases));
                    highest = std::max<long long>(highest, record["id"].intValue());
                }
            }
        }
        for (const Value &ds : displaySets) {
            const std::string oldPath = oldLayoutPath(ds);
            if (std::optional<Value> layout = StoreFiles::readArray(oldPath)) {
                ValueArray records = layout->asArray();
                for (Value &record : records) {
                    if (!record.isDictionary())
                        continue;
                    const std::string *base = baseFor(record["id"]);
                    if (!base) {
                        // A photo the first layout lacks gets its own copies too: the old images go
                        // with the clean-up below.
                        newBases.emplace_back(record["id"], copyRecordImages(record, folder, usedBases));
                        base = &newBases.back().second;
                        highest = std::max<long long>(highest, record["id"].intValue());
                    }
                    record.set("photosource", Value(*base));
                }
                StoreFiles::writePropertyList(folder + "/" + StoreFiles::layoutFileName(ds.string()), Value(records));
            }
            StoreFiles::removeItem(oldPath);
        }
        StoreFiles::removeItem(oldIndexPath);

        Value settings = Value::dictionary();
        if (names.contains(sid))
            settings.set("name", names[sid]);
        if (backgrounds[sid].isString()) {
            const std::string oldBase = backgrounds[sid].string();
            const std::string newBase = folder + "/" + StoreFiles::lastPathComponent(oldBase);
            StoreFiles::moveFile(oldBase + "-600.jpg", newBase + "-600.jpg");
            StoreFiles::moveFile(oldBase + "-xxx.jpg", newBase + "-xxx.jpg");
            settings.set("backgrounds", Value::array({Value(newBase)}));
        }
        if (smartsets.contains(sid)) {
            const Value &smart = smartsets[sid];
            settings.set("isSmart", Value(true));
            Value paths = oneElementArrayOr(smart, "smartPaths", "smartPath");
            if (!paths.isNull())
                settings.set("smartPaths", paths);
            Value books = oneElementArrayOr(smart, "smartBookIds", "smartBookId");
            if (!books.isNull())
                settings.set("smartBookIds", books);
            if (smart.contains("replace"))
                settings.set("smartReplace", smart["replace"]);
            if (smart.contains("placement"))
                settings.set("smartPlacement", smart["placement"]);
            if (smart.contains("seconds"))
                settings.set("smartInterval", smart["seconds"]);
            if (smartupdates.contains(sid))
                settings.set("lastSmartUpdate", smartupdates[sid]);
        }
        StoreFiles::writePropertyList(folder + "/info.xml", settings);
    }

    storePendingChanges();
    reloadIndex();
    index = photoSetIndex();
    for (const char *key : {"names", "smartsets", "smartupdates", "backgrounds"})
        index.remove(key);
    index.set("libraryVersion", Value(kLibraryVersion));

    const int drawn = CorePhotoUtils::newId();
    if (highest > drawn) {
        Log::logf("Bumping newId sequence was %d, will be %d", drawn, static_cast<int>(highest + 1));
        CorePhotoUtils::overruleNextNewId(static_cast<int>(highest + 1));
    }
    storePhotoSetIndex(index);
    storePendingChanges();
    synchPhotoSetsWithDisk();
    cleanupSupportFolder();
}

} // namespace vistrel
