#pragma once
// ImportableFiles: Importer::importableFile for the entries of a folder listing, fast enough for
// pictures trees of tens of thousands of photos. A regular file whose name maps to exactly one file
// type is judged by that type (its content is never read for such names) and by whether it can be
// read; the type's verdict is kept per extension for the life of the process. Every other entry
// (links, names of several or no types) gets the full check each time.
//
// Thread safety: every operation may be called from any thread.
#include "library/sources/SourceFileSystem.h"

#include <string>

namespace vistrel {

class ImportableFiles {
public:
    ImportableFiles() = delete;

    // Whether the entry `entry` of `folder` (full path `path`) is an importable file.
    static bool importableEntry(const std::string &path, const SourceFileSystem::Entry &entry);
};

} // namespace vistrel
