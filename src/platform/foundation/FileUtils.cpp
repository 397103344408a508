/*
 * Implements the file helpers with POSIX calls. Reads loop over read() into a growing buffer. An
 * atomic write goes through a temporary file beside the target: the file is filled, given the
 * target's permissions, flushed, and only then renamed over the target. Every failed write leaves
 * errno set, so callers that chose FailureLog::Caller can report the reason themselves. FileLock
 * stands apart from the rest: it holds one flock on a sibling ".lock" file from construction to
 * destruction.
 */
#include "platform/foundation/FileUtils.h"

#include "platform/base/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace fs = std::filesystem;

std::optional<ByteArray> FileUtils::readFile(const std::string &path)
{
    return readFile(path, std::numeric_limits<std::size_t>::max());
}

// Reads in chunks of at most 64 KiB until end of file or maxBytes; with maxBytes 100 on a 1 MB
// file, one read of 100 bytes ends the loop. An empty file gives an empty array, not nullopt, and
// a read error discards whatever was already read.
std::optional<ByteArray> FileUtils::readFile(const std::string &path, std::size_t maxBytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    ByteArray out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min(static_cast<size_t>(st.st_size), maxBytes));
    std::uint8_t buf[65536];
    while (out.size() < maxBytes) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - out.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

bool FileUtils::writeFileAtomically(const std::string &path, const ByteArray &bytes, MissingFolder missing)
{
    return writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), missing);
}

namespace {

// Writes `bytes` into a new temporary file beside `path` ("<path>.tmp.XXXXXX", flushed to disk, with
// the permissions of the file it will replace); its name goes to `tmpl`. On failure nothing is left,
// the reason goes to `err` and false comes back.
bool writeTemporaryBeside(const std::string &path, std::string_view bytes, FileUtils::MissingFolder missing,
                          std::string &tmpl, int &err, struct stat *written = nullptr)
{
    fs::path target(path);
    std::error_code ec;
    if (target.has_parent_path() && missing == FileUtils::MissingFolder::Create)
        fs::create_directories(target.parent_path(), ec);
    tmpl = path + ".tmp.XXXXXX";
    static_assert(sizeof(".tmp.XXXXXX") - 1 == FileUtils::kTemporarySuffixLength);
    // mkostemp fills in the Xs in place and creates the file exclusively. When the parent folder
    // is missing it fails with ENOENT, which logWriteFailure treats as the quiet case under
    // MissingFolder::Fail.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Keep the permissions of the file being replaced; new files get the usual 0644 (umask applies).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    else
        ::fchmod(fd, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    // The permissions are changed before fsync so they are flushed as well; a failed write skips
    // fsync but still closes and removes the temporary file below.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && written && ::fstat(fd, written) != 0) {
        ok = false;
        err = errno;
    }
    ::close(fd);
    if (!ok)
        ::unlink(tmpl.c_str());
    return ok;
}

void logWriteFailure(const std::string &path, int err, FileUtils::MissingFolder missing)
{
    // errno is set again after logging because the logging call may change it.
    if (!(err == ENOENT && missing == FileUtils::MissingFolder::Fail))
        Log::logf("Cannot write '%s': %s", path.c_str(), std::strerror(err));
    errno = err;
}

} // namespace

bool FileUtils::writeFileAtomically(const std::string &path, std::string_view bytes, MissingFolder missing,
                                    FailureLog log, struct stat *status)
{
    std::string tmpl;
    int err = 0;
    bool written = writeTemporaryBeside(path, bytes, missing, tmpl, err, status);
    // rename replaces the target in one step only within one file system, which is why the
    // temporary file lives in the same folder; on failure the temporary file is removed and the
    // target is left as it was.
    if (written && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmpl.c_str());
        written = false;
    }
    if (written)
        return true;
    if (log == FailureLog::Log)
        logWriteFailure(path, err, missing);
    errno = err;
    return false;
}

bool FileUtils::exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool FileUtils::isDirectory(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileUtils::makeDirectories(const std::string &path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // The error code is ignored and the outcome checked instead: a folder that already exists
    // gives true, a path that is a plain file gives false.
    return isDirectory(path);
}

FileLock::FileLock(const std::string &path)
{
    std::string lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return;
    // Blocks until the lock is granted; a signal that interrupts the wait retries, and any other
    // error leaves the object unlocked.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

} // namespace vistrel
