#pragma once
// File helpers shared by every module: whole-file reads, atomic replacement, advisory locks.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace vistrel {

class FileUtils {
public:
    // The whole file, or nullopt when it cannot be read.
    static std::optional<ByteArray> readFile(const std::string &path);
    // The first `maxBytes` bytes of the file at most (a longer file is not read further).
    static std::optional<ByteArray> readFile(const std::string &path, std::size_t maxBytes);
    enum class MissingFolder { Create, Fail };
    // Whether a failed write is logged here, or told by the caller (which knows whether it is
    // the first of many).
    enum class FailureLog { Log, Caller };
    // The temporary file of writeFileAtomically is named "<name>.tmp.XXXXXX": a name this much
    // shorter than the file system's limit can be written.
    static constexpr std::size_t kTemporarySuffixLength = 11;
    // Writes to a temporary file in the same folder, flushes it to disk and renames it over
    // `path`, so readers see either the old or the new content, never a torn file. A missing
    // parent folder is created, or with MissingFolder::Fail makes the write fail quietly (a folder
    // that was removed on purpose is not brought back). False (and a log line, except for that
    // quiet case, and with FailureLog::Caller) on failure, with errno telling why; `path` is then
    // untouched.
    // `written`, when given, gets the status of the file as this call wrote it (fstat of the
    // temporary file, flushed, before it is renamed into place).
    static bool writeFileAtomically(const std::string &path, std::string_view bytes,
                                    MissingFolder missing = MissingFolder::Create,
                                    FailureLog log = FailureLog::Log, struct ::stat *written = nullptr);
    static bool writeFileAtomically(const std::string &path, const ByteArray &bytes,
                                    MissingFolder missing = MissingFolder::Create);

    static bool exists(const std::string &path);
    static bool isDirectory(const std::string &path);
    static bool makeDirectories(const std::string &path);
};

// An exclusive advisory lock (flock) on "<path>.lock" held for the object's lifetime. Both threads
// of one process and separate processes are kept apart. The lock file itself is never deleted, so
// two lockers always meet on the same inode.
class FileLock {
public:
    explicit FileLock(const std::string &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // False when the lock file could not be opened (the folder is missing or read-only); the
    // caller then proceeds unlocked, as it would on a file system without locks.
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace vistrel
