#pragma once
// The hidden temporary folder a backup is written into (".<document name>.XXXXXX" beside the
// document the user chose, outside the support folder; the document name cut at a whole character
// where the whole would pass the file system's limit on names), recorded in the support folder from
// before it is made until it has been renamed into place or removed. A save that is killed leaves
// the folder and its record; the next start removes the folder when it still is the one the save
// made and no running program holds the record, and then drops the record. "The one the save
// made": reached from the root without passing a link, named by the pattern after the document it
// was for, a real folder of this user, and of the device and inode recorded when it was made. Its
// files are removed relative to the folder so checked. A record without the device and inode (of
// an earlier version, or of a save killed as it made its folder) removes nothing: it is dropped
// with a log line.
//
// A record is a small file in "<support folder>/Backups Being Saved": the temporary folder's path
// and the document's path (under the real path of their folder), then the folder's device and
// inode in decimal, each ended by a NUL. The save holds an advisory lock (flock) on it while it
// runs, which goes with the process, also when it is killed.
//
// Threads: any; one object per save.
#include <string>

namespace vistrel {

class BackupSaveRecord {
public:
    // The folder of the records, inside the support folder; its clean-up keeps it.
    static constexpr const char *kFolderName = "Backups Being Saved";

    BackupSaveRecord() = default;
    // Drops the record: the temporary folder is by then renamed or removed.
    ~BackupSaveRecord();
    BackupSaveRecord(const BackupSaveRecord &) = delete;
    BackupSaveRecord &operator=(const BackupSaveRecord &) = delete;

    // Makes the temporary folder for the document `target` (mode 0700), recording it first. Empty,
    // with errno telling why, when it cannot be made. A record that cannot be written is logged
    // and the folder made all the same (a kill would then leave it).
    std::string makeTemporaryFolder(const std::string &target);

    // At start: removes the temporary folders of the records no running program holds, when they
    // still are what a save made, and drops those records. Bounded in records, files and time; a
    // folder that cannot be removed whole is logged and left.
    static void removeLeftFolders();

private:
    int fd_ = -1;        // the record, locked
    std::string path_;   // its path
};

} // namespace vistrel
