#include "library/sources/ImportableFiles.h"

#include "library/Importer.h"
#include "platform/imagecore/PictureContent.h"

#include <QMimeDatabase>

#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace vistrel {

namespace {

// What the name of an entry tells of its type.
enum class NameType {
    Read,      // one type, of pictures that are read
    CameraRaw, // one type, a camera's raw pictures
    NotRead,   // one other type: only a picture format in its first bytes makes it read
    Unclear,   // several types, or none: the content tells
};

NameType nameTypeOf(const std::string &name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return NameType::Unclear;
    const std::string extension = name.substr(dot + 1);
    // The verdict kept per extension is about the name's type alone, never about one file: a file
    // that cannot be read is refused on its own, and the next file of its type is still listed.
    static std::mutex mutex;
    static std::map<std::string, NameType, std::less<>> byExtension;
    {
        std::lock_guard lock(mutex);
        if (const auto found = byExtension.find(extension); found != byExtension.end())
            return found->second;
    }
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QString::fromStdString(name));
    NameType type = NameType::Unclear;
    if (types.size() == 1)
        type = Importer::importableType(types.front()) ? NameType::Read
               : Importer::cameraRawType(types.front()) ? NameType::CameraRaw
                                                        : NameType::NotRead;
    std::lock_guard lock(mutex);
    byExtension.emplace(extension, type);
    return type;
}

} // namespace

bool ImportableFiles::importableEntry(const std::string &path, const SourceFileSystem::Entry &entry,
                                      bool *pictureNotRead)
{
    if (pictureNotRead)
        *pictureNotRead = false;
    if (entry.isDirectory)
        return false;
    if (!entry.isRegular)
        return Importer::importableFile(path);
    const NameType type = nameTypeOf(entry.name);
    if (type == NameType::Read)
        return ::access(path.c_str(), R_OK) == 0;
    if (type == NameType::CameraRaw)
        return false;
    const PictureContent content = pictureContentOfFile(path);
    if (pictureNotRead)
        *pictureNotRead = content == PictureContent::NotRead;
    // A name of one type that is not read, with no picture format in the first bytes: not read,
    // without looking further into the file.
    const bool importable = type == NameType::NotRead ? isReadContent(content)
                                                       : Importer::importableContent(path, content);
    return importable && ::access(path.c_str(), R_OK) == 0;
}

} // namespace vistrel
