// Library discovery: every place the user can take photos from, as one list of sources in tree
// order (each source followed by its whole subtree), and the rebuilding of the sources a smart
// photo set stored by album id or folder path. One discovery runs at a time per process (the
// discovery lock); the library readers it calls rely on that.
#include "library/sources/PhotoBook.h"

#include "library/readers/PhotoBookHelper.h"
#include "library/sources/LibraryLocations.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

namespace vistrel {

namespace {

// Recursive because photoBookWithIdOrPath and photoBookWithAlbumIdsOrPaths take the lock and then
// call availablePhotoBooksIncludeISightIncludeAllCollections, which takes it again on the same
// thread; a plain mutex would deadlock there. The function-local static is made on first use.
std::recursive_mutex &discoveryLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Every display name of a built-in source comes from the "photochooser" table, keyed by its
// English text.
std::string L(const char *key)
{
    return Localization::localizedString(key, "photochooser");
}

// A missing key or a value of another kind, such as a number, gives the fallback, so a source
// never gets an empty name from a malformed album.
std::string textOr(const Value &v, const std::string &fallback)
{
    return v.isString() ? v.string() : fallback;
}

// The source id of a library value plus an id-range offset; a value that gives no id is logged.
std::optional<int> sourceId(const Value &value, int offset, const std::string &name)
{
    // Whether a value plus offset gives an id is decided by PhotoBookHelper; on none the caller
    // skips the whole entry, so no source is built with a guessed id.
    const std::optional<int> id = PhotoBookHelper::idWithOffset(value.intValue(), offset);
    if (!id)
        Log::logf("Skipping '%s': its id %lld is out of range", name.c_str(), static_cast<long long>(value.intValue()));
    return id;
}

// Builds the sources of one discovery in its working list.
class Discovery {
public:
    // The working list: sources in the order they were added, not yet pruned or ordered. Siblings
    // keep this relative order in the final tree, so the order of the add steps shows in the
    // result.
    PhotoBookList list;

    // Only a capacity hint; the list grows past it.
    Discovery() { list.reserve(1000); }

    // Make functions answer null for albums they cannot read. Dropping nulls here keeps every
    // member non-null, which every later loop relies on when it dereferences members without
    // checking.
    void append(std::shared_ptr<PhotoBook> book)
    {
        if (book)
            list.push_back(std::move(book));
    }

    // Pictures comes first, with its sub-folders under parent -3. The id after the last sub-folder
    // is kept in nextFolderId, so custom collections keep counting down from there without
    // colliding with folder ids.
    void addFolders(bool includeISight)
    {
        append(PhotoBook::makeWithNameAndType(L("Pictures"), PhotoBook::kPictures));
        nextFolderId = PhotoBook::recursivelyAddSubFoldersToStartingAtWithIdParentId(
            list, Paths::picturesFolder(), PhotoBook::kFirstFolderId, -3);
        append(PhotoBook::makeWithNameAndType(L("Photo Booth"), PhotoBook::kPhotoBooth));
        if (includeISight) {
            // The camera is built in any case but listed only when isValid says it can grab.
            auto camera = PhotoBook::makeWithNameAndType(L("iSight Camera"), PhotoBook::kCamera);
            if (camera->isValid())
                append(camera);
        }
    }

    // All iPhoto sources share one parsed library through the shared_ptr. Faces and places are
    // read even when AlbumData.xml is missing; their sources then get a null library.
    void addIPhoto()
    {
        const std::string folder = LibraryLocations::iPhotoLibraryFolder();
        std::shared_ptr<const Value> library;
        if (std::optional<Value> data = LibraryLocations::readAlbumData(folder, "AlbumData.xml"))
            library = std::make_shared<const Value>(std::move(*data));
        if (library) {
            // One index per library: each album or event below is then found with a map look-up
            // instead of a walk of the lists.
            const PhotoBook::AlbumIndex index(*library);
            const Value &albums = (*library)["List of Albums"];
            // The isArray test ends the loop at once when the key is missing or is not an array.
            for (size_t i = 0; i < albums.size() && albums.isArray(); ++i) {
                const Value &album = albums.at(i);
                // Type 0 marks a "Selected Event Album", which gets no source.
                const int type = iPhotoAlbumType(album);
                if (type == 0)
                    continue;
                const std::string name =
                    type == PhotoBook::kIPhotoLibrary ? L("iPhoto library") : textOr(album["AlbumName"], L("iPhoto library"));
                // Offset 0: an iPhoto album's source id is the library's "AlbumId" itself.
                if (const std::optional<int> id = sourceId(album["AlbumId"], 0, name))
                    append(PhotoBook::makeWithNameTypeIphotoLibraryAlbumId(name, type, library, *id, &index));
            }
            const Value &rolls = (*library)["List of Rolls"];
            for (size_t i = 0; i < rolls.size() && rolls.isArray(); ++i) {
                const Value &roll = rolls.at(i);
                // A roll without a name or an id is skipped rather than given a made-up one.
                if (!roll.contains("RollName") || !roll.contains("RollID"))
                    continue;
                // An event's id is its roll number in the event range: a number too large for the
                // range would land in another one.
                const std::string name = roll["RollName"].stringValue();
                const std::int64_t rollId = roll["RollID"].intValue();
                // Example: roll 42 becomes 42 | 0x1000000 = 0x100002A. Roll 0x100005 would also
                // set kApertureBit and read as 0x1100005, so anything above 0xFFFFF is refused.
                if (rollId < 0 || rollId > 0xFFFFF) {
                    Log::logf("Skipping '%s': its id %lld is out of range", name.c_str(), static_cast<long long>(rollId));
                    continue;
                }
                append(PhotoBook::makeWithNameTypeIphotoLibraryAlbumId(name, PhotoBook::kIPhotoEvent, library,
                                                                       int(rollId) | PhotoBook::kEventBit, &index));
            }
        }

        // The second reader is tried only when the first gives null.
        Value faces = PhotoBookHelper::iPhotoFaces(folder);
        if (faces.isNull())
            faces = PhotoBookHelper::iPhotoFaces9(folder);
        for (size_t i = 0; i < faces.size() && faces.isArray(); ++i) {
            const Value &face = faces.at(i);
            if (!face.isDictionary())
                continue;
            // "_fullName" is preferred; a face without it falls back to "_name".
            const std::string name = face.contains("_fullName") ? face["_fullName"].stringValue() : face["_name"].stringValue();
            const std::optional<int> id = sourceId(face["_key"], PhotoBook::kFaceBit, name);
            if (!id)
                continue;
            append(PhotoBook::makeWithNameTypeIphotoLibraryPhotoIdsPhotoDetailsKeyPhotoIdAlbumId(
                name, PhotoBook::kIPhotoFace, library, face["_photos"], face["_photoDetails"], face["_keyPhoto"], *id));
        }

        // Both place groups are added before the place sources. addGroupsAndCustomCollections
        // finds them by type and hangs places under them.
        append(PhotoBook::makeWithNameAndType(L("Places"), PhotoBook::kGroupPlaces));
        append(PhotoBook::makeWithNameAndType(L("Special Places"), PhotoBook::kGroupSpecialPlaces));

        Value places = PhotoBookHelper::iPhotoPlaces(folder);
        if (places.isNull())
            places = PhotoBookHelper::iPhotoPlaces9(folder);
        PhotoBookList skippedLevels;
        for (size_t i = 0; i < places.size() && places.isArray(); ++i) {
            const Value &place = places.at(i);
            if (!place.isDictionary())
                continue;
            const std::string name = place["_name"].stringValue();
            const std::int64_t typeId = place["_typeId"].intValue();
            // Only a positive "_parentId" counts as a parent; it is offset into the place range
            // like the place's own id, so it names another place source.
            const bool hasParent = place.contains("_parentId") && place["_parentId"].intValue() > 0;
            const std::optional<int> id = sourceId(place["_placeId"], PhotoBook::kPlaceBit, name);
            const std::optional<int> parentId =
                hasParent ? sourceId(place["_parentId"], PhotoBook::kPlaceBit, name) : std::optional<int>(0);
            const std::optional<int> specialId =
                typeId == 100 ? sourceId(place["_placeId"], PhotoBook::kSpecialPlaceBit, name) : std::optional<int>(0);
            // If any of the up to three ids is out of range, the place is skipped entirely,
            // including its special-place twin.
            if (!id || !parentId || !specialId)
                continue;
            auto book = PhotoBook::makeWithNameTypeIphotoLibraryPhotoIdsPhotoDetailsKeyPhotoIdAlbumId(
                name, PhotoBook::kIPhotoPlace, library, place["_photos"], Value(), Value(), *id);
            if (hasParent)
                book->setParentId(*parentId);
            append(book);
            // Type 100 also yields a special-place source with the same photos. Example: place 7
            // gives 0x400007 as a place and 0x800007 as a special place.
            if (typeId == 100)
                append(PhotoBook::makeWithNameTypeIphotoLibraryPhotoIdsPhotoDetailsKeyPhotoIdAlbumId(
                    name, PhotoBook::kIPhotoSpecialPlace, library, place["_photos"], Value(), Value(), *specialId));
            // Type-4 places are levels whose members are lifted one level up after all places are
            // in.
            if (typeId == 4)
                skippedLevels.push_back(book);
        }
        // The members of a skipped level move up one level, below its own parent; the sources are
        // kept by parent id so that each level costs only its own members.
        if (!skippedLevels.empty()) {
            // The buckets cover every source listed so far, not only places. Each level's members
            // are found in one look-up.
            std::unordered_map<int, PhotoBookList> byParent;
            for (const auto &book : list)
                byParent[book->parentId()].push_back(book);
            // Levels are handled in the order read. A member that is itself a level has already
            // had its parent updated when its turn comes, so chains collapse. Example: a level
            // whose members were lifted under 0x400001 passes its own members on to 0x400001.
            // Members of a top-level level get parent 0; addGroupsAndCustomCollections then puts
            // them under the Places group.
            for (const auto &level : skippedLevels) {
                const int from = level->albumId();
                const int to = level->parentId();
                const auto members = byParent.find(from);
                // A level that is its own parent, or that has no members, is left alone. The level
                // itself stays listed; without children, prune keeps it only if it has photos.
                if (from == to || members == byParent.end())
                    continue;
                PhotoBookList moved = std::move(members->second);
                byParent.erase(members);
                PhotoBookList &target = byParent[to];
                for (auto &book : moved) {
                    book->setParentId(to);
                    target.push_back(std::move(book));
                }
            }
        }
    }

    // With no readable Aperture data there are no Aperture sources; the master album gets the
    // library name.
    void addAperture()
    {
        const std::string folder = LibraryLocations::apertureLibraryFolder();
        std::optional<Value> data = LibraryLocations::readAlbumData(folder, "ApertureData.xml");
        if (!data)
            return;
        auto library = std::make_shared<const Value>(std::move(*data));
        const PhotoBook::AlbumIndex index(*library);
        const Value &albums = (*library)["List of Albums"];
        for (size_t i = 0; i < albums.size() && albums.isArray(); ++i) {
            const Value &album = albums.at(i);
            int type = PhotoBook::kApertureAlbum;
            std::string name = textOr(album["AlbumName"], L("Aperture library"));
            if (album.contains("Master") && album["Master"].boolValue()) {
                type = PhotoBook::kApertureLibrary;
                name = L("Aperture library");
            } else if (album.contains("Album Type")) {
                const std::int64_t albumType = album["Album Type"].intValue();
                type = apertureAlbumType(albumType);
                // Album type 5 is named "Built-in albums" regardless of its own name;
                // apertureAlbumType maps 3 and 5 alike.
                if (albumType == 5)
                    name = L("Built-in albums");
            }
            // Aperture ids are offset by kApertureBit, so they cannot meet iPhoto album ids from
            // the same numbering.
            if (const std::optional<int> id = sourceId(album["AlbumId"], PhotoBook::kApertureBit, name))
                append(PhotoBook::makeWithNameTypeIphotoLibraryAlbumId(name, type, library, *id, &index));
        }
    }

    // Rebuilds the Photos master list in the iPhoto layout, with "List of Albums" and "Master
    // Image List", so the same make functions and per-photo queries serve Photos sources.
    void addPhotos()
    {
        const std::optional<std::string> folder = LibraryLocations::photosLibraryFolder();
        if (!folder)
            return;
        Value master = PhotoBookHelper::photoMasterList(*folder);
        if (!master.isDictionary())
            return;
        // The photo entries stay in the dictionary; its album list moves into the library's.
        Value albums = master["List of Albums"].isArray() ? master["List of Albums"] : Value(ValueArray{});
        master.remove("List of Albums");
        // allPhotos refers into master, so "MasterAlbum" is removed only after both dictionaries
        // that use it are built.
        const Value &allPhotos = master["MasterAlbum"];
        // Three fixed albums are added: the root with the fixed id kPhotosRootId, marked Master,
        // plus "All photos" and "Faces", both under the root.
        albums.append(Value::dictionary({{"AlbumName", L("Photos Library")},
                                         {"AlbumId", PhotoBook::kPhotosRootId},
                                         {"KeyList", allPhotos},
                                         {"Master", true}}));
        albums.append(Value::dictionary({{"AlbumName", L("All photos")},
                                         {"AlbumId", PhotoBook::kPhotosAllId},
                                         {"Parent", PhotoBook::kPhotosRootId},
                                         {"Type", "All"},
                                         {"KeyList", allPhotos}}));
        albums.append(Value::dictionary({{"AlbumName", L("Faces")},
                                         {"AlbumId", PhotoBook::kPhotosFacesId},
                                         {"Parent", PhotoBook::kPhotosRootId},
                                         {"Type", "Faces"}}));
        master.remove("MasterAlbum");
        auto library = std::make_shared<const Value>(
            Value::dictionary({{"List of Albums", std::move(albums)}, {"Master Image List", std::move(master)}}));
        const PhotoBook::AlbumIndex index(*library);
        const Value &list = (*library)["List of Albums"];
        for (size_t i = 0; i < list.size(); ++i) {
            const Value &album = list.at(i);
            const std::string name = album["AlbumName"].stringValue();
            if (const std::optional<int> id = sourceId(album["AlbumId"], 0, name))
                append(PhotoBook::makeWithNameTypeIphotoLibraryAlbumId(name, photosAlbumType(album["Type"]), library, *id,
                                                                       &index));
        }
    }

    // Four groups are appended, then parents are rewired. This step must run after every library
    // has been added, because it scans the whole working list.
    void addGroupsAndCustomCollections()
    {
        auto events = PhotoBook::makeWithNameAndType(L("Events"), PhotoBook::kGroupEvents);
        auto albums = PhotoBook::makeWithNameAndType(L("Albums"), PhotoBook::kGroupAlbums);
        auto slideshows = PhotoBook::makeWithNameAndType(L("Slideshows"), PhotoBook::kGroupSlideshows);
        auto faces = PhotoBook::makeWithNameAndType(L("Faces"), PhotoBook::kGroupFaces);
        for (const auto &group : {events, albums, slideshows, faces})
            append(group);

        std::shared_ptr<PhotoBook> type5, type98, type99, library, places, specialPlaces;
        // Each variable keeps the last source of its kind in list order.
        for (const auto &book : list) {
            if (book->albumType() == 5)
                type5 = book;
            if (book->albumType() == 98)
                type98 = book;
            if (book->albumType() == 99)
                type99 = book;
            if (book->bookType() == PhotoBook::kIPhotoLibrary)
                library = book;
            if (book->bookType() == PhotoBook::kGroupPlaces)
                places = book;
            if (book->bookType() == PhotoBook::kGroupSpecialPlaces)
                specialPlaces = book;
        }
        // Only when an iPhoto master exists are iPhoto sources and the groups placed under it or
        // under their group. Without one, the groups stay top-level, and prune drops those left
        // without children. A second master album goes under Albums; the one held in `library` is
        // skipped.
        if (library) {
            for (const auto &book : list) {
                if (book == library)
                    continue;
                std::shared_ptr<PhotoBook> parent;
                switch (book->bookType()) {
                case PhotoBook::kIPhotoFilmRoll:
                case PhotoBook::kIPhotoCalendar:
                case PhotoBook::kIPhotoShelf:
                case PhotoBook::kGroupAlbums:
                case PhotoBook::kGroupEvents:
                case PhotoBook::kGroupSlideshows:
                case PhotoBook::kGroupFaces:
                case PhotoBook::kGroupPlaces: parent = library; break;
                case PhotoBook::kIPhotoAlbum:
                case PhotoBook::kIPhotoBook:
                case PhotoBook::kIPhotoLibrary: parent = albums; break;
                case PhotoBook::kIPhotoSlideShow: parent = slideshows; break;
                case PhotoBook::kIPhotoEvent: parent = events; break;
                case PhotoBook::kIPhotoFace: parent = faces; break;
                case PhotoBook::kGroupSpecialPlaces: parent = places; break;
                case PhotoBook::kIPhotoPlace:
                    // A place that already has a parent place keeps it; only top-level places go
                    // under the Places group.
                    if (book->parentId() <= 0)
                        parent = places;
                    break;
                case PhotoBook::kIPhotoSpecialPlace: parent = specialPlaces; break;
                default: break;
                }
                if (parent)
                    book->setParentId(parent->albumId());
            }
        }
        // Only when sources of album types 5, 98 and 99 are all present: the type-99 source
        // becomes top-level and takes over every child of the type-98 source.
        if (type5 && type98 && type99) {
            type99->setParentId(0);
            const int from = type98->albumId();
            for (const auto &book : list) {
                if (book->parentId() == from)
                    book->setParentId(type99->albumId());
            }
        }
        // Kept for pruneAndOrder, which moves this group to the end of its siblings.
        placesGroup = places;

        // Each stored string path becomes a collection with id n-1, its sub-folders start at n-2
        // under it, two levels deep, and n becomes the next free id. Example: with n = -1010, the
        // collection is -1011 and its first sub-folder is -1012. The collection keeps the raw path
        // as its name; the scan uses the tilde-expanded path.
        const Value collections = UserDefaults::standard().arrayForKey("customCollections").value_or(Value(ValueArray{}));
        int n = nextFolderId;
        for (const Value &path : collections.asArray()) {
            if (!path.isString())
                continue;
            auto collection = PhotoBook::makeWithNameAndType(path.string(), PhotoBook::kCustomCollection);
            collection->setAlbumId(n - 1);
            append(collection);
            n = PhotoBook::recursivelyAddSubFoldersToStartingAtWithIdParentIdMaxRecursion(
                list, Paths::expandTilde(path.string()), n - 2, n - 1, 2);
        }
    }

    PhotoBookList pruneAndOrder(bool includeAllCollections)
    {
        prune();
        // Moving the Places group to the end of the working list makes it the last of its
        // siblings, because order keeps working-list order.
        if (placesGroup) {
            const auto at = std::find(list.begin(), list.end(), placesGroup);
            if (at != list.end()) {
                list.erase(at);
                list.push_back(placesGroup);
            }
        }
        dropDuplicateIds();
        const PhotoBookList ordered = order();

        PhotoBookList result;
        result.reserve(ordered.size() + 1);
        // All Collections is created after ordering, so prune and the id checks never see it. It
        // is top-level and comes first.
        if (includeAllCollections)
            result.push_back(PhotoBook::makeWithNameAndType(L("All Collections"), PhotoBook::kAllCollections));
        result.insert(result.end(), ordered.begin(), ordered.end());

        // The ordering puts each parent before its children, so a child's depth is the depth of
        // the first source bearing its parent id, plus one. Example: Pictures (parent 0) gets
        // depth 0, and a folder whose parent is -3 gets depth 1. A source whose parent id is not
        // found keeps the depth it had.
        std::unordered_map<int, int> firstDepth;
        for (const auto &book : result) {
            if (book->parentId() == 0) {
                book->setDepth(0);
            } else if (const auto found = firstDepth.find(book->parentId()); found != firstDepth.end()) {
                book->setDepth(found->second + 1);
            }
            firstDepth.emplace(book->albumId(), book->depth());
        }
        return result;
    }

private:
    // Overwritten by addFolders with the id after the last picture sub-folder.
    int nextFolderId = PhotoBook::kFirstFolderId;
    std::shared_ptr<PhotoBook> placesGroup;

    // Walking from the last source to the first, a source without photos and without children
    // left in the list goes, unless it is a custom collection; a folder whose sub-folders all went
    // goes in turn. Children are counted per parent id, so the walk is linear.
    void prune()
    {
        std::unordered_map<int, size_t> children;
        auto counted = [&](int parentId) -> size_t {
            const auto found = children.find(parentId);
            return found == children.end() ? 0 : found->second;
        };
        for (const auto &book : list)
            ++children[book->parentId()];
        std::vector<bool> keep(list.size(), true);
        for (size_t i = list.size(); i-- > 0;) {
            const auto &book = list[i];
            const int id = book->albumId();
            const bool hasChildren =
                counted(id) > 0 || (id == 0 && counted(PhotoBook::kApertureBit) > 0);
            if (book->bookType() == PhotoBook::kCustomCollection || book->isValid() || hasChildren)
                continue;
            keep[i] = false;
            // Lowering the parent's count lets the backward walk drop the parent too when it is
            // reached later, as long as its children come after it in the list.
            --children[book->parentId()];
        }
        // Compacts in place and keeps the order of the sources kept.
        size_t kept = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            if (keep[i])
                list[kept++] = std::move(list[i]);
        }
        list.resize(kept);
    }

    // Album ids name sources in the tree; a library that gives one id to several sources has the
    // first of them listed.
    void dropDuplicateIds()
    {
        std::unordered_set<int> seen;
        size_t dropped = 0;
        // erase_if keeps order, so the first source with each id is the one that survives. Only
        // the first drop is named in the log; the rest are counted.
        std::erase_if(list, [&](const std::shared_ptr<PhotoBook> &book) {
            if (seen.insert(book->albumId()).second)
                return false;
            if (dropped++ == 0)
                Log::logf("Skipping '%s': another source has its id %d", book->name().c_str(), book->albumId());
            return true;
        });
        if (dropped > 1)
            Log::logf("Skipped %zu sources whose ids other sources have", dropped);
    }

    // Depth-first: each source directly followed by its children, in working-list order. Each
    // source is placed once, the top level first, and no deeper than kMaxTreeDepth; a source whose
    // parents lead in a circle, or deeper, is left out.
    PhotoBookList order()
    {
        PhotoBookList ordered;
        ordered.reserve(list.size());
        try {
            // Children per parent id, in working-list order, so every source's children are found
            // in one look-up.
            std::unordered_map<int, PhotoBookList> childrenOf;
            for (const auto &book : list)
                childrenOf[book->parentId()].push_back(book);
            std::unordered_set<const PhotoBook *> placed;
            const PhotoBookList top = PhotoBook::photoBooksWithParent2FromPhotoBookSet(0, list);
            // Top sources are marked placed up front: a source whose album id is 0 would otherwise
            // list every top source as its child and place them twice.
            for (const auto &book : top)
                placed.insert(book.get());
            struct Pending {
                std::shared_ptr<PhotoBook> book;
                int depth;
            };
            std::vector<Pending> stack;
            // Pushed in reverse so the first top source is popped first.
            for (auto it = top.rbegin(); it != top.rend(); ++it)
                stack.push_back({*it, 0});
            while (!stack.empty()) {
                const Pending current = std::move(stack.back());
                stack.pop_back();
                ordered.push_back(current.book);
                const auto children = childrenOf.find(current.book->albumId());
                if (children == childrenOf.end())
                    continue;
                const size_t firstChild = stack.size();
                for (const auto &child : children->second) {
                    if (placed.count(child.get()))
                        continue;
                    // Children beyond kMaxTreeDepth are not pushed; with their subtrees, they are
                    // left out.
                    if (current.depth + 1 > PhotoBook::kMaxTreeDepth)
                        continue;
                    placed.insert(child.get());
                    stack.push_back({child, current.depth + 1});
                }
                // The reverse makes the first child pop next, giving depth-first order in
                // working-list order.
                std::reverse(stack.begin() + std::ptrdiff_t(firstChild), stack.end());
            }
            // A source whose parent is listed but which was never reached lies on a circle of
            // parents, or too deep.
            std::unordered_set<int> ids;
            for (const auto &book : list)
                ids.insert(book->albumId());
            const auto unreached = std::count_if(list.begin(), list.end(), [&](const auto &book) {
                // Sources whose parent id is neither 0 nor listed are also never reached. They are
                // left out without being counted here.
                return !placed.count(book.get()) && ids.count(book->parentId());
            });
            if (unreached > 0)
                Log::logf("Skipped %zu sources whose parents lead in a circle or more than %d levels deep",
                          size_t(unreached), PhotoBook::kMaxTreeDepth);
        } catch (const std::exception &e) {
            // On an exception, whatever was ordered so far is returned.
            Log::logf("Exception while ordering books %s", e.what());
        }
        return ordered;
    }

    // 0 for an album that is left out.
    static int iPhotoAlbumType(const Value &album)
    {
        // The master album is the library. An album without "Album Type" and any unknown type
        // counts as a plain album.
        if (album.contains("Master") && album["Master"].boolValue())
            return PhotoBook::kIPhotoLibrary;
        if (!album.contains("Album Type"))
            return PhotoBook::kIPhotoAlbum;
        const std::string type = album["Album Type"].stringValue();
        if (type == "Special Roll")
            return PhotoBook::kIPhotoFilmRoll;
        if (type == "Special Month")
            return PhotoBook::kIPhotoCalendar;
        if (type == "Book")
            return PhotoBook::kIPhotoBook;
        if (type == "Slideshow")
            return PhotoBook::kIPhotoSlideShow;
        if (type == "Shelf" || type == "Flagged")
            return PhotoBook::kIPhotoShelf;
        if (type == "Selected Event Album")
            return 0;
        return PhotoBook::kIPhotoAlbum;
    }

    // "Album Type" values outside this table give a plain Aperture album.
    static int apertureAlbumType(std::int64_t albumType)
    {
        switch (albumType) {
        case 2: return PhotoBook::kApertureSmart;
        case 3:
        case 5: return PhotoBook::kApertureBuiltIn;
        case 4: return PhotoBook::kApertureProject;
        case 7: return PhotoBook::kApertureFolder;
        case 8: return PhotoBook::kApertureBook;
        case 9: return PhotoBook::kApertureWebGallery;
        case 10: return PhotoBook::kApertureWebJournal;
        case 11: return PhotoBook::kApertureLightTable;
        case 13: return PhotoBook::kApertureSmartWebGallery;
        default: return PhotoBook::kApertureAlbum;
        }
    }

    // A missing or unknown type gives kPhotosLibrary.
    static int photosAlbumType(const Value &type)
    {
        const std::string t = type.stringValue();
        if (t == "Year")
            return PhotoBook::kPhotosYear;
        if (t == "Collection")
            return PhotoBook::kPhotosCollection;
        if (t == "Moments")
            return PhotoBook::kPhotosMoment;
        if (t == "Face")
            return PhotoBook::kPhotosFace;
        if (t == "Faces")
            return PhotoBook::kPhotosFaces;
        if (t == "All")
            return PhotoBook::kPhotosAll;
        return PhotoBook::kPhotosLibrary;
    }
};

} // namespace

PhotoBookList PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(bool includeISight,
                                                                               bool includeAllCollections)
{
    // The add steps run in this order: folders take ids first, and the grouping step needs every
    // library source in the list. The path cache is refreshed from the final, pruned list.
    std::lock_guard lock(discoveryLock());
    Discovery discovery;
    discovery.addFolders(includeISight);
    discovery.addIPhoto();
    discovery.addAperture();
    discovery.addPhotos();
    discovery.addGroupsAndCustomCollections();
    PhotoBookList ordered = discovery.pruneAndOrder(includeAllCollections);
    refreshPathCache(ordered);
    return ordered;
}

std::shared_ptr<PhotoBook> PhotoBook::photoBookWithIdOrPath(int albumId, const std::optional<std::string> &path)
{
    std::lock_guard lock(discoveryLock());
    // A stored path wins over the id and always gives a new folder source.
    if (path)
        return makeWithNameAndType(*path, kFolder);
    if (albumId == -3)
        return makeWithNameAndType(L("Pictures"), kPictures);
    if (albumId == -4)
        return makeWithNameAndType(L("Photo Booth"), kPhotoBooth);
    // The other fixed entries, folder ids and custom-collection ids, all below 1, cannot be
    // rebuilt alone.
    if (albumId < 1)
        return nullptr;
    // Ids without a face or place bit are rebuilt straight from the album data without a full
    // discovery. Example: 0x1000007 is rebuilt as an event and 0x100012 as an Aperture album.
    // Faces and places come from other readers, so they need the full discovery below.
    if ((albumId & (kFaceBit | kPlaceBit | kSpecialPlaceBit)) == 0)
        return makeWithNameTypeAlbumId("iPhoto",
                                       isEventAlbumId(albumId)       ? kIPhotoEvent
                                       : (albumId & kApertureBit) != 0 ? kApertureAlbum
                                                                       : kIPhotoAlbum,
                                       albumId);
    const PhotoBookList all = availablePhotoBooksIncludeISightIncludeAllCollections(false, true);
    return photoBookWithAlbumIdFromPhotoBookSet(albumId, all);
}

PhotoBookList PhotoBook::photoBookWithAlbumIdsOrPaths(const std::vector<int> &albumIds,
                                                      const std::vector<std::string> &paths)
{
    std::lock_guard lock(discoveryLock());
    // One discovery serves every id and path. Ids that have no source are skipped silently. Each
    // path always yields a source: the listed folder, or else a new folder source. Sources of ids
    // come before sources of paths.
    const PhotoBookList all = availablePhotoBooksIncludeISightIncludeAllCollections(false, true);
    PhotoBookList books;
    for (int id : albumIds) {
        if (auto book = photoBookWithStoredIdFromPhotoBookSet(id, all))
            books.push_back(book);
    }
    for (const std::string &path : paths) {
        auto book = photoBookWithPathFromPhotoBookSet(path, all);
        books.push_back(book ? book : makeWithNameAndType(path, kFolder));
    }
    return books;
}

} // namespace vistrel
