#pragma once
// Value: the suite's dynamic value, standing in for the Foundation objects that property lists,
// user defaults, photo records and notifications carry: null, bool, 64-bit integer, double, UTF-8
// string, data, date, array and dictionary. Values are plain C++ values: copying is a deep copy.
//
// Coercions follow the Foundation ones the suite relies on: intValue of a number or of decimal
// text, doubleValue/floatValue, boolValue, and numeric equality of numbers (1 == 1.0 == true).
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistrel {

class Value;
using ValueArray = std::vector<Value>;
using ValueDict = std::map<std::string, Value, std::less<>>;
using ByteArray = std::vector<std::uint8_t>;

// A point in time as seconds since 2001-01-01 00:00:00 UTC (the property-list reference date).
struct Date {
    double secondsSinceReference = 0;
    static Date now();
    static Date fromUnix(double secondsSince1970);
    double unixSeconds() const;
    bool operator==(const Date &) const = default;
};

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    // A single-precision value is widened exactly (the stored real then reads back bit-identical).
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(const char *s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(ByteArray d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(ValueArray a) : v_(std::move(a)) {}
    Value(ValueDict d) : v_(std::move(d)) {}

    static Value array(std::initializer_list<Value> items = {});
    static Value dictionary(std::initializer_list<std::pair<const std::string, Value>> items = {});

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Coercions. Numbers convert between each other (reals truncate toward zero for intValue);
    // strings are read as leading decimal text; anything else gives 0 / false.
    std::int64_t intValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    // Strings: true when the first non-blank character (after a sign and leading zeros) is one of
    // "YyTt1-9"; numbers: non-zero.
    bool boolValue() const;
    // The string itself, or the decimal text of a number; empty for other types.
    std::string stringValue() const;

    // Typed access; calling the wrong one throws std::bad_variant_access (misuse).
    const std::string &string() const { return std::get<std::string>(v_); }
    const ByteArray &data() const { return std::get<ByteArray>(v_); }
    const Date &date() const { return std::get<Date>(v_); }
    const ValueArray &asArray() const { return std::get<ValueArray>(v_); }
    ValueArray &asArray() { return std::get<ValueArray>(v_); }
    const ValueDict &asDict() const { return std::get<ValueDict>(v_); }
    ValueDict &asDict() { return std::get<ValueDict>(v_); }

    // Dictionary helpers. get() gives null when this is not a dictionary or the key is absent.
    const Value &get(std::string_view key) const;
    const Value &operator[](std::string_view key) const { return get(key); }
    bool contains(std::string_view key) const;
    // Turns a null value into an empty dictionary first; misuse on other types throws.
    void set(std::string_view key, Value v);
    void remove(std::string_view key);

    // Array helpers. at() gives null out of range or when this is not an array.
    const Value &at(size_t i) const;
    size_t size() const; // elements of an array or dictionary, 0 otherwise
    // Turns a null value into an empty array first.
    void append(Value v);

    // Equality as Foundation's isEqual: numbers compare numerically, everything else by type and
    // content (deeply).
    bool operator==(const Value &o) const;
    bool operator!=(const Value &o) const { return !(*this == o); }

    // A short human-readable description for log lines.
    std::string debugDescription() const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, ByteArray, Date, ValueArray,
                 ValueDict>
        v_;
};

} // namespace vistrel
