// Folder sources below the pictures folder and the custom collections, the path cache that keeps
// the shape of each scanned tree ("pathCache") and the list of custom collections
// ("customCollections"), both in the program's standard user defaults.
#include "library/sources/PhotoBook.h"
#include "library/sources/SourceFileSystem.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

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

// The folders one scan has entered, by device and inode: a folder reached twice (through a symbolic
// link, or a link back up the tree) is listed once, so no loop can make a scan run forever.
using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;

bool enterFolder(const std::string &path, VisitedFolders &visited)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return visited.insert({st.st_dev, st.st_ino}).second;
}

// Folders a scan never lists, at any level.
bool skipFolder(const std::string &name, const std::string &path, const std::string &supportFolder)
{
    if (name.empty() || name.front() == '.' || name == "Photo Booth" || name == "iChat Icons")
        return true;
    if (path.find("Application Support/Vistrel") != std::string::npos || path == supportFolder ||
        path.rfind(supportFolder + "/", 0) == 0)
        return true;
    if (SourceFileSystem::isFilePackageAtPath(path))
        return true;
    // A photo library kept as a plain folder, with all its content.
    struct stat st {};
    return stat((path + "/AlbumData.xml").c_str(), &st) == 0;
}

int scanFolder(PhotoBookList &list, const std::string &folder, int firstId, int parentId, int maxRecursion,
               VisitedFolders &visited, const std::string &supportFolder)
{
    int counter = firstId;
    for (const SourceFileSystem::Entry &entry : SourceFileSystem::entriesByName(folder)) {
        const std::string path = folder + "/" + entry.name;
        if (!entry.isDirectory && !entry.isLink)
            continue;
        if (skipFolder(entry.name, path, supportFolder) || !enterFolder(path, visited))
            continue;
        auto book = PhotoBook::makeWithNameAndType(path, PhotoBook::kFolder);
        book->setParentId(parentId);
        book->setAlbumId(counter);
        --counter;
        list.push_back(book);
        if (maxRecursion > 1)
            counter = scanFolder(list, path, counter, book->albumId(), maxRecursion - 1, visited, supportFolder);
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
    VisitedFolders visited;
    enterFolder(folder, visited);
    return scanFolder(list, folder, firstId, parentId, maxRecursion, visited, Paths::supportFolder());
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
                              {"modified", SourceFileSystem::modificationDate(path)}});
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
    UserDefaults::standard().setObject(kPathCacheKey, Value(std::move(trees)));
}

void PhotoBook::addCustomCollection(const std::string &path)
{
    Value collections = storedArray(kCustomCollectionsKey);
    for (const Value &c : collections.asArray()) {
        if (c.isString() && c.string() == path)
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
