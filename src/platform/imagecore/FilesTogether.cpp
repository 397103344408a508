#include "platform/imagecore/FilesTogether.h"

#include "platform/base/Log.h"
#include "platform/imagecore/JpegEncoder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdio.h> // renameat2
#include <random>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

// The folder part of `path` with its slash ("" for a name in the working folder).
std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new hidden name in `folder` ("<folder>.vistrel-<10 letters>.tmp") that `make` accepts: it is
// called with candidate names until it succeeds or fails otherwise than with EEXIST. False when
// none was taken.
template <typename Make>
bool takeHiddenName(const std::string &folder, std::string &name, Make make)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + ".vistrel-";
        for (int i = 0; i < 10; ++i)
            name.push_back(letters[random() % (sizeof(letters) - 1)]);
        name += ".tmp";
        if (make(name))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// One file's temporary: open until the end, unnamed (O_TMPFILE) or under `name`.
struct Temporary {
    int fd = -1;
    std::string name; // empty while unnamed
    bool swapped = false; // the target was exchanged with it: `name` holds the old file
    bool placed = false;
};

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
    takeHiddenName(folder, t.name, [&](const std::string &name) {
        t.fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        return t.fd >= 0;
    });
    if (t.fd < 0)
        t.name.clear();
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

// Places the temporary under `target`: a new target by a link or rename, one that exists by
// exchanging the two, so that the old file lies under the temporary name until every file of the
// set is placed.
bool place(Temporary &t, const std::string &target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        t.placed = t.name.empty() ? link(t, target) : ::rename(t.name.c_str(), target.c_str()) == 0;
        return t.placed;
    }
    // Only a file is replaced: a folder or a link under the name is left alone.
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    ::fchmod(t.fd, st.st_mode & 07777);
    if (t.name.empty() &&
        !takeHiddenName(folderOf(target), t.name, [&](const std::string &name) { return link(t, name); })) {
        t.name.clear();
        return false;
    }
    if (::renameat2(AT_FDCWD, t.name.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    t.swapped = t.placed = true;
    return true;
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

} // namespace

FilesTogetherResult writeFilesTogether(const std::vector<std::pair<std::string, FileContent>> &files)
{
    FilesTogetherResult result;
    std::vector<Temporary> temporaries;
    temporaries.reserve(files.size());
    const auto removeTemporaries = [&] {
        for (const Temporary &t : temporaries) {
            if (!t.name.empty())
                ::unlink(t.name.c_str());
            ::close(t.fd);
        }
    };
    const auto fail = [&](std::size_t i, bool temporaryMade) {
        result.failed = i;
        result.error = errno;
        result.temporaryMade = temporaryMade;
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
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (place(temporaries[i], files[i].first))
            continue;
        const int error = errno;
        // Every file placed so far goes back: a replaced one is exchanged again, a new one removed.
        for (std::size_t k = 0; k < i; ++k) {
            const char *target = files[k].first.c_str();
            if (temporaries[k].swapped)
                ::renameat2(AT_FDCWD, temporaries[k].name.c_str(), AT_FDCWD, target, RENAME_EXCHANGE);
            else if (temporaries[k].placed)
                ::unlink(target);
            // A temporary renamed into place has no name of its own any more.
            if (temporaries[k].placed && !temporaries[k].swapped)
                temporaries[k].name.clear();
        }
        errno = error;
        return fail(i, true);
    }
    for (Temporary &t : temporaries) {
        if (!t.swapped)
            t.name.clear(); // placed under the target's name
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
