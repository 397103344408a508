/*
 * Checks one read against its Limits: each fits method compares one measure with one bound and,
 * when the bound is passed, records a reason through refuse and returns false. take adds one value
 * to the running totals for readers that build as they read. Only the first reason is kept, so the
 * log line names the bound that was passed first.
 */
#include "platform/foundation/PropertyListBudget.h"

#include "platform/base/Format.h"
#include "platform/foundation/PropertyListText.h"

namespace vistrel {

bool PropertyListBudget::fitsDepth(std::uint64_t depth)
{
    if (depth <= std::uint64_t(limits_.maxDepth))
        return true;
    return refuse(formatC("arrays and dictionaries nested more than %d deep", limits_.maxDepth));
}

bool PropertyListBudget::fitsStringBytes(std::uint64_t bytes)
{
    if (bytes <= limits_.maxStringBytes)
        return true;
    return refuse(formatC("a string of more than %zu bytes", limits_.maxStringBytes));
}

bool PropertyListBudget::fitsString(std::string_view utf8)
{
    if (!fitsStringBytes(utf8.size()))
        return false;
    // The size is checked first, so an oversized string is refused without being scanned.
    if (!PropertyListText::isXmlText(utf8))
        return refuse("a string holding a NUL or another character XML does not allow");
    return true;
}

bool PropertyListBudget::fitsData(std::uint64_t bytes)
{
    if (bytes <= limits_.maxDataBytes)
        return true;
    return refuse(formatC("a data value of more than %zu bytes", limits_.maxDataBytes));
}

bool PropertyListBudget::fitsTotals(std::uint64_t values, std::uint64_t bytes)
{
    // The value count is checked before the byte total, so a list that passes both bounds is
    // reported as having too many values.
    if (values > limits_.maxValues)
        return refuse(formatC("more than %zu values", limits_.maxValues));
    if (bytes > limits_.maxTotalBytes)
        return refuse(formatC("more than %zu bytes once read", limits_.maxTotalBytes));
    return true;
}

bool PropertyListBudget::take(std::uint64_t bytes)
{
    values_ += 1;
    // Each value costs its text or data plus kValueCost: a key "abc" adds 3 + 64 = 67 bytes.
    bytes_ += bytes + PropertyList::kValueCost;
    return fitsTotals(values_, bytes_);
}

bool PropertyListBudget::refuse(std::string reason)
{
    if (reason_.empty())
        reason_ = std::move(reason);
    return false;
}

} // namespace vistrel
