#pragma once
// PhotoSet: one photo set of the user's store, as laid out for one arrangement of screens (a
// display-set string), and the class-level store around it.
//
// On disk, below the support folder:
//   PhotoSetIndex.xml             {"setorder": [ids], "trackaccess": n, "currentPhotoSetId": id,
//                                  "libraryVersion": 230, ...unknown keys kept}
//   PhotoSet-<id>/index.xml       [display-set strings, in the order their layouts were made]
//   PhotoSet-<id>/info.xml        {"name", "backgrounds", "isSmart", "smart...", "lastSmartUpdate"}
//   PhotoSet-<id>/Photos-<ds>.xml [photo records, bottom of the stack first]; past the file-name
//                                 limit (five screens and more) named by a digest of <ds>
//   PhotoSet-<id>/prefetch.xml    [photo picks with "cachedSource"]
//   PhotoSet-<id>/Image-<t>-200.jpg, -600.jpg, -xxx.jpg   the imported images
// Every file is an XML property list replaced atomically; a file that cannot be read counts as
// absent, and one that is damaged is moved aside first ("<name>.damaged"), so that nothing writes
// over it. A damaged list of layouts is rebuilt from the folder, a damaged layout starts again as a
// copy of another layout, a damaged photo-set index from the sets' folders.
//
// Objects come from the factory (photoSetWithIdAndDisplaySet and friends), which keeps one object
// per (set id, display-set string) in a class-level cache until storePendingChanges. Changes are
// saved late: storePhotoSet marks the set, and a 2 s timer on the current Scheduler writes every set
// whose last mark is more than 2 s old, carrying the changes into the set's other layouts (each
// keeps its own "x", "y", "rotation" and "size"; membership and everything else follow the layout
// saved last).
//
// The photo-set index is shared with the other programs. Every load raises its access counter
// "trackaccess" on disk; a store is refused (logged, and the index re-read) when the counter on
// disk is no longer the one this program loaded. Loads and stores are made under the index's file
// lock, and operations that must not lose their change (create, remove, repair, upgrade) hold it from
// their fresh load to their store.
//
// Thread safety: the class-level state (set cache, dirty marks, cached index) is guarded by one lock
// and every class operation may be called from any thread. An object's own data is guarded by its
// recursive mutex(): its accessors take it; a caller that edits photos() in place from a thread other
// than the one running the save timer holds mutex() while it does (and calls no setter of another
// object meanwhile: settings setters also update the set's other cached layouts, one lock at a time).
#include "platform/foundation/Value.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class PhotoSet {
public:
    static constexpr const char *kUnnamedName = "Unnamed PhotoSet";
    static constexpr int kLibraryVersion = 230;

    // Loads the set (never from the cache). A temporary set is neither cached nor ever written: it
    // reads a set (its name, its smart flag) without touching the store.
    PhotoSet(std::string photoSetId, std::string displaySet, bool temp);
    PhotoSet(const PhotoSet &) = delete;
    PhotoSet &operator=(const PhotoSet &) = delete;

    const std::string &photoSetId() const { return photoSetId_; }
    const std::string &displaySet() const { return displaySet_; }
    bool isTemporary() const { return temp_; }
    std::recursive_mutex &mutex() const { return mutex_; }

    // The live layout: callers edit it in place (holding mutex() off the main thread) and then call
    // storePhotoSet.
    ValueArray &photos() { return photos_; }
    // Copies of the layout, the list of layouts ("index.xml") and the settings ("info.xml").
    ValueArray photosCopy() const;
    ValueArray displaySetIndex() const;
    Value settings() const;

    std::string name() const;
    void setName(const std::string &name);
    // The background's target base, nullopt when there is none.
    std::optional<std::string> backgroundPhoto() const;
    // Deletes the old background's files (unless it is the same target base), sets the new one
    // (nullopt: none) and marks the set.
    void setBackgroundPhoto(const std::optional<std::string> &targetBase);

    // Marks the set as changed now; the save timer writes it once it has been left alone for 2 s.
    void storePhotoSet();
    // Writes the set now; with synchronisation the changes are carried into its other layouts.
    // False when its files could not be written (a full disk, a read-only store): the set then stays
    // marked and cached, and the save timer tries again 10 s later.
    bool storePhotoSetWithSynchronization(bool synchronize);

    // Smart settings ("info.xml"); every setter marks the set.
    bool smart() const;
    void setSmart(bool smart);
    std::optional<ValueArray> smartBookIds() const;
    void setSmartBookIds(const std::optional<ValueArray> &albumIds);
    std::optional<ValueArray> smartPaths() const;
    void setSmartPaths(const std::optional<ValueArray> &paths);
    bool smartReplace() const;
    void setSmartReplace(bool replace);
    int smartPlacement() const;
    void setSmartPlacement(int placement);
    double smartInterval() const;
    void setSmartInterval(double seconds);
    double lastSmartUpdate() const;
    void setLastSmartUpdate();
    void clearLastSmartUpdate();
    // The smart keys the set has ("isSmart", "lastSmartUpdate", "smartBookIds", "smartInterval",
    // "smartPlacement", "smartReplace"); updateSmartSettings copies those present in `smart` into the
    // settings without marking the set.
    Value smartSettings() const;
    void updateSmartSettings(const Value &smart);

    // The prefetch list of a smart set ("prefetch.xml"), held under mutex() for each call.
    ValueArray prefetchedPhotos() const;
    void addPrefetchedPhotoCache(const Value &pick, const std::string &targetBase);
    // Deletes every file of the set's folder that no layout and no background uses. The layouts are
    // those of "index.xml" on disk as well as this object's, so a layout another program added since
    // keeps its file and images. It runs under the set's refill lock, so it never falls between a
    // refill's imports and their records.
    void resetPrefetch();
    // The path (for StoreLock: the lock file is "<path>.lock", in the set's folder) of the lock that
    // orders, across the programs, a refill's or a prefetch's imports with the recording of their
    // pictures and with resetPrefetch. Empty for an id that is not a store id.
    static std::string refillLockPath(const std::string &photoSetId);
    // Takes the picks prepared under these target bases out of the set's prefetch list and deletes
    // their copies (a prefetch thrown away).
    static void discardPrefetchedPhotos(const std::string &photoSetId, const std::vector<std::string> &targetBases);

    // Removes the oldest camera snapshots ("SpyDate") of the layout, with their files, until at
    // most `maxSpyPhotos` remain. The set is not marked.
    void cleanupWithMaxSpyPhotos(int maxSpyPhotos);

    // --- The store (class operations) ---

    // The cached object for (id, display set), else a freshly loaded one (cached unless temporary).
    static std::shared_ptr<PhotoSet> photoSetWithIdAndDisplaySetIsTemp(const std::string &photoSetId,
                                                                       const std::string &displaySet, bool temp);
    static std::shared_ptr<PhotoSet> photoSetWithIdAndDisplaySet(const std::string &photoSetId,
                                                                 const std::string &displaySet);
    // The current set for the present screens; null when no set is current.
    static std::shared_ptr<PhotoSet> currentPhotoSet();
    static std::optional<std::string> currentPhotoSetId();
    // Writes the id into a freshly loaded index and stores it, holding the index's lock from the
    // load to the store, so the choice is never refused because another program loaded the index.
    static void setCurrentPhotoSetId(const std::string &photoSetId);
    static std::vector<std::string> photoSetIds();
    // What a list of the sets shows of one set.
    struct Summary {
        std::string photoSetId;
        std::string name;
        bool smart = false;
        bool operator==(const Summary &) const = default;
    };
    // The sets of the index in set order, each told from its settings ("info.xml") alone: no layout
    // is read, so the list costs the same for sets of one photo and of thousands. A set this program
    // holds tells its own settings (with changes not saved yet); another's settings file is read
    // again only when it changed on disk since the last call (StoreFiles::fileStampAt), so asking
    // again with nothing changed reads no file. A set whose settings cannot be read is told as the
    // set loaded from them would be: "Unnamed PhotoSet", not smart.
    static std::vector<Summary> photoSetSummaries();

    // The cached index (a copy), loaded on first use: every load raises "trackaccess" on disk.
    static Value photoSetIndex();
    static void reloadIndex();
    // Stores the index when its "trackaccess" equals the one on disk; otherwise logs, re-reads the
    // index and returns that. Returns the index valid afterwards.
    static Value storePhotoSetIndex(const Value &index);

    static void initCaching();
    static void dirtyCheck();
    // Saves every marked set now, then forgets every cached set and the cached index. A set that
    // cannot be written is tried once, then kept cached and marked (its changes exist nowhere else);
    // false then.
    static bool storePendingChanges();

    // --- Photo-set management ---

    static std::shared_ptr<PhotoSet> createPhotoSetWithNameAndDisplaySet(const std::string &name,
                                                                         const std::string &displaySet);
    static std::shared_ptr<PhotoSet> createSmartPhotoSetWithNameAndDisplaySetReplacePlacementSecondsSmartPathsAndSmartBooks(
        const std::string &name, const std::string &displaySet, bool replace, int placement, int seconds,
        const ValueArray &smartPaths, const ValueArray &smartBooks);
    static void updateSmartPhotoSetReplacePlacementSecondsSmartPathsAndSmartBooks(
        const std::string &photoSetId, bool replace, int placement, int seconds, const ValueArray &smartPaths,
        const ValueArray &smartBooks);
    static void removePhotoSetWithId(const std::string &photoSetId);
    static void movePhotoSetToIndex(const std::string &photoSetId, int index);
    static void cleanupSupportFolder();
    // Removes what an interrupted run (killed, or out of space) left in the set folders: temporary
    // files of writes that never ended, and image copies that no layout, background or prefetch
    // pick of any set names (none when a file of the store cannot be read). Only regular files
    // inside the set folders and untouched for an hour, so work of a program running now is safe.
    static void removeLeftovers();
    static void synchPhotoSetsWithDisk();
    // Converts a store written before version 2.3 (sets at the top of the support folder) into the
    // folder layout; a store already at 230 is left alone.
    static void upgradeLibrary();

    // Tests: forgets all class-level state and stops the save timer, so that the next use starts
    // afresh on the then current Scheduler.
    static void resetCachingForTesting();

private:
    struct Snapshot;
    Snapshot snapshot() const;
    // False when a file could not be written while the set's folder exists.
    bool writeFiles(const Snapshot &s) const;
    // After a failed save: the set stays marked, due again 10 s later or after the next change.
    void keepPending() const;
    // After a save: once no set waits for a failed save any more, the failure is over.
    void notePendingWritten() const;
    void mergeFrom(const Snapshot &source);
    std::string folder() const;
    std::string layoutPath(const std::string &displaySet) const;
    // The list of layouts of a set whose "index.xml" is missing or damaged: the display sets legible
    // in damaged copies of it, then those the folder's layout files are named by, each only when its
    // layout file exists.
    ValueArray recoveredDisplaySetIndex(const std::string &dir);
    // The layout of an arrangement whose own file was damaged (and moved aside to `damagedCopy`):
    // the records still legible in it, then those of `copied` (another layout) that it lacks.
    static ValueArray withLegibleRecords(const std::string &damagedCopy, ValueArray copied);
    void setSetting(const char *key, Value value);
    // Applies a change of the settings to this object and to every other object of the same set in
    // the cache: "info.xml" belongs to the set, not to one layout.
    void changeSettings(const std::function<void(Value &settings)> &change);
    // The other objects of the same set (its other layouts) in the cache, taken under the cache's
    // lock; the caller locks each as it uses it.
    std::vector<std::shared_ptr<PhotoSet>> siblingLayouts() const;
    // The identity of the set's files for this layout (index, layout, settings; each as
    // StoreFiles::fileStamp tells, or a mark for a missing file). Another program's save changes it.
    using FilesStamp = std::array<std::string, 3>;
    std::array<std::string, 3> storeFilePaths() const;
    FilesStamp filesStamp() const;
    // Whether the files are still as this object last read or wrote them.
    bool filesUnchanged() const;
    // Writes file `which` of storeFilePaths() and keeps its stamp as written (not as found after
    // the write, when another program may have saved it already); a failed write forgets the
    // stamps: the files are not this object's then.
    bool writeStoreFile(std::size_t which, const Value &value) const;

    std::string photoSetId_;
    std::string displaySet_;
    bool temp_ = false;
    mutable std::recursive_mutex mutex_;
    ValueArray displaySetIndex_;
    ValueArray photos_;
    Value settings_;
    // filesStamp() taken before this object read its files, each file's part renewed as it wrote
    // it; nullopt when unknown.
    mutable std::optional<FilesStamp> filesStamp_;
};

} // namespace vistrel
