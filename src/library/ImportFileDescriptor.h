#pragma once
// One image to import and, once imported, its import result.
//
// `info` is the descriptor's dictionary with the keys
//   "sourceFileName"        string   path of the image file (symbolic links resolved before reading)
//   "targetPhotoSetId"      string   the photo set whose folder receives the copies
//   "importFullResolution"  boolean  full-resolution import (absent: false)
//   "refuseUnreadable"      boolean  a source that cannot be read is not replaced (absent: false;
//                                    the import's replacement image stands in for it)
//   "caption", "details"    any      not read; they travel to the result
// and any other keys, which travel as well. The import result is a copy of the descriptor with
// "targetFileName" (the new target base) added; when the copies could not be written (a full disk,
// a read-only store) "targetFileName" is empty and "importFailed" is true. A refused unreadable
// source writes no copies: "targetFileName" is empty, "importFailed" true and "unreadable" tells
// why (one of Importer's reasons).
//
// `sourceImage` stands for the dictionary's "sourceImage" (an image in memory, such as a camera
// frame); when it is not none it wins over "sourceFileName".
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"

#include <string>

namespace vistrel {

struct ImportFileDescriptor {
    static constexpr const char *kSourceFileName = "sourceFileName";
    static constexpr const char *kTargetPhotoSetId = "targetPhotoSetId";
    static constexpr const char *kImportFullResolution = "importFullResolution";
    static constexpr const char *kCaption = "caption";
    static constexpr const char *kDetails = "details";
    static constexpr const char *kTargetFileName = "targetFileName";
    static constexpr const char *kImportFailed = "importFailed";
    static constexpr const char *kRefuseUnreadable = "refuseUnreadable";
    static constexpr const char *kUnreadable = "unreadable";
    static constexpr const char *kUnreadableReason = "unreadableReason";

    Value info = Value::dictionary();
    Image sourceImage;

    static ImportFileDescriptor withFile(const std::string &path, const std::string &photoSetId,
                                         bool fullResolution = false)
    {
        ImportFileDescriptor d;
        d.info.set(kSourceFileName, path);
        d.info.set(kTargetPhotoSetId, photoSetId);
        if (fullResolution)
            d.info.set(kImportFullResolution, true);
        return d;
    }
    static ImportFileDescriptor withImage(const Image &image, const std::string &photoSetId,
                                          bool fullResolution = false)
    {
        ImportFileDescriptor d;
        d.sourceImage = image;
        d.info.set(kTargetPhotoSetId, photoSetId);
        if (fullResolution)
            d.info.set(kImportFullResolution, true);
        return d;
    }

    // The result's target base; empty for a descriptor that has not been imported.
    std::string targetFileName() const { return info.get(kTargetFileName).stringValue(); }
    // False for a result whose copies could not be written.
    bool imported() const { return !info.get(kImportFailed).boolValue(); }
    // Why the source of a refused result could not be read; empty for any other result.
    std::string unreadable() const { return info.get(kUnreadable).stringValue(); }
    // The reader's own words for it, as the log gives them ("the JPEG data is damaged (...)");
    // empty when it gave none.
    std::string unreadableReason() const { return info.get(kUnreadableReason).stringValue(); }
};

} // namespace vistrel
