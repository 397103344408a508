#pragma once
// Property lists: XML and binary read by our own readers, XML written, files replaced atomically.
// Round trips are exact: 64-bit integers (negative ones too), reals with 17 significant digits,
// data, dates and unknown keys all survive. Number text never depends on the user's locale.
//
// Every list read comes from a file or a peer that may be damaged or hostile, so a read is bounded
// (Limits): a list past any bound, or one whose text holds a character XML 1.0 forbids (NUL and
// most control characters), is refused whole, with a log line saying why. Nothing is recursed into
// deeper than the depth bound, and a binary list's shared objects are counted each time they are
// reached, before anything is built: what a list may build is bounded in bytes, and by its own size,
// so a list of a few hundred bytes never builds more than a few tens of MB.
//
// Lists are written only when they read back within the bounds of their readers (toXmlWithin).
#include "platform/foundation/Value.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vistrel {

class PropertyList {
public:
    // The bounds of one read. As they stand, those of the largest lists the suite reads: its own
    // files (the photo-set store, preferences) and a photo library's album data.
    struct Limits {
        std::size_t maxBytes = std::size_t(256) << 20;      // the list as stored
        int maxDepth = 512;                                  // arrays and dictionaries inside each other
        std::size_t maxValues = 4'000'000;                   // values and keys, each time reached
        std::size_t maxStringBytes = std::size_t(16) << 20;  // one string or key, as UTF-8
        std::size_t maxDataBytes = std::size_t(64) << 20;    // one data value
        std::size_t maxTotalBytes = std::size_t(512) << 20;  // all text and data, plus kValueCost a value
        // ... and no more than this plus maxTotalBytesPerByte for each byte of the list. A list in
        // XML builds at most about 10 bytes for each of its own ("<key/><true/>" counts 128), a
        // binary list that refers to one object from many places up to 64 for each 1-byte
        // reference; only a list whose arrays or dictionaries are shared builds more, and a few
        // hundred bytes of it could otherwise build gigabytes.
        std::size_t maxTotalBytesBase = std::size_t(8) << 20;
        std::size_t maxTotalBytesPerByte = 64;
    };
    // The bounds of every other list, all from outside the suite: backup documents, the clipboard
    // and drops, the bus, the update feed, a photo library's small lists. Such a list is a record or
    // a few; it builds a few tens of MB at most.
    static Limits outsideLimits();
    // What one value counts against maxTotalBytes besides its text or data: about what it takes
    // in memory once built.
    static constexpr std::size_t kValueCost = 64;

    // Parses XML or binary property-list bytes; nullopt (and a log line naming `what` and the
    // reason) on bad input. Without `limits`, within outsideLimits().
    static std::optional<Value> parse(const ByteArray &bytes, std::string_view what = "data");
    static std::optional<Value> parse(std::string_view bytes, std::string_view what = "data");
    static std::optional<Value> parse(const ByteArray &bytes, std::string_view what, const Limits &limits);
    static std::optional<Value> parse(std::string_view bytes, std::string_view what, const Limits &limits);
    // The XML form of a value (null values inside arrays or dictionaries are left out, since
    // property lists have no null).
    static std::string toXml(const Value &v);
    // The XML form when parse with `limits` reads it back; nullopt (with the bound it would pass in
    // `reason`) when it would refuse it: too large or too deep once written, or nothing at all.
    // Nothing past the bound on its size is encoded.
    static std::optional<std::string> toXmlWithin(const Value &v, const Limits &limits, std::string *reason = nullptr);

    // The bytes of a file as parse takes them: nullopt when it cannot be read; of a file longer
    // than Limits::maxBytes, no more than its first maxBytes + 1 bytes, which parse refuses.
    static std::optional<ByteArray> readFileBytes(const std::string &path);
    // Reads one of the suite's own files, within Limits; nullopt when it is missing or unreadable
    // (logged when it exists but is bad).
    static std::optional<Value> readFile(const std::string &path);
    // Reads a file whose top level must be a dictionary (or an array); any other top-level type
    // reads as absent.
    static std::optional<Value> readDictionary(const std::string &path);
    static std::optional<Value> readArray(const std::string &path);
    // Writes the XML form to a temporary file beside `path` and renames it over `path`; false (and
    // a log line) on failure, in which case `path` is untouched. A value that readFile would refuse
    // once written is not written (errno EFBIG).
    static bool writeFile(const std::string &path, const Value &v);
};

} // namespace vistrel
