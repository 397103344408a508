/*
 * Formats and parses numbers in the C locale whatever the process's locale is, and shortens UTF-8
 * text to a byte limit. formatC gathers its arguments and hands them to vformatC, which formats
 * into a stack buffer and, when that is too small, formats a second time into a heap buffer sized
 * from the first result. Integers are parsed by hand with saturation on overflow, while doubles go
 * through strtod inside a CLocaleScope.
 */
#include "platform/base/Format.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace vistrel {

namespace {
locale_t cLocale()
{
    // Created once, on first use, and kept for the life of the process; every CLocaleScope shares
    // this one object.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches this thread to the C locale for the lifetime of the object.
class CLocaleScope {
public:
    // uselocale changes only the calling thread's locale and returns the one it replaces, which
    // the destructor puts back.
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }

private:
    locale_t previous_;
};
} // namespace

std::string vformatC(const char *format, va_list args)
{
    CLocaleScope scope;
    va_list copy;
    // vsnprintf consumes a va_list, so the sizing pass reads a copy and leaves args intact for the
    // second pass.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // n does not count the terminating NUL, so a 300-character result needs a 301-byte buffer.
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string formatC(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = vformatC(format, args);
    va_end(args);
    return s;
}

long long parseLeadingInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned long long v = 0;
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Refuses a digit that would push v past the long long maximum but keeps reading digits.
        // For "-9223372036854775808" the last digit 8 overflows, and the result saturates to the
        // minimum.
        if (v > (9223372036854775807ULL - digit) / 10)
            overflow = true;
        else
            v = v * 10 + digit;
    }
    if (overflow)
        return negative ? (-9223372036854775807LL - 1) : 9223372036854775807LL;
    return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

double parseLeadingDouble(std::string_view text)
{
    std::string s(text);
    CLocaleScope scope;
    char *end = nullptr;
    const char *begin = s.c_str();
    double v = std::strtod(begin, &end);
    // With no numeric prefix strtod leaves end at begin.
    if (end == begin)
        return 0.0;
    return v;
}

std::string cutUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t end = maxBytes;
    // Continuation bytes have the form 10xxxxxx, so the cut moves back to the start of the
    // character it would split. For "aé" cut to 2 bytes, text[2] is a continuation byte, end
    // becomes 1, and the result is "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

} // namespace vistrel
