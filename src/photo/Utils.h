#pragma once
// Utils: class-level helpers of the photo element. Here: photo prototypes, photo records kept in
// the user defaults as the style of new photos. A prototype's style keys are copied into a fresh
// record; the keys that belong to the individual photo (its place, tilt, picture, crop, caption
// text, id and snapshot mark) never are.
//
// Safe from any thread (the user defaults are).
#include "platform/foundation/Value.h"

#include <string_view>
#include <vector>

namespace vistrel {

class Utils {
public:
    Utils() = delete;

    // User-defaults keys of the three prototypes: new photos (chooser, drops, smart-set
    // templates), the editor's camera snapshots, the desktop application's camera snapshots.
    // A key that was never written means there is no prototype of that kind.
    static constexpr std::string_view kPrototypePhoto = "prototypePhoto";
    static constexpr std::string_view kPrototypeSnapshot = "prototypeSnapshot";
    static constexpr std::string_view kPrototypeSpy = "prototypeSpy";

    // Keys a prototype never passes on: "x", "y", "rotation", "imported", "photosource",
    // "sourceRotate", "id", "panX", "panY", "zoom", "caption", and "SpyDate" (a copied snapshot
    // mark would let the snapshot clean-up delete the new photo).
    static const std::vector<std::string_view> &perPhotoKeys();

    // Copies the prototype stored under `defaultsKey` in the standard user defaults into
    // `record`; without one the record stays as it is.
    static void applyPrototypeToProperties(std::string_view defaultsKey, Value &record);
    // Copies every key of `prototype` except the per-photo keys into `record` (replacing what was
    // there); keys a record does not normally have are copied too. Values of drawn keys are
    // checked as any record from outside (PhotoRecord::checkedValue); problems are logged. A
    // prototype that is not a dictionary changes nothing and is logged.
    static void copyPrototypeStyleIntoProperties(const Value &prototype, Value &record);
};

} // namespace vistrel
