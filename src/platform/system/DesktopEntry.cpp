/*
 * Converts argument lists to and from the text of an Exec key, and reads one group's keys from a
 * file's text. Writing quotes each argument, joins the arguments and string-escapes the line;
 * execArguments undoes this in reverse order: string escapes first, then quotes, then %% to %. For
 * example, `"a\\$b"` in the file becomes `"a\$b"`, then the argument a$b.
 */
#include "platform/system/DesktopEntry.h"

namespace vistrel {

namespace {

bool isReserved(char c)
{
    // Blank, tab and newline also fall below 0x20, so every control character and DEL count as
    // reserved along with the listed shell characters.
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || reserved.find(c) != std::string_view::npos;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    // Only the end drops a carriage return, for lines ended by CRLF; the start loses blanks and
    // tabs alone.
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// "%%" is a literal "%" (field-code escaping).
std::string unescapePercent(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Each %% gives one % and a lone % is kept, so "%%%" gives "%%".
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%')
            ++i;
    }
    return out;
}

} // namespace

std::string DesktopEntry::quoteExecArgument(std::string_view argument)
{
    // An empty argument is quoted so it is written as "" and still counts as an argument when read
    // back.
    bool quote = argument.empty();
    for (char c : argument)
        quote = quote || isReserved(c);
    std::string out;
    if (quote)
        out += '"';
    for (char c : argument) {
        // Backslashes are added only inside quotes, where the reader removes them. A % is doubled
        // whether quoted or not: "50%" becomes "50%%".
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
        if (c == '%')
            out += '%';
    }
    if (quote)
        out += '"';
    return out;
}

std::string DesktopEntry::execValue(const std::vector<std::string> &arguments)
{
    std::string line;
    for (const std::string &argument : arguments) {
        if (!line.empty())
            line += ' ';
        line += quoteExecArgument(argument);
    }
    return escapeString(line);
}

std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view value)
{
    const std::string line = unescapeString(value);
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i]) || line[i] == '\n') {
            ++i;
            continue;
        }
        std::string argument;
        // Quoted and unquoted pieces that touch join into one argument, so a"b c" reads as the
        // single argument ab c.
        while (i < line.size() && !isBlank(line[i]) && line[i] != '\n') {
            if (line[i] != '"') {
                argument += line[i++];
                continue;
            }
            ++i; // opening quote
            for (;;) {
                if (i >= line.size())
                    return std::nullopt;
                const char c = line[i++];
                if (c == '"')
                    break;
                // Inside quotes, a backslash removes itself only before " ` $ or \. Before any
                // other character both are kept, and outside quotes every backslash is literal.
                if (c == '\\' && i < line.size() &&
                    (line[i] == '"' || line[i] == '`' || line[i] == '$' || line[i] == '\\')) {
                    argument += line[i++];
                    continue;
                }
                argument += c;
            }
        }
        // %% is undone only once the quotes are gone, so a %% inside quotes also gives one %.
        arguments.push_back(unescapePercent(argument));
    }
    if (arguments.empty())
        return std::nullopt;
    return arguments;
}

std::string DesktopEntry::escapeString(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out += text[i];
        }
    }
    return out;
}

std::string DesktopEntry::unescapeString(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: // not a string escape: left for the next layer
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

std::optional<std::map<std::string, std::string>> DesktopEntry::readGroup(std::string_view text,
                                                                          std::string_view group)
{
    std::optional<std::map<std::string, std::string>> found;
    bool inGroup = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const std::string_view header = trimmed(line);
            // A header must end in ']' after trimming, so "[Desktop Entry] x" names no group. A
            // later header of the same group adds to the map made at its first header.
            inGroup = header.size() >= 2 && header.back() == ']' && header.substr(1, header.size() - 2) == group;
            if (inGroup && !found)
                found.emplace();
            continue;
        }
        const size_t equals = line.find('=');
        // Lines before any header, and lines with no '=', are skipped. found is always set when
        // inGroup is true.
        if (!inGroup || equals == std::string_view::npos)
            continue;
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && isBlank(value.front()))
            value.remove_prefix(1);
        // The key loses blanks on both sides but the value only at its start. emplace leaves an
        // existing key alone, so the first of repeated keys wins.
        found->emplace(std::string(trimmed(line.substr(0, equals))), std::string(value));
    }
    return found;
}

} // namespace vistrel
