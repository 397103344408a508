#pragma once
// Utils: class-level helpers of the photo element.
//
// Photo prototypes: photo records kept in the user defaults as the style of new photos. A
// prototype's style keys are copied into a fresh record; the keys that belong to the individual
// photo (its place, tilt, picture, crop, caption text, id and snapshot mark) never are.
//
// The effects pipeline: a photo's effects dictionary ("effectProperties": brightness, contrast,
// saturation, and at most one named effect with its strength "effectiveness") turned into a chain
// of image filters applied to the photo's picture; and the clean-up every camera frame gets before
// it becomes a photo. These only build image recipes: nothing is rendered, nothing is kept, and no
// value is clamped here (records from outside are checked by PhotoRecord::validate before they
// reach a photo). Strength-dependent sizes (radii, cell, square and dot sizes, distortion
// strength) are the strength times a fraction of the picture's width or of the effect region, so
// for strengths in 0..1 the neighbourhood any filter reads stays a fraction of the picture.
//
// Safe from any thread (the user defaults are; the pipeline keeps no state).
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"
#include "platform/image/Rect.h"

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

    // ── Effects ──

    // The named effects, with the tag and the title key (localisation table "effects") under
    // which the photo inspector offers them; "none" (tag 0) first.
    struct NamedEffect {
        std::string_view name;
        int tag;
        std::string_view titleKey;
    };
    static const std::vector<NamedEffect> &namedEffects();
    static constexpr std::string_view kEffectNone = "none";
    static constexpr std::string_view kEffectSepia = "sepia";
    static constexpr std::string_view kEffectComic = "comic";
    static constexpr std::string_view kEffectMosaic = "mosaic";
    static constexpr std::string_view kEffectStamp = "stamp";
    static constexpr std::string_view kEffectBlocks = "blocks";
    static constexpr std::string_view kEffectHue = "hue";
    static constexpr std::string_view kEffectInvert = "invert";
    static constexpr std::string_view kEffectMonocolor = "monocolor";
    static constexpr std::string_view kEffectGlass = "glass";
    static constexpr std::string_view kEffectBump = "bump";
    static constexpr std::string_view kEffectTwirl = "twirl";

    // The whole pipeline on `image`: the colour-controls step (CIColorControls, only when
    // brightness is not 0, contrast not 1 or saturation not 1), then the named effect ("none", an
    // unknown name or a missing "effect" add nothing). `region` is the effect region in the
    // image's coordinates: the photo passes its picture rectangle, a preview the part it shows
    // effected; "blocks" sizes its squares by the region's width, "bump" and "twirl" centre on it.
    // A null or empty dictionary (or one without any change) answers `image` itself. The result
    // is not cropped: some effects reach beyond the image's extent, and the caller crops.
    static Image effectedImageForImageWithEffectsAndEffectRegion(const Image &image, const Value &effects,
                                                                 const Rect &region);
    // The pipeline's result; with retainOuterEffectRegion, the effected picture shows only inside
    // the region grown by 1 on every side (on an opaque black backing) and the unchanged image
    // everywhere else.
    static Image updateImageWithEffectsAndEffectRegionRetainOuterEffectRegion(const Image &image,
                                                                              const Value &effects,
                                                                              const Rect &region,
                                                                              bool retainOuterEffectRegion);
    // The clean-up of a camera frame: half a stop darker (CIExposureAdjust -0.5), white towards a
    // warm white (CIWhitePointAdjust (1, 1, 0.9)), then a 3 x 3 median against sensor noise.
    static Image postProcessCapturedImage(const Image &frame);
};

} // namespace vistrel
