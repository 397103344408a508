#include "library/BackupSaveRecord.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSuffixLength = 6;            // the XXXXXX of ".<name>.XXXXXX"
constexpr const char *kRecordPrefix = "save-";      // a record in place
constexpr const char *kUnplacedPrefix = ".new-";    // one being written
constexpr std::size_t kMaxRecordBytes = 2 * 4096 + 2; // two paths and their ends
constexpr std::size_t kMaxRecords = 1000;
constexpr std::size_t kMaxFiles = 500000; // far more than a backup holds
constexpr auto kMaxTime = std::chrono::seconds(10);

std::string recordFolder() { return Paths::supportFolder() + "/" + BackupSaveRecord::kFolderName; }

bool isSuffixCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string randomSuffix()
{
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (std::size_t i = 0; i < kSuffixLength; ++i)
        s += kCharacters[QRandomGenerator::system()->bounded(int(sizeof(kCharacters) - 1))];
    return s;
}

// The record's content: both paths, each ended by a NUL (no path holds one, any may hold a line end).
std::string recordText(const std::string &temporary, const std::string &target)
{
    return temporary + '\0' + target + '\0';
}

bool writeRecord(int fd, const std::string &text)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Whether `temporary` is named as a save of `target` names its folder, beside it.
bool namedAsOurs(const fs::path &temporary, const fs::path &target)
{
    if (!temporary.is_absolute() || !target.is_absolute() || temporary.parent_path() != target.parent_path() ||
        target.filename().empty())
        return false;
    const std::string name = temporary.filename().string();
    const std::string prefix = "." + target.filename().string() + ".";
    return name.size() == prefix.size() + kSuffixLength && name.starts_with(prefix) &&
           std::all_of(name.end() - long(kSuffixLength), name.end(), isSuffixCharacter);
}

enum class Removal { Done, OutOfTime };

// Removes the folder `temporary` recorded for `target` when it still is what a save made; what is
// left alone is logged. A save writes plain files only, so only those are removed: a folder within
// keeps the whole in place.
Removal removeIfOurs(const std::string &temporary, const std::string &target,
                     std::chrono::steady_clock::time_point deadline)
{
    const fs::path folder(temporary);
    if (!namedAsOurs(folder, fs::path(target))) {
        Log::logf("Backups: a record of an unfinished save names \"%s\", which no save makes; left alone",
                  temporary.c_str());
        return Removal::Done;
    }
    const int parentFd = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return Removal::Done; // gone with its folder
    const std::string name = folder.filename().string();
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (fd >= 0 || errno != ENOENT)
            Log::logf("Backups: \"%s\" is no longer the folder of an unfinished save; left alone", temporary.c_str());
        if (fd >= 0)
            ::close(fd);
        ::close(parentFd);
        return Removal::Done;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        ::close(parentFd);
        return Removal::Done;
    }
    std::size_t files = 0;
    Removal result = Removal::Done;
    while (dirent *e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        if (++files > kMaxFiles)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            result = Removal::OutOfTime;
            break;
        }
        struct stat es {};
        if (::fstatat(fd, entry.c_str(), &es, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(es.st_mode))
            ::unlinkat(fd, entry.c_str(), 0);
    }
    ::closedir(dir); // closes fd
    if (result == Removal::Done) {
        if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0)
            Log::logf("Backups: removed the temporary folder \"%s\" of a save that was interrupted", temporary.c_str());
        else
            Log::logf("Backups: the temporary folder \"%s\" of a save that was interrupted could not be removed "
                      "whole (%s); left in place",
                      temporary.c_str(), std::strerror(errno));
    }
    ::close(parentFd);
    return result;
}

} // namespace

BackupSaveRecord::~BackupSaveRecord()
{
    if (fd_ < 0)
        return;
    ::unlink(path_.c_str()); // while still locked: no start takes it for a killed save's
    ::close(fd_);
}

std::string BackupSaveRecord::makeTemporaryFolder(const std::string &target)
{
    std::error_code ec;
    const fs::path document = fs::absolute(fs::path(target), ec);
    if (ec || document.filename().empty()) {
        errno = ENOENT;
        return {};
    }
    // The record is placed under its final name only once it is locked: a start never takes the
    // record of a save that runs.
    if (fd_ < 0) {
        const std::string folder = recordFolder();
        ::mkdir(folder.c_str(), 0700);
        std::string unplaced = folder + "/" + kUnplacedPrefix + "XXXXXX";
        fd_ = ::mkostemp(unplaced.data(), O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            path_ = folder + "/" + kRecordPrefix + unplaced.substr(unplaced.size() - kSuffixLength);
        } else if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(unplaced.c_str());
            fd_ = -1;
        }
        if (fd_ < 0) {
            Log::logf("Backups: a save cannot be recorded in \"%s\" (%s): if it is killed its temporary folder stays",
                      folder.c_str(), std::strerror(errno));
        } else {
            if (::rename(unplaced.c_str(), path_.c_str()) != 0) {
                ::close(fd_);
                ::unlink(unplaced.c_str());
                fd_ = -1;
                Log::logf("Backups: a save cannot be recorded (%s): if it is killed its temporary folder stays",
                          std::strerror(errno));
            }
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temporary =
            document.parent_path() / ("." + document.filename().string() + "." + randomSuffix());
        if (fd_ >= 0 && !writeRecord(fd_, recordText(temporary.string(), document.string()))) {
            const int error = errno;
            Log::logf("Backups: a save cannot be recorded (%s): if it is killed its temporary folder stays",
                      std::strerror(error));
            ::unlink(path_.c_str());
            ::close(fd_);
            fd_ = -1;
        }
        if (::mkdir(temporary.c_str(), 0700) == 0)
            return temporary.string();
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

void BackupSaveRecord::removeLeftFolders()
{
    const std::string folder = recordFolder();
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.starts_with(kRecordPrefix) || name.starts_with(kUnplacedPrefix))
            names.push_back(name);
        if (names.size() >= kMaxRecords)
            break;
    }
    ::closedir(dir);
    const auto deadline = std::chrono::steady_clock::now() + kMaxTime;
    std::size_t unreadable = 0; // records that are not what a save writes: dropped, told once
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0)
            continue;
        // A record some running save holds is its own.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        Removal removal = Removal::Done;
        bool read = false;
        if (name.starts_with(kRecordPrefix) && st.st_size > 0 && std::size_t(st.st_size) <= kMaxRecordBytes) {
            std::string text(std::size_t(st.st_size), '\0');
            if (::pread(fd, text.data(), text.size(), 0) == ssize_t(text.size())) {
                const std::size_t end = text.find('\0');
                const std::size_t targetEnd = end == std::string::npos ? end : text.find('\0', end + 1);
                read = targetEnd == text.size() - 1;
                if (read)
                    removal = removeIfOurs(text.substr(0, end), text.substr(end + 1, targetEnd - end - 1), deadline);
            }
        }
        if (!read && name.starts_with(kRecordPrefix))
            ++unreadable;
        if (removal == Removal::Done)
            ::unlink(path.c_str());
        ::close(fd);
        if (removal == Removal::OutOfTime) {
            Log::write("Backups: the temporary folders of interrupted saves take long to remove; the rest at the "
                       "next start");
            return;
        }
    }
    if (unreadable > 0)
        Log::logf("Backups: %zu records of unfinished saves could not be read; dropped", unreadable);
}

} // namespace vistrel
