#pragma once
// PhotoBook: one photo source, a place the user can take photos from: the pictures folder or one of
// its sub-folders, a custom collection, Photo Booth, the camera, an album, event, face or place of a
// photo library brought from a Mac (iPhoto, Aperture, Photos), or an entry that only groups other
// sources. A source holds the keys of its photos in a fixed order and answers, per photo index, the
// image path, the caption and the pan/zoom details; sources form a tree through album id and parent
// id. A "photo book set" is an ordered list of sources (PhotoBookList).
//
// Photo keys: the full path of an image file for the file-based types (10, 11, 20, 60), the text key
// of the library's "Master Image List" for library sources (30-37, 70-80, 90-92, 160-166).
//
// Album ids: the fixed entries use negative defaults (-1 to -14, -100 the Photos root); folder
// sources count down from -1000; iPhoto albums keep the library's "AlbumId"; iPhoto events add
// kEventBit to their "RollID", because a library numbers its albums and its rolls independently and
// the two collide; Aperture albums add kApertureBit; iPhoto faces, places and special places add kFaceBit, kPlaceBit and
// kSpecialPlaceBit; Photos entries live above 0x7E000000.
//
// Where the code lives:
//   PhotoBook.cpp            building sources, per-photo queries, icons, equality, the lookups
//                            over a photo book set, the child-list cache, the class-wide tables
//   PhotoBookDiscovery.cpp   availablePhotoBooksIncludeISightIncludeAllCollections and the
//                            rebuilding of stored sources, under the discovery lock
//   PhotoBookFolders.cpp     folder scans, the path cache ("pathCache") and the custom
//                            collections ("customCollections")
//   PhotoBookThumbnails.cpp  thumbnails, the thumbnail workers, chooser icons, setDelegate,
//                            dropCaches / addNewCaches / hasNewCaches
//
// Thread safety: sources are built on the thread that runs discovery (or a smart-set refill) and
// are read-only afterwards, apart from albumId/parentId/depth, which discovery sets right after
// building. The class-wide tables (shared thumbnail cache, new-thumbnail table, child-list cache)
// are touched only while holding classTables().thumbnailLock, from any thread. The thumbnail queue,
// the worker flag, the delegate and the chooser icon belong to the main thread.
#include "platform/foundation/Value.h"
#include "platform/image/Color.h"
#include "platform/image/Image.h"

#include <QImage>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vistrel {

class PhotoBook;
using PhotoBookList = std::vector<std::shared_ptr<PhotoBook>>;

// Told on the main thread when a thumbnail worker has put the thumbnail of `photo` into the
// new-thumbnail table (PhotoBook::hasNewCaches / addNewCaches move it into the shared cache).
class PhotoBookDelegate {
public:
    virtual ~PhotoBookDelegate() = default;
    virtual void photoBookUpdatedPhoto(PhotoBook &book, int photo) { (void)book, (void)photo; }
};

class PhotoBook : public std::enable_shared_from_this<PhotoBook> {
    struct Token {}; // keeps the constructor for the make functions (sources live in shared_ptrs)

public:
    // Source types.
    enum : int {
        kChooserEntry = 8,
        kAllCollections = 9,
        kPictures = 10,
        kCustomCollection = 11,
        kPhotoBooth = 20,
        kIPhotoLibrary = 30,
        kIPhotoFilmRoll = 31,
        kIPhotoAlbum = 32,
        kIPhotoCalendar = 33,
        kIPhotoBook = 34,
        kIPhotoSlideShow = 35,
        kIPhotoShelf = 36,
        kIPhotoEvent = 37,
        kGroupAlbums = 40,
        kGroupEvents = 41,
        kGroupSlideshows = 42,
        kGroupFaces = 43,
        kGroupPlaces = 44,
        kGroupSpecialPlaces = 45,
        kCamera = 50,
        kFolder = 60,
        kApertureLibrary = 70,
        kApertureAlbum = 71,
        kApertureFolder = 72,
        kApertureLightTable = 73,
        kApertureProject = 74,
        kApertureSmart = 75,
        kApertureBuiltIn = 76,
        kApertureBook = 77,
        kApertureWebGallery = 78,
        kApertureWebJournal = 79,
        kApertureSmartWebGallery = 80,
        kIPhotoFace = 90,
        kIPhotoPlace = 91,
        kIPhotoSpecialPlace = 92,
        kPhotosLibrary = 160,
        kPhotosYear = 161,
        kPhotosCollection = 162,
        kPhotosMoment = 163,
        kPhotosFace = 164,
        kPhotosFaces = 165,
        kPhotosAll = 166,
    };

    // Album-id ranges.
    static constexpr int kApertureBit = 0x100000;
    static constexpr int kFaceBit = 0x200000;
    static constexpr int kPlaceBit = 0x400000;
    static constexpr int kSpecialPlaceBit = 0x800000;
    static constexpr int kEventBit = 0x1000000;
    static constexpr int kPhotosRootId = -100;
    static constexpr int kPhotosAllId = 0x7E000000;
    static constexpr int kPhotosFacesId = 0x7E200000;
    static constexpr int kFirstFolderId = -1000;
    // The deepest level any walk of the source tree goes to; a library's ids are outside input and
    // may describe a tree of any depth, or a circle.
    static constexpr int kMaxTreeDepth = 32;
    // An id with kApertureBit set and none of the bits 0x3F000000.
    static bool isApertureAlbumId(int albumId);
    // An id with kEventBit set and none of the other bits 0x3F000000.
    static bool isEventAlbumId(int albumId);

    // ---- Building (all on the caller's thread) ----

    // A file-based source (10, 11, 20, 60) with its photos listed now, or a source without photos
    // for any other type.
    static std::shared_ptr<PhotoBook> makeWithNameAndType(std::string name, int type);
    // A library source rebuilt from a stored album id, from the iPhoto or Aperture library that
    // discovery reads (LibraryLocations); null when its album data cannot be read or holds no such
    // album.
    static std::shared_ptr<PhotoBook> makeWithNameTypeAlbumId(std::string name, int type, int albumId);
    // The first album of each "AlbumId" and the first roll of each "RollID" of a library: many
    // sources of one library are built with one look-up each instead of a walk of its lists. Points
    // into the library, which must outlive it.
    struct AlbumIndex {
        explicit AlbumIndex(const Value &library);
        std::unordered_map<std::int64_t, const Value *> albums, rolls;
    };
    // A library source of one album or roll of `iphotoLibrary` (found through `index` when given);
    // null (logged) when it has none of that id. An event id (kEventBit) or an event type reads the
    // roll of that number only; any other id is looked for among the albums first, then the rolls.
    static std::shared_ptr<PhotoBook> makeWithNameTypeIphotoLibraryAlbumId(std::string name, int type,
                                                                           std::shared_ptr<const Value> iphotoLibrary,
                                                                           int albumId, const AlbumIndex *index = nullptr);
    // A face or place source from the numeric photo ids of a face or place record; `photoDetails`
    // (array or null) parallel to `photoIds`, `keyPhotoId` a number or null.
    static std::shared_ptr<PhotoBook> makeWithNameTypeIphotoLibraryPhotoIdsPhotoDetailsKeyPhotoIdAlbumId(
        std::string name, int type, std::shared_ptr<const Value> iphotoLibrary, const Value &photoIds,
        const Value &photoDetails, const Value &keyPhotoId, int albumId);

    PhotoBook(Token, std::string name, int type);
    PhotoBook(const PhotoBook &) = delete;
    PhotoBook &operator=(const PhotoBook &) = delete;
    ~PhotoBook();

    // ---- Fields ----

    const std::string &name() const { return name_; }
    const std::optional<std::string> &subname() const { return subname_; }
    int bookType() const { return booktype_; }
    int parentId() const { return parentId_; }
    int albumType() const { return albumType_; }
    int depth() const { return depth_; }
    int keyPhoto() const { return keyPhoto_; }
    // The field, or the source type's default while it is 0.
    int albumId() const;
    void setAlbumId(int albumId) { albumId_ = albumId; }
    void setParentId(int parentId) { parentId_ = parentId; }
    void setDepth(int depth) { depth_ = depth; }
    const std::vector<std::string> &photoIds() const { return photoIds_; }
    // Thumbnail keys (face and place sources of an iPhoto library only), entry n for photo n.
    const std::optional<std::vector<std::string>> &thumbPhotoIds() const { return thumbPhotoIds_; }
    const std::shared_ptr<const Value> &iphotoLibrary() const { return iphotoLibrary_; }

    // ---- Display ----

    // Folders and custom collections: the folder's display name; others: the name.
    std::string displayName() const;
    // Folders and custom collections: the display names of the parent path joined by " ▸ ";
    // others: the subname, or "".
    std::string displayNameSubTitle() const;
    std::string iconFileName() const;
    // Copies of the bundle images "<icon>.tiff", "<icon> 32.tiff" and (for the types that have one)
    // "<icon> 64.tiff"; a null image when the bundle lacks it.
    QImage icon() const;
    QImage largeIcon() const;
    QImage hugeIcon() const;
    // "Photobook '%@', id:%d, type:%d, parent:%d, photoCount:%lu".
    std::string description() const;

    // ---- Photos ----

    int photoCount() const { return int(photoIds_.size()); }
    // The image file of photo n; for library sources "ImagePath", else "OriginalPath", when a
    // regular file exists there; none otherwise.
    std::optional<std::string> imageAt(int n) const;
    // Album and event sources of iPhoto and Aperture: the entry's "Caption" (none when absent);
    // faces and places: the display name; Photos sources: the photo's title, else its master's name,
    // else its image file's name; others: the file name without its one extension. A library's
    // text is held to the size of a caption (PhotoRecord::boundedCaption).
    std::optional<std::string> captionAt(int n) const;
    // Entry n of the pan/zoom details, or null when the source has none.
    Value details(int n) const;
    // The camera: whether it can grab; others: whether there is a photo.
    bool isValid() const;
    bool isEqualToPhotoBook(const PhotoBook &other) const;
    bool operator==(const PhotoBook &other) const { return isEqualToPhotoBook(other); }
    // Photo Booth's library folder: "LibraryPath" of its preferences, else the pictures folder's
    // "Photo Booth".
    static std::string photoBoothPath();

    // ---- Lookups over a photo book set (null members are skipped) ----

    // The sources of `set` whose parent is `parentId` (-6: the All Collections rule), in set order.
    static PhotoBookList _photoBooksWithParentFromPhotoBookSet(int parentId, const PhotoBookList &set);
    static PhotoBookList photoBooksWithParent1FromPhotoBookSet(int p, const PhotoBookList &s) { return _photoBooksWithParentFromPhotoBookSet(p, s); }
    static PhotoBookList photoBooksWithParent2FromPhotoBookSet(int p, const PhotoBookList &s) { return _photoBooksWithParentFromPhotoBookSet(p, s); }
    static PhotoBookList photoBooksWithParent3FromPhotoBookSet(int p, const PhotoBookList &s) { return _photoBooksWithParentFromPhotoBookSet(p, s); }
    static PhotoBookList photoBooksWithParent4FromPhotoBookSet(int p, const PhotoBookList &s) { return _photoBooksWithParentFromPhotoBookSet(p, s); }
    // Memoised in the child-list cache per set object and album id; the memoised lists of a set
    // are dropped as soon as its members differ from those they were made from (a refilled list).
    static PhotoBookList rootBooksFromPhotoBookSet(const PhotoBookList &set);
    PhotoBookList childBooksFromPhotoBookSet(const PhotoBookList &set) const;
    // Null for All Collections; the source whose album id is the parent id; for a top-level source
    // the set's All Collections source (-6), null when it has none.
    std::shared_ptr<PhotoBook> parentBookFromList(const PhotoBookList &set) const;
    static std::shared_ptr<PhotoBook> photoBookWithAlbumIdFromPhotoBookSet(int albumId, const PhotoBookList &set);
    // The source of an album id stored by a smart set: the source with that id, else, for an id
    // stored before events carried kEventBit, the event of that roll number.
    static std::shared_ptr<PhotoBook> photoBookWithStoredIdFromPhotoBookSet(int albumId, const PhotoBookList &set);
    // The first folder source (type 60) named `path`.
    static std::shared_ptr<PhotoBook> photoBookWithPathFromPhotoBookSet(const std::string &path, const PhotoBookList &set);

    // ---- Discovery (PhotoBookDiscovery.cpp; each call holds the class-wide discovery lock) ----

    // Every source in tree order, depth-first; All Collections first when asked for.
    static PhotoBookList availablePhotoBooksIncludeISightIncludeAllCollections(bool includeISight,
                                                                               bool includeAllCollections);
    // One source rebuilt from a stored album id or folder path, or null.
    static std::shared_ptr<PhotoBook> photoBookWithIdOrPath(int albumId, const std::optional<std::string> &path);
    // The sources of a smart photo set: those of the ids found in one discovery, then those of the
    // paths (a new folder source for a path that is not listed).
    static PhotoBookList photoBookWithAlbumIdsOrPaths(const std::vector<int> &albumIds,
                                                      const std::vector<std::string> &paths);

    // ---- Folders, path cache, custom collections (PhotoBookFolders.cpp) ----

    // Appends the folder sources below `topFolder` to `list` (from the path cache while its tree of
    // `topFolder` is valid, else by a scan); answers the next free id.
    static int recursivelyAddSubFoldersToStartingAtWithIdParentIdMaxRecursion(PhotoBookList &list,
                                                                              const std::string &topFolder,
                                                                              int firstId, int parentId,
                                                                              int maxRecursion);
    static int recursivelyAddSubFoldersToStartingAtWithIdParentId(PhotoBookList &list, const std::string &topFolder,
                                                                  int firstId, int parentId);
    static int _recursivelyAddSubFoldersToStartingAtWithIdParentIdMaxRecursion(PhotoBookList &list,
                                                                               const std::string &folder,
                                                                               int firstId, int parentId,
                                                                               int maxRecursion);
    static int _recursivelyAddSubFoldersToUsingCacheWithIdParentId(PhotoBookList &list, const Value &tree,
                                                                   int firstId, int parentId);
    // Whether every folder of the tree still has its recorded modification time.
    static bool validatePathCache(const Value &tree);
    // {"path", "children", "modified"} of this source and its sub-folder sources in `set`; each
    // source enters the tree once, down to kMaxTreeDepth levels.
    Value generatePathCache(const PhotoBookList &set) const;
    // Replaces "pathCache" with the trees of the top folders of a finished discovery.
    static void refreshPathCache(const PhotoBookList &set);
    // "customCollections", on the caller's thread.
    static void addCustomCollection(const std::string &path);
    static void removeCustomCollection(const std::string &path);

    // ---- Thumbnails and chooser icons (PhotoBookThumbnails.cpp) ----

    // The 200 x 200 thumbnail to show now (main thread).
    Image thumb(int n);
    Image createThumbAllowEmpty(int n, bool allowEmpty);
    // Queues photo n (none: only restarts the worker chain); main thread.
    void scheduleImport(std::optional<int> n);
    void scheduleImportDoneOne(int n);
    // A worker's body.
    void backgroundImport(int n);
    // Stores the delegate (not owned), empties the queue; a delegate also drops the caches.
    void setDelegate(std::weak_ptr<PhotoBookDelegate> delegate);
    std::shared_ptr<PhotoBookDelegate> delegate() const { return delegate_.lock(); }
    bool photoBookRequiresPersistantThumbnailCache() const;
    // The 128 x 128 chooser icon, made on the first call and kept; `unused` is not read.
    Image photoChooserIcon(int unused);
    Color chooserIconHintColor() const;
    std::vector<std::string> thumbPaths() const;
    // {"thumbPaths", "cachePaths", "needsCachePaths"}; cacheInformation answers the same.
    Value thumbNamesAndPaths() const;
    Value cacheInformation() const;
    std::optional<std::string> thumbAt(int n) const;
    std::string breakUpText(const std::string &text) const;
    static void dropCaches();
    static void addNewCaches();
    static bool hasNewCaches();

    // The class-wide tables. The lock exists before any table is first used and guards all three;
    // a table that is nullopt has not been made yet. Defined in PhotoBook.cpp; the shared cache and
    // the new-thumbnail table are used by PhotoBookThumbnails.cpp, the child-list cache by the
    // lookups of PhotoBook.cpp (and emptied by dropCaches).
    // The child lists memoised for one set object, with the members they were made from: the
    // members keep the sources alive, so a set refilled with new sources never matches them.
    struct MemoisedChildLists {
        PhotoBookList members;
        std::map<int, PhotoBookList> byParent;
    };
    struct ClassTables {
        std::mutex thumbnailLock;
        std::optional<std::map<std::string, Image>> photoCaches;    // shared thumbnail cache
        std::optional<std::map<std::string, Image>> newPhotoCaches; // new-thumbnail table
        std::optional<std::map<const PhotoBookList *, MemoisedChildLists>> childListCache;
    };
    static ClassTables &classTables();

private:
    // The photo entry of photo n in the library's "Master Image List" (null for others).
    const Value &photoEntry(int n) const;
    void listFolder(const std::string &folder);
    void listPhotoBooth();
    void addLibraryPhotos(const Value &album);
    static PhotoBookList memoisedChildren(int albumId, const PhotoBookList &set);
    struct PathCacheWalk;
    Value generatePathCache(const PhotoBookList &set, PathCacheWalk &walk, int depth) const;

    std::vector<std::string> photoIds_;
    std::optional<ValueArray> photoDetails_;
    std::optional<std::vector<std::string>> thumbPhotoIds_;
    std::string name_;
    std::optional<std::string> subname_;
    int booktype_ = 0;
    std::shared_ptr<const Value> iphotoLibrary_; // shared by the sources of one library
    int albumId_ = 0;
    int parentId_ = 0;
    int albumType_ = 0;
    int depth_ = 0;
    std::weak_ptr<PhotoBookDelegate> delegate_; // not owned; main thread
    int keyPhoto_ = 0;
    std::vector<int> thumbsToLoad_; // first in, first out; main thread
    bool importRunning_ = false;    // main thread
    Image photoChooserIcon_;        // none until made; main thread
};

} // namespace vistrel
