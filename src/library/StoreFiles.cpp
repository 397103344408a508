/*
 * Builds the store's paths from validated set ids and display-set strings: the set index,
 * inter-app settings, set folders, set-aside folders and layout names. It also reads and writes
 * the store's property lists. Writes go atomically through a temporary twin and report failures to
 * one handler and a throttled log, shared under failureMutex. Reads set aside a file whose content
 * does not parse as the expected type. legibleArrayElements salvages the readable records of a
 * damaged list, and the rest are small helpers for folders, links, copies and moves.
 */
#include "library/StoreFiles.h"

#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RepeatedFailureLog.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace fs = std::filesystem;

namespace {
// The longest file name (in bytes) the usual file systems take.
constexpr size_t kMaxFileNameBytes = 255;
} // namespace

std::string StoreFiles::photoSetIndexPath() { return Paths::supportFolder() + "/PhotoSetIndex.xml"; }

std::string StoreFiles::interAppSettingsPath() { return Paths::supportFolder() + "/VistrelData.xml"; }

bool StoreFiles::isValidPhotoSetId(std::string_view setId)
{
    // At most 11 characters, as many as "-2147483648", the longest int text.
    if (setId.empty() || setId.size() > 11)
        return false;
    size_t i = setId[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and is rejected.
    if (i == setId.size())
        return false;
    for (size_t k = i; k < setId.size(); ++k) {
        if (setId[k] < '0' || setId[k] > '9')
            return false;
    }
    // The canonical "%d" text: no leading zeros, no "-0", within the range of an int.
    long long v = parseLeadingInteger(setId);
    if (v < INT_MIN || v > INT_MAX)
        return false;
    // Printing the parsed value back must give the same text: "007" prints as "7" and "-0" as "0",
    // so both fail; "2147483648" already fails the range check.
    return formatC("%d", static_cast<int>(v)) == setId;
}

std::string StoreFiles::photoSetFolder(std::string_view setId)
{
    if (!isValidPhotoSetId(setId))
        return {};
    // An invalid id gives an empty string rather than a path.
    return Paths::supportFolder() + "/PhotoSet-" + std::string(setId);
}

std::string StoreFiles::setAsideFolder(std::string_view setId)
{
    if (!isValidPhotoSetId(setId))
        return {};
    return Paths::supportFolder() + "/" + kSetAsidePrefix + std::string(setId) + kSetAsideSuffix;
}

bool StoreFiles::isSafeDisplaySet(std::string_view displaySet)
{
    if (displaySet.empty())
        return false;
    for (char c : displaySet) {
        // Only letters, digits and "-[],." pass, so the name can hold no slash.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '[' || c == ']' || c == ',' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

std::string StoreFiles::layoutFileName(std::string_view displaySet)
{
    if (!isSafeDisplaySet(displaySet))
        return {};
    std::string name = "Photos-" + std::string(displaySet) + ".xml";
    // The name must leave room for the temporary twin it is written through.
    if (name.size() + FileUtils::kTemporarySuffixLength <= kMaxFileNameBytes)
        return name;
    // "Photos-" and ".xml" take 11 bytes. A longer display set is replaced by the SHA-256 of it in
    // lowercase hex, giving a fixed name of 75 bytes.
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(displaySet.data(), qsizetype(displaySet.size())),
                                                       QCryptographicHash::Sha256)
                                  .toHex();
    return "Photos-" + digest.toStdString() + ".xml";
}

bool StoreFiles::isDigestLayoutFileName(std::string_view fileName)
{
    constexpr std::string_view prefix = "Photos-", suffix = ".xml";
    // Accepts exactly the digest names layoutFileName makes: 7 + 64 + 4 bytes with lowercase hex
    // between.
    if (fileName.size() != prefix.size() + 64 + suffix.size() || !fileName.starts_with(prefix) ||
        !fileName.ends_with(suffix))
        return false;
    const std::string_view hex = fileName.substr(prefix.size(), 64);
    return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {
std::function<void(const std::string &)> afterWriteHook; // tests only, set before any write
std::function<void(const std::string &)> beforeReadHook; // tests only, set while nothing reads
} // namespace

bool StoreFiles::writePropertyList(const std::string &path, const Value &value)
{
    std::string stamp;
    return writePropertyList(path, value, stamp);
}

bool StoreFiles::writePropertyList(const std::string &path, const Value &value, std::string &stamp)
{
    // The stamp is emptied first, so it is empty after any failure.
    stamp.clear();
    // A file the store would refuse to read back (and set aside as damaged) is not written: the
    // change stays in memory, as when the disk is full.
    std::string tooLarge;
    const std::optional<std::string> xml = PropertyList::toXmlWithin(value, PropertyList::Limits{}, &tooLarge);
    if (!xml) {
        // Reported as EFBIG, with the part that exceeded the limits as detail.
        reportWriteFailure(path, EFBIG, tooLarge);
        return false;
    }
    // A set folder that was removed is never brought back by a late save of that set.
    struct stat written {};
    if (FileUtils::writeFileAtomically(path, *xml, FileUtils::MissingFolder::Fail, FileUtils::FailureLog::Caller,
                                       &written)) {
        // The stamp comes from the stat that writeFileAtomically takes of the written file.
        stamp = fileStamp(written);
        if (afterWriteHook)
            afterWriteHook(path);
        return true;
    }
    // ENOENT, as a missing folder gives, is not reported, so a late save into a removed set stays
    // quiet.
    if (const int error = errno; error != ENOENT)
        reportWriteFailure(path, error);
    return false;
}

std::string StoreFiles::fileStamp(const struct stat &st)
{
    // Not the change time: the rename into place changes it.
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
           std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

std::string StoreFiles::fileStampAt(const std::string &path)
{
    struct stat st {};
    // "-" stands for a file that cannot be stat'ed, so it never equals a real stamp.
    return ::stat(path.c_str(), &st) == 0 ? fileStamp(st) : std::string("-");
}

void StoreFiles::setAfterWriteForTesting(std::function<void(const std::string &path)> hook)
{
    afterWriteHook = std::move(hook);
}

void StoreFiles::setBeforeReadForTesting(std::function<void(const std::string &path)> hook)
{
    beforeReadHook = std::move(hook);
}

namespace {
std::mutex failureMutex;
StoreFiles::WriteFailureHandler failureHandler; // guarded by failureMutex
bool failureTold = false;                        // guarded by failureMutex
std::string lastFailure;                         // guarded by failureMutex
// A set whose save failed is tried again every few seconds, three files each time.
RepeatedFailureLog failureLog;
} // namespace

std::string StoreFiles::lastWriteFailure()
{
    std::lock_guard lock(failureMutex);
    return lastFailure;
}

void StoreFiles::setWriteFailureHandler(WriteFailureHandler handler)
{
    std::lock_guard lock(failureMutex);
    failureHandler = std::move(handler);
}

void StoreFiles::reportWriteFailure(const std::string &path, int error, std::string_view detail)
{
    // The handler is copied under the lock and called after it is released. It is called only for
    // the first failure since the last clearWriteFailure. lastFailure keeps the plain error text
    // without the detail.
    WriteFailureHandler handler;
    const std::string folder = fs::path(path).parent_path().string();
    const std::string reason = std::strerror(error);
    const std::string logged = detail.empty() ? reason : reason + ": " + std::string(detail);
    {
        std::lock_guard lock(failureMutex);
        lastFailure = reason;
        if (!failureTold) {
            failureTold = true;
            handler = failureHandler;
        }
    }
    // failureLog decides whether this failure is logged; leftOut counts those skipped since the
    // last logged line.
    const RepeatedFailureLog::Line line = failureLog.failed(logged);
    if (line.log && line.leftOut > 0)
        Log::logf("Changes still cannot be saved in '%s' (%s): %zu more writes failed since the last line; they are "
                  "kept and saved again later",
                  folder.c_str(), logged.c_str(), line.leftOut);
    else if (line.log)
        Log::logf("Changes could not be saved in '%s' (%s): they are kept and saved again later", folder.c_str(),
                  logged.c_str());
    if (handler)
        handler(folder, reason);
}

void StoreFiles::clearWriteFailure()
{
    // Resets the log's throttle and lets the next failure reach the handler again.
    failureLog.succeeded();
    std::lock_guard lock(failureMutex);
    failureTold = false;
}

bool StoreFiles::canWriteIn(const std::string &folder, std::string *reason)
{
    std::string probe = folder + "/.write-test.XXXXXX";
    // mkostemp replaces XXXXXX with a unique suffix and creates the file. The probe is closed and
    // unlinked at once, so only the ability to create a file is tested.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

namespace {
std::optional<Value> readStoreFile(const std::string &path, Value::Type type, std::string *setAsidePath)
{
    if (setAsidePath)
        setAsidePath->clear();
    if (beforeReadHook)
        beforeReadHook(path);
    // A missing or unreadable file gives nullopt without setting anything aside. Only content that
    // fails to parse, or parses to another top-level type, is moved aside, and its new path is
    // returned.
    if (!FileUtils::exists(path))
        return std::nullopt;
    // A file that cannot be opened (a permission, an I/O error) says nothing about its content.
    const std::optional<ByteArray> bytes = PropertyList::readFileBytes(path);
    if (!bytes)
        return std::nullopt;
    std::optional<Value> v = PropertyList::parse(*bytes, path, PropertyList::Limits{});
    if (v && v->type() == type)
        return v;
    std::string aside = DamagedFiles::setAside(path);
    if (setAsidePath)
        *setAsidePath = std::move(aside);
    return std::nullopt;
}
} // namespace

std::optional<Value> StoreFiles::readArray(const std::string &path, std::string *setAsidePath)
{
    return readStoreFile(path, Value::Type::Array, setAsidePath);
}

std::optional<Value> StoreFiles::readDictionary(const std::string &path, std::string *setAsidePath)
{
    return readStoreFile(path, Value::Type::Dictionary, setAsidePath);
}

ValueArray StoreFiles::legibleArrayElements(const std::string &path)
{
    const std::optional<ByteArray> bytes = PropertyList::readFileBytes(path);
    if (!bytes)
        return {};
    const std::string_view text(reinterpret_cast<const char *>(bytes->data()), bytes->size());
    // The top-level elements (dictionaries) as they stand in the text: each is read on its own, so
    // damage inside one (a cut, a character no list may hold) costs that one only, and a cut costs
    // the ones after it. Tags inside strings are escaped, so counting them is safe.
    ValueArray legible;
    constexpr int kMaxIllegible = 8; // each is logged; past these, what is left is given up
    int illegible = 0;
    // depth counts open <dict> tags, so nested dictionaries stay inside their top-level element;
    // start marks where that element opened.
    int depth = 0;
    size_t start = 0;
    auto readElement = [&](size_t from, size_t to) {
        std::optional<Value> v =
            PropertyList::parse(text.substr(from, to - from), path + " (a record)", PropertyList::Limits{});
        if (v && v->isDictionary())
            legible.push_back(std::move(*v));
        else
            ++illegible;
    };
    // Scanning stops after kMaxIllegible unreadable elements; an element still open at the end of
    // the text is never read. For example, "<array><dict>…</dict><dict/></array>" yields two
    // elements.
    for (size_t at = text.find('<'); at != std::string_view::npos && illegible < kMaxIllegible;
         at = text.find('<', at + 1)) {
        const std::string_view tag = text.substr(at);
        if (tag.starts_with("<dict>")) {
            if (depth++ == 0)
                start = at;
        } else if (tag.starts_with("</dict>") && depth > 0 && --depth == 0) {
            // "</dict>" and "<dict/>" are both 7 bytes, so at + 7 ends the element just after its
            // closing tag. A "<dict/>" inside an open element belongs to that element and is not
            // read alone.
            readElement(start, at + 7);
        } else if (tag.starts_with("<dict/>") && depth == 0) {
            readElement(at, at + 7);
        }
    }
    return legible;
}

bool StoreFiles::isDamagedCopyName(std::string_view fileName) { return DamagedFiles::isDamagedCopyName(fileName); }

bool StoreFiles::makeSupportFolder() { return FileUtils::makeDirectories(Paths::supportFolder()); }

bool StoreFiles::makeFolder(const std::string &path)
{
    ::mkdir(path.c_str(), 0755);
    // The mkdir result is ignored: success is judged by a directory being there afterwards, so an
    // existing folder counts.
    return FileUtils::isDirectory(path);
}

std::vector<std::string> StoreFiles::sortedEntryNames(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    // Skips "." and ".."; an unreadable folder gives an empty list.
    while (dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    // Sorted by byte value, so callers see one order whatever order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

void StoreFiles::removeItem(const std::string &path)
{
    struct stat st {};
    // lstat, so a symbolic link counts as present even when its target is gone. An empty or absent
    // path does nothing.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return;
    Paths::removeInsideSupportFolder(path);
}

void StoreFiles::removeImageFiles(const std::string &targetBase, std::initializer_list<const char *> suffixes)
{
    if (targetBase.empty())
        return;
    // Each suffix is appended to the base: "…/x" with "-200.jpg" removes "…/x-200.jpg".
    for (const char *suffix : suffixes)
        removeItem(targetBase + suffix);
}

void StoreFiles::copyFile(const std::string &from, const std::string &to)
{
    std::error_code ec;
    // Only a regular file is copied, over any existing target; errors are ignored.
    if (!fs::is_regular_file(from, ec))
        return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

bool StoreFiles::linkOrCopyFile(const std::string &from, const std::string &to)
{
    // A hard link is tried first.
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    // No links on this file system, or the file has as many as it may have: a copy.
    errno = 0;
    const std::optional<ByteArray> bytes = FileUtils::readFile(from);
    if (bytes && FileUtils::writeFileAtomically(to, *bytes, FileUtils::MissingFolder::Fail))
        return true;
    reportWriteFailure(to, errno != 0 ? errno : EIO);
    return false;
}

void StoreFiles::moveFile(const std::string &from, const std::string &to)
{
    std::error_code ec;
    if (!fs::is_regular_file(from, ec))
        return;
    // A file outside the support folder is copied and left where it is. Inside, it is renamed;
    // when the rename fails it is copied and then removed.
    if (!Paths::isInside(from, Paths::supportFolder())) {
        copyFile(from, to);
        return;
    }
    fs::rename(from, to, ec);
    if (ec) {
        copyFile(from, to);
        removeItem(from);
    }
}

std::string StoreFiles::lastPathComponent(std::string_view path)
{
    // Trailing slashes go first: "a/b/" gives "b", "/" stays "/", and a path with no slash comes
    // back whole.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1)
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

double StoreFiles::nowSince1970()
{
    using namespace std::chrono;
    // Seconds since 1970 with a fractional part, from the system clock.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace vistrel
