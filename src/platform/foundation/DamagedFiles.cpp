/*
 * Handles files that could not be read. setAside renames one to a free sibling name ending in
 * ".damaged", trying numbered suffixes, and logs the outcome; isDamagedCopyName recognises such
 * names; linkTarget follows a chain of symbolic links to the path it ends at.
 */
#include "platform/foundation/DamagedFiles.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

namespace vistrel {

namespace {
constexpr size_t kMaxFileNameBytes = 255;
}

std::string DamagedFiles::setAside(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Tries .damaged, then .2.damaged and so on up to .999.damaged; when all are taken it returns
    // empty without logging.
    for (int n = 1; n < 1000; ++n) {
        const std::string suffix = n == 1 ? std::string(".damaged") : formatC(".%d.damaged", n);
        // The name is cut so name plus suffix fit in 255 bytes: with ".2.damaged" (10 bytes), at
        // most 245 bytes of the name remain.
        const std::string aside = folder + name.substr(0, kMaxFileNameBytes - suffix.size()) + suffix;
        struct stat st {};
        // lstat rather than stat, so even a dangling link that already has this name counts as
        // taken.
        if (::lstat(aside.c_str(), &st) == 0)
            continue;
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            Log::logf("'%s' cannot be read and could not be moved aside: %s", path.c_str(), std::strerror(errno));
            return {};
        }
        Log::logf("'%s' cannot be read; it was moved aside to '%s'", path.c_str(), aside.c_str());
        return aside;
    }
    return {};
}

bool DamagedFiles::isDamagedCopyName(std::string_view fileName) { return fileName.ends_with(".damaged"); }

std::string DamagedFiles::linkTarget(const std::string &path)
{
    namespace fs = std::filesystem;
    fs::path p = path;
    std::error_code ec;
    // Capped at 40 hops, so a loop of links ends. A relative target is resolved against the link's
    // own folder, and on a read error the last path reached is returned.
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p.string();
}

} // namespace vistrel
