#include "tools/ToolJpegFiles.h"

#include "platform/foundation/Log.h"
#include "platform/image/JpegEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <stdio.h> // renameat2
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

// Creates a new hidden file beside `path` (mode 0666 less the umask, as any new file); its name
// goes to `tmpPath`. -1 when none can be made.
int createTemporaryBeside(const std::string &path, std::string &tmpPath)
{
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::random_device seed;
    std::mt19937_64 random(seed());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".vistrel-";
        for (int i = 0; i < 10; ++i)
            name.push_back(letters[random() % (sizeof(letters) - 1)]);
        tmpPath = (slash == std::string::npos ? std::string() : folder) + name + ".tmp";
        const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Encodes the pixels into a new temporary file beside `path`; its path, empty (logged) on failure.
std::string encodeBeside(const Picture32 &pixels, const std::string &path, double quality)
{
    if (pixels.isNull()) {
        Log::write("problems writing JPEG file");
        return {};
    }
    std::string tmpPath;
    const int fd = createTemporaryBeside(path, tmpPath);
    if (fd < 0) {
        Log::write("problems creating image destination");
        return {};
    }
    bool ok = false;
    if (std::FILE *out = ::fdopen(fd, "wb")) {
        ok = encodeJpeg(pixels, out, std::clamp(int(std::lround(quality * 100.0)), 0, 100));
        ok = std::fflush(out) == 0 && !std::ferror(out) && ok;
        ok = std::fclose(out) == 0 && ok;
    } else {
        ::close(fd);
    }
    if (!ok) {
        ::unlink(tmpPath.c_str());
        Log::write("problems writing JPEG file");
        return {};
    }
    return tmpPath;
}

} // namespace

bool writeJpegFiles(const std::vector<std::pair<Picture32, std::string>> &files, double quality)
{
    std::vector<std::string> temporaries;
    for (const auto &[pixels, path] : files) {
        std::string tmp = encodeBeside(pixels, path, quality);
        if (tmp.empty()) {
            for (const std::string &t : temporaries)
                ::unlink(t.c_str());
            return false;
        }
        temporaries.push_back(std::move(tmp));
    }
    // A target that exists is swapped with its new file, so the old one lies under the temporary
    // name until every file is placed: a failure then puts each old file back, and the caller's
    // old pair stays as it was.
    std::vector<bool> swapped(files.size(), false);
    const auto undo = [&](size_t placed) {
        for (size_t k = 0; k < files.size(); ++k) {
            const char *target = files[k].second.c_str();
            if (k < placed && swapped[k])
                ::renameat2(AT_FDCWD, temporaries[k].c_str(), AT_FDCWD, target, RENAME_EXCHANGE);
            else if (k < placed)
                ::unlink(target);
            ::unlink(temporaries[k].c_str());
        }
        Log::write("problems writing JPEG file");
        return false;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const char *target = files[i].second.c_str();
        struct stat st {};
        if (::lstat(target, &st) == 0) {
            // Only a file is replaced: a folder or a link under the name is left alone.
            if (!S_ISREG(st.st_mode) ||
                ::renameat2(AT_FDCWD, temporaries[i].c_str(), AT_FDCWD, target, RENAME_EXCHANGE) != 0)
                return undo(i);
            swapped[i] = true;
        } else if (::rename(temporaries[i].c_str(), target) != 0) {
            return undo(i);
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (swapped[i])
            ::unlink(temporaries[i].c_str());
    }
    return true;
}

} // namespace vistrel
