#include "library/sources/ImportableFiles.h"

#include "library/Importer.h"

#include <QMimeDatabase>

#include <map>
#include <mutex>
#include <unistd.h>

namespace vistrel {

bool ImportableFiles::importableEntry(const std::string &path, const SourceFileSystem::Entry &entry)
{
    if (entry.isDirectory)
        return false;
    if (!entry.isRegular)
        return Importer::importableFile(path);
    const size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return Importer::importableFile(path);
    const std::string extension = entry.name.substr(dot + 1);

    // The verdict kept per extension is about the name's type alone, never about one file: a file
    // that cannot be read is refused on its own, and the next file of its type is still listed.
    static std::mutex mutex;
    static std::map<std::string, bool, std::less<>> byExtension;
    std::optional<bool> typeImportable;
    {
        std::lock_guard lock(mutex);
        if (const auto found = byExtension.find(extension); found != byExtension.end())
            typeImportable = found->second;
    }
    if (!typeImportable) {
        const QMimeDatabase types;
        const QList<QMimeType> byName = types.mimeTypesForFileName(QString::fromStdString(entry.name));
        // A name of several types or none is judged by the file's content as well.
        if (byName.size() != 1)
            return Importer::importableFile(path);
        typeImportable = Importer::importableType(byName.front());
        std::lock_guard lock(mutex);
        byExtension.emplace(extension, *typeImportable);
    }
    return *typeImportable && ::access(path.c_str(), R_OK) == 0;
}

} // namespace vistrel
