#pragma once
// File operations of the photo-set store and the inter-app settings file.
//
// - Property lists are written atomically into a folder that must already exist: a write never
//   creates folders, so saving a set whose folder has gone (removed by the other program, or a set id
//   without a folder) creates nothing.
// - Every delete goes through the guarded delete of the support folder (Paths), so a path taken from
//   a file (a photo's source, a set id) can never remove anything outside it.
// - Directory listings come back sorted by name, so results never depend on the file system's order.
#include "platform/foundation/Value.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace vistrel {

class StoreFiles {
public:
    StoreFiles() = delete;

    // "<support folder>/PhotoSetIndex.xml" and "<support folder>/VistrelData.xml".
    static std::string photoSetIndexPath();
    static std::string interAppSettingsPath();

    // True for the set ids the store writes: the decimal text of an int ("%d"), nothing else. Paths
    // are formed only from such ids.
    static bool isValidPhotoSetId(std::string_view setId);
    // "<support folder>/PhotoSet-<id>"; empty for an invalid id.
    static std::string photoSetFolder(std::string_view setId);
    // Where the folder of a set whose making was cancelled is set aside until the next start
    // removes it (PhotoSet::removeLeftovers): "<support folder>/.PhotoSet-<id>.cancelled"; empty for
    // an invalid id.
    static std::string setAsideFolder(std::string_view setId);
    static constexpr const char *kSetAsidePrefix = ".PhotoSet-";
    static constexpr const char *kSetAsideSuffix = ".cancelled";
    // True when a display-set string may stand in a file name: letters, digits and "-[],." only.
    static bool isSafeDisplaySet(std::string_view displaySet);
    // The name of a set's layout file for a display-set string: "Photos-<display set>.xml" while
    // that (and the temporary file it is written through) fits the file systems' 255-byte limit on
    // a name (up to four screens); past it
    // "Photos-<SHA-256 of the display-set string in hex>.xml", a name of fixed length. "index.xml"
    // keeps the whole string, so every reader finds the file from it. Empty for an unsafe string.
    static std::string layoutFileName(std::string_view displaySet);
    // True for a file name that layoutFileName gives in its fixed-length form.
    static bool isDigestLayoutFileName(std::string_view fileName);

    // The XML form written to a temporary file beside `path` and renamed over it. False when the
    // folder is missing (silently) or the write fails (logged and reported, see below); `path` is
    // then untouched. A value whose file the store would refuse to read (past the bounds of
    // PropertyList::Limits once written) is not written: that write fails as on a full disk, with
    // the reason EFBIG ("File too large").
    static bool writePropertyList(const std::string &path, const Value &value);
    // The same, with `stamp` set to the fileStamp of the file as this call wrote it (taken from
    // its temporary file before the rename into place), empty when it was not written: a save by
    // another program right after this one does not carry this one's stamp.
    static bool writePropertyList(const std::string &path, const Value &value, std::string &stamp);
    // The identity of a store file as the store's cache compares it: device, inode, size and
    // modification time. A rename into place keeps them; another program's save changes them.
    static std::string fileStamp(const struct ::stat &status);
    // The fileStamp of the file at `path` now; "-" when there is none.
    static std::string fileStampAt(const std::string &path);
    // Tests: called with the path after each property list is written into place (the moment
    // another program could save the same file); empty: nothing.
    static void setAfterWriteForTesting(std::function<void(const std::string &path)> hook);
    // Tests: called with the path before each store file is read (readArray, readDictionary), on
    // the reading thread; empty: nothing. Set while nothing reads the store.
    static void setBeforeReadForTesting(std::function<void(const std::string &path)> hook);

    // Store writes that fail for another reason than a folder that has gone (a full disk, a
    // read-only store) are reported to the handler with the folder and the reason, to be told to
    // the user. It hears of the first failure only, until clearWriteFailure (the writes kept
    // pending were made after all), so a disk that stays full is told once. The handler runs on
    // the thread that wrote; empty: the log line alone. The log has the first failure, then a
    // line when the reason changes, and while it does not, one a minute at most (clock: the
    // current Scheduler).
    using WriteFailureHandler = std::function<void(const std::string &folder, const std::string &reason)>;
    static void setWriteFailureHandler(WriteFailureHandler handler);
    // Reports a failed write of `path` with the errno `error` (see above); `detail`, when given, is
    // added to the log line.
    static void reportWriteFailure(const std::string &path, int error, std::string_view detail = {});
    static void clearWriteFailure();
    // The reason of the last failure reported (told or not); empty before any.
    static std::string lastWriteFailure();
    // Whether a file can be made in `folder` now; the reason in `reason` when not.
    static bool canWriteIn(const std::string &folder, std::string *reason = nullptr);
    // Reads a store file whose top level must be an array (a dictionary). nullopt when it is missing
    // or cannot be opened. A file that was read but is no such property list (cut short by a crash or
    // a full disk, or overwritten by something else) is damaged: it is moved aside to a copy beside
    // it (DamagedFiles::setAside), so no later store writes over what is left of it, and its new path goes
    // to `setAsidePath` when given.
    static std::optional<Value> readArray(const std::string &path, std::string *setAsidePath = nullptr);
    static std::optional<Value> readDictionary(const std::string &path, std::string *setAsidePath = nullptr);
    // The elements (dictionaries) of a damaged XML array file that can still be read, each on its
    // own: a file cut short keeps those written before the cut, a record holding what no list may
    // hold costs that record only. Empty when none can be read.
    static ValueArray legibleArrayElements(const std::string &path);
    // True for the names of damaged files moved aside (DamagedFiles); clean-ups keep them for the user.
    static bool isDamagedCopyName(std::string_view fileName);

    // Creates one folder whose parent exists; true when it exists afterwards.
    static bool makeFolder(const std::string &path);
    // The support folder, with its missing parents (on a fresh account the XDG data folder itself
    // may not exist yet); true when it exists afterwards.
    static bool makeSupportFolder();
    // Names of the entries of a folder, sorted bytewise; empty when it cannot be read.
    static std::vector<std::string> sortedEntryNames(const std::string &folder);
    // Removes a file or folder (with its contents) when it exists and lies inside the support
    // folder; anything else is left alone (logged). Errors are ignored.
    static void removeItem(const std::string &path);
    // Removes "<targetBase><suffix>" for each suffix (inside the support folder only).
    static void removeImageFiles(const std::string &targetBase, std::initializer_list<const char *> suffixes);
    // Copies a regular file to `to` (replacing it); errors are ignored.
    static void copyFile(const std::string &from, const std::string &to);
    // Gives the new path `to` the content of the regular file `from`: a hard link to it where the
    // file system allows one (the same file under a second name, which stays when the first name
    // is removed), else a copy written atomically. False (reported as a failed write, see above)
    // when neither can be made.
    static bool linkOrCopyFile(const std::string &from, const std::string &to);
    // Moves a file; a file outside the support folder is copied instead, never deleted.
    static void moveFile(const std::string &from, const std::string &to);

    // The last path component of `path`.
    static std::string lastPathComponent(std::string_view path);
    // Seconds since 1970 of the wall clock.
    static double nowSince1970();
};

} // namespace vistrel
