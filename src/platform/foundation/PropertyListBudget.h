#pragma once
// The bounds of one property-list read (PropertyList::Limits) and the reason a read was refused.
// The XML reader takes values as it builds them; the binary reader measures each object once and
// checks the totals it reaches (shared objects counted each time they are reached). Each check is
// false once a bound is passed, with the reason kept for the log line; the reader then stops.
//
// Thread safety: one read, one budget.
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vistrel {

class PropertyListBudget {
public:
    explicit PropertyListBudget(const PropertyList::Limits &limits) : limits_(limits) {}

    const PropertyList::Limits &limits() const { return limits_; }

    // An array or dictionary `depth` levels deep (the top one is 1).
    bool fitsDepth(std::uint64_t depth);
    // One string or key: its size, and only characters XML 1.0 allows (no NUL, no control
    // characters but tab, line feed and carriage return), as well-formed UTF-8.
    bool fitsString(std::string_view utf8);
    bool fitsStringBytes(std::uint64_t bytes);
    // One data value of `bytes` bytes.
    bool fitsData(std::uint64_t bytes);
    // The whole list: `values` values and keys, `bytes` of text, data and kValueCost a value.
    bool fitsTotals(std::uint64_t values, std::uint64_t bytes);

    // The running totals of a reader that builds as it reads: one value (or key) with `bytes` of
    // text or data.
    bool take(std::uint64_t bytes);

    // The running totals so far.
    std::uint64_t values() const { return values_; }
    std::uint64_t bytes() const { return bytes_; }

    // Records the reason and returns false.
    bool refuse(std::string reason);
    const std::string &reason() const { return reason_; }

private:
    const PropertyList::Limits &limits_;
    std::uint64_t values_ = 0;
    std::uint64_t bytes_ = 0;
    std::string reason_;
};

} // namespace vistrel
