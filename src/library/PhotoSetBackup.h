#pragma once
// Photo-set backup documents: one photo set, as laid out for the present arrangement of screens,
// with its images, in a folder-style document "<name>.photoset" that opens again as a new set on
// this or another machine.
//
// The document is a directory of regular files:
//   "info.data"         an XML property list {"name", "background"?, "photos", "smartSettings"}
//   "<base>-600.jpg"    the "-600.jpg" copy of every photo, <base> the last component of its source
//   "<base>-xxx.jpg"    the background's unscaled copy
// The "-200.jpg" copies are not carried; a restore makes them again.
//
// Documents come from anywhere, so a restore trusts nothing in them: "info.data" is read with
// strict types (a value of the wrong type counts as absent), every name is reduced to a plain file
// name before it touches the disk (nothing is written outside the new set's folder), only the files
// "info.data" names are read, entries other than regular files and files past a size limit are
// ignored, and so is a picture that is another file by the time it is copied (grown, shrunk,
// replaced). A document's pictures stay in its folder until the restore copies them, a buffer at a
// time, so opening one costs memory for its records, not for its pictures, whatever its size; the
// restore begins only when the store's disk has room for the copies. A restored record is a photo with
// its copies, marked "imported" (the set owns them). A record whose picture is missing from the
// document or does not decode keeps its place, frame and caption with the replacement square for
// a picture; only a record without a usable source (none, or no plain file name) is left out. The
// problems of the records (those and the values the record check changed) are logged once per
// kind when the restore ends, with the number of photos and one example, however many records
// share them (ProblemTally).
//
// Each picture of a document is written, read and scaled once, however many records name it. A
// photo owns its files (removing it deletes them), so each further record naming that picture
// gets a target base of its own, with hard links to the files made first (copies where the file
// system has no links).
// Template photos ("photosource" "smart") are saved and restored as templates, without a picture.
//
// Thread safety: as the photo-set store (PhotoSet).
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// A file a document's picture is copied from, as it was found: its size and identity. A file that
// is another by the time it is copied (grown, shrunk, replaced) is not copied.
struct PhotoSetBackupFile {
    std::size_t size = 0;
    std::uint64_t device = 0, inode = 0;
};

// The folder of a backup document read from disk, kept open while the document lives (so that a
// rename of its path or another folder put there meanwhile changes nothing), with the files it
// holds for the restore as each was when it was read.
class PhotoSetBackupFolder {
public:
    explicit PhotoSetBackupFolder(int fd) : fd_(fd) {}
    ~PhotoSetBackupFolder();
    PhotoSetBackupFolder(const PhotoSetBackupFolder &) = delete;
    PhotoSetBackupFolder &operator=(const PhotoSetBackupFolder &) = delete;

    int fd() const { return fd_; }
    std::map<std::string, PhotoSetBackupFile> entries;

private:
    int fd_;
};

// The files of a backup document by name: those held in memory (`files`: "info.data", and whatever
// a caller puts there), those left in the store (`stored`, of a document about to be saved: the
// pictures of the current set, by their paths) and those left in its folder (`folder`, of one
// read). Only "info.data" is held in memory by a save or a read: the pictures are copied a buffer
// at a time when the document is written or restored, so its cost does not grow with them.
struct PhotoSetBackupDocument {
    struct StoredFile {
        std::string path;
        PhotoSetBackupFile found;
    };
    std::map<std::string, ByteArray> files;
    std::map<std::string, StoredFile> stored = {};
    std::shared_ptr<const PhotoSetBackupFolder> folder = nullptr;

    // The names of all its files, in order.
    std::vector<std::string> names() const;
    // The bytes of its files other than "info.data": what a restore copies into the store.
    std::uint64_t pictureBytes() const;
};

class PhotoSetBackup {
public:
    PhotoSetBackup() = delete;

    static constexpr const char *kExtension = "photoset";
    static constexpr const char *kInfoName = "info.data";
    // Entries larger than this are not read (an image copy is far smaller; "info.data" too).
    static constexpr std::size_t kMaxEntryBytes = 256u << 20;
    // A restore begins only when the store's disk has room for the pictures it copies, the small
    // copies it makes of them (each about a ninth of its picture: an eighth is counted, rounded up)
    // and kRestoreHeadroomBytes more for the set's records and everything else on that disk.
    static constexpr std::uint64_t kRestoreHeadroomBytes = 64u << 20;
    // The room a restore that copies `pictureBytes` needs, as above.
    static std::uint64_t roomForRestore(std::uint64_t pictureBytes);
    // How much of an earlier backup's "info.data" existingAt reads to know it for one.
    static constexpr std::size_t kInfoLookBytes = 64u << 10;

    // True when the path's extension is "photoset", in any case.
    static bool hasBackupExtension(std::string_view path);
    // The last component of `name` when it can name a file of its own: not empty, not "." or
    // "..", no NUL byte and not longer than a file name may be; empty otherwise.
    static std::string plainFileName(std::string_view name);

    // The backup of the current set: its "info.data" in memory, its pictures left in the store
    // (`stored`); empty when there is no current set.
    static PhotoSetBackupDocument currentPhotoSetFileWrapper();
    // The same for the arrangement of screens `displaySet`, from any thread.
    static PhotoSetBackupDocument currentPhotoSetFileWrapper(const std::string &displaySet);
    // Restores the document as a new set, appended to the set order and made current. False (and a
    // log line, the reason in `error`) when "info.data" is missing, unreadable or lacks "name" or
    // "photos", when the store cannot be written (read-only, full, or without room for the copies:
    // roomForRestore) or the restore is cancelled; nothing is added then (a set begun is removed
    // again).
    static bool addPhotoSetFromFileWrapper(const PhotoSetBackupDocument &document, std::string *error = nullptr);
    // Called in a restore with the name of each picture copied from a document's folder, once it
    // is open and before its bytes are read (a test changes the file there); none by default.
    static void setCopyHookForTesting(std::function<void(const std::string &entry)> hook);
    // Called before each photo with the photos restored so far and their number; false cancels:
    // the set begun then leaves the store at once, the files written for it going at the next
    // start (PhotoSet::removeLeftovers), so that a program that ends need not wait for them.
    using Progress = std::function<bool(std::size_t done, std::size_t total)>;
    // The same for the arrangement of screens `displaySet`, from any thread, with progress.
    // `restoredId` (when given) has the new set's id once the restore has succeeded.
    static bool addPhotoSetFromFileWrapper(const PhotoSetBackupDocument &document, const std::string &displaySet,
                                           const Progress &progress, std::string *error = nullptr,
                                           std::string *restoredId = nullptr);
    // Takes back a set a restore added, when what it was restored for is cancelled after all (the
    // program ends during the rest of an open): it leaves the store's index at once, its folder is
    // set aside in one rename and removed at the next start (PhotoSet::removeLeftovers), and
    // `previousId`, when it is still a set, is current again. False when there is no such set.
    static bool removeRestoredPhotoSet(const std::string &id, const std::optional<std::string> &previousId);

    // Reads "info.data" of the document folder at `path` and finds the image files it names (regular
    // files within kMaxEntryBytes; links are not followed, a missing one is left out), which stay
    // in the folder until a restore copies them (`folder` of the document). nullopt with `error`
    // set when it is not a folder. `cancelled` (when given) is asked before each image file: when
    // it answers true the reading ends there, nullopt.
    static std::optional<PhotoSetBackupDocument> readDocument(const std::string &path, std::string *error = nullptr,
                                                              const std::function<bool()> &cancelled = {});
    // What lies at a path a backup is to be written to, as found there without following a link:
    // nothing, a regular file or an earlier backup document (a folder named "*.photoset" holding a
    // regular file "info.data" whose first kInfoLookBytes begin as a backup's: an XML property
    // list whose top dictionary holds a string "name" and then an array "photos"), which a save
    // may replace, or anything else (a link, a device, a pipe, another folder, whatever a path
    // ending in a slash names), which it may not. Nothing of "info.data" past its top is read, so
    // the look costs the same for a set of any size; it is meant to be taken once per save.
    struct Existing {
        enum class Kind { Nothing, File, Backup, Other };
        Kind kind = Kind::Nothing;
        std::uint64_t device = 0, inode = 0; // of the file or folder found
        bool replaceable() const { return kind != Kind::Other; }
        bool operator==(const Existing &) const = default;
    };
    static Existing existingAt(const std::string &path);

    // Writes the document to `path` as a whole: into a new folder beside it first, which then takes
    // the place of what is at `path` in one step. Only a regular file or an earlier backup document
    // is replaced (existingAt); anything else is refused before anything is written. With
    // `agreed` (what the user agreed to replace, as existingAt found it when asked) only that very
    // entry is replaced, and nothing when it was nothing: it is not looked into again, but an
    // entry that is another by the time of writing (another file or folder, or one where there
    // was none) is refused, and so is a path ending in a slash (it names no entry of its own). On failure
    // (refused, no permission, disk full, a name too long) false with `error` set, and
    // `path` keeps what it held before. `cancelled` (when given) is asked before each file: when
    // it answers true the write ends the same way, its new folder removed. A stored picture that
    // is missing or another by the time it is copied is left out, with a log line.
    static bool writeDocument(const PhotoSetBackupDocument &document, const std::string &path,
                              std::string *error = nullptr, const std::function<bool()> &cancelled = {},
                              const std::optional<Existing> &agreed = std::nullopt);
};

} // namespace vistrel
