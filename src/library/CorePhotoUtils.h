#pragma once
// CorePhotoUtils: photo ids, the record of a newly imported photo, and the changes the programs
// make to the current photo set's layout (store a changed record, a new stacking order, remove a
// photo, shuffle, align, straighten, push one photo to the back).
//
// Ids name photos and photo sets alike and come from one counter, "lastId" of the inter-app
// settings file, shared by all programs. It is read, raised and written under the file's lock, and
// a new id is never at or below the highest id found in the store (set folders, the set list and
// the photos of every layout), so a lost or older counter file cannot hand out an id twice.
//
// The current photo set is the one of the index's "currentPhotoSetId" for the present screens;
// without a current set the layout operations change nothing.
//
// Photo records are plain dictionaries (Value); storeUpdatedCorePhoto and storeAllCorePhotos take
// what the photo element reports as its properties.
//
// Thread safety: every operation may be called from any thread.
#include "platform/foundation/Geometry.h"
#include "platform/foundation/Value.h"

#include <string>

namespace vistrel {

class CorePhotoUtils {
public:
    CorePhotoUtils() = delete;

    static int newId();
    // Sets the counter: the next newId is `lastId` + 1 (never at or below an id in the store).
    static void overruleNextNewId(int lastId);

    // A random tilt of -40 to 40 degrees, stored in 0 to 360 (one draw of Random).
    static float randomTilt();

    // A new record for an imported photo centred at `location` (fractions of the canvas), its
    // caption held to PhotoRecord::kMaxCaptionBytes; stores nothing.
    static Value createPhotoWithImportedSourceCaptionAtLocation(const std::string &targetBase,
                                                               const std::string &caption, KyPoint location);

    // Replaces every record of the current layout whose "id" equals the record's and marks the set.
    static void storeUpdatedCorePhoto(const Value &record);
    // The current layout becomes these records, bottom first; marks the set.
    static void storeAllCorePhotos(const ValueArray &records);
    static void copyFromInto(const std::string &key, const Value &source, Value &target);
    // Removes the first record with this id (and, unless told to keep them, its image files when it
    // was imported); marks the set.
    static void removePhotoWithId(const Value &photoId, bool removeFiles = true);

    // Each of these synchronises the user defaults first and ends with the set saved and carried into
    // its other layouts.
    static void shuffleCurrentPhotoSet();
    static void alignCurrentPhotoSet();
    static void straightenCurrentPhotoSet();
    static void movePhotoOfCurrentPhotoSetToBack(int photoId);

    // The highest id found in the store of the support folder (0 for an empty store). Damaged files
    // are passed over and left where they are.
    static long long highestIdInStore();
};

} // namespace vistrel
