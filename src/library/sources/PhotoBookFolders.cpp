// Folder sources below the pictures folder and the custom collections, the path cache that keeps
// the shape of each scanned tree ("pathCache") and the list of custom collections
// ("customCollections"), both in the program's standard user defaults.
#include "library/sources/PhotoBook.h"
#include "library/PreferenceController.h"
#include "library/sources/SourceFileSystem.h"

#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace vistrel {

namespace {

constexpr const char *kPathCacheKey = "pathCache";
constexpr const char *kCustomCollectionsKey = "customCollections";

Value storedArray(const char *key)
{
    if (std::optional<Value> array = UserDefaults::standard().arrayForKey(key))
        return *array;
    return Value(ValueArray{});
}

// The modification time of each folder a scan listed, taken just before the listing: a folder
// that changes while the scan goes on then differs from its recorded time, and the next discovery
// scans again instead of trusting a tree that misses the change. The path cache takes these times
// when it records the tree and then forgets them.
struct ListedTimes {
    std::mutex lock;
    std::map<std::string, double> byPath;
};

ListedTimes &listedTimes()
{
    static ListedTimes times;
    return times;
}

void recordListed(const std::string &folder, double modified)
{
    ListedTimes &times = listedTimes();
    const std::lock_guard guard(times.lock);
    times.byPath.insert_or_assign(folder, modified);
}

// The time recorded when the folder was listed, or the current one for a folder no scan listed.
double listedModificationDate(const std::string &folder)
{
    {
        ListedTimes &times = listedTimes();
        const std::lock_guard guard(times.lock);
        if (const auto found = times.byPath.find(folder); found != times.byPath.end())
            return found->second;
    }
    return SourceFileSystem::modificationDate(folder);
}

void forgetListedTimes()
{
    ListedTimes &times = listedTimes();
    const std::lock_guard guard(times.lock);
    times.byPath.clear();
}

// What one scan may read. A link may lead anywhere (a folder on another disk, or "/"), so a scan
// stops after this many folders, this many entries listed or this much time, with a log line, and
// keeps what it found so far.
constexpr int kMaxScanFolders = 10'000;
constexpr std::size_t kMaxScanEntries = 1'000'000;
constexpr auto kMaxScanTime = std::chrono::seconds(20);

// The state of one scan: the folders it has entered, by device and inode (a folder reached twice,
// through a symbolic link or a link back up the tree, is listed once, so no loop can make a scan
// run forever), and what it has read so far.
struct Scan {
    std::string top;
    std::set<std::pair<dev_t, ino_t>> visited;
    // The support folder, as written and with its links resolved.
    std::string supportFolder;
    std::string resolvedSupportFolder;
    int folders = 0;
    std::size_t entries = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kMaxScanTime;
    bool stopped = false;

    // False, logged once, when the scan has read all it may.
    bool mayContinue()
    {
        if (!stopped && (folders >= kMaxScanFolders || entries >= kMaxScanEntries ||
                         std::chrono::steady_clock::now() >= deadline)) {
            stopped = true;
            Log::logf("Stopped scanning %s after %d folders and %zu entries; later folders are not listed",
                      top.c_str(), folders, entries);
        }
        return !stopped;
    }
};

bool isInside(const std::string &path, const std::string &folder)
{
    return !folder.empty() && (path == folder || path.rfind(folder + "/", 0) == 0);
}

// Enters the folder at `path` (links followed) unless a skip rule or the scan's bounds keep it
// out. Every rule is judged both by the path as listed and by the folder it resolves to, so a link
// cannot bring the support folder, a package or a library into the list.
bool enterFolder(const std::string &path, Scan &scan)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const std::string resolved = SourceFileSystem::resolvedPath(path);
    if (resolved.empty() || SourceFileSystem::isSystemPath(resolved))
        return false;
    for (const std::string &p : {path, resolved}) {
        if (p.find("Application Support/Vistrel") != std::string::npos || isInside(p, scan.supportFolder) ||
            isInside(p, scan.resolvedSupportFolder))
            return false;
        if (SourceFileSystem::isFilePackageAtPath(p))
            return false;
    }
    // A photo library kept as a plain folder, with all its content.
    struct stat albumData {};
    if (::stat((resolved + "/AlbumData.xml").c_str(), &albumData) == 0)
        return false;
    if (!scan.mayContinue())
        return false;
    if (!scan.visited.insert({st.st_dev, st.st_ino}).second)
        return false;
    ++scan.folders;
    return true;
}

// Names a scan never lists, at any level.
bool skipName(const std::string &name)
{
    return name.empty() || name.front() == '.' || name == "Photo Booth" || name == "iChat Icons";
}

int scanFolder(PhotoBookList &list, const std::string &folder, int firstId, int parentId, int maxRecursion,
               Scan &scan)
{
    int counter = firstId;
    recordListed(folder, SourceFileSystem::modificationDate(folder));
    const std::vector<SourceFileSystem::Entry> entries = SourceFileSystem::entriesByName(folder);
    scan.entries += entries.size();
    for (const SourceFileSystem::Entry &entry : entries) {
        const std::string path = folder + "/" + entry.name;
        if (!entry.isDirectory && !entry.isLink)
            continue;
        if (skipName(entry.name) || !enterFolder(path, scan))
            continue;
        auto book = PhotoBook::makeWithNameAndType(path, PhotoBook::kFolder);
        book->setParentId(parentId);
        book->setAlbumId(counter);
        --counter;
        list.push_back(book);
        if (maxRecursion > 1)
            counter = scanFolder(list, path, counter, book->albumId(), maxRecursion - 1, scan);
    }
    return counter;
}

} // namespace

int PhotoBook::recursivelyAddSubFoldersToStartingAtWithIdParentId(PhotoBookList &list, const std::string &topFolder,
                                                                  int firstId, int parentId)
{
    return recursivelyAddSubFoldersToStartingAtWithIdParentIdMaxRecursion(list, topFolder, firstId, parentId, 10);
}

int PhotoBook::recursivelyAddSubFoldersToStartingAtWithIdParentIdMaxRecursion(PhotoBookList &list,
                                                                              const std::string &topFolder,
                                                                              int firstId, int parentId,
                                                                              int maxRecursion)
{
    Value pathCache = storedArray(kPathCacheKey);
    ValueArray &trees = pathCache.asArray();
    for (auto tree = trees.begin(); tree != trees.end(); ++tree) {
        if (!((*tree)["path"].isString() && (*tree)["path"].string() == topFolder))
            continue;
        if (validatePathCache(*tree))
            return _recursivelyAddSubFoldersToUsingCacheWithIdParentId(list, *tree, firstId, parentId);
        trees.erase(tree);
        UserDefaults::standard().setObject(kPathCacheKey, std::move(pathCache));
        break;
    }
    return _recursivelyAddSubFoldersToStartingAtWithIdParentIdMaxRecursion(list, topFolder, firstId, parentId,
                                                                          maxRecursion);
}

int PhotoBook::_recursivelyAddSubFoldersToStartingAtWithIdParentIdMaxRecursion(PhotoBookList &list,
                                                                               const std::string &folder,
                                                                               int firstId, int parentId,
                                                                               int maxRecursion)
{
    Scan scan;
    scan.top = folder;
    scan.supportFolder = Paths::supportFolder();
    scan.resolvedSupportFolder = SourceFileSystem::resolvedPath(scan.supportFolder);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return firstId;
    const std::string resolved = SourceFileSystem::resolvedPath(folder);
    if (resolved.empty() || SourceFileSystem::isSystemPath(resolved)) {
        Log::logf("Didn't scan %s: a system folder", folder.c_str());
        return firstId;
    }
    scan.visited.insert({st.st_dev, st.st_ino});
    return scanFolder(list, folder, firstId, parentId, maxRecursion, scan);
}

int PhotoBook::_recursivelyAddSubFoldersToUsingCacheWithIdParentId(PhotoBookList &list, const Value &tree,
                                                                   int firstId, int parentId)
{
    int counter = firstId;
    const Value &children = tree["children"];
    for (size_t i = 0; i < children.size() && children.isArray(); ++i) {
        const Value &child = children.at(i);
        if (!child["path"].isString())
            continue;
        auto book = makeWithNameAndType(child["path"].string(), kFolder);
        book->setParentId(parentId);
        book->setAlbumId(counter);
        --counter;
        list.push_back(book);
        counter = _recursivelyAddSubFoldersToUsingCacheWithIdParentId(list, child, counter, book->albumId());
    }
    return counter;
}

namespace {

// A tree deeper than any scan makes is not trusted: the folders are scanned again.
bool validPathCacheTree(const Value &tree, int depth)
{
    const Value &path = tree["path"];
    const Value &modified = tree["modified"];
    if (depth > PhotoBook::kMaxTreeDepth || !path.isString() || !modified.isNumber())
        return false;
    // A folder that cannot be read (time 0) invalidates the tree even when it was missing already
    // when the tree was made.
    const double now = SourceFileSystem::modificationDate(path.string());
    if (now == 0 || now != modified.doubleValue())
        return false;
    const Value &children = tree["children"];
    for (size_t i = 0; i < children.size() && children.isArray(); ++i) {
        if (!validPathCacheTree(children.at(i), depth + 1))
            return false;
    }
    return true;
}

} // namespace

bool PhotoBook::validatePathCache(const Value &tree)
{
    return validPathCacheTree(tree, 0);
}

// The sources one path-cache walk has entered: a library whose ids make a source its own
// descendant cannot make the walk recurse without end.
struct PhotoBook::PathCacheWalk {
    std::set<const PhotoBook *> entered;
};

Value PhotoBook::generatePathCache(const PhotoBookList &set) const
{
    PathCacheWalk walk;
    return generatePathCache(set, walk, 0);
}

Value PhotoBook::generatePathCache(const PhotoBookList &set, PathCacheWalk &walk, int depth) const
{
    walk.entered.insert(this);
    const std::string path = booktype_ == kPictures ? Paths::picturesFolder() : name_;
    ValueArray children;
    if (depth < kMaxTreeDepth) {
        // Only folder sources name folders: a library album that gives a folder's id as its parent
        // must not make its name a folder of the stored tree.
        for (const auto &child : _photoBooksWithParentFromPhotoBookSet(albumId(), set)) {
            if (child->booktype_ == kFolder && walk.entered.count(child.get()) == 0)
                children.push_back(child->generatePathCache(set, walk, depth + 1));
        }
    }
    return Value::dictionary({{"path", path},
                              {"children", Value(std::move(children))},
                              {"modified", listedModificationDate(path)}});
}

void PhotoBook::refreshPathCache(const PhotoBookList &set)
{
    const Value old = storedArray(kPathCacheKey);
    std::map<std::string, const Value *> oldByPath;
    for (const Value &tree : old.asArray()) {
        if (tree["path"].isString())
            oldByPath.emplace(tree["path"].string(), &tree);
    }
    const std::string pictures = Paths::picturesFolder();
    ValueArray trees;
    for (const auto &book : set) {
        if (!book || (book->booktype_ != kPictures && book->booktype_ != kCustomCollection))
            continue;
        const std::string path = book->booktype_ == kPictures ? pictures : book->name_;
        const auto found = oldByPath.find(path);
        trees.push_back(found != oldByPath.end() ? *found->second : book->generatePathCache(set));
    }
    forgetListedTimes();
    UserDefaults::standard().setObject(kPathCacheKey, Value(std::move(trees)));
}

void PhotoBook::addCustomCollection(const std::string &path)
{
    Value collections = storedArray(kCustomCollectionsKey);
    for (const Value &c : collections.asArray()) {
        if (c.isString() && c.string() == path)
            return;
    }
    // Never more than the preferences keep when they are read: a folder past the bound would be
    // dropped at the next start without a word.
    if (collections.size() >= PreferenceController::kMaxCustomCollections ||
        path.size() > PreferenceController::kMaxPathBytes) {
        Log::logf("Folder \"%s\" not added: the chooser keeps at most %zu folders of at most %zu bytes",
                  path.substr(0, 256).c_str(), PreferenceController::kMaxCustomCollections,
                  PreferenceController::kMaxPathBytes);
        return;
    }
    collections.append(path);
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setObject(kCustomCollectionsKey, std::move(collections));
    defaults.synchronize();
}

void PhotoBook::removeCustomCollection(const std::string &path)
{
    Value collections = storedArray(kCustomCollectionsKey);
    ValueArray &list = collections.asArray();
    const auto removed = std::erase_if(list, [&](const Value &c) { return c.isString() && c.string() == path; });
    if (removed == 0)
        return;
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setObject(kCustomCollectionsKey, std::move(collections));
    defaults.synchronize();
}

} // namespace vistrel
