#pragma once
// The text rules of property lists, shared by their readers and the writer: UTF-8 decoding and
// encoding, and the characters an XML 1.0 document may hold.
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

class PropertyListText {
public:
    PropertyListText() = delete;

    // Appends one code point as UTF-8.
    static void appendUtf8(std::string &out, char32_t c);
    // Decodes the UTF-8 sequence at `i` (advancing `i` past it); nullopt for a sequence that is not
    // well-formed (overlong, a surrogate, above U+10FFFF, cut short), of which one byte is consumed.
    static std::optional<char32_t> nextCodePoint(std::string_view s, size_t &i);
    // The characters an XML 1.0 document may hold: no NUL, no control character but tab, line feed
    // and carriage return, no surrogate, neither U+FFFE nor U+FFFF.
    static bool isXmlChar(char32_t c);
    // True when `s` is well-formed UTF-8 of such characters only.
    static bool isXmlText(std::string_view s);
};

} // namespace vistrel
