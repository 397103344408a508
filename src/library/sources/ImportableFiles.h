#pragma once
// ImportableFiles: Importer::importableFile for the entries of a folder listing, fast enough for
// pictures trees of tens of thousands of photos. A regular file whose name maps to exactly one file
// type of pictures that are read ("photo.jpg") is listed when it can be read, its content never
// read here (the import reads it, and tells why when it cannot); the type's verdict is kept per
// extension for the life of the process. A name of a camera's raw type is not read. Every other
// regular file is judged by its first bytes (one small read): a name of one other type (a JPEG named
// ".heic", a video) is listed only when they tell a picture format that is read; a name of several
// or no types as Importer::importableContent judges it. A link gets Importer::importableFile's
// full check.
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
