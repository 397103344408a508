#pragma once
// Text formatting that never depends on the user's locale: numbers in stored or compared text
// (file names, keys, display-set strings, property lists) always use a full stop and no grouping.
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace vistrel {

// printf-style formatting in the C locale.
std::string formatC(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatC(const char *format, va_list args);

// Locale-independent number parsing in the manner of the Foundation string coercions: leading white
// space is skipped, an optional sign and the longest numeric prefix are read, anything after is
// ignored; text without a numeric prefix gives 0.
long long parseLeadingInteger(std::string_view text);
double parseLeadingDouble(std::string_view text);

// UTF-8 `text` cut to at most `maxBytes` bytes, never inside a character's sequence.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace vistrel
