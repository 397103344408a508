/*
 * Loads ".strings" localisation tables and answers lookups from them. The bytes become code points
 * according to a byte-order mark: UTF-16 in either byte order, otherwise UTF-8 with an optional
 * mark dropped. A hand-written parser then reads `key = value;` pairs with comments and escapes
 * into a map. Tables are cached per resources folder and table name behind one mutex. Lookups fall
 * back to the key itself, so a missing table or entry still yields text. clearCache drops every
 * cached table, so the next lookup reads the files again.
 */
#include "platform/foundation/Localization.h"

#include "platform/base/Log.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

namespace vistrel {

namespace {

// Substituted by the decoders, the \U escape and appendUtf8 for every malformed or out-of-range
// code point.
constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogateHigh(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isSurrogateLow(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

void appendUtf8(std::string &out, char32_t c)
{
    // Surrogates and values past U+10FFFF cannot be encoded in UTF-8, so they are written as the
    // replacement character's three bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 to code points; a malformed sequence becomes one replacement character.
std::u32string decodeUtf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra;
        char32_t c;
        char32_t min;
        if (b < 0x80) {
            out += b;
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            // A short or interrupted sequence stops at the byte that broke it, and i jumps there,
            // so that byte is decoded afresh: E2 82 41 gives a replacement character and then 'A'.
            if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // For C3 A9 the lead leaves 0x03 and the continuation adds six bits: (0x03 << 6) |
            // 0x29 = 0xE9.
            c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
        }
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += kReplacement;
            i = j;
            continue;
        }
        out += c;
        i = j;
    }
    return out;
}

// UTF-16 (after its byte-order mark) to code points; nullopt for an odd number of bytes.
std::optional<std::u32string> decodeUtf16(std::string_view s, bool bigEndian)
{
    if (s.size() % 2 != 0)
        return std::nullopt;
    std::u32string out;
    out.reserve(s.size() / 2);
    auto unit = [&](size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(s[i]);
        const auto b = static_cast<unsigned char>(s[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = 0; i < s.size(); i += 2) {
        const char32_t c = unit(i);
        // Because the size is even, i + 2 < size guarantees that both bytes of the next unit
        // exist. D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; an unpaired
        // half of either kind becomes the replacement character.
        if (isSurrogateHigh(c) && i + 2 < s.size() && isSurrogateLow(unit(i + 2))) {
            out += 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (isSurrogateHigh(c) || isSurrogateLow(c)) {
            out += kReplacement;
        } else {
            out += c;
        }
    }
    return out;
}

// Characters allowed in an unquoted key or value; anything else, including all non-ASCII text,
// must be quoted.
bool isBareWordChar(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

int hexDigit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Walks the code points with a single cursor i_ and a line counter that only advance() moves, so
// error messages name the right line. Each read method returns false after fail() has recorded a
// message, and parse stops at the first one.
class Parser {
public:
    explicit Parser(std::u32string text) : s_(std::move(text)) {}

    // Fills `table`; false with `error` set on malformed text.
    bool parse(Localization::Table &table)
    {
        for (;;) {
            if (!skipBlanks())
                return false;
            if (i_ >= s_.size())
                return true;
            std::string key;
            if (!readString(key))
                return false;
            if (!skipBlanks())
                return false;
            std::string value;
            if (peek() == U'=') {
                ++i_;
                if (!skipBlanks())
                    return false;
                if (!readString(value))
                    return false;
                if (!skipBlanks())
                    return false;
            } else {
                // A key with no '=' maps to itself: `hello;` stores hello → hello.
                value = key;
            }
            if (peek() != U';')
                return fail("expected ';'");
            ++i_;
            // A later duplicate key replaces the earlier value.
            table.insert_or_assign(std::move(key), std::move(value));
        }
    }

    const std::string &error() const { return error_; }
    int line() const { return line_; }

private:
    char32_t peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : 0; }

    bool fail(const char *message)
    {
        error_ = message;
        return false;
    }

    void advance()
    {
        if (s_[i_] == U'\n')
            ++line_;
        ++i_;
    }

    // White space and comments; false for a comment that never ends.
    bool skipBlanks()
    {
        while (i_ < s_.size()) {
            const char32_t c = s_[i_];
            if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' ||
                c == 0xFEFF) {
                advance();
            } else if (c == U'/' && peek(1) == U'*') {
                // An unterminated comment is reported at the line where it opened, not at the end
                // of the text.
                const int startLine = line_;
                i_ += 2;
                while (i_ < s_.size() && !(s_[i_] == U'*' && peek(1) == U'/'))
                    advance();
                if (i_ >= s_.size()) {
                    line_ = startLine;
                    return fail("unterminated comment");
                }
                i_ += 2;
            } else if (c == U'/' && peek(1) == U'/') {
                // Stops before the newline so the next pass counts it through advance().
                while (i_ < s_.size() && s_[i_] != U'\n')
                    ++i_;
            } else {
                break;
            }
        }
        return true;
    }

    bool readString(std::string &out)
    {
        if (peek() == U'"')
            return readQuoted(out);
        if (i_ < s_.size() && isBareWordChar(s_[i_])) {
            while (i_ < s_.size() && isBareWordChar(s_[i_]))
                appendUtf8(out, s_[i_++]);
            return true;
        }
        return fail(i_ >= s_.size() ? "unexpected end of text" : "expected a string");
    }

    bool readQuoted(std::string &out)
    {
        const int startLine = line_;
        ++i_; // opening quote
        char32_t pendingHigh = 0; // a \U high surrogate waiting for its low half
        auto flushPending = [&] {
            if (pendingHigh) {
                appendUtf8(out, kReplacement);
                pendingHigh = 0;
            }
        };
        while (i_ < s_.size()) {
            char32_t c = s_[i_];
            if (c == U'"') {
                flushPending();
                ++i_;
                return true;
            }
            if (c != U'\\') {
                flushPending();
                appendUtf8(out, c);
                advance();
                continue;
            }
            ++i_;
            // A backslash as the last character leaves the string unterminated.
            if (i_ >= s_.size())
                break;
            c = s_[i_];
            if (c == U'U' || c == U'u') {
                ++i_;
                char32_t unit = 0;
                int digits = 0;
                while (digits < 4 && i_ < s_.size() && hexDigit(s_[i_]) >= 0) {
                    unit = unit * 16 + static_cast<char32_t>(hexDigit(s_[i_++]));
                    ++digits;
                }
                if (digits == 0)
                    return fail("\\U without hexadecimal digits");
                if (pendingHigh && isSurrogateLow(unit)) {
                    appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                    pendingHigh = 0;
                    continue;
                }
                flushPending();
                if (isSurrogateHigh(unit))
                    pendingHigh = unit;
                else
                    appendUtf8(out, unit); // a lone low surrogate becomes the replacement character
                continue;
            }
            flushPending();
            switch (c) {
            case U'n': appendUtf8(out, U'\n'); break;
            case U't': appendUtf8(out, U'\t'); break;
            case U'r': appendUtf8(out, U'\r'); break;
            case U'a': appendUtf8(out, U'\a'); break;
            case U'b': appendUtf8(out, U'\b'); break;
            case U'f': appendUtf8(out, U'\f'); break;
            case U'v': appendUtf8(out, U'\v'); break;
            default: appendUtf8(out, c); break; // \" \\ and any other character stand for themselves
            }
            advance();
        }
        line_ = startLine;
        return fail("unterminated string");
    }

    std::u32string s_;
    size_t i_ = 0;
    int line_ = 1;
    std::string error_;
};

using TablePtr = std::shared_ptr<const Localization::Table>;

// Guards tableCache only; files are read outside it.
std::mutex cacheMutex;
std::map<std::string, TablePtr, std::less<>> tableCache; // by file path ("" key: no file)

bool isFile(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// An unreadable or malformed file is cached as an empty table, so lookups return their keys and
// the file is not read again until clearCache.
TablePtr loadTable(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Log::logf("Cannot read localisation table %s", path.c_str());
        return std::make_shared<Localization::Table>();
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto table = Localization::parseStrings(bytes, path))
        return std::make_shared<Localization::Table>(std::move(*table));
    return std::make_shared<Localization::Table>();
}

// The parsed table `table` of the resources folder; empty when it has none.
TablePtr tableFor(const std::string &resources, std::string_view table)
{
    // The NUL separator keeps the folder and the table name from running together, as they would
    // if simply concatenated.
    const std::string cacheKey = resources + '\0' + std::string(table);
    {
        std::lock_guard lock(cacheMutex);
        if (auto it = tableCache.find(cacheKey); it != tableCache.end())
            return it->second;
    }
    // The file is read without the lock, so a slow load does not hold up lookups of other tables.
    const std::string file = std::string(table) + ".strings";
    TablePtr parsed;
    // en.lproj is tried before the resources folder itself; the first regular file found wins.
    for (const std::string &candidate : {resources + "/en.lproj/" + file, resources + "/" + file}) {
        if (isFile(candidate)) {
            parsed = loadTable(candidate);
            break;
        }
    }
    // A table with no file at all is cached empty too, so later lookups skip the file-system
    // checks.
    if (!parsed)
        parsed = std::make_shared<Localization::Table>();
    std::lock_guard lock(cacheMutex);
    // Another thread may have loaded it meanwhile: keep the first, so every caller sees one table.
    return tableCache.emplace(cacheKey, std::move(parsed)).first->second;
}

} // namespace

std::optional<Localization::Table> Localization::parseStrings(std::string_view bytes, std::string_view what)
{
    std::u32string text;
    // A UTF-16 mark (FF FE for little-endian, FE FF for big-endian) selects the decoder and is
    // stripped; an odd number of remaining bytes rejects the whole file.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        auto decoded = decodeUtf16(bytes.substr(2), false);
        if (!decoded) {
            Log::logf("Bad localisation table %.*s: truncated UTF-16 text", static_cast<int>(what.size()), what.data());
            return std::nullopt;
        }
        text = std::move(*decoded);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        auto decoded = decodeUtf16(bytes.substr(2), true);
        if (!decoded) {
            Log::logf("Bad localisation table %.*s: truncated UTF-16 text", static_cast<int>(what.size()), what.data());
            return std::nullopt;
        }
        text = std::move(*decoded);
    } else {
        // Without a UTF-16 mark the text is read as UTF-8, and a leading UTF-8 byte-order mark is
        // dropped; a mark that survives decoding, as in UTF-16 text, is skipped as white space by
        // the parser.
        if (bytes.starts_with("\xEF\xBB\xBF"))
            bytes.remove_prefix(3);
        text = decodeUtf8(bytes);
    }

    Parser parser(std::move(text));
    Table table;
    // Any syntax error rejects the whole table rather than keeping the pairs read so far.
    if (!parser.parse(table)) {
        Log::logf("Bad localisation table %.*s, line %d: %s", static_cast<int>(what.size()), what.data(),
                  parser.line(), parser.error().c_str());
        return std::nullopt;
    }
    return table;
}

std::string Localization::localizedString(std::string_view key, std::string_view table)
{
    return localizedString(key, table, Bundle::main());
}

std::string Localization::localizedString(std::string_view key, std::string_view table, const Bundle &bundle)
{
    // The shared pointer keeps the table alive even if clearCache runs during the lookup; a miss
    // returns the key itself.
    const TablePtr t = tableFor(bundle.resourcePath(), table);
    if (auto it = t->find(key); it != t->end())
        return it->second;
    return std::string(key);
}

void Localization::clearCache()
{
    std::lock_guard lock(cacheMutex);
    tableCache.clear();
}

} // namespace vistrel
