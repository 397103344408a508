#include "library/PhotoSetBackup.h"

#include "platform/imagecore/DecodeLimits.h"

#include "library/BackupSaveRecord.h"

#include "library/CorePhotoUtils.h"
#include "library/ImportDecoder.h"
#include "library/Importer.h"
#include "library/PhotoRecord.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProblemTally.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/ui/KyMultiMonitor.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace vistrel {

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
// A set's name longer than this is cut; the ids of the sources of a smart set are kept up to the
// count and each text id up to its size (a user picks a handful of albums or folders).
constexpr std::size_t kMaxSetNameBytes = 1024;
constexpr std::size_t kMaxSmartBookIds = 4096;
constexpr std::size_t kMaxSmartBookIdBytes = 1024;
// The source of a template photo, which has no picture of its own.
constexpr const char *kTemplateSource = "smart";

std::string lowercase(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void setError(std::string *error, std::string text)
{
    Log::logf("Backup: %s", text.c_str());
    if (error)
        *error = std::move(text);
}

// The smart settings a document may carry, each with the type it must have.
bool acceptedSmartSetting(const std::string &key, const Value &v)
{
    if (key == "isSmart" || key == "smartReplace")
        return v.isBool() || v.isInteger();
    if (key == "smartInterval" || key == "smartPlacement" || key == "lastSmartUpdate")
        return v.isInteger() || v.isReal();
    if (key == "smartBookIds") {
        if (!v.isArray() || v.size() > kMaxSmartBookIds)
            return false;
        for (const Value &id : v.asArray())
            if (!id.isInteger() && !(id.isString() && id.string().size() <= kMaxSmartBookIdBytes))
                return false;
        return true;
    }
    return false; // "smartPaths" (folders of another machine) and anything unknown
}

bool writeAll(int fd, const std::uint8_t *bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::function<void(const std::string &)> &copyHook()
{
    static std::function<void(const std::string &)> hook;
    return hook;
}

// What became of a picture to be copied.
enum class Copy {
    Done,
    Missing,     // the document does not hold it
    Changed,     // it is not the file it was found to be (gone, a link, a folder, another file, grown
                 // or shrunk, before or during the copy) or cannot be read: nothing is written
    WriteFailed, // the copy cannot be written (what was written goes); errno-style reason in `error`
};

// Copies the file `name` of the folder open as `dirFd` (or the path `name` with AT_FDCWD), as it
// was found, into the new file `target`, a buffer at a time, and flushes it to disk. Only a regular
// file of the size and identity found is copied, and only when it ends where it ended then: a file
// grown meanwhile costs one byte more than its size, not what it grew by. Without `flush` the copy
// is left to the caller's one flush of the whole folder.
Copy copyFound(int dirFd, const std::string &name, const PhotoSetBackupFile &found, const std::string &target,
               int &error, bool flush = true)
{
    const int in = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return Copy::Changed;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != found.size ||
        std::uint64_t(st.st_dev) != found.device || std::uint64_t(st.st_ino) != found.inode) {
        ::close(in);
        return Copy::Changed;
    }
    if (copyHook())
        copyHook()(name);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        error = errno;
        ::close(in);
        return Copy::WriteFailed;
    }
    std::vector<std::uint8_t> buffer(std::size_t(256) << 10);
    Copy result = Copy::Done;
    std::size_t left = found.size;
    for (;;) {
        // Past its size only one byte is asked for: any there means it grew.
        const ssize_t n = ::read(in, buffer.data(), left > 0 ? std::min(buffer.size(), left) : 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n == 0 && left > 0) || (n > 0 && left == 0)) {
            result = Copy::Changed; // unreadable, shrunk or grown
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buffer.data(), std::size_t(n))) {
            error = errno != 0 ? errno : EIO;
            result = Copy::WriteFailed;
            break;
        }
        left -= std::size_t(n);
    }
    if (result == Copy::Done && flush && ::fsync(out) != 0) {
        error = errno;
        result = Copy::WriteFailed;
    }
    ::close(out);
    ::close(in);
    if (result != Copy::Done)
        ::unlink(target.c_str());
    return result;
}

// The identity and size of a regular file as found now (`dirFd` as for copyFound), within the
// bound of a document's file; nullopt for anything else, or with `tooLarge` set past the bound.
std::optional<PhotoSetBackupFile> regularFile(int dirFd, const std::string &name, bool *tooLarge = nullptr)
{
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (std::uint64_t(st.st_size) > PhotoSetBackup::kMaxEntryBytes) {
        if (tooLarge)
            *tooLarge = true;
        return std::nullopt;
    }
    return PhotoSetBackupFile{std::size_t(st.st_size), std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// Writes an image entry of the document under `path`: from memory, or copied from the store or the
// document's folder as it was found. A write that fails is told as the store's writes are, and
// sets `writeFailed`.
Copy writeImage(const PhotoSetBackupDocument &document, const std::string &entry, const std::string &path,
                bool &writeFailed)
{
    if (const auto it = document.files.find(entry); it != document.files.end()) {
        if (FileUtils::writeFileAtomically(path, it->second, FileUtils::MissingFolder::Fail))
            return Copy::Done;
        // The writer leaves its reason in errno, told as a copy's would be.
        StoreFiles::reportWriteFailure(path, errno != 0 ? errno : EIO);
        writeFailed = true;
        return Copy::WriteFailed;
    }
    int error = 0;
    Copy copied = Copy::Missing;
    if (const auto it = document.stored.find(entry); it != document.stored.end())
        copied = copyFound(AT_FDCWD, it->second.path, it->second.found, path, error);
    else if (document.folder)
        if (const auto found = document.folder->entries.find(entry); found != document.folder->entries.end())
            copied = copyFound(document.folder->fd(), entry, found->second, path, error);
    if (copied == Copy::WriteFailed) {
        StoreFiles::reportWriteFailure(path, error);
        writeFailed = true;
    }
    return copied;
}

// Writes an image entry of the document under `path` and keeps it only when it decodes.
bool restoreImage(const PhotoSetBackupDocument &document, const std::string &entry, const std::string &path,
                  bool &writeFailed)
{
    const Copy copied = writeImage(document, entry, path, writeFailed);
    if (copied != Copy::Done) {
        if (copied == Copy::Missing)
            Log::logf("Backup: \"%s\" is missing from the document", entry.c_str());
        else if (copied == Copy::Changed)
            Log::logf("Backup: \"%s\" changed while the document was read, or cannot be read; left out", entry.c_str());
        return false;
    }
    if (!ImportDecoder(path, {QSizeF(8192, 800)}).loaded()) {
        Log::logf("Backup: \"%s\" is not a readable image; left out", entry.c_str());
        StoreFiles::removeItem(path);
        return false;
    }
    return true;
}

// The bounds "info.data" is read and written within: those of the store's own files, since a backup
// holds a whole photo set (a record of the editor's builds about 4 KB, so the bounds for lists from
// outside would refuse a set of some thousands of photos). A list whose arrays share their members
// is still refused by the bound on what a list may build for each of its bytes, and each record
// read is checked as one from outside.
PropertyList::Limits infoLimits()
{
    return PropertyList::Limits{};
}

// "info.data" as a backup's: a property list within the bounds above, a dictionary with a "name"
// and "photos"; nullopt for anything else.
std::optional<Value> backupInfo(const ByteArray &bytes)
{
    std::optional<Value> info = PropertyList::parse(bytes, "info.data", infoLimits());
    if (!info || !info->isDictionary() || !(*info)["name"].isString() || !(*info)["photos"].isArray())
        return std::nullopt;
    return info;
}

constexpr const char *kPictureMissing = "the picture is missing from the document";
constexpr const char *kPictureChanged = "the picture changed while the document was read, or cannot be read; the "
                                        "photo is kept with the replacement square";
constexpr const char *kPictureUnreadable =
    "the picture is not a readable image; the photo is kept with the replacement square";
constexpr const char *kPictureNotRead =
    "the picture was not read, as the program is ending; the photo is kept with the replacement square";
constexpr const char *kNoUsableSource = "the record has no usable source and is left out";

// `name`, or, when a set has that name already, the name followed by the first number from 2 on
// that no set has, so a restored set can be told from the one it was saved from.
std::string distinctSetName(const std::string &name, const std::string &displaySet)
{
    std::set<std::string> taken;
    for (const std::string &id : PhotoSet::photoSetIds())
        if (const std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(id, displaySet))
            taken.insert(set->name());
    if (!taken.count(name))
        return name;
    for (size_t n = 2;; ++n) {
        std::string numbered = name + " " + std::to_string(n);
        if (!taken.count(numbered))
            return numbered;
    }
}

// The plain names of the pictures "info.data" names: every record's source and the background.
std::set<std::string> pictureNames(const Value &info)
{
    std::set<std::string> names;
    for (const Value &record : info["photos"].asArray())
        if (record.isDictionary() && record["photosource"].isString())
            names.insert(PhotoSetBackup::plainFileName(record["photosource"].string()));
    if (info["background"].isString())
        names.insert(PhotoSetBackup::plainFileName(info["background"].string()));
    return names;
}

// A new target base in the set's folder that is no picture name of the document, so that a record
// restored later under its own name never finds the files of another.
std::string ownTargetBase(const std::string &setId, const std::set<std::string> &documentNames)
{
    for (;;) {
        std::string base = Importer::newTargetBase(setId);
        if (base.empty() || !documentNames.count(StoreFiles::lastPathComponent(base)))
            return base;
    }
}

// Takes a set out of the store at once: it leaves the index and its folder is set aside under a
// name of the store's leftovers in one rename, the files in it, thousands perhaps, removed at the
// next start (removeLeftovers).
void setAside(const std::string &setId)
{
    const std::string folder = StoreFiles::photoSetFolder(setId);
    const std::string aside = StoreFiles::setAsideFolder(setId);
    if (aside.empty() || ::rename(folder.c_str(), aside.c_str()) != 0)
        StoreFiles::removeItem(folder);
    PhotoSet::removePhotoSetWithId(setId);
}

} // namespace

PhotoSetBackupFolder::~PhotoSetBackupFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<std::string> PhotoSetBackupDocument::names() const
{
    std::set<std::string> all;
    for (const auto &entry : files)
        all.insert(entry.first);
    for (const auto &entry : stored)
        all.insert(entry.first);
    if (folder)
        for (const auto &entry : folder->entries)
            all.insert(entry.first);
    return {all.begin(), all.end()};
}

std::uint64_t PhotoSetBackupDocument::pictureBytes() const
{
    std::uint64_t bytes = 0;
    for (const auto &[name, content] : files)
        if (name != PhotoSetBackup::kInfoName)
            bytes += content.size();
    for (const auto &[name, file] : stored)
        if (!files.count(name) && name != PhotoSetBackup::kInfoName)
            bytes += file.found.size;
    if (folder)
        for (const auto &[name, file] : folder->entries)
            if (!files.count(name) && !stored.count(name) && name != PhotoSetBackup::kInfoName)
                bytes += file.size;
    return bytes;
}

void PhotoSetBackup::setCopyHookForTesting(std::function<void(const std::string &entry)> hook)
{
    copyHook() = std::move(hook);
}

std::uint64_t PhotoSetBackup::roomForRestore(std::uint64_t pictureBytes)
{
    return pictureBytes + (pictureBytes + 7) / 8 + kRestoreHeadroomBytes;
}

bool PhotoSetBackup::hasBackupExtension(std::string_view path)
{
    const std::string name = StoreFiles::lastPathComponent(path);
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && lowercase(std::string_view(name).substr(dot + 1)) == kExtension;
}

std::string PhotoSetBackup::plainFileName(std::string_view name)
{
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    const auto slash = name.rfind('/');
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
        name.size() > kMaxFileNameBytes)
        return {};
    return std::string(name);
}

PhotoSetBackupDocument PhotoSetBackup::currentPhotoSetFileWrapper()
{
    return currentPhotoSetFileWrapper(KyMultiMonitor::displaySetString());
}

PhotoSetBackupDocument PhotoSetBackup::currentPhotoSetFileWrapper(const std::string &displaySet)
{
    PhotoSetBackupDocument document;
    const std::optional<std::string> id = PhotoSet::currentPhotoSetId();
    if (!id)
        return document;
    const std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(*id, displaySet);
    if (!set)
        return document;

    // The pictures stay in the store: the write copies each a buffer at a time.
    const auto addImage = [&](const std::string &targetBase, const char *suffix) {
        const std::string name = plainFileName(targetBase + suffix);
        if (name.empty())
            return;
        const std::string path = targetBase + suffix;
        if (const std::optional<PhotoSetBackupFile> file = regularFile(AT_FDCWD, path))
            document.stored[name] = {path, *file};
        else
            Log::logf("Backup: cannot read \"%s\"; saved without it", path.c_str());
    };

    Value info = Value::dictionary({{"name", Value(set->name())}});
    const std::optional<std::string> background = set->backgroundPhoto();
    if (background) {
        info.set("background", Value(StoreFiles::lastPathComponent(*background)));
        addImage(*background, "-xxx.jpg");
    }
    ValueArray photos;
    // Photos whose copies are one file (links made when a backup was opened) carry it once, under
    // the first one's name: opening the backup links them again.
    std::map<std::pair<dev_t, ino_t>, std::string> carried;
    for (Value record : set->photosCopy()) {
        // A template photo has no picture: it is saved as a template.
        if (record["photosource"] == Value(kTemplateSource)) {
            photos.push_back(std::move(record));
            continue;
        }
        const std::string source = record["photosource"].stringValue();
        std::string name = StoreFiles::lastPathComponent(source);
        bool carriedAlready = false;
        if (struct stat st {}; !source.empty() && ::stat((source + "-600.jpg").c_str(), &st) == 0) {
            const auto [first, added] = carried.emplace(std::pair{st.st_dev, st.st_ino}, name);
            carriedAlready = !added;
            name = first->second;
        }
        record.set("photosource", Value(name));
        photos.push_back(std::move(record));
        if (!source.empty() && !carriedAlready)
            addImage(source, "-600.jpg");
    }
    info.set("photos", Value(std::move(photos)));
    Value smart = set->smartSettings();
    smart.remove("smartPaths");
    info.set("smartSettings", smart.isNull() ? Value::dictionary() : smart);
    // A backup is written only when opening it reads its "info.data" back.
    std::string tooLarge;
    const std::optional<std::string> xml = PropertyList::toXmlWithin(info, infoLimits(), &tooLarge);
    if (!xml) {
        Log::logf("Backup: the photo set \"%s\" cannot be saved: its \"info.data\" would pass %s", set->name().c_str(),
                  tooLarge.c_str());
        return document;
    }
    document.files[kInfoName] = ByteArray(xml->begin(), xml->end());
    return document;
}

bool PhotoSetBackup::addPhotoSetFromFileWrapper(const PhotoSetBackupDocument &document, std::string *error)
{
    return addPhotoSetFromFileWrapper(document, KyMultiMonitor::displaySetString(), {}, error);
}

bool PhotoSetBackup::addPhotoSetFromFileWrapper(const PhotoSetBackupDocument &document, const std::string &displaySet,
                                                const Progress &progress, std::string *error, std::string *restoredId)
{
    const auto infoEntry = document.files.find(kInfoName);
    if (infoEntry == document.files.end()) {
        setError(error, "the document has no \"info.data\"");
        return false;
    }
    const std::optional<Value> info = backupInfo(infoEntry->second);
    if (!info) {
        setError(error, "\"info.data\" is unreadable or lacks the name or the photos");
        return false;
    }
    // A store that cannot be written would take the set in memory only, to lose it at the end.
    if (std::string reason; !StoreFiles::makeSupportFolder() || !StoreFiles::canWriteIn(Paths::supportFolder(), &reason)) {
        setError(error, formatC("the folder \"%s\" cannot be written: %s", Paths::supportFolder().c_str(),
                                reason.empty() ? "it cannot be made" : reason.c_str()));
        return false;
    }
    // The copies are all made before the set is stored: a disk without room for them is told now,
    // not after minutes of copying.
    if (struct statvfs disk {}; ::statvfs(Paths::supportFolder().c_str(), &disk) == 0) {
        const std::uint64_t available = std::uint64_t(disk.f_bavail) * std::uint64_t(disk.f_frsize);
        const std::uint64_t needed = roomForRestore(document.pictureBytes());
        if (available < needed) {
            setError(error, formatC("there is not enough room on the disk of \"%s\" for the photo set: it needs %s MB "
                                    "and %s MB are free",
                                    Paths::supportFolder().c_str(), std::to_string((needed + (1 << 20) - 1) >> 20).c_str(),
                                    std::to_string(available >> 20).c_str()));
            return false;
        }
    }

    const std::shared_ptr<PhotoSet> set = PhotoSet::createPhotoSetWithNameAndDisplaySet(
        distinctSetName(cutUtf8((*info)["name"].string(), kMaxSetNameBytes), displaySet), displaySet);
    const std::string folder = StoreFiles::photoSetFolder(set->photoSetId());

    Value smart = Value::dictionary();
    if ((*info)["smartSettings"].isDictionary())
        for (const auto &[key, value] : (*info)["smartSettings"].asDict())
            if (acceptedSmartSetting(key, value))
                smart.set(key, value);
    set->updateSmartSettings(smart);

    // Ends a restore that cannot be completed: the new set goes with everything written for it.
    const auto abandon = [&](std::string text) {
        // Its files go first: on a full disk that makes the room the index needs to drop it.
        StoreFiles::removeItem(folder);
        PhotoSet::removePhotoSetWithId(set->photoSetId());
        setError(error, std::move(text));
        return false;
    };
    // Ends a restore that was cancelled (the program is ending) at once: the set leaves the index
    // and its folder is set aside under a name of the store's leftovers in one rename, and the
    // files in it, thousands perhaps, are removed at the next start (removeLeftovers).
    const auto cancelled = [&] {
        setAside(set->photoSetId());
        setError(error, "the restore was cancelled");
        return false;
    };
    const auto writeFailure = [&] {
        const std::string reason = StoreFiles::lastWriteFailure();
        return abandon(formatC("the photo set could not be written in \"%s\": %s", folder.c_str(),
                               reason.empty() ? "a file could not be written" : reason.c_str()));
    };
    bool writeFailed = false;
    Importer importer;
    ValueArray restored;
    const ValueArray &archivedPhotos = (*info)["photos"].asArray();
    // Each picture of the document is written, read and scaled once, for the first record that
    // names it. A photo owns its files (they go when it is removed), so every further record naming
    // the same picture gets a target base of its own, whose files are links to those made first.
    struct Made {
        std::string targetBase;
        const char *problem = nullptr; // no usable picture: one of the kPicture texts
    };
    std::map<std::string, Made> made;
    const std::set<std::string> documentNames = pictureNames(*info);
    // What went wrong with the records, told once per kind when the restore ends: the number of
    // photos and the first example, so that thousands of records over missing pictures log a line.
    ProblemTally problems("Backup: ");
    for (size_t i = 0; i < archivedPhotos.size(); ++i) {
        if (progress && !progress(i, archivedPhotos.size()))
            return cancelled();
        // Only what the suite knows of a record is restored, each known key of its type and size
        // (anything else, however large the document made it, stays behind).
        PhotoRecordValidation checked = PhotoRecord::fromOutside(archivedPhotos[i], true);
        checked.tally(problems, "info.data", "photo " + std::to_string(i + 1));
        const Value &archived = checked.record;
        if (archived.isDictionary() && archived["photosource"] == Value(kTemplateSource)) {
            // A template photo stays one: the set's refill gives it a picture.
            Value record = archived;
            record.set("id", Value(CorePhotoUtils::newId()));
            restored.push_back(std::move(record));
            continue;
        }
        const std::string base =
            archived["photosource"].isString() ? plainFileName(archived["photosource"].string()) : std::string();
        if (!archived.isDictionary() || base.empty() || base.size() + 8 > kMaxFileNameBytes) {
            // The record itself is not written out: one from outside may be of any size.
            problems.add(kNoUsableSource, "photo " + std::to_string(i + 1) + " of \"info.data\"");
            continue;
        }
        std::string targetBase;
        auto first = made.find(base);
        if (first == made.end()) {
            Made picture{folder + "/" + base};
            const std::string copy = picture.targetBase + "-600.jpg";
            // The small copy is made from the restored one, which is read only there. Without a
            // copy in the document there is none to read, and the small one, made from the empty
            // image, would have no pixels to write.
            const Copy copied = writeImage(document, base + "-600.jpg", copy, writeFailed);
            if (copied == Copy::Done) {
                bool smallWritten = true;
                if (!importer.generate200VersionSourceFile(picture.targetBase, copy, &smallWritten)) {
                    StoreFiles::removeItem(copy);
                    // A decode the program stopped (it is ending) says nothing of the picture.
                    picture.problem = decodingStopped() ? kPictureNotRead : kPictureUnreadable;
                }
                if (!smallWritten)
                    return writeFailure();
            } else if (writeFailed) {
                return writeFailure();
            } else {
                picture.problem = copied == Copy::Missing ? kPictureMissing : kPictureChanged;
            }
            // A record without a usable picture keeps its place, frame and caption: it shows the
            // replacement square, as an import of an unreadable source does.
            if (picture.problem && !importer.writeReplacementCopies(picture.targetBase))
                return writeFailure();
            targetBase = picture.targetBase;
            first = made.emplace(base, std::move(picture)).first;
        } else {
            targetBase = ownTargetBase(set->photoSetId(), documentNames);
            for (const char *suffix : {"-600.jpg", "-200.jpg"})
                if (!StoreFiles::linkOrCopyFile(first->second.targetBase + suffix, targetBase + suffix))
                    return writeFailure();
        }
        if (first->second.problem)
            problems.add(first->second.problem, "\"" + base + "-600.jpg\"");
        // The copies belong to the set now, whatever the document said: the photo is drawn from
        // them and removing it deletes them.
        Value record = archived;
        record.set("photosource", Value(targetBase));
        record.set("imported", Value(true));
        record.set("id", Value(CorePhotoUtils::newId()));
        restored.push_back(std::move(record));
    }

    std::optional<std::string> background;
    if ((*info)["background"].isString()) {
        const std::string name = plainFileName((*info)["background"].string());
        if (!name.empty() && name.size() + 8 <= kMaxFileNameBytes) {
            const std::string targetBase = folder + "/" + name;
            if (restoreImage(document, name + "-xxx.jpg", targetBase + "-xxx.jpg", writeFailed)) {
                // Kept no larger than the screens need: the desktop and the editor decode it
                // whenever they load the set.
                bool copyWritten = true;
                importer.boundBackgroundSourceFile(targetBase + "-xxx.jpg", &copyWritten);
                if (copyWritten)
                    importer.generate600VersionSourceFile(targetBase, targetBase + "-xxx.jpg", &copyWritten);
                if (!copyWritten)
                    return writeFailure();
                background = targetBase;
            }
            if (writeFailed)
                return writeFailure();
        }
    }

    {
        std::lock_guard<std::recursive_mutex> lock(set->mutex());
        for (Value &record : restored)
            set->photos().push_back(std::move(record));
    }
    set->storePhotoSet();
    if (background)
        set->setBackgroundPhoto(background);
    const std::string id = set->photoSetId();
    if (!PhotoSet::storePendingChanges())
        return writeFailure();
    PhotoSet::setCurrentPhotoSetId(id);
    if (restoredId)
        *restoredId = id;
    return true;
}

bool PhotoSetBackup::removeRestoredPhotoSet(const std::string &id, const std::optional<std::string> &previousId)
{
    const std::vector<std::string> ids = PhotoSet::photoSetIds();
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return false;
    setAside(id);
    if (previousId && *previousId != id && std::find(ids.begin(), ids.end(), *previousId) != ids.end())
        PhotoSet::setCurrentPhotoSetId(*previousId);
    PhotoSet::storePendingChanges();
    return true;
}

namespace {

// A regular file (not a link) of the folder within the entry cap, as found; nullopt otherwise.
std::optional<PhotoSetBackupFile> entryFile(int dirFd, const std::string &name)
{
    bool tooLarge = false;
    const std::optional<PhotoSetBackupFile> file = regularFile(dirFd, name, &tooLarge);
    // Missing, a link or not a file: the restore goes without it.
    if (tooLarge)
        Log::logf("Backup: \"%s\" is too large; ignored", name.c_str());
    return file;
}

// Reads at most `limit` bytes of a regular file of the folder; nullopt when it cannot be read.
std::optional<ByteArray> readEntry(int dirFd, const std::string &name, std::size_t limit)
{
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    ByteArray bytes;
    bytes.reserve(std::min(limit, static_cast<std::size_t>(st.st_size)));
    std::uint8_t buffer[65536];
    bool ok = true;
    while (bytes.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return bytes;
}

// The image files "info.data" names: "<photo source>-600.jpg" and "<background>-xxx.jpg", each
// reduced to a plain file name, each once.
std::set<std::string> namedFiles(const ByteArray &infoBytes)
{
    std::set<std::string> names;
    const std::optional<Value> info = PropertyList::parse(infoBytes, "info.data", infoLimits());
    if (!info || !info->isDictionary())
        return names;
    const auto add = [&](const Value &base, const char *suffix) {
        if (!base.isString())
            return;
        const std::string name = PhotoSetBackup::plainFileName(base.string());
        if (!name.empty() && PhotoSetBackup::plainFileName(name + suffix) == name + suffix)
            names.insert(name + suffix);
    };
    if ((*info)["photos"].isArray())
        for (const Value &record : (*info)["photos"].asArray())
            if (record.isDictionary())
                add(record["photosource"], "-600.jpg");
    add((*info)["background"], "-xxx.jpg");
    names.erase(PhotoSetBackup::kInfoName);
    return names;
}

} // namespace

std::optional<PhotoSetBackupDocument> PhotoSetBackup::readDocument(const std::string &path, std::string *error,
                                                                   const std::function<bool()> &cancelled)
{
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        setError(error, formatC("cannot open \"%s\" as a document folder: %s", path.c_str(), std::strerror(errno)));
        return std::nullopt;
    }
    auto folder = std::make_shared<PhotoSetBackupFolder>(dirFd);
    PhotoSetBackupDocument document;
    // "info.data" first: only the files it names are looked at. They stay in the folder, which the
    // document keeps open, until the restore copies them; each is copied up to the size it has now
    // (one that grew since is cut there).
    if (const std::optional<PhotoSetBackupFile> file = entryFile(dirFd, kInfoName))
        if (std::optional<ByteArray> info = readEntry(dirFd, kInfoName, file->size))
            document.files[kInfoName] = std::move(*info);
    if (const auto info = document.files.find(kInfoName); info != document.files.end()) {
        for (const std::string &name : namedFiles(info->second)) {
            if (cancelled && cancelled()) {
                setError(error, "the reading was cancelled");
                return std::nullopt;
            }
            if (const std::optional<PhotoSetBackupFile> file = entryFile(dirFd, name))
                folder->entries.emplace(name, *file);
        }
    }
    document.folder = std::move(folder);
    return document;
}

namespace {

// Whether the folder open as `dirFd` holds a regular file "info.data" whose top begins as a
// backup's does: an XML property list whose top dictionary holds a string "name" and then an array
// "photos" (a backup writes its keys sorted, so both stand near its top, before the records). Only
// its first kInfoLookBytes are read and nothing is built; a list whose top is cut off before both
// are seen is no backup as far as this look goes.
bool holdsBackupInfo(int dirFd)
{
    const std::optional<ByteArray> top = readEntry(dirFd, PhotoSetBackup::kInfoName, PhotoSetBackup::kInfoLookBytes);
    if (!top)
        return false;
    QXmlStreamReader xml(QByteArray::fromRawData(reinterpret_cast<const char *>(top->data()), qsizetype(top->size())));
    if (!xml.readNextStartElement() || xml.name() != u"plist" || !xml.readNextStartElement() || xml.name() != u"dict")
        return false;
    bool named = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key")
            return false;
        const QString key = xml.readElementText();
        if (xml.hasError() || !xml.readNextStartElement())
            return false;
        if (key == u"photos")
            return named && xml.name() == u"array";
        if (key == u"name") {
            if (xml.name() != u"string")
                return false;
            named = true;
        }
        xml.skipCurrentElement();
    }
    return false;
}

// What lies at `path`, as existingAt tells; a folder counts as an earlier backup only when
// `backupName` (its name, or the name it had, is "*.photoset") and the top of its "info.data"
// reads as a backup's. A path ending in a slash is no place of its own (and would follow a
// link): Other.
PhotoSetBackup::Existing existingEntry(const std::string &path, bool backupName)
{
    using Existing = PhotoSetBackup::Existing;
    Existing existing;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return existing; // nothing there, or a path the write itself fails on (and tells why)
    existing.device = std::uint64_t(st.st_dev);
    existing.inode = std::uint64_t(st.st_ino);
    existing.kind = Existing::Kind::Other;
    if (path.ends_with('/'))
        return existing;
    if (S_ISREG(st.st_mode)) {
        existing.kind = Existing::Kind::File;
    } else if (S_ISDIR(st.st_mode) && backupName) {
        const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat folder {};
        if (fd >= 0 && ::fstat(fd, &folder) == 0 && folder.st_dev == st.st_dev && folder.st_ino == st.st_ino &&
            holdsBackupInfo(fd))
            existing.kind = Existing::Kind::Backup;
        if (fd >= 0)
            ::close(fd);
    }
    return existing;
}

// Whether `path` still names the very entry `found` was (the same file or folder, or still
// nothing), told from its identity alone: what a folder holds was looked at when it was found.
bool stillThere(const std::string &path, const PhotoSetBackup::Existing &found)
{
    using Kind = PhotoSetBackup::Existing::Kind;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return found.kind == Kind::Nothing;
    const bool sameKind = found.kind == Kind::File ? S_ISREG(st.st_mode)
                          : found.kind == Kind::Backup ? S_ISDIR(st.st_mode)
                                                       : false;
    return sameKind && !path.ends_with('/') && found.device == std::uint64_t(st.st_dev) &&
           found.inode == std::uint64_t(st.st_ino);
}

} // namespace

PhotoSetBackup::Existing PhotoSetBackup::existingAt(const std::string &path)
{
    return existingEntry(path, hasBackupExtension(path));
}

bool PhotoSetBackup::writeDocument(const PhotoSetBackupDocument &document, const std::string &path,
                                   std::string *error, const std::function<bool()> &cancelled,
                                   const std::optional<Existing> &agreed)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!document.files.count(kInfoName)) {
        setError(error, "there is no photo set to save, or it is too large for a backup");
        return false;
    }
    if (path.ends_with('/')) {
        setError(error, formatC("\"%s\" ends with a slash, which names the inside of a folder: a backup is saved "
                                "under a name of its own, given without the slash",
                                path.c_str()));
        return false;
    }
    // What the user agreed to replace was looked at when it was chosen: here it only has to be
    // the same entry still. Without it, what is there is looked at now.
    const Existing existing = agreed ? *agreed : existingAt(path);
    if (!existing.replaceable()) {
        setError(error, formatC("\"%s\" is neither a file nor a photo set backup, so it is not replaced", path.c_str()));
        return false;
    }
    if (agreed && !stillThere(path, existing)) {
        setError(error, formatC("\"%s\" has changed since it was chosen, so it is not replaced", path.c_str()));
        return false;
    }
    // Recorded in the support folder until it is renamed or removed (when the record goes), so
    // that a start after a kill removes it.
    BackupSaveRecord record;
    const std::string temporary = record.makeTemporaryFolder(path);
    if (temporary.empty()) {
        setError(error, formatC("cannot write in \"%s\": %s", parent.c_str(), std::strerror(errno)));
        return false;
    }
    const auto fail = [&](std::string text) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        setError(error, std::move(text));
        return false;
    };
    for (const auto &[name, bytes] : document.files) {
        if (cancelled && cancelled())
            return fail(formatC("the backup \"%s\" was cancelled", path.c_str()));
        if (plainFileName(name) != name)
            continue;
        const std::string file = temporary + "/" + name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return fail(formatC("cannot create \"%s\": %s", file.c_str(), std::strerror(errno)));
        const bool written = writeAll(fd, bytes.data(), bytes.size());
        const int savedErrno = errno;
        ::close(fd);
        if (!written)
            return fail(formatC("cannot write \"%s\": %s", file.c_str(), std::strerror(savedErrno)));
    }
    // The pictures left in the store, copied a buffer at a time as they were found; one that went or
    // changed meanwhile is left out (the backup's record then opens with the replacement square).
    for (const auto &[name, stored] : document.stored) {
        if (cancelled && cancelled())
            return fail(formatC("the backup \"%s\" was cancelled", path.c_str()));
        if (plainFileName(name) != name || document.files.count(name))
            continue;
        const std::string file = temporary + "/" + name;
        int writeError = 0;
        const Copy copied = copyFound(AT_FDCWD, stored.path, stored.found, file, writeError, false);
        if (copied == Copy::WriteFailed)
            return fail(formatC("cannot write \"%s\": %s", file.c_str(), std::strerror(writeError)));
        if (copied != Copy::Done)
            Log::logf("Backup: \"%s\" changed while the backup was written, or cannot be read; saved without it",
                      stored.path.c_str());
    }
    // One flush of the file system for all the files written, before the backup takes its name: a
    // flush per file made a save slow and a cancel wait for the file being flushed.
    if (cancelled && cancelled())
        return fail(formatC("the backup \"%s\" was cancelled", path.c_str()));
    if (const int fd = ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        const bool flushed = ::syncfs(fd) == 0 && ::fsync(fd) == 0;
        const int savedErrno = errno;
        ::close(fd);
        if (!flushed)
            return fail(formatC("cannot write \"%s\": %s", temporary.c_str(), std::strerror(savedErrno)));
    }
    ::chmod(temporary.c_str(), 0755);

    // In one step: a new name is taken only while it is free; what was checked above is swapped
    // with the new document (it then lies under the temporary name and goes), and swapped back
    // should it turn out to be something else that took its place meanwhile.
    const auto changed = [&] {
        return fail(formatC("\"%s\" has changed while the backup was written, so it is not replaced", path.c_str()));
    };
    if (existing.kind == Existing::Kind::Nothing) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            return changed();
        // A file system that cannot rename without replacing: the name was free a moment ago.
        struct stat st {};
        if (errno != EINVAL || ::lstat(path.c_str(), &st) == 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
            return fail(formatC("cannot write \"%s\": %s", path.c_str(), std::strerror(errno == EINVAL ? EEXIST : errno)));
        return true;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
        return fail(formatC("cannot replace \"%s\": %s", path.c_str(), std::strerror(errno)));
    if (!stillThere(temporary, existing)) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
            return changed();
        // Cannot happen short of the folder going away: both stay, the log tells where.
        Log::logf("Backups: \"%s\" changed while the backup was written and could not be put back; it is now \"%s\"",
                  path.c_str(), temporary.c_str());
        setError(error, formatC("\"%s\" has changed while the backup was written", path.c_str()));
        return false;
    }
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    return true;
}

} // namespace vistrel
