/*
 * Checks and repairs photo records, which are dictionaries of values. The table kSpecs lists every
 * drawn key with its kind, redraw level and setter rule, and the key lookups, defaults, setter
 * clamps and per-kind checkers all read from it. validate passes each entry through checkedValue
 * and drops the ones that come back null. fromOutside also holds known texts to their size bounds,
 * and keeps unknown keys only while they are small scalars that fit the record's byte budget.
 * fromOtherProgram builds on fromOutside and refuses records with real issues, or whose picture
 * lies outside the support folder.
 */
#include "library/PhotoRecord.h"

#include "platform/foundation/ColorCodec.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProblemTally.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vistrel {

namespace {

// How a setter treats a new number.
enum class Rule { None, Clamp, AtLeast, Angle };

// One row of kSpecs. `low` is read by the Clamp and AtLeast rules, `high` only by Clamp; rows with
// Rule::None or Rule::Angle leave both at zero.
struct KeySpec {
    std::string_view key;
    PhotoKeyKind kind;
    int level;
    Rule rule = Rule::None;
    float low = 0;
    float high = 0;
};

using K = PhotoKeyKind;

// The drawn keys in default-filling order, with their setter rules and redraw levels.
constexpr KeySpec kSpecs[] = {
    {PhotoRecord::kX, K::Real, 1, Rule::Clamp, 0, 1},
    {PhotoRecord::kY, K::Real, 1, Rule::Clamp, 0, 1},
    {PhotoRecord::kSourceRotate, K::Real, 8},
    {PhotoRecord::kAlpha, K::Real, 1, Rule::Clamp, 0.1f, 1},
    {PhotoRecord::kPanX, K::Real, 5, Rule::Clamp, -1, 1},
    {PhotoRecord::kPanY, K::Real, 5, Rule::Clamp, -1, 1},
    {PhotoRecord::kRotation, K::Real, 2, Rule::Angle},
    {PhotoRecord::kSize, K::Real, 7, Rule::AtLeast, 0.01f},
    {PhotoRecord::kZoom, K::Real, 5, Rule::Clamp, 0, 3},
    {PhotoRecord::kRatio, K::Real, 7},
    {PhotoRecord::kFrameSize, K::Real, 9, Rule::Clamp, 0, 0.5f},
    {PhotoRecord::kFrameColor, K::Color, 7},
    {PhotoRecord::kShowCaption, K::Boolean, 7},
    {PhotoRecord::kCaption, K::String, 4},
    {PhotoRecord::kFontName, K::String, 4},
    {PhotoRecord::kFontColor, K::Color, 4},
    {PhotoRecord::kCaption3d, K::Boolean, 4},
    {PhotoRecord::kCaptionShadow, K::Boolean, 4},
    {PhotoRecord::kCaptionOnImage, K::Boolean, 7},
    {PhotoRecord::kCaptionPosition, K::Real, 3},
    {PhotoRecord::kCaptionSize, K::Real, 4},
    {PhotoRecord::kEffectProperties, K::Dictionary, 5},
    {PhotoRecord::kShadowColor, K::Color, 7},
    {PhotoRecord::kShadowThickness, K::Real, 7},
};

// Linear search over the 24 rows. It returns null for every key outside the table, including kId,
// kPhotoSource, kImported, kSpyDate and the effect subkeys.
const KeySpec *specFor(std::string_view key)
{
    for (const KeySpec &s : kSpecs)
        if (s.key == key)
            return &s;
    return nullptr;
}

// Throws for keys that are not in the table or are not Real, so setterValue cannot be used for
// colour, boolean, string or dictionary keys.
const KeySpec &numberSpec(std::string_view key)
{
    const KeySpec *s = specFor(key);
    if (!s || s->kind != K::Real)
        throw std::invalid_argument("not a number key of a photo record: " + std::string(key));
    return *s;
}

// Every Real row has a numeric default in defaultForKey, so this never reads a null Value for keys
// that pass numberSpec.
float defaultNumber(std::string_view key)
{
    return PhotoRecord::defaultForKey(key).floatValue();
}

// Worked examples: alpha 0.05 is clamped to 0.1, size -3 becomes 0.01 under AtLeast, and rotation
// -90 becomes 270 under Angle.
float applyRule(const KeySpec &s, float v)
{
    switch (s.rule) {
    case Rule::None:
        return v;
    case Rule::Clamp:
        return std::clamp(v, s.low, s.high);
    case Rule::AtLeast:
        return std::max(v, s.low);
    case Rule::Angle:
        return PhotoRecord::normalizedRotation(v);
    }
    return v;
}

// Gives the type's wording for issue details such as "a string instead of a number". "?" appears
// only for a type outside the switch.
const char *typeName(const Value &v)
{
    switch (v.type()) {
    case Value::Type::Null: return "nothing";
    case Value::Type::Bool: return "a boolean";
    case Value::Type::Integer: return "an integer";
    case Value::Type::Real: return "a real";
    case Value::Type::String: return "a string";
    case Value::Type::Data: return "data";
    case Value::Type::Date: return "a date";
    case Value::Type::Array: return "an array";
    case Value::Type::Dictionary: return "a dictionary";
    }
    return "?";
}

// With a null `issues` the report is dropped, so the checkers also serve callers that do not
// collect issues.
void report(std::vector<PhotoRecordIssue> *issues, std::string key, PhotoRecordIssue::Kind kind,
            std::string detail)
{
    if (issues)
        issues->push_back({std::move(key), kind, std::move(detail)});
}

// A number that the renderer can use: any number type whose float value is finite.
bool isFiniteNumber(const Value &v)
{
    return v.isNumber() && std::isfinite(v.floatValue());
}

// A drawn number: wrong types and not-finite values give the default, others their setter rule.
Value checkedNumber(const KeySpec &s, const Value &v, std::vector<PhotoRecordIssue> *issues)
{
    // The default is fetched first because both failure messages quote it as well as return it.
    const float fallback = defaultNumber(s.key);
    if (!v.isNumber()) {
        report(issues, std::string(s.key), PhotoRecordIssue::Kind::WrongType,
               formatC("%s instead of a number; default %g used", typeName(v), fallback));
        return Value(fallback);
    }
    const float f = v.floatValue();
    if (!std::isfinite(f)) {
        report(issues, std::string(s.key), PhotoRecordIssue::Kind::NotFinite,
               formatC("%g is not a finite number; default %g used", v.doubleValue(), fallback));
        return Value(fallback);
    }
    const float ruled = applyRule(s, f);
    // When the rule leaves the number unchanged, the original Value is returned, so its stored
    // type is kept. For example, zoom 4 is ruled to 3, reported OutOfRange and replaced by
    // Value(3).
    if (ruled == f)
        return v;
    report(issues, std::string(s.key), PhotoRecordIssue::Kind::OutOfRange,
           formatC("%g is out of range; %g used", v.doubleValue(), ruled));
    return Value(ruled);
}

// A value passes when isFiniteNumber accepts it. A number that is not finite is reported
// NotFinite, any other type WrongType, and both get the key's default.
Value checkedBoolean(const KeySpec &s, const Value &v, std::vector<PhotoRecordIssue> *issues)
{
    if (isFiniteNumber(v))
        return v;
    const Value fallback = PhotoRecord::defaultForKey(s.key);
    report(issues, std::string(s.key),
           v.isNumber() ? PhotoRecordIssue::Kind::NotFinite : PhotoRecordIssue::Kind::WrongType,
           formatC("%s instead of a boolean; default %s used", typeName(v),
                   fallback.boolValue() ? "YES" : "NO"));
    return fallback;
}

// Only the type is checked here. Text length is bounded later, in `bounded`, and only for records
// taken through fromOutside.
Value checkedString(const KeySpec &s, const Value &v, std::vector<PhotoRecordIssue> *issues)
{
    if (v.isString())
        return v;
    const Value fallback = PhotoRecord::defaultForKey(s.key);
    report(issues, std::string(s.key), PhotoRecordIssue::Kind::WrongType,
           formatC("%s instead of a string; default \"%s\" used", typeName(v), fallback.string().c_str()));
    return fallback;
}

// Passes when ColorCodec::fromValue decodes a colour, and the original value is kept as it was.
// Data that does not decode is Undecodable, any other type WrongType.
Value checkedColor(const KeySpec &s, const Value &v, std::vector<PhotoRecordIssue> *issues)
{
    if (ColorCodec::fromValue(v))
        return v;
    report(issues, std::string(s.key),
           v.isData() ? PhotoRecordIssue::Kind::Undecodable : PhotoRecordIssue::Kind::WrongType,
           v.isData() ? formatC("colour data of %zu bytes not readable; default colour used", v.data().size())
                      : formatC("%s instead of colour data; default colour used", typeName(v)));
    return PhotoRecord::defaultForKey(s.key);
}

// The effects dictionary: its numbers must be finite ("effectiveness", a strength, stays in
// 0..1), its effect name a string. Unknown keys stay.
Value checkedEffects(const Value &v, std::vector<PhotoRecordIssue> *issues)
{
    const std::string outer(PhotoRecord::kEffectProperties);
    // A value that is not a dictionary is replaced as a whole by the neutral effects.
    if (!v.isDictionary()) {
        report(issues, outer, PhotoRecordIssue::Kind::NotADictionary,
               formatC("%s instead of a dictionary; neutral effects used", typeName(v)));
        return PhotoRecord::defaultEffectProperties();
    }
    Value out = v;
    const Value neutral = PhotoRecord::defaultEffectProperties();
    // Only keys that are present are checked; missing ones are not added. Unknown keys stay
    // because `out` starts as a copy of `v`.
    for (std::string_view key : {PhotoRecord::kBrightness, PhotoRecord::kContrast, PhotoRecord::kSaturation,
                                 PhotoRecord::kEffectiveness}) {
        if (!v.contains(key))
            continue;
        const Value &item = v[key];
        const std::string name = outer + "." + std::string(key);
        const float fallback = neutral[key].floatValue();
        if (!isFiniteNumber(item)) {
            report(issues, name,
                   item.isNumber() ? PhotoRecordIssue::Kind::NotFinite : PhotoRecordIssue::Kind::WrongType,
                   formatC("%s is not a finite number; %g used",
                           item.isNumber() ? formatC("%g", item.doubleValue()).c_str() : typeName(item),
                           fallback));
            out.set(key, Value(fallback));
            continue;
        }
        // Only effectiveness has a range: 1.5 becomes 1 and -0.2 becomes 0.
        if (key == PhotoRecord::kEffectiveness) {
            const float f = item.floatValue();
            const float clamped = std::clamp(f, 0.0f, 1.0f);
            if (clamped != f) {
                report(issues, name, PhotoRecordIssue::Kind::OutOfRange,
                       formatC("%g is out of range; %g used", item.doubleValue(), clamped));
                out.set(key, Value(clamped));
            }
        }
    }
    // A missing effect name is left missing; only a name of the wrong type is replaced by "none".
    if (v.contains(PhotoRecord::kEffect) && !v[PhotoRecord::kEffect].isString()) {
        report(issues, outer + "." + std::string(PhotoRecord::kEffect), PhotoRecordIssue::Kind::WrongType,
               formatC("%s instead of a string; \"none\" used", typeName(v[PhotoRecord::kEffect])));
        out.set(PhotoRecord::kEffect, Value("none"));
    }
    return out;
}

// ── Records from elsewhere ────────────────────────────────────────────────────────────────────

// What storedSize() counts for each value and key besides its text or data: its markup.
constexpr std::size_t kMarkupBytes = PhotoRecord::kXmlMarkupBytes;
// Names of dropped unknown keys that the log line lists, each cut to kListedNameBytes.
constexpr std::size_t kListedNames = 4;
// Listed names are cut by cutUtf8 to this many bytes, so very long keys do not swell the log line.
constexpr std::size_t kListedNameBytes = 64;

// Text of `bytes` bytes in an XML property list, at its longest (every byte escaped).
constexpr std::size_t xmlTextBytes(std::size_t bytes)
{
    // Worst case, with every byte escaped: kXmlBytesPerTextByte output bytes for each input byte.
    return PhotoRecord::kXmlBytesPerTextByte * bytes;
}

// The size of a scalar in an XML property list, at most: its text or data (as base64) and its
// markup.
std::size_t storedSize(const Value &value)
{
    // Data is counted as base64 text, (n + 2) / 3 * 4, so 10 bytes count 16. Numbers, booleans and
    // dates count as markup alone.
    if (value.isString())
        return kMarkupBytes + xmlTextBytes(value.string().size());
    if (value.isData())
        return kMarkupBytes + (value.data().size() + 2) / 3 * 4;
    return kMarkupBytes;
}

// What kMaxOutsideRecordBytes counts on: the known keys as named there, written without escapes.
constexpr bool knownKeysAsCounted()
{
    // Checked at compile time. Each of the 33 known keys (24 drawn and 9 others) must contain no
    // character that needs escaping and fit kMaxKnownKeyBytes, and the count must equal
    // kKnownKeys. This is what lets `bounded` count known keys by their plain size.
    std::size_t keys = 0;
    const auto counted = [&keys](std::string_view key) {
        ++keys;
        for (char c : key)
            if (c == '&' || c == '<' || c == '>' || c == '\r')
                return false;
        return key.size() <= PhotoRecord::kMaxKnownKeyBytes;
    };
    for (const KeySpec &s : kSpecs)
        if (!counted(s.key))
            return false;
    for (std::string_view key : {PhotoRecord::kId, PhotoRecord::kPhotoSource, PhotoRecord::kImported,
                                 PhotoRecord::kSpyDate, PhotoRecord::kBrightness, PhotoRecord::kContrast,
                                 PhotoRecord::kSaturation, PhotoRecord::kEffect, PhotoRecord::kEffectiveness})
        if (!counted(key))
            return false;
    return keys == PhotoRecord::kKnownKeys;
}
// Renaming or adding a known key that breaks these assumptions stops the build instead of silently
// upsetting the byte budget.
static_assert(knownKeysAsCounted(), "kMaxOutsideRecordBytes counts every known key");

// A value kept under a key the suite does not know: cheap to hold, copy and write.
bool isSmallScalar(const Value &v)
{
    // Null, arrays and dictionaries are never kept under unknown keys, so nothing nested has to be
    // walked.
    switch (v.type()) {
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Date:
        return true;
    case Value::Type::String:
        return v.string().size() <= PhotoRecord::kMaxUnknownValueBytes;
    case Value::Type::Data:
        return v.data().size() <= PhotoRecord::kMaxUnknownValueBytes;
    default:
        return false;
    }
}

// The unknown keys of one record (its effects included): which are kept, and the report of those
// that are not.
class UnknownKeys {
public:
    // Whether `key` with `value` is kept while the record measures `total` so far (which then
    // grows by the entry's size).
    bool take(const std::string &key, const Value &value, std::size_t &total)
    {
        // A key must pass three limits before the budget is tried: its length, a small-scalar
        // value, and the count of keys already kept. The count and the running total are shared by
        // top-level and effect keys.
        if (key.size() <= PhotoRecord::kMaxUnknownKeyBytes && isSmallScalar(value) &&
            kept_ < PhotoRecord::kMaxUnknownKeys) {
            // The entry's size is its value, its key as worst-case escaped text (unknown keys may
            // need escapes), and the markup.
            const std::size_t size = storedSize(value) + xmlTextBytes(key.size()) + kMarkupBytes;
            if (total + size <= PhotoRecord::kMaxOutsideRecordBytes) {
                ++kept_;
                total += size;
                return true;
            }
        }
        // Every refused key is counted, but only the first kListedNames are named in the report.
        if (listed_.size() < kListedNames)
            listed_.push_back(cutUtf8(key, kListedNameBytes));
        ++dropped_;
        return false;
    }

    // All dropped keys become one issue with an empty key. Six drops give "a", "b", "c", "d", ...
    // because only four names are listed.
    void reportTo(std::vector<PhotoRecordIssue> *issues) const
    {
        if (dropped_ == 0)
            return;
        std::string names;
        for (const std::string &name : listed_)
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
        if (dropped_ > listed_.size())
            names += ", ...";
        report(issues, "", PhotoRecordIssue::Kind::UnknownDropped,
               formatC("%zu unknown key%s not kept (%s): only up to %zu small numbers, dates and short texts are",
                       dropped_, dropped_ == 1 ? "" : "s", names.c_str(), PhotoRecord::kMaxUnknownKeys));
    }

private:
    // Counts of kept and dropped keys, plus the listed names, for one record. One object serves
    // both the effects dictionary and the top level.
    std::size_t kept_ = 0;
    std::size_t dropped_ = 0;
    std::vector<std::string> listed_;
};

// A checked known value held to its size: texts past their bound are cut (the caption), replaced
// by the default (the font) or dropped (the source); the effects keep their known keys and small
// unknown ones.
Value bounded(std::string_view key, Value value, UnknownKeys &unknown, std::size_t &total,
              std::vector<PhotoRecordIssue> *issues)
{
    // Reports a text over its bound together with what was done about it: cut, default used,
    // dropped or "none" used.
    const auto tooLarge = [&](const std::string &name, std::size_t size, std::size_t limit, const char *what) {
        report(issues, name, PhotoRecordIssue::Kind::TooLarge,
               formatC("a text of %zu bytes, more than %zu; %s", size, limit, what));
    };
    const std::string name(key);
    // `value` is a string here because checkedString returned either a string or the string
    // default. The cut caption is counted at its new size below.
    if (key == PhotoRecord::kCaption && value.string().size() > PhotoRecord::kMaxCaptionBytes) {
        tooLarge(name, value.string().size(), PhotoRecord::kMaxCaptionBytes, "cut");
        value = Value(PhotoRecord::boundedCaption(value.string()));
    } else if (key == PhotoRecord::kFontName && value.string().size() > PhotoRecord::kMaxNameBytes) {
        tooLarge(name, value.string().size(), PhotoRecord::kMaxNameBytes, "default used");
        value = PhotoRecord::defaultForKey(key);
    } else if (key == PhotoRecord::kPhotoSource && value.string().size() > PhotoRecord::kMaxSourceBytes) {
        tooLarge(name, value.string().size(), PhotoRecord::kMaxSourceBytes, "dropped");
        // A null return makes fromOutside leave the source out of the record, and the total does
        // not grow.
        return Value();
    } else if (key == PhotoRecord::kEffectProperties) {
        // The effects dictionary is rebuilt entry by entry. Known subkeys are kept as checked, and
        // unknown ones compete for the same budget and count as the record's unknown keys.
        Value effects = Value::dictionary();
        total += kMarkupBytes * 3 + key.size(); // the key, and the dictionary's two tags
        for (const auto &[effectKey, item] : value.asDict()) {
            const bool known = effectKey == PhotoRecord::kBrightness || effectKey == PhotoRecord::kContrast ||
                               effectKey == PhotoRecord::kSaturation || effectKey == PhotoRecord::kEffectiveness ||
                               effectKey == PhotoRecord::kEffect;
            // An over-long effect name is swapped for "none" and counted at the size of "none".
            if (effectKey == PhotoRecord::kEffect && item.string().size() > PhotoRecord::kMaxNameBytes) {
                tooLarge(name + "." + effectKey, item.string().size(), PhotoRecord::kMaxNameBytes, "\"none\" used");
                effects.set(effectKey, Value("none"));
                total += storedSize(Value("none")) + effectKey.size() + kMarkupBytes;
            } else if (known) {
                effects.set(effectKey, item);
                total += storedSize(item) + effectKey.size() + kMarkupBytes;
            } else if (unknown.take(effectKey, item, total)) {
                effects.set(effectKey, item);
            }
        }
        return effects;
    }
    // Known keys are counted at their plain size, which knownKeysAsCounted guarantees needs no
    // escapes.
    total += storedSize(value) + key.size() + kMarkupBytes;
    return value;
}

} // namespace

// True when every issue is a dropped unknown key, including when there are no issues at all. A
// record that is not a dictionary is never intact.
bool PhotoRecordValidation::intact() const
{
    return std::all_of(issues.begin(), issues.end(),
                       [](const PhotoRecordIssue &i) { return i.kind == PhotoRecordIssue::Kind::UnknownDropped; });
}

// Writes one log line per issue; an issue with an empty key is shown as "(record)".
void PhotoRecordValidation::log(std::string_view origin) const
{
    for (const PhotoRecordIssue &issue : issues)
        Log::logf("Photo record from %.*s: %s: %s", int(origin.size()), origin.data(),
                  issue.key.empty() ? "(record)" : issue.key.c_str(), issue.detail.c_str());
}

// Adds one problem per issue. The first text names origin, key and issue kind; the second joins
// the item with the detail.
void PhotoRecordValidation::tally(ProblemTally &problems, std::string_view origin, std::string_view item) const
{
    for (const PhotoRecordIssue &issue : issues) {
        const char *kind = "";
        switch (issue.kind) {
        case PhotoRecordIssue::Kind::NotADictionary: kind = "not a dictionary"; break;
        case PhotoRecordIssue::Kind::WrongType: kind = "of another type"; break;
        case PhotoRecordIssue::Kind::NotFinite: kind = "not a finite number"; break;
        case PhotoRecordIssue::Kind::OutOfRange: kind = "out of range"; break;
        case PhotoRecordIssue::Kind::Undecodable: kind = "not a readable colour"; break;
        case PhotoRecordIssue::Kind::TooLarge: kind = "too large"; break;
        case PhotoRecordIssue::Kind::UnknownDropped: kind = "unknown keys left out"; break;
        }
        problems.add(formatC("Photo record from %.*s: %s: %s", int(origin.size()), origin.data(),
                             issue.key.empty() ? "(record)" : issue.key.c_str(), kind),
                     formatC("%.*s: %s", int(item.size()), item.data(), issue.detail.c_str()));
    }
}

// Built once, in table order, on first use. Function-local static initialisation is thread-safe in
// C++11.
const std::vector<std::string_view> &PhotoRecord::drawnKeys()
{
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> k;
        for (const KeySpec &s : kSpecs)
            k.push_back(s.key);
        return k;
    }();
    return keys;
}

bool PhotoRecord::isDrawnKey(std::string_view key)
{
    return specFor(key) != nullptr;
}

// Throws for any key outside kSpecs, so callers must test isDrawnKey first when the key may be
// another one.
PhotoKeyKind PhotoRecord::kindOfKey(std::string_view key)
{
    const KeySpec *s = specFor(key);
    if (!s)
        throw std::invalid_argument("not a drawn key of a photo record: " + std::string(key));
    return s->kind;
}

// The neutral effects: brightness 0, contrast 1, saturation 1, effect "none" and effectiveness
// 0.5.
Value PhotoRecord::defaultEffectProperties()
{
    return Value::dictionary({{std::string(kBrightness), Value(0.0f)},
                              {std::string(kContrast), Value(1.0f)},
                              {std::string(kSaturation), Value(1.0f)},
                              {std::string(kEffect), Value("none")},
                              {std::string(kEffectiveness), Value(0.5f)}});
}

// Returns a null Value for keys without a default, such as kId, kPhotoSource, kImported, kSpyDate
// and unknown keys.
Value PhotoRecord::defaultForKey(std::string_view key)
{
    if (key == kX || key == kY)
        return Value(0.5f);
    if (key == kAlpha || key == kZoom || key == kRatio)
        return Value(1.0f);
    if (key == kSourceRotate || key == kPanX || key == kPanY || key == kRotation || key == kCaptionPosition ||
        key == kCaptionSize)
        return Value(0.0f);
    if (key == kSize)
        return Value(0.2f);
    if (key == kFrameSize)
        return Value(0.1f);
    if (key == kShadowThickness)
        return Value(0.5f);
    if (key == kFrameColor)
        return ColorCodec::toValue(KyColor{1, 1, 1, 1});
    if (key == kFontColor || key == kShadowColor)
        return ColorCodec::toValue(KyColor{0, 0, 0, 1});
    if (key == kShowCaption)
        return Value(true);
    if (key == kCaption3d || key == kCaptionShadow || key == kCaptionOnImage)
        return Value(false);
    if (key == kCaption)
        return Value("caption");
    if (key == kFontName)
        return Value("Marker Felt");
    if (key == kEffectProperties)
        return defaultEffectProperties();
    return Value();
}

Value PhotoRecord::defaults()
{
    Value d = Value::dictionary();
    for (const KeySpec &s : kSpecs)
        d.set(s.key, defaultForKey(s.key));
    return d;
}

// Keys outside the table get level 0.
int PhotoRecord::redrawLevelForKey(std::string_view key)
{
    const KeySpec *s = specFor(key);
    return s ? s->level : 0;
}

// A record that is not a dictionary becomes an empty one. Only missing or null drawn keys are
// filled in, and values already present are not checked.
Value PhotoRecord::withDefaults(const Value &record)
{
    Value out = record.isDictionary() ? record : Value::dictionary();
    for (const KeySpec &s : kSpecs)
        if (out[s.key].isNull())
            out.set(s.key, defaultForKey(s.key));
    return out;
}

// Results lie in [0, 360]: -90 gives 270, -720 gives 0, 450 gives 90, 720 gives 360, and a value
// that is not finite gives 0.
float PhotoRecord::normalizedRotation(float degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    if (degrees < 0) {
        // Adding 360 repeatedly ends in (-360, 0] before the last step; fmod lands there at once
        // (exactly), and the last addition rounds as that step would.
        const float m = std::fmod(degrees, 360.0f);
        return m == 0 ? 0.0f : m + 360.0f;
    }
    if (degrees > 360) {
        // Subtracting 360 from a float of at least 360 is exact, so fmod gives the same result;
        // whole turns end at 360, not 0, as the stepwise rule does.
        const float m = std::fmod(degrees, 360.0f);
        return m == 0 ? 360.0f : m;
    }
    return degrees;
}

// A value that is not finite gives the key's default; others follow the row's rule, so alpha 2
// gives 1.
float PhotoRecord::setterValue(std::string_view key, float value)
{
    const KeySpec &s = numberSpec(key);
    if (!std::isfinite(value))
        return defaultNumber(key);
    return applyRule(s, value);
}

// Drawn keys are checked by kind. The four other known keys are typed here, and unknown keys come
// back unchanged.
Value PhotoRecord::checkedValue(std::string_view key, const Value &value, std::vector<PhotoRecordIssue> *issues)
{
    if (const KeySpec *s = specFor(key)) {
        switch (s->kind) {
        case K::Real: return checkedNumber(*s, value, issues);
        case K::Boolean: return checkedBoolean(*s, value, issues);
        case K::String: return checkedString(*s, value, issues);
        case K::Color: return checkedColor(*s, value, issues);
        case K::Dictionary: return checkedEffects(value, issues);
        }
    }
    if (key == kId) {
        // A photo id: an integer, or a real with an integral value within the integer range.
        if (value.isInteger())
            return value;
        // A real is taken as an id only when it is integral and below 9e18 in magnitude. That
        // keeps the cast to long long in range, since 2^63 is about 9.22e18. For example, 42.0
        // gives 42, while 42.5 is dropped.
        if (value.isReal()) {
            const double d = value.doubleValue();
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18)
                return Value(static_cast<long long>(d));
        }
        report(issues, std::string(key), PhotoRecordIssue::Kind::WrongType,
               formatC("%s is not a photo id; dropped", value.isNumber() ? formatC("%g", value.doubleValue()).c_str()
                                                                        : typeName(value)));
        return Value();
    }
    if (key == kPhotoSource) {
        if (value.isString())
            return value;
        report(issues, std::string(key), PhotoRecordIssue::Kind::WrongType,
               formatC("%s instead of a string; dropped", typeName(value)));
        return Value();
    }
    if (key == kImported || key == kSpyDate) {
        if (isFiniteNumber(value))
            return value;
        report(issues, std::string(key),
               value.isNumber() ? PhotoRecordIssue::Kind::NotFinite : PhotoRecordIssue::Kind::WrongType,
               formatC("%s instead of a finite number; dropped", typeName(value)));
        return Value();
    }
    return value;
}

// Every key is kept except those whose check returned null. No sizes are bounded here, unlike in
// fromOutside.
PhotoRecordValidation PhotoRecord::validate(const Value &record)
{
    PhotoRecordValidation result;
    if (!record.isDictionary()) {
        result.issues.push_back({"", PhotoRecordIssue::Kind::NotADictionary,
                                 formatC("%s instead of a dictionary; rejected", typeName(record))});
        return result;
    }
    result.record = Value::dictionary();
    for (const auto &[key, value] : record.asDict()) {
        Value checked = checkedValue(key, value, &result.issues);
        if (!checked.isNull())
            result.record.set(key, std::move(checked));
    }
    return result;
}

Value PhotoRecord::normalized(const Value &record)
{
    return validate(record).record;
}

// With `keepRanges`, a known value whose only issues are OutOfRange is kept as it came, and those
// issues are discarded.
PhotoRecordValidation PhotoRecord::fromOutside(const Value &record, bool keepRanges)
{
    PhotoRecordValidation result;
    if (!record.isDictionary()) {
        result.issues.push_back({"", PhotoRecordIssue::Kind::NotADictionary,
                                 formatC("%s instead of a dictionary; rejected", typeName(record))});
        return result;
    }
    // The known keys first, each looked up once: they are bounded one by one and all fit. Then
    // the unknown ones, in key order, while they fit too. No value under an unknown key is walked.
    const ValueDict &entries = record.asDict();
    result.record = Value::dictionary();
    // The budget starts at the document's frame. Known keys are added without a budget test, and
    // only unknown keys can be refused.
    std::size_t total = PhotoRecord::kXmlFrameBytes;
    UnknownKeys unknown;
    std::size_t knownPresent = 0;
    const auto takeKnown = [&](std::string_view key) {
        const auto it = entries.find(key);
        if (it == entries.end())
            return;
        ++knownPresent;
        std::vector<PhotoRecordIssue> issues;
        Value checked = checkedValue(key, it->second, &issues);
        const bool onlyRanges = std::all_of(issues.begin(), issues.end(), [](const PhotoRecordIssue &i) {
            return i.kind == PhotoRecordIssue::Kind::OutOfRange;
        });
        if (keepRanges && onlyRanges) {
            checked = it->second;
            issues.clear();
        }
        result.issues.insert(result.issues.end(), issues.begin(), issues.end());
        if (!checked.isNull())
            checked = bounded(key, std::move(checked), unknown, total, &result.issues);
        if (!checked.isNull())
            result.record.set(key, std::move(checked));
    };
    // kEffectProperties is in kSpecs, so unknown effect keys claim budget and count before any
    // top-level unknown key.
    for (const KeySpec &s : kSpecs)
        takeKnown(s.key);
    for (std::string_view key : {kId, kPhotoSource, kImported, kSpyDate})
        takeKnown(key);
    // The second pass is skipped when every entry was a known key.
    if (knownPresent < entries.size()) {
        for (const auto &[key, value] : entries) {
            if (isDrawnKey(key) || key == kId || key == kPhotoSource || key == kImported || key == kSpyDate)
                continue;
            if (unknown.take(key, value, total))
                result.record.set(key, value);
        }
    }
    unknown.reportTo(&result.issues);
    return result;
}

// Cut by cutUtf8 to kMaxCaptionBytes; both fromOutside and boundCaptionOf use this.
std::string PhotoRecord::boundedCaption(std::string_view text)
{
    return cutUtf8(text, kMaxCaptionBytes);
}

// Returns true only when the record held a string caption over the bound and it was cut. Records
// that are not dictionaries and other captions are left alone.
bool PhotoRecord::boundCaptionOf(Value &record)
{
    if (!record.isDictionary())
        return false;
    const Value &caption = record[kCaption];
    if (!caption.isString() || caption.string().size() <= kMaxCaptionBytes)
        return false;
    record.set(kCaption, Value(boundedCaption(caption.string())));
    return true;
}

// Each issue is logged before the decision is made. The record is refused unless it is a
// dictionary and intact, so only dropped unknown keys are tolerated.
std::optional<Value> PhotoRecord::fromOtherProgram(const Value &record, std::string_view origin)
{
    PhotoRecordValidation checked = fromOutside(record);
    checked.log(origin);
    const auto refuse = [&](const char *why) {
        Log::logf("Photo record from %.*s refused: %s", int(origin.size()), origin.data(), why);
        return std::nullopt;
    };
    if (!checked.record.isDictionary() || !checked.intact())
        return refuse("it is not a valid photo record");
    const Value &source = checked.record[kPhotoSource];
    // A missing source, or the source "smart", passes. Any other string source must lie inside the
    // support folder.
    if (source.isString() && source.string() != "smart" &&
        !Paths::isInside(source.string(), Paths::supportFolder()))
        return refuse("its picture lies outside the support folder");
    return std::move(checked.record);
}

} // namespace vistrel
