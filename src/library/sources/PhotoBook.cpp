/*
 * Builds photo books, each an ordered list of photo ids plus display data. A book comes from a
 * folder listing, from Photo Booth's recents, or from an album or roll in iPhoto or Aperture album
 * data; books cut from the same album data share one parsed copy through a shared_ptr. Once built,
 * a book answers per-index queries (image path, caption, details). Each index must lie within
 * photoIds_, and photoDetails_ runs parallel to it. Static lookups walk a caller's list of books
 * to find roots, children and parents by album id; child lists are memoised in the process-wide
 * ClassTables, under its thumbnailLock.
 */
#include "library/sources/PhotoBook.h"

#include "library/Importer.h"
#include "library/PhotoRecord.h"
#include "library/readers/LibraryFiles.h"
#include "library/readers/PhotoBookHelper.h"
#include "library/sources/ImportableFiles.h"
#include "library/sources/LibraryLocations.h"
#include "library/sources/SourceFileSystem.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/KySystemInfo.h"
#include "toolbox/KyCoreUtils.h"
#include "toolbox/KyCoreVideoGrabberElement.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

namespace vistrel {

namespace {

// The range checks depend on the type constants being declared contiguously in this order; a new
// type placed between the bounds joins the range.
bool isLibraryAlbumType(int type)
{
    return (type >= PhotoBook::kIPhotoLibrary && type <= PhotoBook::kIPhotoEvent) ||
           (type >= PhotoBook::kApertureLibrary && type <= PhotoBook::kApertureSmartWebGallery);
}

// Face and place books take their caption from the book's own name, not from a photo entry.
bool isFaceOrPlaceType(int type)
{
    return type >= PhotoBook::kIPhotoFace && type <= PhotoBook::kIPhotoSpecialPlace;
}

// Photos books keep database numbers as photo ids, so their captions fall back to the entry's
// image file name.
bool isPhotosType(int type)
{
    return type >= PhotoBook::kPhotosLibrary && type <= PhotoBook::kPhotosAll;
}

// Every type for which imageAt() and captionAt() go through photoEntry() rather than taking the id
// as a path.
bool isLibraryType(int type)
{
    return isLibraryAlbumType(type) || isFaceOrPlaceType(type) || isPhotosType(type);
}

// For these two types name_ holds a folder path, not a title.
bool isFolderType(int type)
{
    return type == PhotoBook::kFolder || type == PhotoBook::kCustomCollection;
}

// A photo entry counts when it is a dictionary whose "MediaType", if any, is "Image".
bool isStillPhotoEntry(const Value &entry)
{
    // A missing key in the master list reads as a non-dictionary, so photos absent from the
    // library are dropped here.
    if (!entry.isDictionary())
        return false;
    const Value &mediaType = entry["MediaType"];
    // An entry with no MediaType counts as a still photo; any other media type, or a non-text
    // value, is left out.
    return mediaType.isNull() || (mediaType.isString() && mediaType.string() == "Image");
}

// KeyList entries may be text or numbers; a number becomes its decimal text (42 gives "42"). Any
// other kind gives an empty key, which callers skip.
std::string photoKeyText(const Value &key)
{
    if (key.isString())
        return key.string();
    if (key.isNumber())
        return std::to_string(key.intValue());
    return {};
}

} // namespace

// Bits 24 to 29 (mask 0x3F000000) hold kind flags such as the event bit, so an id carrying any of
// them is not read as an Aperture album even with the Aperture bit set.
bool PhotoBook::isApertureAlbumId(int albumId)
{
    return (albumId & kApertureBit) != 0 && (albumId & 0x3F000000) == 0;
}

// The whole field in bits 24 to 29 must equal kEventBit, so an id with another flag in that field
// as well is not an event.
bool PhotoBook::isEventAlbumId(int albumId)
{
    return (albumId & 0x3F000000) == kEventBit;
}

// A function-local static, built once on first use; every book and every static lookup shares it.
PhotoBook::ClassTables &PhotoBook::classTables()
{
    static ClassTables tables;
    return tables;
}

// Only code that can name Token can call this constructor, so books are built through the make
// functions.
PhotoBook::PhotoBook(Token, std::string name, int type) : name_(std::move(name)), booktype_(type)
{
    ClassTables &tables = classTables();
    // The lock keeps two books constructed at the same time from both creating the photo caches.
    std::lock_guard lock(tables.thumbnailLock);
    if (!tables.photoCaches)
        tables.photoCaches.emplace();
}

PhotoBook::~PhotoBook() = default;

// ── Building ──

std::shared_ptr<PhotoBook> PhotoBook::makeWithNameAndType(std::string name, int type)
{
    // photoIds_ is reserved ahead because folder listings usually add many entries one at a time.
    auto book = std::make_shared<PhotoBook>(Token{}, std::move(name), type);
    book->photoIds_.reserve(100);
    switch (type) {
    case kPictures:
        // The same -3 that albumId() derives for kPictures, stored so that the book compares and
        // looks up the same either way.
        book->albumId_ = -3;
        book->listFolder(Paths::picturesFolder());
        break;
    case kPhotoBooth:
        book->listPhotoBooth();
        break;
    case kFolder:
    case kCustomCollection:
        // Folders and custom collections list the folder named by the book's own name.
        book->listFolder(book->name_);
        break;
    // Other types start empty here; library books are built by the factories below.
    default:
        break;
    }
    return book;
}

void PhotoBook::listFolder(const std::string &folder)
{
    // A refused system folder leaves the book with no photos, so isValid() reports it as unusable.
    if (SourceFileSystem::isSystemPath(folder)) {
        Log::logf("Didn't list %s: a system folder", folder.c_str());
        return;
    }
    // Counts HEIF pictures left out, so that a whole folder produces one log line instead of one
    // per file.
    std::size_t notRead = 0;
    for (const SourceFileSystem::Entry &entry : SourceFileSystem::entriesByName(folder)) {
        std::string path = folder + "/" + entry.name;
        bool pictureNotRead = false;
        // importableEntry() sets pictureNotRead only for files it refuses whose first bytes show a
        // picture format that is not read.
        if (ImportableFiles::importableEntry(path, entry, &pictureNotRead))
            photoIds_.push_back(std::move(path));
        else if (pictureNotRead)
            ++notRead;
    }
    // Logged only when at least one picture was left out.
    if (notRead > 0)
        Log::logf("Left out the HEIF pictures (HEIC, AVIF) of %s, a format that is not read: %zu", folder.c_str(),
                  notRead);
}

void PhotoBook::listPhotoBooth()
{
    // Recents.plist is read with a size cap, and only when it is a regular file; any failure
    // leaves recents empty.
    const std::string library = Paths::expandTilde(photoBoothPath());
    std::optional<Value> recents;
    if (const auto bytes = libraryfiles::readRegularFile(library + "/Recents.plist", libraryfiles::kMaxRecentsBytes))
        recents = PropertyList::parse(*bytes, library + "/Recents.plist");
    if (recents && recents->isArray()) {
        // On systems after Snow Leopard, Photo Booth keeps its pictures in a "Pictures" subfolder
        // of the library.
        const bool pictures = KySystemInfo::isPostSnowLeopard();
        for (const Value &name : recents->asArray()) {
            if (!name.isString())
                continue;
            std::string path = library + (pictures ? "/Pictures/" : "/") + name.string();
            // Each importable entry is inserted at the front, so the last name in Recents.plist
            // becomes photo 0.
            if (Importer::importableFile(path))
                photoIds_.insert(photoIds_.begin(), std::move(path));
        }
        // Any array, even one with no importable names, ends the listing here without falling back
        // to the folder.
        return;
    }
    // When Recents.plist is missing, unreadable or not an array, the Photo Booth folder inside the
    // pictures folder is listed as a plain folder.
    listFolder(Paths::picturesFolder() + "/Photo Booth");
}

// Photo Booth's "LibraryPath" preference wins; without it the default is the Photo Booth folder in
// the pictures folder.
std::string PhotoBook::photoBoothPath()
{
    if (auto folder = LibraryLocations::suitePreference(LibraryLocations::kPhotoBoothSuite, "LibraryPath"))
        return *folder;
    return Paths::picturesFolder() + "/Photo Booth";
}

std::shared_ptr<PhotoBook> PhotoBook::makeWithNameTypeAlbumId(std::string name, int type, int albumId)
{
    // The library the application's preference names, or on a machine without the application the
    // one found in the pictures folder: the library discovery lists.
    const bool aperture = isApertureAlbumId(albumId);
    // The Aperture bit alone decides which application's library is opened.
    const std::string folder = aperture ? LibraryLocations::apertureLibraryFolder() : LibraryLocations::iPhotoLibraryFolder();
    std::optional<Value> library = LibraryLocations::readAlbumData(folder, aperture ? "ApertureData.xml" : "AlbumData.xml");
    // An unreadable or non-dictionary album file gives no book at all.
    if (!library)
        return nullptr;
    // The parsed data is moved into a shared const Value that the new book holds.
    return makeWithNameTypeIphotoLibraryAlbumId(std::move(name), type,
                                                std::make_shared<const Value>(std::move(*library)), albumId);
}

// The maps hold pointers into `library`, so the index must not outlive that Value. With duplicate
// ids, emplace keeps the first album or roll.
PhotoBook::AlbumIndex::AlbumIndex(const Value &library)
{
    const Value &albumList = library["List of Albums"];
    // The isArray() check in the loop condition ends the loop at once when "List of Albums" is
    // missing or not an array.
    for (size_t i = 0; i < albumList.size() && albumList.isArray(); ++i) {
        if (albumList.at(i).isDictionary())
            albums.emplace(albumList.at(i)["AlbumId"].intValue(), &albumList.at(i));
    }
    const Value &rollList = library["List of Rolls"];
    for (size_t i = 0; i < rollList.size() && rollList.isArray(); ++i) {
        if (rollList.at(i).isDictionary())
            rolls.emplace(rollList.at(i)["RollID"].intValue(), &rollList.at(i));
    }
}

std::shared_ptr<PhotoBook> PhotoBook::makeWithNameTypeIphotoLibraryAlbumId(std::string name, int type,
                                                                           std::shared_ptr<const Value> iphotoLibrary,
                                                                           int albumId, const AlbumIndex *index)
{
    // A null library reads as an empty Value, so both lookups miss and the function logs and
    // returns null.
    static const Value kNone;
    const Value &library = iphotoLibrary ? *iphotoLibrary : kNone;
    const bool aperture = isApertureAlbumId(albumId);
    const bool event = type == kIPhotoEvent || isEventAlbumId(albumId);
    // Aperture ids carry flags above their low 20 bits; for example, the Aperture bit with album
    // 18 looks up AlbumId 18. iPhoto album ids are looked up whole.
    const int wanted = aperture ? (albumId & 0xFFFFF) : albumId;
    std::optional<AlbumIndex> ownIndex;
    // Callers that build many books from one library can pass a shared index; otherwise one is
    // built from the library for this call.
    if (!index)
        index = &ownIndex.emplace(library);
    const Value *album = nullptr;
    // Events skip the album map. A non-event id missing from the albums also falls back to the
    // roll with the same low 20 bits.
    if (const auto found = index->albums.find(wanted); !event && found != index->albums.end())
        album = found->second;
    else if (const auto roll = index->rolls.find(albumId & 0xFFFFF); roll != index->rolls.end())
        album = roll->second;
    if (!album) {
        Log::logf("Couldn't find album with id %d (%s)", albumId & 0xFFFFF, name.c_str());
        return nullptr;
    }

    const Value &a = *album;
    // A missing "Parent" reads as 0; Aperture parents are offset by the Aperture bit so that they
    // match the ids of Aperture books.
    const std::optional<int> parentId =
        PhotoBookHelper::idWithOffset(a.contains("Parent") ? a["Parent"].intValue() : 0, aperture ? kApertureBit : 0);
    // A Photos library book takes no parent from the data: its parent is set to 0 below whatever
    // "Parent" holds.
    if (!parentId && type != kPhotosLibrary) {
        Log::logf("Skipping album %d (%s): its parent id is out of range", albumId & 0xFFFFF, name.c_str());
        return nullptr;
    }
    auto book = std::make_shared<PhotoBook>(Token{}, std::move(name), type);
    book->iphotoLibrary_ = std::move(iphotoLibrary);
    book->albumId_ = albumId;
    if (a["AlbumSubName"].isString())
        book->subname_ = a["AlbumSubName"].string();
    book->parentId_ = type == kPhotosLibrary ? 0 : *parentId;
    if (a.contains("Album Type"))
        book->albumType_ = int(a["Album Type"].intValue());
    // Details are only kept when the album has a PhotoDetails array; addLibraryPhotos fills the
    // list in step with photoIds_.
    if (a["PhotoDetails"].isArray())
        book->photoDetails_.emplace();
    book->addLibraryPhotos(a);
    return book;
}

// iphotoLibrary_ is never null here: a null library returns before this call because no album can
// be found in it.
void PhotoBook::addLibraryPhotos(const Value &album)
{
    const Value &keys = album["KeyList"];
    const Value &details = album["PhotoDetails"];
    const Value &master = (*iphotoLibrary_)["Master Image List"];
    const std::string keyPhotoKey = photoKeyText(album["KeyPhotoKey"]);
    const bool hasKeyPhoto = album.contains("KeyPhotoKey");
    if (!keys.isArray())
        return;
    photoIds_.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string key = photoKeyText(keys.at(i));
        // Unusable keys are skipped before anything is pushed, so photoIds_, photoDetails_ and
        // keyPhoto_ stay aligned. Details still come from index i of the original KeyList.
        if (key.empty() || !isStillPhotoEntry(master[key]))
            continue;
        if (photoDetails_)
            photoDetails_->push_back(details.at(i));
        // Taken before the push, so keyPhoto_ is the position the key photo gets in photoIds_. If
        // the key appears twice, the last copy wins.
        if (hasKeyPhoto && key == keyPhotoKey)
            keyPhoto_ = int(photoIds_.size());
        photoIds_.push_back(std::move(key));
    }
}

std::shared_ptr<PhotoBook> PhotoBook::makeWithNameTypeIphotoLibraryPhotoIdsPhotoDetailsKeyPhotoIdAlbumId(
    std::string name, int type, std::shared_ptr<const Value> iphotoLibrary, const Value &photoIds,
    const Value &photoDetails, const Value &keyPhotoId, int albumId)
{
    auto book = std::make_shared<PhotoBook>(Token{}, std::move(name), type);
    book->iphotoLibrary_ = std::move(iphotoLibrary);
    book->albumId_ = albumId;
    book->photoIds_.reserve(100);
    // Only books built here get thumbnail ids.
    book->thumbPhotoIds_.emplace().reserve(100);
    const bool withDetails = photoDetails.isArray();
    if (withDetails)
        book->photoDetails_.emplace();
    static const Value kNone;
    // Without a library every master lookup misses, so the book gets no photos.
    const Value &master = book->iphotoLibrary_ ? (*book->iphotoLibrary_)["Master Image List"] : kNone;
    for (size_t i = 0; i < photoIds.size() && photoIds.isArray(); ++i) {
        const Value &id = photoIds.at(i);
        if (!id.isNumber() && !id.isString())
            continue;
        // The key is always decimal text of intValue(), whether the id arrived as a number or as
        // text.
        std::string key = std::to_string(id.intValue());
        if (!isStillPhotoEntry(master[key]))
            continue;
        // The thumbnail id is the book name, a dash and the key: book "Trip" and photo 12 give
        // "Trip-12".
        book->thumbPhotoIds_->push_back(book->name_ + "-" + key);
        if (withDetails)
            book->photoDetails_->push_back(photoDetails.at(i));
        // The key photo is matched by integer value, so the number 7 and the text "7" both match.
        if (!keyPhotoId.isNull() && id.intValue() == keyPhotoId.intValue())
            book->keyPhoto_ = int(book->photoIds_.size());
        book->photoIds_.push_back(std::move(key));
    }
    return book;
}

// ── Fields and display ──

int PhotoBook::albumId() const
{
    // An explicit id always wins. Otherwise each built-in type gets a fixed negative id; -6 is the
    // All Collections id that the lookups below treat as the top of the tree.
    if (albumId_ != 0)
        return albumId_;
    switch (booktype_) {
    case kChooserEntry: return -14;
    case kAllCollections: return -6;
    case kPictures: return -3;
    case kPhotoBooth: return -4;
    case kIPhotoSlideShow: return -10;
    case kGroupAlbums: return -8;
    case kGroupEvents: return -9;
    case kGroupFaces: return -11;
    case kGroupPlaces: return -12;
    case kGroupSpecialPlaces: return -13;
    case kCamera: return -2;
    case kFolder: return -5;
    default: return -1;
    }
}

std::string PhotoBook::displayName() const
{
    // Folder books show the file system's display name for their path, not the raw path.
    if (isFolderType(booktype_))
        return SourceFileSystem::displayNameAtPath(name_);
    return name_;
}

std::string PhotoBook::displayNameSubTitle() const
{
    if (!isFolderType(booktype_))
        return subname_.value_or(std::string());
    // Trailing slashes are stripped before taking the parent: "/a/b/" gives "/a", "/a" gives "/",
    // and a name without a slash gives an empty subtitle.
    std::string parent = name_;
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string() : parent.substr(0, slash == 0 ? 1 : slash);
    std::string joined;
    // The parent's display components are joined with " ▸ ", for example "Users ▸ me".
    for (const std::string &component : SourceFileSystem::componentsToDisplayForPath(parent)) {
        if (!joined.empty())
            joined += " \u25B8 ";
        joined += component;
    }
    return joined;
}

std::string PhotoBook::iconFileName() const
{
    // Types without a case of their own use the plain folder icon.
    switch (booktype_) {
    case kChooserEntry: return "PhotoChooser folder";
    case kAllCollections: return "PhotoChooser AllCollections";
    case kPictures: return "PhotoChooser myPictures";
    case kCustomCollection: return "PhotoChooser CustomCollection";
    case kPhotoBooth: return "PhotoChooser photoBooth";
    case kIPhotoLibrary: return "PhotoChooser iPhotoLibrary";
    case kIPhotoFilmRoll: return "PhotoChooser iPhotoFilmRoll";
    case kIPhotoAlbum: return "PhotoChooser iPhotoAlbum";
    case kIPhotoCalendar: return "PhotoChooser iPhotoCalendar";
    case kIPhotoBook: return "PhotoChooser iPhotoBook";
    case kIPhotoSlideShow: return "PhotoChooser iPhotoSlideShow";
    case kIPhotoShelf: return "PhotoChooser iPhotoShelf";
    case kIPhotoEvent: return "PhotoChooser iPhotoEvent";
    case kGroupAlbums: return "PhotoChooser iPhotoAlbums";
    case kGroupEvents: return "PhotoChooser iPhotoEvents";
    case kGroupSlideshows: return "PhotoChooser iPhotoSlideShows";
    case kGroupFaces: return "PhotoChooser iPhotoFaces";
    case kGroupPlaces:
    case kGroupSpecialPlaces: return "PhotoChooser iPhotoPlaces";
    case kCamera: return "PhotoChooser iSight";
    case kFolder: return "PhotoChooser folder";
    case kApertureLibrary: return "PhotoChooser ApertureLibrary";
    case kApertureAlbum: return "PhotoChooser ApertureAlbum";
    case kApertureFolder: return "PhotoChooser ApertureFolder";
    case kApertureLightTable: return "PhotoChooser ApertureLightTable";
    case kApertureProject: return "PhotoChooser ApertureProject";
    case kApertureSmart: return "PhotoChooser ApertureSmart";
    case kApertureBuiltIn: return "PhotoChooser ApertureSpecial";
    case kApertureBook: return "PhotoChooser ApertureBook";
    case kApertureWebGallery: return "PhotoChooser ApertureWebGallery";
    case kApertureWebJournal: return "PhotoChooser ApertureWebJournal";
    case kApertureSmartWebGallery: return "PhotoChooser ApertureSmartWebGallery";
    case kIPhotoFace: return "PhotoChooser iPhotoFace";
    case kIPhotoPlace:
    case kIPhotoSpecialPlace: return "PhotoChooser iPhotoPlace";
    case kPhotosLibrary: return "PhotoChooser PhotosLibrary";
    case kPhotosYear:
    case kPhotosCollection:
    case kPhotosMoment: return "PhotoChooser PhotosLibraryItem";
    case kPhotosFace: return "PhotoChooser iPhotoFace";
    case kPhotosFaces: return "PhotoChooser iPhotoFaces";
    case kPhotosAll: return "PhotoChooser iPhotoLibrary";
    default: return "PhotoChooser folder";
    }
}

QImage PhotoBook::icon() const
{
    // The base size is the icon name plus ".tiff"; largeIcon() asks for the " 32" variant.
    return KyCoreUtils::bundleImageWithName(QString::fromStdString(iconFileName() + ".tiff"));
}

QImage PhotoBook::largeIcon() const
{
    return KyCoreUtils::bundleImageWithName(QString::fromStdString(iconFileName() + " 32.tiff"));
}

QImage PhotoBook::hugeIcon() const
{
    // Only the types listed here have a " 64" image; the rest reuse the 32-pixel icon.
    switch (booktype_) {
    case kPictures: case kCustomCollection: case kPhotoBooth: case kIPhotoLibrary:
    case kGroupAlbums: case kGroupEvents: case kGroupSlideshows: case kGroupFaces: case kGroupPlaces:
    case kGroupSpecialPlaces: case kCamera: case kFolder: case kApertureLibrary: case kApertureBuiltIn:
    case kPhotosLibrary: case kPhotosYear: case kPhotosCollection: case kPhotosMoment: case kPhotosFaces:
    case kPhotosAll:
        return KyCoreUtils::bundleImageWithName(QString::fromStdString(iconFileName() + " 64.tiff"));
    default:
        return largeIcon();
    }
}

std::string PhotoBook::description() const
{
    // snprintf truncates to the 128-byte buffer; the name is concatenated outside it, so a long
    // name is never cut.
    char text[128];
    std::snprintf(text, sizeof text, "', id:%d, type:%d, parent:%d, photoCount:%zu", albumId(), booktype_,
                  parentId_, photoIds_.size());
    return "Photobook '" + name_ + text;
}

// ── Photos ──

const Value &PhotoBook::photoEntry(int n) const
{
    static const Value kNone;
    // Books without album data, and indexes out of range, get an empty Value, so chained lookups
    // on it read as null.
    if (!iphotoLibrary_ || n < 0 || size_t(n) >= photoIds_.size())
        return kNone;
    return (*iphotoLibrary_)["Master Image List"][photoIds_[size_t(n)]];
}

std::optional<std::string> PhotoBook::imageAt(int n) const
{
    if (n < 0 || size_t(n) >= photoIds_.size())
        return std::nullopt;
    // For folder and Photo Booth books the id is already the file path.
    if (!isLibraryType(booktype_))
        return photoIds_[size_t(n)];
    const Value &entry = photoEntry(n);
    const std::string imagePath = entry["ImagePath"].isString() ? entry["ImagePath"].string() : std::string();
    // ImagePath is used only when it names a regular file; otherwise OriginalPath is tried, and
    // none is returned when neither is.
    if (!imagePath.empty() && SourceFileSystem::isRegularFile(imagePath))
        return imagePath;
    Log::logf("iPhoto Library seems somewhat corrupt for photo %s, trying to use Original", imagePath.c_str());
    const Value &original = entry["OriginalPath"];
    if (original.isString() && SourceFileSystem::isRegularFile(original.string()))
        return original.string();
    return std::nullopt;
}

std::optional<std::string> PhotoBook::captionAt(int n) const
{
    if (n < 0 || size_t(n) >= photoIds_.size())
        return std::nullopt;
    // For albums a null caption gives none rather than an empty string, and the text is
    // length-bounded by PhotoRecord.
    if (isLibraryAlbumType(booktype_)) {
        const Value &caption = photoEntry(n)["Caption"];
        if (caption.isNull())
            return std::nullopt;
        return PhotoRecord::boundedCaption(caption.stringValue());
    }
    // Every photo of a face or place book is captioned with the book's display name.
    if (isFaceOrPlaceType(booktype_))
        return PhotoRecord::boundedCaption(displayName());
    // A Photos photo's key is a database number: its caption is the name the library gives it, else
    // the name of its image file.
    std::string named = photoIds_[size_t(n)];
    // A Photos entry with no usable caption is named after its ImagePath.
    if (isPhotosType(booktype_)) {
        const Value &entry = photoEntry(n);
        if (entry["Caption"].isString() && !entry["Caption"].string().empty())
            return PhotoRecord::boundedCaption(entry["Caption"].string());
        named = entry["ImagePath"].stringValue();
    }
    const std::string last = SourceFileSystem::lastPathComponent(named);
    const size_t dot = last.find('.');
    // The extension is dropped only when the name has exactly one dot: "IMG_1.jpg" gives "IMG_1",
    // while "a.b.jpg" and "README" are kept whole.
    if (dot != std::string::npos && last.find('.', dot + 1) == std::string::npos)
        return last.substr(0, dot);
    return last;
}

Value PhotoBook::details(int n) const
{
    // Returns an empty Value when the book keeps no details; indexes match photoIds_ because both
    // lists are filled together.
    if (!photoDetails_ || n < 0 || size_t(n) >= photoDetails_->size())
        return Value();
    return (*photoDetails_)[size_t(n)];
}

bool PhotoBook::isValid() const
{
    // A camera book has no photo list; it is valid when a frame can be grabbed, and each check
    // writes a log line.
    if (booktype_ == kCamera) {
        Log::write("checking isight");
        return KyCoreVideoGrabberElement::canGrab();
    }
    return !photoIds_.empty();
}

bool PhotoBook::isEqualToPhotoBook(const PhotoBook &other) const
{
    // Path-named books compare by name; all others compare by albumId(), so two books with the
    // same derived id count as equal even when their types differ.
    if (booktype_ == other.booktype_ &&
        (booktype_ == kFolder || booktype_ == kCustomCollection || booktype_ == kPhotoBooth))
        return name_ == other.name_;
    return albumId() == other.albumId();
}

// ── Lookups over a photo book set ──

PhotoBookList PhotoBook::_photoBooksWithParentFromPhotoBookSet(int parentId, const PhotoBookList &set)
{
    PhotoBookList books;
    // Parent 0 also takes books whose parent is kApertureBit, so Aperture top-level books sit
    // beside iPhoto ones at the root.
    if (parentId != -6) {
        for (const auto &book : set) {
            if (book && (book->parentId_ == parentId || (parentId == 0 && book->parentId_ == kApertureBit)))
                books.push_back(book);
        }
        return books;
    }
    // The type of the first source of each album id, so that finding each source's parent costs
    // one look-up, not a walk of the set.
    std::unordered_map<int, int> typeOfId;
    // emplace keeps the first book for each id, so a later book with the same id does not change
    // the parent's type.
    for (const auto &book : set) {
        if (book)
            typeOfId.emplace(book->albumId(), book->booktype_);
    }
    for (const auto &book : set) {
        // The All Collections and chooser entries are never listed under All Collections itself.
        if (!book || book->booktype_ == kAllCollections || book->booktype_ == kChooserEntry)
            continue;
        bool take = book->parentId_ == 0 || book->booktype_ == kPhotosLibrary || book->booktype_ == kPhotosFaces ||
                    book->booktype_ == kPhotosAll;
        // A book whose parent is an iPhoto or Aperture library book is listed beside that library.
        if (!take) {
            const auto parent = typeOfId.find(book->parentId_);
            take = parent != typeOfId.end() && (parent->second == kIPhotoLibrary || parent->second == kApertureLibrary);
        }
        if (take)
            books.push_back(book);
    }
    const auto firstYear = std::find_if(set.begin(), set.end(),
                                        [](const auto &b) { return b && b->booktype_ == kPhotosYear; });
    // A year that carries the All Collections id itself would ask for this list again.
    if (firstYear != set.end() && (*firstYear)->albumId() != -6) {
        // The Photos years are appended after the other books: the books whose parent is the first
        // year's id, in set order.
        PhotoBookList years = _photoBooksWithParentFromPhotoBookSet((*firstYear)->albumId(), set);
        books.insert(books.end(), years.begin(), years.end());
    }
    return books;
}

PhotoBookList PhotoBook::memoisedChildren(int albumId, const PhotoBookList &set)
{
    ClassTables &tables = classTables();
    std::lock_guard lock(tables.thumbnailLock);
    if (!tables.childListCache)
        tables.childListCache.emplace();
    // The memo is keyed by the address of the caller's list; reusing that address for a different
    // list is caught by the member comparison that follows.
    MemoisedChildLists &memo = (*tables.childListCache)[&set];
    // Compares the shared_ptrs, so any added, removed or replaced book clears every cached child
    // list for this set.
    if (memo.members != set) {
        memo.members = set;
        memo.byParent.clear();
    }
    auto found = memo.byParent.find(albumId);
    if (found == memo.byParent.end())
        found = memo.byParent.emplace(albumId, _photoBooksWithParentFromPhotoBookSet(albumId, set)).first;
    // A copy is returned while the lock is held, so callers never share the cached vector.
    return found->second;
}

PhotoBookList PhotoBook::rootBooksFromPhotoBookSet(const PhotoBookList &set)
{
    return memoisedChildren(0, set);
}

PhotoBookList PhotoBook::childBooksFromPhotoBookSet(const PhotoBookList &set) const
{
    return memoisedChildren(albumId(), set);
}

std::shared_ptr<PhotoBook> PhotoBook::parentBookFromList(const PhotoBookList &set) const
{
    if (booktype_ == kAllCollections)
        return nullptr;
    // A top-level book's parent is the All Collections book (-6); All Collections itself has no
    // parent.
    return photoBookWithAlbumIdFromPhotoBookSet(parentId_ != 0 ? parentId_ : -6, set);
}

std::shared_ptr<PhotoBook> PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(int albumId, const PhotoBookList &set)
{
    // The first book in set order with a matching id wins.
    for (const auto &book : set) {
        if (book && book->albumId() == albumId)
            return book;
    }
    return nullptr;
}

std::shared_ptr<PhotoBook> PhotoBook::photoBookWithStoredIdFromPhotoBookSet(int albumId, const PhotoBookList &set)
{
    if (auto book = photoBookWithAlbumIdFromPhotoBookSet(albumId, set))
        return book;
    // Events were once stored by their bare roll number. Where an album has that number too, the
    // set always drew from the album and keeps doing so (found above).
    if (albumId > 0 && albumId <= 0xFFFFF) {
        const auto event = photoBookWithAlbumIdFromPhotoBookSet(albumId | kEventBit, set);
        if (event && event->booktype_ == kIPhotoEvent)
            return event;
    }
    return nullptr;
}

std::shared_ptr<PhotoBook> PhotoBook::photoBookWithPathFromPhotoBookSet(const std::string &path,
                                                                        const PhotoBookList &set)
{
    for (const auto &book : set) {
        // Only plain folder books are matched; custom collections with the same path are not.
        if (book && book->booktype_ == kFolder && book->name_ == path)
            return book;
    }
    return nullptr;
}

} // namespace vistrel
