#include "platform/imagecore/FilesTogether.h"

#include "platform/base/Log.h"
#include "platform/imagecore/JpegEncoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdio.h> // renameat2
#include <random>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

constexpr char kHiddenPrefix[] = ".vistrel-";
constexpr char kHiddenSuffix[] = ".tmp";
constexpr char kHiddenLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kHiddenLength = 10;

// The folder part of `path` with its slash ("" for a name in the working folder).
std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether `name` (without folder) is one of the hidden names takeHiddenName makes.
bool isHiddenName(const char *name)
{
    const std::size_t prefix = sizeof kHiddenPrefix - 1, suffix = sizeof kHiddenSuffix - 1;
    if (std::strlen(name) != prefix + kHiddenLength + suffix || std::strncmp(name, kHiddenPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + kHiddenLength, kHiddenSuffix) != 0)
        return false;
    return std::all_of(name + prefix, name + prefix + kHiddenLength,
                       [](char c) { return c != '\0' && std::strchr(kHiddenLetters, c) != nullptr; });
}

// A new hidden name in `folder` ("<folder>.vistrel-<10 letters>.tmp") that `make` accepts: it is
// called with candidate names until it succeeds or fails otherwise than with EEXIST. False when
// none was taken.
template <typename Make>
bool takeHiddenName(const std::string &folder, std::string &name, Make make)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + kHiddenPrefix;
        for (std::size_t i = 0; i < kHiddenLength; ++i)
            name.push_back(kHiddenLetters[random() % (sizeof(kHiddenLetters) - 1)]);
        name += kHiddenSuffix;
        if (make(name))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// The signals that end a process and can be caught, held back in this thread while it lives.
class HeldSignals {
public:
    HeldSignals()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            sigaddset(&held, s);
        ::pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t m_before;
};

// The hidden temporaries of this process that hold content not yet placed, for
// removeUnplacedTemporaries: a fixed table a signal handler can read. A slot is free (0), being
// filled or emptied (1), or names a file (2). More temporaries at once than slots go unlisted; the
// next write into their folder removes them once they are old.
struct UnplacedSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
UnplacedSlot g_unplaced[32];

// Lists `path`; the slot's index, or -1 when none is free or the path is too long.
int listUnplaced(const std::string &path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < int(std::size(g_unplaced)); ++i) {
        int free = 0;
        if (!g_unplaced[i].state.compare_exchange_strong(free, 1))
            continue;
        std::memcpy(g_unplaced[i].path, path.c_str(), path.size() + 1);
        g_unplaced[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1;
}

void unlistUnplaced(int &slot)
{
    if (slot >= 0)
        g_unplaced[slot].state.store(0, std::memory_order_release);
    slot = -1;
}

// One file's temporary: open until the end, unnamed (O_TMPFILE) or under `name`.
struct Temporary {
    int fd = -1;
    std::string name; // empty while unnamed
    int listed = -1; // its slot among the unplaced temporaries
    bool swapped = false; // `name` holds the old file of the target it replaced
    bool placed = false;
};

// Makes a hidden file in `folder` for `t` and lists it among the unplaced temporaries, with the
// caught signals held so that none ends the process between the two.
bool createHidden(Temporary &t, const std::string &folder)
{
    const HeldSignals held;
    const bool made = takeHiddenName(folder, t.name, [&](const std::string &name) {
        t.fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        return t.fd >= 0;
    });
    if (!made) {
        t.name.clear();
        return false;
    }
    t.listed = listUnplaced(t.name);
    return true;
}

// A new temporary file for `path`; fd -1 (errno telling why) when none can be made. The unnamed
// kind is used only while /proc/self/fd can name it again for linkat.
Temporary createTemporary(const std::string &path, bool unnamed)
{
    Temporary t;
    const std::string folder = folderOf(path);
    if (unnamed) {
        t.fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // A file system without unnamed files answers one of these; any other error is final.
        if (t.fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return t;
    }
    createHidden(t, folder);
    return t;
}

// Writes the content into the temporary and flushes it to disk.
bool fill(const Temporary &t, const FileContent &content)
{
    const int fd = ::dup(t.fd);
    std::FILE *out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool ok = content(out);
    ok = std::fflush(out) == 0 && !std::ferror(out) && ok;
    int error = errno;
    ok = std::fclose(out) == 0 && ok;
    if (ok && ::fsync(t.fd) != 0) {
        ok = false;
        error = errno;
    }
    errno = error;
    return ok;
}

// Gives an unnamed temporary the name `name` (linkat through /proc/self/fd).
bool link(const Temporary &t, const std::string &name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(t.fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Copies the content of `from` into the open file `to`, flushed to disk.
bool copyContent(int from, int to)
{
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return ::fsync(to) == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return false;
            done += w;
        }
        at += n;
    }
}

// Gives an unnamed temporary a hidden name beside `target`: a link where /proc allows, else a
// named copy of its content.
bool giveHiddenName(Temporary &t, const std::string &target)
{
    const std::string folder = folderOf(target);
    if (takeHiddenName(folder, t.name, [&](const std::string &name) { return link(t, name); }))
        return true;
    t.name.clear();
    Temporary copy;
    if (!createHidden(copy, folder))
        return false;
    unlistUnplaced(copy.listed); // made while placing, with the caught signals held
    if (!copyContent(t.fd, copy.fd)) {
        const int error = errno;
        ::unlink(copy.name.c_str());
        ::close(copy.fd);
        errno = error;
        return false;
    }
    ::close(t.fd);
    t.fd = copy.fd;
    t.name = copy.name;
    return true;
}

// Replaces `target` by the named temporary without exchanging names: the old file keeps a hidden
// name (a second link, else a rename) while the new one is renamed into place.
bool replaceKeepingOld(Temporary &t, const std::string &target)
{
    std::string old;
    bool linked = takeHiddenName(folderOf(target), old,
                                 [&](const std::string &name) { return ::link(target.c_str(), name.c_str()) == 0; });
    if (!linked) {
        // A file system without hard links: the old file moves aside; the name is free only for
        // the moment until the new one takes it, with the caught signals held.
        std::string aside;
        takeHiddenName(folderOf(target), aside, [](const std::string &) { return true; });
        if (::rename(target.c_str(), aside.c_str()) != 0)
            return false;
        old = aside;
    }
    if (::rename(t.name.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (linked)
            ::unlink(old.c_str());
        else
            ::rename(old.c_str(), target.c_str());
        errno = error;
        return false;
    }
    t.name = old;
    return true;
}

// Whether renameat2 answered that the file system (or the kernel) cannot exchange two names.
bool cannotExchange(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// Places the temporary under `target`: a new target by a link or rename, one that exists by
// exchanging the two (or replaceKeepingOld), so that the old file lies under a hidden name until
// every file of the set is placed.
bool place(Temporary &t, const std::string &target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        if (t.name.empty()) {
            if (link(t, target))
                return t.placed = true;
            if (errno == EEXIST || !giveHiddenName(t, target))
                return false;
        }
        t.placed = ::rename(t.name.c_str(), target.c_str()) == 0;
        if (t.placed)
            t.name.clear();
        return t.placed;
    }
    // Only a file is replaced: a folder or a link under the name is left alone.
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    if (t.name.empty() && !giveHiddenName(t, target))
        return false;
    ::fchmod(t.fd, st.st_mode & 07777);
    if (::renameat2(AT_FDCWD, t.name.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0 &&
        (!cannotExchange(errno) || !replaceKeepingOld(t, target)))
        return false;
    t.swapped = t.placed = true;
    return true;
}

std::time_t now()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

} // namespace

std::size_t removeLeftoverTemporaries(const std::string &folder, std::chrono::seconds age)
{
    return removeLeftoverTemporariesAsOf(folder, now(), age);
}

std::size_t removeLeftoverTemporariesAsOf(const std::string &folder, std::time_t now, std::chrono::seconds age)
{
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
    if (!dir) {
        if (dirFd >= 0)
            ::close(dirFd);
        return 0;
    }
    const std::time_t before = now - std::time_t(age.count());
    std::size_t removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isHiddenName(entry->d_name))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // A rename changes the file's ctime: an old file a live writer just moved aside counts as new.
        if (std::max(st.st_mtime, st.st_ctime) > before)
            continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

void removeUnplacedTemporaries() noexcept
{
    for (UnplacedSlot &slot : g_unplaced) {
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlink(slot.path);
    }
}

FilesTogetherResult writeFilesTogether(const std::vector<std::pair<std::string, FileContent>> &files)
{
    FilesTogetherResult result;
    std::set<std::string> folders;
    for (const auto &file : files)
        folders.insert(folderOf(file.first));
    for (const std::string &folder : folders)
        removeLeftoverTemporaries(folder);

    std::vector<Temporary> temporaries;
    temporaries.reserve(files.size());
    const auto removeTemporaries = [&] {
        for (Temporary &t : temporaries) {
            if (!t.name.empty())
                ::unlink(t.name.c_str());
            unlistUnplaced(t.listed);
            ::close(t.fd);
        }
    };
    const auto fail = [&](std::size_t i, bool temporaryMade) {
        result.failed = i;
        result.error = errno;
        result.temporaryMade = temporaryMade;
        const HeldSignals held;
        removeTemporaries();
        errno = result.error;
        return result;
    };
    const bool unnamed = ::access("/proc/self/fd", X_OK) == 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Temporary t = createTemporary(files[i].first, unnamed);
        if (t.fd < 0)
            return fail(i, false);
        temporaries.push_back(std::move(t));
        if (!fill(temporaries.back(), files[i].second))
            return fail(i, true);
    }
    const HeldSignals held;
    // From here on a hidden name may hold a replaced file, which a signal must not remove; and no
    // caught signal reaches this thread before every name is settled.
    for (Temporary &t : temporaries)
        unlistUnplaced(t.listed);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (place(temporaries[i], files[i].first))
            continue;
        const int error = errno;
        // Every file placed so far goes back: a replaced one by renaming the old file over the
        // new, a new one removed.
        for (std::size_t k = 0; k < i; ++k) {
            Temporary &t = temporaries[k];
            const char *target = files[k].first.c_str();
            if (t.swapped) {
                // Should the old file not go back, it stays under its hidden name rather than being lost.
                ::rename(t.name.c_str(), target);
                t.name.clear();
            } else if (t.placed) {
                ::unlink(target);
            }
        }
        errno = error;
        return fail(i, true);
    }
    removeTemporaries(); // the old files of replaced targets
    result.written = true;
    return result;
}

bool writeJpegFiles(const std::vector<std::pair<Picture32, std::string>> &files, double quality)
{
    std::vector<std::pair<std::string, FileContent>> contents;
    for (const auto &[pixels, path] : files) {
        if (pixels.isNull()) {
            Log::write("problems writing JPEG file");
            errno = EINVAL;
            return false;
        }
        contents.emplace_back(path, [&pixels = pixels, percent = jpegQualityPercent(quality)](std::FILE *out) {
            return encodeJpeg(pixels, out, percent);
        });
    }
    const FilesTogetherResult result = writeFilesTogether(contents);
    if (!result.written)
        Log::write(result.temporaryMade ? "problems writing JPEG file" : "problems creating image destination");
    errno = result.error;
    return result.written;
}

} // namespace vistrel
