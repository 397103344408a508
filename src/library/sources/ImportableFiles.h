#pragma once
// ImportableFiles: Importer::importableFile for the entries of a folder listing, fast enough for
// pictures trees of tens of thousands of photos. A regular file whose name maps to exactly one file
// type of pictures that are read ("photo.jpg") is listed when it can be read, its content never
// read here (the import reads it, and tells why when it cannot); the type's verdict is kept per
// extension for the life of the process. Every other entry (a name of another type, such as a
// JPEG named ".heic", of several or no types, links) is judged by its first bytes, as
// Importer::importableContent judges it, except a name of a camera's raw type, which is not read.
//
// Thread safety: every operation may be called from any thread.
#include "library/sources/SourceFileSystem.h"

#include <string>

namespace vistrel {

class ImportableFiles {
public:
    ImportableFiles() = delete;

    // Whether the entry `entry` of `folder` (full path `path`) is an importable file. When not,
    // `pictureNotRead` (when given) tells whether it is a picture of a format that is not read
    // (HEIC).
    static bool importableEntry(const std::string &path, const SourceFileSystem::Entry &entry,
                                bool *pictureNotRead = nullptr);
};

} // namespace vistrel
