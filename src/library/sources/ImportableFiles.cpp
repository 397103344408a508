#include "library/sources/ImportableFiles.h"

#include "library/Importer.h"

#include <QMimeDatabase>

#include <map>
#include <mutex>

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

    static std::mutex mutex;
    static std::map<std::string, bool, std::less<>> byExtension;
    {
        std::lock_guard lock(mutex);
        if (const auto found = byExtension.find(extension); found != byExtension.end())
            return found->second;
    }
    const bool importable = Importer::importableFile(path);
    if (QMimeDatabase().mimeTypesForFileName(QString::fromStdString(entry.name)).size() == 1) {
        std::lock_guard lock(mutex);
        byExtension.emplace(extension, importable);
    }
    return importable;
}

} // namespace vistrel
