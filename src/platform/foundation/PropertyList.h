#pragma once
// Property lists: XML and binary read by our own readers, XML written, files replaced atomically.
// Round trips are exact: 64-bit integers (negative ones too), reals with 17 significant digits,
// data, dates and unknown keys all survive. Number text never depends on the user's locale.
//
// Every list read comes from a file or a peer that may be damaged or hostile, so a read is bounded
// (Limits): a list past any bound, or one whose text holds a character XML 1.0 forbids (NUL and
// most control characters), is refused whole, with a log line saying why. Nothing is recursed into
// deeper than the depth bound, and a binary list's shared objects are counted each time they are
// reached, before anything is built.
#include "platform/foundation/Value.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vistrel {

class PropertyList {
public:
    struct Limits {
        std::size_t maxBytes = std::size_t(256) << 20;      // the list as stored
        int maxDepth = 512;                                  // arrays and dictionaries inside each other
        std::size_t maxValues = 4'000'000;                   // values and keys, each time reached
        std::size_t maxStringBytes = std::size_t(16) << 20;  // one string or key, as UTF-8
        std::size_t maxDataBytes = std::size_t(64) << 20;    // one data value
        std::size_t maxTotalBytes = std::size_t(512) << 20;  // all text and data, plus kValueCost a value
    };
    // What one value counts against maxTotalBytes besides its text or data: about what it takes
    // in memory once built.
    static constexpr std::size_t kValueCost = 64;

    // Parses XML or binary property-list bytes; nullopt (and a log line naming `what` and the
    // reason) on bad input.
    static std::optional<Value> parse(const ByteArray &bytes, std::string_view what = "data");
    static std::optional<Value> parse(std::string_view bytes, std::string_view what = "data");
    static std::optional<Value> parse(std::string_view bytes, std::string_view what, const Limits &limits);
    // The XML form of a value (null values inside arrays or dictionaries are left out, since
    // property lists have no null).
    static std::string toXml(const Value &v);

    // The bytes of a file as parse takes them: nullopt when it cannot be read; of a file longer
    // than Limits::maxBytes, no more than its first maxBytes + 1 bytes, which parse refuses.
    static std::optional<ByteArray> readFileBytes(const std::string &path);
    // Reads a file; nullopt when it is missing or unreadable (logged when it exists but is bad).
    static std::optional<Value> readFile(const std::string &path);
    // Reads a file whose top level must be a dictionary (or an array); any other top-level type
    // reads as absent.
    static std::optional<Value> readDictionary(const std::string &path);
    static std::optional<Value> readArray(const std::string &path);
    // Writes the XML form to a temporary file beside `path` and renames it over `path`; false (and
    // a log line) on failure, in which case `path` is untouched.
    static bool writeFile(const std::string &path, const Value &v);
};

} // namespace vistrel
