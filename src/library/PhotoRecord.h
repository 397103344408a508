#pragma once
// PhotoRecord: the keys of a photo record (the dictionary that describes one photo everywhere in
// the suite), their defaults, the rule each setter applies to a new value, the redraw level each
// key triggers, and the check applied to records that arrive from outside.
//
// Records are plain Value dictionaries. Numbers are stored as reals made from single-precision
// floats, booleans as booleans, colours as colour-codec data (ColorCodec), the effects as a
// dictionary. Keys the photo does not draw ("id", "photosource", "imported", "SpyDate" and any
// other) travel unchanged.
//
// Records from outside (stored files, notifications, the pasteboard, prototypes in the user
// defaults) go through validate(): every drawn key of the wrong type or holding a number that is
// not finite as a float is replaced by its default, every drawn number is brought into its setter
// range (angles arithmetically, never by repeated steps), and each such change is reported. So no
// record can make the renderer loop or compute with NaN or infinity.
//
// Records that enter the suite from elsewhere (a backup document, the clipboard, a notification
// of another program) go through fromOutside(), which also bounds them: known texts by their
// size, and of the keys the suite does not know only small scalars (numbers, booleans, dates,
// short strings and data), at most kMaxUnknownKeys of them, within kMaxOutsideRecordBytes for the
// whole record. A record that holds a large or deeply nested value under a key of its own thus
// costs no more than any other once it is in. The suite's own store keeps unknown keys as they
// are (validate() leaves them alone).
//
// All functions are pure and safe from any thread.
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

class ProblemTally;

// What a record key holds.
enum class PhotoKeyKind { Real, Boolean, String, Color, Dictionary };

// One value that validate() changed or removed.
struct PhotoRecordIssue {
    enum class Kind {
        NotADictionary, // the record (or "effectProperties") is not a dictionary
        WrongType,      // the value has another type than the key holds
        NotFinite,      // a number that is NaN or infinite as a float
        OutOfRange,     // a number outside its range, brought into it
        Undecodable,    // colour data that the colour codec does not read
        TooLarge,       // a known text past its size (fromOutside): cut, or replaced or dropped
        UnknownDropped, // keys the suite does not know, not kept (fromOutside); one issue a record
    };
    std::string key; // the record key; "effectProperties.<key>" inside the effects; "" for the record
    Kind kind;
    std::string detail; // what was found and what was done, for the log
};

struct PhotoRecordValidation {
    Value record; // the checked record; null when the input was not a dictionary
    std::vector<PhotoRecordIssue> issues;

    bool clean() const { return issues.empty(); }
    // No known key was changed: at most unknown keys were dropped.
    bool intact() const;
    // One log line per issue: "Photo record from <origin>: <key>: <detail>".
    void log(std::string_view origin) const;
    // The issues counted in `problems` by key and kind instead, the first of each with `item`
    // (which record it was) and its detail as the example: many records of one action that share
    // an issue log one line.
    void tally(ProblemTally &problems, std::string_view origin, std::string_view item) const;
};

class PhotoRecord {
public:
    PhotoRecord() = delete;

    // Keys drawn by the photo, in the order in which defaults are filled.
    static constexpr std::string_view kX = "x";
    static constexpr std::string_view kY = "y";
    static constexpr std::string_view kSourceRotate = "sourceRotate";
    static constexpr std::string_view kAlpha = "alpha";
    static constexpr std::string_view kPanX = "panX";
    static constexpr std::string_view kPanY = "panY";
    static constexpr std::string_view kRotation = "rotation";
    static constexpr std::string_view kSize = "size";
    static constexpr std::string_view kZoom = "zoom";
    static constexpr std::string_view kRatio = "ratio";
    static constexpr std::string_view kFrameSize = "frameSize";
    static constexpr std::string_view kFrameColor = "frameColor";
    static constexpr std::string_view kShowCaption = "showCaption";
    static constexpr std::string_view kCaption = "caption";
    static constexpr std::string_view kFontName = "fontName";
    static constexpr std::string_view kFontColor = "fontColor";
    static constexpr std::string_view kCaption3d = "caption3d";
    static constexpr std::string_view kCaptionShadow = "captionShadow";
    static constexpr std::string_view kCaptionOnImage = "captionOnImage";
    static constexpr std::string_view kCaptionPosition = "captionPosition";
    static constexpr std::string_view kCaptionSize = "captionSize";
    static constexpr std::string_view kEffectProperties = "effectProperties";
    static constexpr std::string_view kShadowColor = "shadowColor";
    static constexpr std::string_view kShadowThickness = "shadowThickness";

    // Keys that travel with the record but are not drawn.
    static constexpr std::string_view kId = "id";
    static constexpr std::string_view kPhotoSource = "photosource";
    static constexpr std::string_view kImported = "imported";
    static constexpr std::string_view kSpyDate = "SpyDate";

    // Keys of the effects dictionary.
    static constexpr std::string_view kBrightness = "brightness";
    static constexpr std::string_view kContrast = "contrast";
    static constexpr std::string_view kSaturation = "saturation";
    static constexpr std::string_view kEffect = "effect";
    static constexpr std::string_view kEffectiveness = "effectiveness";

    // Shape codes of "ratio"; any other value is a square.
    static constexpr float kRatioLandscape = 2;
    static constexpr float kRatioPortrait = 3;
    static constexpr float kRatioSource = 4;

    // Redraw levels beyond the setters': a new picture source and a change of the surface's size.
    static constexpr int kLevelNewSource = 8;
    static constexpr int kLevelSurfaceResized = 9;

    // The 24 drawn keys in default-filling order.
    static const std::vector<std::string_view> &drawnKeys();
    static bool isDrawnKey(std::string_view key);
    // The kind of a drawn key; misuse (a key that is not drawn) throws std::invalid_argument.
    static PhotoKeyKind kindOfKey(std::string_view key);

    // The default of a drawn key (null for any other key). Colours are encoded data; the effects
    // default is a fresh dictionary each call.
    static Value defaultForKey(std::string_view key);
    // All 24 defaults as one dictionary.
    static Value defaults();
    // {"brightness": 0, "contrast": 1, "saturation": 1, "effect": "none", "effectiveness": 0.5}.
    static Value defaultEffectProperties();

    // The invalidation level a setter of the key passes: 1 x, y, alpha; 2 rotation;
    // 3 captionPosition; 4 caption styling; 5 crop and effects; 7 size, shape, frame colour and
    // caption layout, shadow; 8 sourceRotate; 9 frameSize. 0 for keys that are not drawn.
    static int redrawLevelForKey(std::string_view key);

    // The record with every missing drawn key set to its default; present values are kept as
    // they are. A value that is not a dictionary counts as an empty record.
    static Value withDefaults(const Value &record);

    // The setter rule of a number key: x, y 0..1; alpha 0.1..1; panX, panY -1..1; zoom 0..3;
    // frameSize 0..0.5; size at least 0.01; rotation into 0..360; the other number keys as given.
    // A value that is not finite gives the key's default. Misuse (not a number key) throws.
    static float setterValue(std::string_view key, float value);
    // An angle brought into 0..360 as if 360 were added while below 0 and subtracted while above
    // 360: -30 -> 330, 725 -> 5, 360 -> 360, 720 -> 360, -360 -> 0. Computed with fmod, so any
    // finite angle takes constant time. Not-finite angles give 0.
    static float normalizedRotation(float degrees);

    // The checked form of a record from outside (see the file comment).
    static PhotoRecordValidation validate(const Value &record);

    // Bounds of a record that enters from elsewhere. A caption is cut at a character boundary; a
    // font or effect name past its size gives the default, a source path past its size is dropped.
    static constexpr std::size_t kMaxCaptionBytes = 16 * 1024;
    static constexpr std::size_t kMaxNameBytes = 1024; // "fontName", the effect's name
    static constexpr std::size_t kMaxSourceBytes = 4096; // "photosource", a path
    // Keys the suite does not know are kept only as small scalars: a number, boolean or date, or a
    // string or data of at most kMaxUnknownValueBytes, under a key of at most kMaxUnknownKeyBytes;
    // at most kMaxUnknownKeys of them in the record and its effects together.
    static constexpr std::size_t kMaxUnknownKeys = 32;
    static constexpr std::size_t kMaxUnknownKeyBytes = 128;
    static constexpr std::size_t kMaxUnknownValueBytes = 256;

    // The parts of a record's XML property list, as fromOutside() counts them. Each key and each
    // value takes its text (escaped: "&amp;" or "&#13;" for one byte at most), its data as base64,
    // and kXmlMarkupBytes for its tags, indentation and line end (a number's digits included); the
    // list takes kXmlFrameBytes for its header and the record's own dictionary.
    static constexpr std::size_t kXmlMarkupBytes = 64;
    static constexpr std::size_t kXmlBytesPerTextByte = 5;
    static constexpr std::size_t kXmlFrameBytes = 256;
    static constexpr std::size_t kXmlColorBytes = (ColorCodec::kEncodedSize + 2) / 3 * 4; // as base64
    // The largest XML form of a record fromOutside() keeps, added up from its parts: every known
    // key (the drawn ones, the four that travel, the five of the effects) with its tags, the
    // effects' closing tag, the three colours, the caption, both names and the source path at their
    // bounds, and kMaxUnknownKeys unknown keys at theirs. Every record the suite writes is thus kept
    // with all its known keys, and an unknown key is kept only while the total stays within.
    static constexpr std::size_t kKnownKeys = 24 + 4 + 5;
    static constexpr std::size_t kMaxKnownKeyBytes = 16; // "effectProperties"
    static constexpr std::size_t kMaxOutsideRecordBytes =
        kXmlFrameBytes + kKnownKeys * (kMaxKnownKeyBytes + 2 * kXmlMarkupBytes) + kXmlMarkupBytes +
        3 * kXmlColorBytes +
        kXmlBytesPerTextByte * (kMaxCaptionBytes + 2 * kMaxNameBytes + kMaxSourceBytes) +
        kMaxUnknownKeys * (kXmlBytesPerTextByte * (kMaxUnknownKeyBytes + kMaxUnknownValueBytes) + 2 * kXmlMarkupBytes);

    // A caption as the suite keeps it: `text` cut at a character boundary to kMaxCaptionBytes.
    // Captions are held to it where they are made (the photo's setter and so the inspector, picks
    // from photo libraries, new photos, the store as read, a restored backup through fromOutside),
    // so that no record the suite writes is refused by its own checks.
    static std::string boundedCaption(std::string_view text);
    // The record with its caption, when it is a text, held as boundedCaption does; true when it
    // was cut.
    static bool boundCaptionOf(Value &record);

    // validate() with the bounds above (see the file comment). Unknown keys that are not kept are
    // reported as one issue; every other issue is a known key that was changed. With `keepRanges`
    // a finite number outside its setter range stays as it came (a restored backup keeps its
    // records' values; the photo brings them into range when it draws them).
    static PhotoRecordValidation fromOutside(const Value &record, bool keepRanges = false);
    // A record that another program handed over (the clipboard, a notification): fromOutside()
    // when no known key had to be changed and its "photosource", when present, lies in the
    // support folder or is a template photo's "smart". None otherwise. Issues and refusals are
    // logged as coming from `origin`.
    static std::optional<Value> fromOtherProgram(const Value &record, std::string_view origin);
    // validate(record).record without the report.
    static Value normalized(const Value &record);
    // The checked form of one value for `key` (a drawn key or one of id, photosource, imported,
    // SpyDate; any other key is returned as it is). Null means the value is dropped (only for keys
    // that are not drawn). Issues are appended to `issues` when given.
    static Value checkedValue(std::string_view key, const Value &value,
                              std::vector<PhotoRecordIssue> *issues = nullptr);
};

} // namespace vistrel
