/*
 * Answers questions about local files and folders for the folder sources: resolving real paths,
 * telling kernel and device file systems apart, listing a folder sorted by name, and splitting
 * paths into names, extensions and display components. None of the functions keeps state between
 * calls. Listing caps the number of entries and sorts case-insensitively, with byte order breaking
 * ties, so the same folder lists in the same order on each call. A path that cannot be read gives
 * an empty or false answer, not an error.
 */
#include "library/sources/SourceFileSystem.h"

#include "platform/base/Log.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <linux/magic.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace vistrel {

namespace {

// The case-insensitive sort key of a name: ASCII lowered, anything else case-folded (UTF-8, so
// bytes order as code points).
std::string sortKey(const std::string &name)
{
    // ASCII is lowered in place; at the first byte of 0x80 or above the whole original name is
    // folded by Qt instead. For example, "Photo" gives "photo", while "Été" takes the Qt path.
    std::string key = name;
    for (char &c : key) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromStdString(name).toCaseFolded().toStdString();
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// Extensions of folders that the file manager treats as one document.
constexpr const char *kPackageExtensions[] = {"app",          "aplibrary", "bundle", "framework",
                                              "migratedphotolibrary",    "photolibrary",
                                              "photoslibrary", "plugin",   "rtfd",   "kext"};

// True when the path is the folder itself or lies under it. "/proc" and "/proc/1" match but
// "/process" does not, because the byte after the prefix must be a slash or the end.
bool isInside(const std::string &path, const char *folder)
{
    const size_t n = std::char_traits<char>::length(folder);
    return path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/');
}

} // namespace

std::string SourceFileSystem::resolvedPath(const std::string &path)
{
    // With a null buffer, realpath allocates the result, which the unique_ptr frees. A missing
    // path or a broken link gives an empty string.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool SourceFileSystem::isSystemPath(const std::string &path)
{
    // Resolving first means a link pointing into /proc or /sys is judged by its target. A path
    // that cannot be resolved counts as not a system path.
    const std::string target = resolvedPath(path);
    if (target.empty())
        return false;
    for (const char *folder : {"/proc", "/sys", "/dev"}) {
        if (isInside(target, folder))
            return true;
    }
    // A path outside those folders can still be on such a file system mounted elsewhere, so the
    // file system type is checked too. A failing statfs counts as not a system path.
    struct statfs fs {};
    if (::statfs(target.c_str(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case SELINUX_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
    case 0x19800202: // mqueue
        return true;
    default:
        return false;
    }
}

std::vector<SourceFileSystem::Entry> SourceFileSystem::entriesByName(const std::string &folder)
{
    std::vector<Entry> entries;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return entries;
    std::vector<std::string> keys;
    while (dirent *e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // The cap is checked before adding, so at most kMaxEntries entries come back and one line
        // is logged.
        if (entries.size() >= kMaxEntries) {
            Log::logf("Listed only the first %zu entries of %s", kMaxEntries, folder.c_str());
            break;
        }
        Entry entry{name, e->d_type == DT_DIR, e->d_type == DT_LNK, e->d_type == DT_REG};
        // Some file systems leave the type out of the directory entry. lstat fills it in without
        // following links, so a link stays a link. If lstat fails, all three flags stay false.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (lstat((folder + "/" + name).c_str(), &st) == 0) {
                entry.isDirectory = S_ISDIR(st.st_mode);
                entry.isLink = S_ISLNK(st.st_mode);
                entry.isRegular = S_ISREG(st.st_mode);
            }
        }
        keys.push_back(sortKey(entry.name));
        entries.push_back(std::move(entry));
    }
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorting indices keeps each key paired with its entry. Names with equal keys, such as "a.jpg"
    // and "A.jpg", fall back to byte order, so "A.jpg" comes first.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = keys[a].compare(keys[b]);
        return c != 0 ? c < 0 : entries[a].name < entries[b].name;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (size_t i : order)
        sorted.push_back(std::move(entries[i]));
    return sorted;
}

double SourceFileSystem::modificationDate(const std::string &path)
{
    struct stat st {};
    // A path that cannot be stat-ed gets the date 0.
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

bool SourceFileSystem::isRegularFile(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SourceFileSystem::isFilePackageAtPath(const std::string &path)
{
    const std::string extension = QString::fromStdString(pathExtension(path)).toLower().toStdString();
    if (extension.empty())
        return false;
    // Only an existing folder whose lower-cased extension is in the list counts, so a plain file
    // named "x.app" does not.
    if (std::none_of(std::begin(kPackageExtensions), std::end(kPackageExtensions),
                     [&](const char *e) { return extension == e; }))
        return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SourceFileSystem::lastPathComponent(const std::string &path)
{
    std::string p = path;
    // Trailing slashes are dropped but a lone "/" is kept, so "/a/b/" gives "b" and "/" gives "/".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p == "/")
        return p;
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string SourceFileSystem::pathExtension(const std::string &path)
{
    const std::string last = lastPathComponent(path);
    const size_t dot = last.rfind('.');
    // A dot at the start means no extension: ".hidden" gives "" and "a.tar.gz" gives "gz".
    return dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot + 1);
}

std::string SourceFileSystem::displayNameAtPath(const std::string &path)
{
    return lastPathComponent(path);
}

std::vector<std::string> SourceFileSystem::componentsToDisplayForPath(const std::string &path)
{
    std::vector<std::string> components;
    if (path.empty())
        return components;
    if (path.front() == '/')
        components.push_back("/");
    size_t start = 0;
    // Looping while start is at most the size takes the last component even without a trailing
    // slash. Empty pieces from doubled slashes are skipped, so "/a//b" gives "/", "a", "b".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return components;
}

} // namespace vistrel
