#pragma once
// PhotoBookHelper: reads the SQLite databases inside the user's photo libraries where the libraries'
// album-data property lists say nothing: the named faces and the places of an iPhoto library, and the
// whole album structure of a Photos library. Class operations only; every database is opened
// read-only. A null Value answers "nothing there" (the layout is absent or cannot be read).
#include "platform/foundation/Value.h"

#include <string>

namespace vistrel {

class PhotoBookHelper {
public:
    PhotoBookHelper() = delete;

    // Face records of an iPhoto library folder (tilde already expanded): before version 9 ("face.db")
    // and from version 9 on ("Database/Faces.db"). An array of dictionaries, or null.
    static Value iPhotoFaces(const std::string &libraryPath);
    static Value iPhotoFaces9(const std::string &libraryPath);

    // Place records of an iPhoto library folder, in the two layouts. An array of dictionaries, or null.
    static Value iPhotoPlaces(const std::string &libraryPath);
    static Value iPhotoPlaces9(const std::string &libraryPath);

    // The album-data dictionary of a Photos library folder, or null when its database cannot be read.
    static Value photoMasterList(const std::string &libraryPath);
};

} // namespace vistrel
