#include "library/BackupSaveRecord.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSuffixLength = 6;            // the XXXXXX of ".<name>.XXXXXX"
constexpr const char *kRecordPrefix = "save-";      // a record in place
constexpr const char *kUnplacedPrefix = ".new-";    // one being written
constexpr std::size_t kMaxRecordBytes = 2 * 4096 + 2 * 21 + 4; // two paths, two numbers, their ends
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

// The record's content: both paths, each ended by a NUL (no path holds one, any may hold a line
// end), then, once the folder is made, its device and inode in decimal, each ended by a NUL too.
std::string recordText(const std::string &temporary, const std::string &target,
                       const struct stat *folder = nullptr)
{
    std::string text = temporary + '\0' + target + '\0';
    if (folder)
        text += std::to_string(std::uint64_t(folder->st_dev)) + '\0' + std::to_string(std::uint64_t(folder->st_ino)) +
                '\0';
    return text;
}

// A record as read back: the identity is missing in one written before the folder was made, or
// by an earlier version.
struct Record {
    std::string temporary, target;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity; // device, inode
};

std::optional<std::uint64_t> decimal(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<Record> parseRecord(const std::string &text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos || fields.size() == 4)
            return std::nullopt;
        fields.emplace_back(text.data() + start, end - start);
        start = end + 1;
    }
    if (fields.size() != 2 && fields.size() != 4)
        return std::nullopt;
    Record record{std::string(fields[0]), std::string(fields[1]), std::nullopt};
    if (fields.size() == 4) {
        const std::optional<std::uint64_t> device = decimal(fields[2]), inode = decimal(fields[3]);
        if (!device || !inode)
            return std::nullopt;
        record.identity = std::pair{*device, *inode};
    }
    return record;
}

// Writes the record over the one before, then cuts it to its length: a kill meanwhile leaves a
// record that does not read as one with an identity, which removes nothing.
bool writeRecord(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return ::ftruncate(fd, off_t(text.size())) == 0;
}

// The longest file name the file system of the folder `fd` takes, in bytes.
std::size_t nameMaxIn(int fd)
{
    const long max = ::fpathconf(fd, _PC_NAME_MAX);
    return max > 0 ? std::size_t(max) : std::size_t(NAME_MAX);
}

// The temporary folder's name for the document `name` up to its random end: ".<name>.", the name
// cut at a whole character when the whole would be longer than `nameMax` bytes (the document's
// own name may take all of them).
std::string temporaryPrefix(const std::string &name, std::size_t nameMax)
{
    const std::size_t room = nameMax > kSuffixLength + 3 ? nameMax - kSuffixLength - 2 : 1;
    return "." + cutUtf8(name, room) + ".";
}

// Whether `temporary` is named as a save of `target` names its folder, beside it, in a folder
// taking names of up to `nameMax` bytes.
bool namedAsOurs(const fs::path &temporary, const fs::path &target, std::size_t nameMax)
{
    if (!temporary.is_absolute() || !target.is_absolute() || temporary.parent_path() != target.parent_path() ||
        target.filename().empty())
        return false;
    const std::string name = temporary.filename().string();
    const std::string prefix = temporaryPrefix(target.filename().string(), nameMax);
    return name.size() == prefix.size() + kSuffixLength && name.starts_with(prefix) &&
           std::all_of(name.end() - long(kSuffixLength), name.end(), isSuffixCharacter);
}

enum class Removal { Done, OutOfTime };

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd &operator=(Fd &&o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
};

// The folder holding `path` (absolute), reached from the root one component at a time without
// following a link: -1 when a component is a link, no folder, "." or "..", or missing.
Fd openParentWithoutLinks(const fs::path &path)
{
    Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const fs::path parent = path.parent_path();
    for (const fs::path &component : parent.relative_path()) {
        const std::string name = component.string();
        if (folder.fd < 0)
            return Fd();
        if (name.empty() || name == "." || name == "..") {
            errno = EINVAL;
            return Fd();
        }
        Fd next(::openat(folder.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0)
            return Fd();
        struct stat st {};
        if (::fstat(next.fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            errno = ELOOP;
            return Fd();
        }
        folder = std::move(next);
    }
    return folder;
}

// Removes the folder `record` names when it still is the one the save made: reached without a
// link, named by the pattern after the document, a real folder of this user with the device and
// inode recorded. What is left alone is logged. A save writes plain files only, so only those are
// removed, relative to the folder checked: a folder within keeps the whole in place.
Removal removeIfOurs(const Record &record, std::chrono::steady_clock::time_point deadline)
{
    const std::string &temporary = record.temporary;
    if (!record.identity) {
        // Written by an earlier version, or killed before the folder was made: whatever lies at
        // the path cannot be told from a folder of the user's.
        Log::logf("Backups: a record of an unfinished save names \"%s\" but not which folder it made; left alone",
                  temporary.c_str());
        return Removal::Done;
    }
    const fs::path folder(temporary);
    const Fd parent = openParentWithoutLinks(folder);
    if (parent.fd < 0) {
        if (errno != ENOENT)
            Log::logf("Backups: \"%s\" is not reached without a link; left alone", temporary.c_str());
        return Removal::Done;
    }
    if (!namedAsOurs(folder, fs::path(record.target), nameMaxIn(parent.fd))) {
        Log::logf("Backups: a record of an unfinished save names \"%s\", which no save makes; left alone",
                  temporary.c_str());
        return Removal::Done;
    }
    const std::string name = folder.filename().string();
    Fd fd(::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int openError = errno;
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        std::uint64_t(st.st_dev) != record.identity->first || std::uint64_t(st.st_ino) != record.identity->second) {
        if (fd.fd >= 0 || openError != ENOENT)
            Log::logf("Backups: \"%s\" is not the folder an unfinished save made; left alone", temporary.c_str());
        return Removal::Done;
    }
    DIR *dir = ::fdopendir(fd.fd);
    if (!dir)
        return Removal::Done;
    fd.fd = -1; // the listing owns it now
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
        if (::fstatat(::dirfd(dir), entry.c_str(), &es, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(es.st_mode))
            ::unlinkat(::dirfd(dir), entry.c_str(), 0);
    }
    ::closedir(dir);
    if (result == Removal::Done) {
        // Only an empty folder goes: should another have taken the name meanwhile, it stays.
        if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0)
            Log::logf("Backups: removed the temporary folder \"%s\" of a save that was interrupted", temporary.c_str());
        else
            Log::logf("Backups: the temporary folder \"%s\" of a save that was interrupted could not be removed "
                      "whole (%s); left in place",
                      temporary.c_str(), std::strerror(errno));
    }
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
    // The record names the folder under the real path of its parent, which the clean-up walks
    // without following links; the folder is made relative to the parent opened here.
    const fs::path parent = document.parent_path();
    const Fd parentFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.fd < 0)
        return {};
    char *real = ::realpath(parent.c_str(), nullptr);
    const fs::path recordedParent = real ? fs::path(real) : parent;
    std::free(real);
    const std::string recordedTarget = (recordedParent / document.filename()).string();
    const auto record = [this](const std::string &text) {
        if (fd_ < 0 || writeRecord(fd_, text))
            return;
        Log::logf("Backups: a save cannot be recorded (%s): if it is killed its temporary folder stays",
                  std::strerror(errno));
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    };
    // The document's name may be as long as a name can be: the temporary one is cut to fit.
    const std::string prefix = temporaryPrefix(document.filename().string(), nameMaxIn(parentFd.fd));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + randomSuffix();
        const std::string recorded = (recordedParent / name).string();
        record(recordText(recorded, recordedTarget));
        if (::mkdirat(parentFd.fd, name.c_str(), 0700) != 0) {
            if (errno != EEXIST)
                return {};
            continue;
        }
        // Which folder it is, so that the clean-up never takes another of the same name for it.
        struct stat st {};
        if (::fstatat(parentFd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            record(recordText(recorded, recordedTarget, &st));
        return (parent / name).string();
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
                if (const std::optional<Record> record = parseRecord(text)) {
                    read = true;
                    removal = removeIfOurs(*record, deadline);
                }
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
