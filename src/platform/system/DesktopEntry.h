#pragma once
// Reading and writing the parts of desktop entry files (.desktop) that login items need: string
// values with their escapes, the quoted argument list of an Exec key, and the keys of a group.
//
// Writing an Exec value takes two layers, undone in reverse order when reading:
//   1. each argument that holds a reserved character (blank, tab, newline, " ' \ > < ~ | & ; $ * ?
//      # ( ) `, or any control character) is put in double quotes, with " ` $ \ escaped by a
//      backslash inside them; a literal % is written %% everywhere;
//   2. the whole value gets the string escapes: \ as \\, newline \n, tab \t, return \r (and a
//      leading blank \s).
// So a path with a backslash holds four backslashes in the file, a dollar sign "\\$".
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

class DesktopEntry {
public:
    DesktopEntry() = delete;

    // Layer 1 for one argument.
    static std::string quoteExecArgument(std::string_view argument);
    // The text to write after "Exec=": the quoted arguments joined by blanks, string-escaped.
    static std::string execValue(const std::vector<std::string> &arguments);
    // The arguments of a value read after "Exec="; nullopt when a quote is left open or there is
    // no argument.
    static std::optional<std::vector<std::string>> execArguments(std::string_view value);

    static std::string escapeString(std::string_view text);
    static std::string unescapeString(std::string_view value);

    // The keys and raw (still escaped) values of group `group` ("Desktop Entry"); blank lines and
    // comments are skipped, blanks around "=" ignored, the first of repeated keys kept. nullopt
    // when the group is absent.
    static std::optional<std::map<std::string, std::string>> readGroup(std::string_view text,
                                                                       std::string_view group);
};

} // namespace vistrel
