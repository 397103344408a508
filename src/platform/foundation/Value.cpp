/*
 * Implements Value's coercions, dictionary and array helpers, Foundation-style equality and log
 * descriptions, plus Date's conversion between Unix seconds and the reference date. Each helper
 * checks the held alternative first and answers null, zero or false for a type it does not fit.
 * The exceptions are set and append, which turn only null into a container.
 */
#include "platform/foundation/Value.h"

#include "platform/base/Format.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace vistrel {

namespace {
// Seconds between 1970-01-01 and 2001-01-01.
constexpr double kReferenceOffset = 978307200.0;

// One shared null, so get and at can return a reference for a missing key or index.
const Value &nullValue()
{
    static const Value v;
    return v;
}
} // namespace

Date Date::now()
{
    using namespace std::chrono;
    // Wall-clock time as fractional Unix seconds, shifted by kReferenceOffset in fromUnix.
    double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnix(unix);
}

Date Date::fromUnix(double secondsSince1970) { return Date{secondsSince1970 - kReferenceOffset}; }

double Date::unixSeconds() const { return secondsSinceReference + kReferenceOffset; }

Value Value::array(std::initializer_list<Value> items) { return Value(ValueArray(items)); }

Value Value::dictionary(std::initializer_list<std::pair<const std::string, Value>> items)
{
    return Value(ValueDict(items.begin(), items.end()));
}

std::int64_t Value::intValue() const
{
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
        return std::get<std::int64_t>(v_);
    case Type::Real: {
        double d = std::get<double>(v_);
        // NaN and infinities give 0, and reals at or beyond the int64 range saturate, because
        // casting such a double to an integer is undefined behaviour. In range, the cast truncates
        // toward zero: -2.7 gives -2.
        if (!std::isfinite(d))
            return 0;
        if (d >= 9.2233720368547758e18)
            return INT64_MAX;
        if (d <= -9.2233720368547758e18)
            return INT64_MIN;
        return static_cast<std::int64_t>(d);
    }
    case Type::String:
        return parseLeadingInteger(std::get<std::string>(v_));
    default:
        return 0;
    }
}

double Value::doubleValue() const
{
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Integer:
        return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Real:
        return std::get<double>(v_);
    case Type::String:
        return parseLeadingDouble(std::get<std::string>(v_));
    default:
        return 0.0;
    }
}

bool Value::boolValue() const
{
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(v_);
    case Type::Integer:
        return std::get<std::int64_t>(v_) != 0;
    case Type::Real:
        return std::get<double>(v_) != 0.0;
    case Type::String: {
        const std::string &s = std::get<std::string>(v_);
        size_t i = 0;
        // Blanks, one sign and leading zeros are skipped before the deciding character: "  -007"
        // stops at '7' and is true, "000" runs out and is false, and "no" is false.
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        while (i < s.size() && s[i] == '0')
            ++i;
        if (i >= s.size())
            return false;
        char c = s[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
        return false;
    }
}

std::string Value::stringValue() const
{
    switch (type()) {
    case Type::String:
        return std::get<std::string>(v_);
    case Type::Bool:
        return std::get<bool>(v_) ? "1" : "0";
    case Type::Integer:
        return std::to_string(std::get<std::int64_t>(v_));
    case Type::Real:
        // Seventeen significant digits let the text read back as the same double, so 0.1 prints as
        // 0.10000000000000001.
        return formatC("%.17g", std::get<double>(v_));
    default:
        return {};
    }
}

const Value &Value::get(std::string_view key) const
{
    if (!isDictionary())
        return nullValue();
    const auto &d = std::get<ValueDict>(v_);
    auto it = d.find(key);
    return it == d.end() ? nullValue() : it->second;
}

bool Value::contains(std::string_view key) const
{
    return isDictionary() && std::get<ValueDict>(v_).find(key) != std::get<ValueDict>(v_).end();
}

void Value::set(std::string_view key, Value v)
{
    if (isNull())
        v_ = ValueDict{};
    auto &d = std::get<ValueDict>(v_);
    auto it = d.find(key);
    if (it != d.end())
        it->second = std::move(v);
    else
        d.emplace(std::string(key), std::move(v));
}

void Value::remove(std::string_view key)
{
    if (!isDictionary())
        return;
    auto &d = std::get<ValueDict>(v_);
    auto it = d.find(key);
    if (it != d.end())
        d.erase(it);
}

const Value &Value::at(size_t i) const
{
    if (!isArray())
        return nullValue();
    const auto &a = std::get<ValueArray>(v_);
    return i < a.size() ? a[i] : nullValue();
}

size_t Value::size() const
{
    if (isArray())
        return std::get<ValueArray>(v_).size();
    if (isDictionary())
        return std::get<ValueDict>(v_).size();
    return 0;
}

void Value::append(Value v)
{
    if (isNull())
        v_ = ValueArray{};
    // Any other non-array makes std::get throw std::bad_variant_access.
    std::get<ValueArray>(v_).push_back(std::move(v));
}

bool Value::operator==(const Value &o) const
{
    // Booleans count as numbers here: true == 1 compares intValues and 1 == 1.0 compares doubles,
    // so both hold. Anything else compares the variants, so a string never equals a number. Arrays
    // and dictionaries compare element by element through this operator, which keeps nested
    // numbers numeric.
    if (isNumber() && o.isNumber()) {
        if ((isInteger() || isBool()) && (o.isInteger() || o.isBool()))
            return intValue() == o.intValue();
        return doubleValue() == o.doubleValue();
    }
    return v_ == o.v_;
}

std::string Value::debugDescription() const
{
    switch (type()) {
    case Type::Null:
        return "null";
    case Type::Bool:
        return std::get<bool>(v_) ? "true" : "false";
    case Type::Integer:
    case Type::Real:
        return stringValue();
    case Type::String:
        // Text is quoted as it stands, with no escaping.
        return "\"" + std::get<std::string>(v_) + "\"";
    case Type::Data:
        return "<" + std::to_string(std::get<ByteArray>(v_).size()) + " bytes>";
    case Type::Date:
        return formatC("<date %.3f>", std::get<Date>(v_).unixSeconds());
    case Type::Array: {
        // Arrays print as "(a, b)" and dictionaries as "{k = v; k2 = w}", in the map's sorted key
        // order.
        std::string s = "(";
        bool first = true;
        for (const Value &v : std::get<ValueArray>(v_)) {
            s += first ? "" : ", ";
            s += v.debugDescription();
            first = false;
        }
        return s + ")";
    }
    case Type::Dictionary: {
        std::string s = "{";
        bool first = true;
        for (const auto &[k, v] : std::get<ValueDict>(v_)) {
            s += first ? "" : "; ";
            s += k + " = " + v.debugDescription();
            first = false;
        }
        return s + "}";
    }
    }
    // Reached only for a type outside the enumeration.
    return {};
}

} // namespace vistrel
