/*
 * Writes binary property lists from Values through a BinaryPlistWriter: each object is appended
 * before anything that refers to it, and each call returns the new object's index for a parent to
 * use. add recurses through arrays and dictionaries. dictionary can also add keys that point at
 * objects written earlier. record combines them in order: the amplified array, then the record's
 * dictionary with that array under the given key, then finish with the dictionary at the top.
 */
#include "AmplifiedPropertyLists.h"

#include <QString>

#include <bit>

using vistrel::Value;

namespace {

// Builds an object of nine bytes: the marker, then the 64 bits most significant first, so bits
// 0x3FF0000000000000 (the double 1.0) give 0x3F, 0xF0 and six zero bytes.
std::string bigEndian(unsigned marker, std::uint64_t bits)
{
    std::string out(1, char(marker));
    for (int i = 7; i >= 0; --i)
        out.push_back(char((bits >> (8 * i)) & 0xFF));
    return out;
}

// Any byte of 0x80 or above sends the string to the UTF-16 form.
bool isAscii(const std::string &s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

std::uint32_t AmplifiedPlist::amplified(int levels)
{
    return addDoublingArrays(writer_, writer_.add(BinaryPlistWriter::integer(1)), levels);
}

std::uint32_t AmplifiedPlist::add(const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
        // Null falls through to here and is written as whichever boolean boolValue gives it.
        return writer_.add(std::string(1, char(value.boolValue() ? 0x09 : 0x08)));
    case Value::Type::Integer:
        return writer_.add(BinaryPlistWriter::integer(value.intValue()));
    case Value::Type::Real:
        return writer_.add(bigEndian(0x23, std::bit_cast<std::uint64_t>(value.doubleValue())));
    case Value::Type::Date:
        return writer_.add(bigEndian(0x33, std::bit_cast<std::uint64_t>(value.date().secondsSinceReference)));
    case Value::Type::String: {
        if (isAscii(value.string()))
            return writer_.add(BinaryPlistWriter::ascii(value.string()));
        const QString text = QString::fromStdString(value.string());
        return writer_.add(BinaryPlistWriter::utf16(text.toStdU16String()));
    }
    case Value::Type::Data:
        return writer_.add(BinaryPlistWriter::data(
            std::string_view(reinterpret_cast<const char *>(value.data().data()), value.data().size())));
    case Value::Type::Array: {
        // Children are written first, so their indexes exist when the array lists them.
        std::vector<std::uint32_t> items;
        for (const Value &item : value.asArray())
            items.push_back(add(item));
        return array(items);
    }
    case Value::Type::Dictionary:
        return dictionary(value, {});
    }
    return 0;
}

std::uint32_t AmplifiedPlist::dictionary(const Value &dict, const std::vector<std::pair<std::string, std::uint32_t>> &extra)
{
    std::vector<std::uint32_t> keys, values;
    for (const auto &[key, item] : dict.asDict()) {
        keys.push_back(add(Value(key)));
        values.push_back(add(item));
    }
    // Extra values are indexes already written rather than Values, so an existing object is
    // referenced without being written again.
    for (const auto &[key, index] : extra) {
        keys.push_back(add(Value(key)));
        values.push_back(index);
    }
    return writer_.add(writer_.dictionary(keys, values));
}

std::uint32_t AmplifiedPlist::array(const std::vector<std::uint32_t> &items)
{
    return writer_.add(writer_.array(items));
}

std::string AmplifiedPlist::record(const Value &record, const std::string &key, int levels)
{
    AmplifiedPlist plist;
    // The amplified array is written first so that its index can go under the record's extra key.
    const std::uint32_t bomb = plist.amplified(levels);
    return plist.finish(plist.dictionary(record, {{key, bomb}}));
}
