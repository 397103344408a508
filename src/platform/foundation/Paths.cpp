/*
 * Builds the suite's folder paths from HOME, the password database and the XDG variables, reading
 * them again on each call, and guards deletion inside the support folder. normalized() works on
 * the text alone; isInside() also resolves symbolic links in the parent, so a path spelled with
 * ".." or through a link is judged by where it lands. removeInsideSupportFolder() deletes only
 * what isInside() accepts.
 */
#include "platform/foundation/Paths.h"

#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vistrel {

namespace fs = std::filesystem;

namespace {
// An unset variable and one set to the empty string both give "", so callers only test for empty.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback below home.
std::string xdgFolder(const char *var, const char *fallback)
{
    // A relative value is ignored: XDG_DATA_HOME="data" gives "<home>/.local/share".
    std::string v = env(var);
    if (!v.empty() && v[0] == '/')
        return Paths::normalized(v);
    return Paths::home() + "/" + fallback;
}
} // namespace

std::string Paths::home()
{
    // HOME first, then the user's password entry; "/" when neither names a folder.
    std::string h = env("HOME");
    if (h.empty()) {
        if (const passwd *pw = ::getpwuid(::getuid()))
            h = pw->pw_dir ? pw->pw_dir : "";
    }
    if (h.empty())
        h = "/";
    return normalized(h);
}

std::string Paths::supportFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share") + "/Vistrel"; }

std::string Paths::preferencesFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config") + "/Vistrel/Preferences";
}

std::string Paths::preferencesFile(const std::string &domain)
{
    return preferencesFolder() + "/" + domain + ".plist";
}

std::string Paths::cacheFolder() { return xdgFolder("XDG_CACHE_HOME", ".cache") + "/Vistrel"; }

std::string Paths::picturesFolder()
{
    // An absolute XDG_PICTURES_DIR in the environment wins over the user-dirs file.
    std::string v = env("XDG_PICTURES_DIR");
    if (!v.empty() && v[0] == '/')
        return normalized(v);
    // The user-dirs file names the folder as XDG_PICTURES_DIR="$HOME/Pictures".
    std::ifstream in(xdgFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_PICTURES_DIR=\"";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (!value.empty() && value.back() == '"')
            value.pop_back();
        // "$HOME/Pictures" becomes home() + "/Pictures"; a value that is still relative after this
        // is skipped and the next line is tried.
        if (value.rfind("$HOME", 0) == 0)
            value = home() + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return normalized(value);
    }
    // Also reached when the user-dirs file is missing, since getline then fails at once.
    return home() + "/Pictures";
}

std::optional<std::string> Paths::temporaryPrivateFolder()
{
    std::string base = env("TMPDIR");
    if (base.empty() || base[0] != '/')
        base = "/tmp";
    std::string dir = normalized(base) + "/vistrel-" + std::to_string(::getuid());
    // An existing entry is accepted here and checked below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        Log::logf("Cannot create the private temporary folder '%s'", dir.c_str());
        return std::nullopt;
    }
    struct stat st {};
    // lstat, not stat, so a symbolic link at this name fails the directory test instead of being
    // followed to a folder elsewhere; the owner must also be this user.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        Log::logf("The temporary folder '%s' is not private to this user", dir.c_str());
        return std::nullopt;
    }
    // Group or other permission bits on an existing folder are taken away.
    if ((st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
    return dir;
}

std::string Paths::expandTilde(const std::string &path)
{
    // "~user" forms are returned unchanged.
    if (path == "~")
        return home();
    if (path.rfind("~/", 0) == 0)
        return home() + path.substr(1);
    return path;
}

std::string Paths::normalized(const std::string &path)
{
    if (path.empty())
        return path;
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    // Using i <= size lets the text after the last slash be read as a part, and i = j + 1 then
    // passes the end. For example, "a/../../b" gives parts [a], then [], then [..], then [.., b],
    // which is "../b". In an absolute path a leading ".." is dropped, so "/../x" gives "/x".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += "/";
        out += parts[k];
    }
    // Everything cancelled, as in "a/..", gives ".".
    return out.empty() ? "." : out;
}

namespace {
// Resolves symbolic links in the existing leading part of a normalised path; the parent of the
// last component only, so that a link itself can still be named (and removed) without following.
std::string resolveParent(const std::string &path)
{
    fs::path p(path);
    std::error_code ec;
    // On error the path is returned unchanged.
    fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
    if (ec)
        return path;
    return (parent / p.filename()).string();
}
} // namespace

bool Paths::isInside(const std::string &path, const std::string &folder)
{
    // A relative path on either side is never inside anything.
    if (path.empty() || path[0] != '/' || folder.empty() || folder[0] != '/')
        return false;
    std::string p = resolveParent(normalized(path));
    std::error_code ec;
    std::string f = fs::weakly_canonical(normalized(folder), ec).string();
    if (ec)
        f = normalized(folder);
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    // The byte after the folder must be a slash. So "/data/y" is inside "/data" but "/database" is
    // not, and the folder itself, with no component after it, is not inside.
    return p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

bool Paths::removeInsideSupportFolder(const std::string &path)
{
    if (!isInside(path, supportFolder())) {
        Log::logf("Refusing to delete '%s': it is not inside the support folder", path.c_str());
        return false;
    }
    std::error_code ec;
    // remove_all deletes a symbolic link itself, not what it points to; a path that is already
    // gone leaves ec clear and gives true.
    fs::remove_all(fs::path(normalized(path)), ec);
    if (ec) {
        Log::logf("Cannot delete '%s': %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

} // namespace vistrel
