#pragma once
// Property lists: XML and binary read (through libplist), XML written, files replaced atomically.
// Round trips are exact: 64-bit integers (negative ones too), reals with 17 significant digits,
// data, dates and unknown keys all survive. Number text never depends on the user's locale.
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace vistrel {

class PropertyList {
public:
    // Parses XML or binary property-list bytes; nullopt (and a log line naming `what`) on bad input.
    static std::optional<Value> parse(const ByteArray &bytes, std::string_view what = "data");
    static std::optional<Value> parse(std::string_view bytes, std::string_view what = "data");
    // The XML form of a value (null values inside arrays or dictionaries are left out, since
    // property lists have no null).
    static std::string toXml(const Value &v);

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
