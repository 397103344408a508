#pragma once
// A drag as the surface sees it, read and checked at the Qt boundary: what it offers (a "VLPhoto"
// property list from the photo chooser, a list of local file paths), whether its source allows
// copying, and where it is (view coordinates, y up).
//
// Outside input is never trusted: "VLPhoto" must be a well-formed property list of bounded size,
// of which only the keys its receiver reads are kept, by type (the delegate still checks their
// content); file names come only from local file URLs of a text/uri-list, as absolute paths.
// Anything else counts as not offered.
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <utility>

class QMimeData;

namespace vistrel {

struct KyCoreDrag {
    // The type names handed to the delegate, and the MIME formats they travel as.
    static constexpr const char *VLPhotoType = "VLPhoto";
    static constexpr const char *FileNamesType = "text/uri-list";
    // Larger "VLPhoto" payloads are refused (and larger photos on the clipboard).
    static constexpr qsizetype MaxPropertyListBytes = 16 * 1024 * 1024;

    std::optional<Value> vlPhoto;   // "filename", "caption" and "details" of the property list
    std::optional<Value> fileNames; // an array of path strings, never empty
    bool allowsCopy = false;
    KyPoint location;

    // The item the drag carries and its type name: the "VLPhoto" list first, else the file names;
    // none when it offers neither.
    std::optional<std::pair<Value, std::string>> item() const;

    // Reads a drag's data. `location` is in view coordinates with y up.
    static KyCoreDrag fromMimeData(const QMimeData &data, bool allowsCopy, KyPoint location);
    // Writes a "VLPhoto" payload the way fromMimeData reads it (for the photo chooser).
    static void setVLPhoto(QMimeData &data, const Value &plist);
};

} // namespace vistrel
