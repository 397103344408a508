#pragma once
// Localised text: tables of `"key" = "value";` pairs in the .strings text format, looked up by
// table name and key in a bundle's resources folder ("<Resources>/en.lproj/<table>.strings", else
// "<Resources>/<table>.strings"). A key that the table lacks (or a table that is missing or cannot be
// read) gives the key itself.
//
// The format: UTF-8 text (a UTF-8 byte-order mark is skipped; UTF-16 in either byte order is read
// when it starts with its byte-order mark); /* block */ and // line comments; entries
// `key = value;` or `key;` (the value is then the key), where each side is a quoted string or a bare
// word of letters, digits and _$+/:.- ; escapes in quoted strings \" \\ \n \t \r \a \b \f \v and
// \Uxxxx (UTF-16 code units, surrogate pairs joined); any other escaped character stands for
// itself. A later entry for the same key replaces an earlier one.
//
// Parsed tables are cached per file for the life of the process. Thread safety: every function may
// be called from any thread.
#include "platform/foundation/Bundle.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

class Localization {
public:
    using Table = std::map<std::string, std::string, std::less<>>;

    // Parses the bytes of a .strings file; nullopt (and a log line naming `what` and the line) when
    // the text is not in the format.
    static std::optional<Table> parseStrings(std::string_view bytes, std::string_view what = "strings");

    // The text for `key` in `table` of the running program's bundle, else the key.
    static std::string localizedString(std::string_view key, std::string_view table);
    // The same in the given bundle.
    static std::string localizedString(std::string_view key, std::string_view table, const Bundle &bundle);

    // Forgets every cached table (tests that rewrite a table file).
    static void clearCache();
};

} // namespace vistrel
