/*
 * Decodes and encodes UTF-8 and tests text against the characters XML 1.0 allows. isXmlText walks
 * a string with nextCodePoint, checks each decoded code point with isXmlChar and stops at the
 * first bad one.
 */
#include "platform/foundation/PropertyListText.h"

namespace vistrel {

void PropertyListText::appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        // Two bytes carry 11 bits: U+00E9 gives 0xC0 | 0x3 = C3, then 0x80 | 0x29 = A9.
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

std::optional<char32_t> PropertyListText::nextCodePoint(std::string_view s, size_t &i)
{
    // Requires i < s.size(); the caller's loop keeps to that.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte's high bits give the length and its low bits the first payload bits. minimum
    // is the smallest code point that this length may carry.
    int length = 0;
    char32_t c = 0, minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return std::nullopt;
    }
    // A sequence that runs past the end counts as cut short.
    if (i + size_t(length) > s.size()) {
        ++i;
        return std::nullopt;
    }
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 would decode to 0, below its minimum of 0x80), values past
    // U+10FFFF, and surrogates (ED A0 80 decodes to U+D800).
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += size_t(length);
    return c;
}

bool PropertyListText::isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool PropertyListText::isXmlText(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Printable ASCII needs no decoding. Bytes below 0x20 go through nextCodePoint and
        // isXmlChar, which keeps only tab, line feed and carriage return.
        if (b >= 0x20 && b < 0x80) { // the common case
            ++i;
            continue;
        }
        const std::optional<char32_t> c = nextCodePoint(s, i);
        if (!c || !isXmlChar(*c))
            return false;
    }
    return true;
}

} // namespace vistrel
