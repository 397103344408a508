/*
 * Parses the XML form of a property list into a Value tree without recursion. Reader::read pulls
 * tokens from QXmlStreamReader one at a time. start and end keep the arrays and dictionaries still
 * being filled on the open_ stack. A leaf element has its text pulled at once by readText and
 * converted by leafValue, and place attaches each finished value to the innermost open container
 * or, when none is open, to root_. Refusals are reported through the PropertyListBudget, which
 * also bounds depth, string and data sizes.
 */
#include "platform/foundation/XmlPropertyListReader.h"

#include "platform/base/Format.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace vistrel {

namespace {

// These are the element names that hold a single value rather than a container; Key is among them
// because its text is read the same way, though it gives no value of its own.
enum class Leaf { String, Key, Data, Date, Integer, Real, True, False };

// Linear lookup over the eight names; any other name, including plist, array and dict, gives
// nullopt.
std::optional<Leaf> leafNamed(QStringView name)
{
    static const std::pair<const char16_t *, Leaf> names[] = {
        {u"string", Leaf::String}, {u"key", Leaf::Key},     {u"data", Leaf::Data}, {u"date", Leaf::Date},
        {u"integer", Leaf::Integer}, {u"real", Leaf::Real}, {u"true", Leaf::True}, {u"false", Leaf::False},
    };
    for (const auto &[text, leaf] : names)
        if (name == QStringView(text))
            return leaf;
    return std::nullopt;
}

// Strips spaces, tabs, CR and LF from both ends; a text made only of these gives an empty view,
// which callers treat like no text.
std::string_view trimmed(std::string_view t)
{
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = t.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // At least one non-blank exists here, so find_last_not_of finds it: for "  ab " first is 2 and
    // last is 3, giving a length of 2.
    return t.substr(first, t.find_last_not_of(blanks) - first + 1);
}

// Decimal text, or hexadecimal after "0x", with a sign; values past the signed range are kept
// bit for bit, as the unsigned integers of binary lists are.
std::optional<std::int64_t> integerText(std::string_view t)
{
    // The sign is taken before the 0x prefix, so "-0x10" reads as -16. A text of exactly "0x" is
    // not read as hexadecimal: from_chars stops after the 0, the end check fails and nullopt
    // results.
    t = trimmed(t);
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    if (t.empty() || error != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    // Without a sign, a magnitude above INT64_MAX wraps through the cast, so 0xFFFFFFFFFFFFFFFF
    // becomes -1.
    if (!negative)
        return static_cast<std::int64_t>(magnitude);
    // A negative magnitude may reach 2^63, which the unsigned negation below turns into INT64_MIN;
    // anything larger is refused.
    if (magnitude > (std::uint64_t(1) << 63))
        return std::nullopt;
    return static_cast<std::int64_t>(std::uint64_t(0) - magnitude);
}

// Real text as the C library reads it in the "C" locale ("nan" and "+infinity" included),
// whatever the user's locale.
std::optional<double> realText(std::string_view t)
{
    // The C locale object is made on the first call and kept; if newlocale fails, every real is
    // refused.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The text is copied into a std::string because strtod_l needs NUL-terminated text.
    const std::string text(trimmed(t));
    if (text.empty() || !c)
        return std::nullopt;
    char *end = nullptr;
    const double d = strtod_l(text.c_str(), &end, c);
    // Any text left after the number, as in "1.5x", makes the whole value unreadable.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return d;
}

// "YYYY-MM-DDTHH:MM:SSZ", in UTC.
std::optional<Date> dateText(std::string_view t)
{
    // Only the exact 20-character form is accepted, with no fractional seconds and no offset other
    // than Z.
    t = trimmed(t);
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return std::nullopt;
    // Each fixed-width field must be wholly consumed by from_chars, so a field such as "1a" fails.
    auto number = [&](size_t at, size_t length) -> std::optional<int> {
        int n = 0;
        const auto [end, error] = std::from_chars(t.data() + at, t.data() + at + length, n);
        if (error != std::errc() || end != t.data() + at + length)
            return std::nullopt;
        return n;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    // Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
    const int y = *year - (*month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    // The day of the year counts from March: March 1 is day 0, so January and February are days
    // 306 to 364 of the previous year.
    const int dayOfYear = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01, y is 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 ×
    // 146097 + 135080 − 719468 gives 0.
    const long long days = static_cast<long long>(era) * 146097 + dayOfEra - 719468;
    // days is long long, so days * 86400 does not overflow int before becoming the Unix seconds.
    return Date::fromUnix(double(days * 86400 + *hour * 3600 + *minute * 60 + *second));
}

// Holds one parse: the Qt stream reader over the caller's bytes, the budget, the stack of open
// containers and the finished top value. It is used once, through read.
class Reader {
public:
    // fromRawData does not copy, so the bytes must outlive the Reader; XmlPropertyListReader::read
    // keeps the Reader a temporary inside the call.
    Reader(std::string_view bytes, PropertyListBudget &budget)
        : xml_(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))), budget_(budget)
    {
    }

    std::optional<Value> read()
    {
        bool ok = true;
        // Runs until the stream ends or a step returns false. Leaf elements consume their own text
        // and end tags inside start, so this loop sees only the tags of plist, array and dict and
        // the tokens between them.
        while (ok && !xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::StartElement:
                ok = start();
                break;
            case QXmlStreamReader::EndElement:
                ok = end();
                break;
            case QXmlStreamReader::EntityReference:
                ok = refuse("an entity that is not declared");
                break;
            case QXmlStreamReader::DTD:
                // No list declares entities. Internal ones could expand far, external ones would
                // silently read as nothing.
                if (!xml_.entityDeclarations().isEmpty())
                    ok = refuse("a document type that declares entities");
                break;
            default: // the declaration, comments, blanks between elements
                break;
            }
        }
        // This is checked before ok because readText returns false on Invalid without reporting
        // anything; the Qt error becomes the logged reason.
        if (xml_.hasError())
            return refuseXml();
        if (!ok)
            return std::nullopt;
        // An empty plist element, or a document with no element that yields a value, leaves root_
        // unset.
        if (!root_) {
            budget_.refuse("no value");
            return std::nullopt;
        }
        return std::move(root_);
    }

private:
    // A container still being filled. key holds a dictionary key that has been read but not yet
    // given its value; it stays empty for arrays.
    struct Open {
        Value value; // an array or a dictionary
        std::optional<std::string> key;
    };

    bool start()
    {
        const QStringView name = xml_.name();
        // Only the very first element may be a plist wrapper. seenTop_ is set by whichever element
        // comes first, so a later or nested plist falls through to leafNamed and is refused as an
        // unknown element.
        if (name == u"plist" && !seenTop_) {
            seenTop_ = true;
            return true;
        }
        seenTop_ = true;
        if (name == u"array" || name == u"dict") {
            // The depth is checked against the stack size the container would make, the container
            // passes through the budget, and it must stand where a value may.
            if (!budget_.fitsDepth(open_.size() + 1) || !budget_.take(0) || !expectValue())
                return false;
            open_.push_back({name == u"array" ? Value(ValueArray{}) : Value(ValueDict{}), std::nullopt});
            return true;
        }
        const std::optional<Leaf> leaf = leafNamed(name);
        if (!leaf)
            return refuse("an element <" + name.toString().toStdString() + ">");
        if (*leaf == Leaf::Key) {
            // A key is valid only directly inside a dictionary with no pending key, so two keys in
            // a row are refused.
            if (open_.empty() || !open_.back().value.isDictionary() || open_.back().key)
                return refuse("a key out of place");
            std::string key;
            if (!readText("a string", budget_.limits().maxStringBytes, key) || !budget_.fitsString(key) ||
                !budget_.take(key.size()))
                return false;
            open_.back().key = std::move(key);
            return true;
        }
        // A leaf's position is checked before its text is read, so a misplaced value is refused
        // without reading its text.
        if (!expectValue())
            return false;
        std::optional<Value> v = leafValue(*leaf);
        return v && place(std::move(*v));
    }

    bool end()
    {
        const QStringView name = xml_.name();
        // Leaf and key end tags are consumed by readText, so only </plist> and container ends
        // arrive here. The stream reader refuses mismatched tags, so open_ is not empty at a
        // container end.
        if (name != u"array" && name != u"dict")
            return true; // </plist>
        Open closed = std::move(open_.back());
        open_.pop_back();
        // <dict><key>a</key></dict> closes with its key still pending and is refused.
        if (closed.key)
            return refuse("a key without a value");
        return place(std::move(closed.value));
    }

    // A value may stand here: at the top before any other, in an array, or after a key.
    bool expectValue()
    {
        // At the top only the first value is allowed; once root_ is set, another is refused.
        if (open_.empty())
            return root_ ? refuse("more than one value at the top") : true;
        if (open_.back().value.isDictionary() && !open_.back().key)
            return refuse("a value without a key");
        return true;
    }

    bool place(Value v)
    {
        // With no container open, the value becomes the list's top value.
        if (open_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Open &into = open_.back();
        if (into.value.isArray())
            into.value.asArray().push_back(std::move(v));
        else
            into.value.asDict().insert_or_assign(std::move(*into.key), std::move(v));
        // The key was moved out above; resetting it marks the dictionary as ready for its next
        // key.
        into.key.reset();
        return true;
    }

    std::optional<Value> leafValue(Leaf leaf)
    {
        const PropertyList::Limits &limits = budget_.limits();
        // Base64 text: four characters for three bytes, and a line break every few dozen.
        const size_t maxText = leaf == Leaf::Data ? limits.maxDataBytes / 3 * 4 * 2 + 64 : limits.maxStringBytes;
        std::string text;
        if (!readText(leaf == Leaf::Data ? "a data text" : "a string", maxText, text))
            return std::nullopt;
        switch (leaf) {
        case Leaf::String:
            if (!budget_.fitsString(text) || !budget_.take(text.size()))
                return std::nullopt;
            return Value(std::move(text));
        case Leaf::Data: {
            // Whitespace is dropped before the size estimate, so indentation does not count
            // against the data bound.
            std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
            const size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
            // The decoded size is estimated before decoding: 8 characters ending in "==" give 8 /
            // 4 * 3 - 2 = 4 bytes. The min keeps a text shorter than four characters from going
            // below zero.
            if (!budget_.fitsData(text.size() / 4 * 3 - std::min(padding, text.size() / 4 * 3)))
                return std::nullopt;
            const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
            // AbortOnBase64DecodingErrors makes any character outside the base64 alphabet fail the
            // whole value.
            if (!decoded)
                return refuseValue("data that is not base64");
            if (!budget_.take(size_t(decoded.decoded.size())))
                return std::nullopt;
            return Value(ByteArray(decoded.decoded.begin(), decoded.decoded.end()));
        }
        case Leaf::Date:
            // Dates, integers, reals and booleans carry no bytes, but each still passes through
            // budget_.take, which can refuse it.
            if (std::optional<Date> d = dateText(text); d && budget_.take(0))
                return Value(*d);
            return refuseValue("a date that cannot be read");
        case Leaf::Integer:
            if (std::optional<std::int64_t> i = integerText(text); i && budget_.take(0))
                return Value(static_cast<long long>(*i));
            return refuseValue("an integer that cannot be read");
        case Leaf::Real:
            if (std::optional<double> d = realText(text); d && budget_.take(0))
                return Value(*d);
            return refuseValue("a real that cannot be read");
        case Leaf::True:
        case Leaf::False:
            // Both <true/> and <true> </true> pass; any other text is refused.
            if (!trimmed(text).empty() || !budget_.take(0))
                return refuseValue("a boolean with content");
            return Value(leaf == Leaf::True);
        // Key never reaches here because start handles it before calling leafValue.
        case Leaf::Key:
            break;
        }
        return std::nullopt;
    }

    // The text of the element just started, up to its end; false past `maxBytes` (logged as `what`
    // of more) or on an element inside it.
    bool readText(const char *what, size_t maxBytes, std::string &out)
    {
        for (;;) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::Characters: {
                const QStringView text = xml_.text();
                // UTF-8 takes at least one byte for each UTF-16 unit.
                if (size_t(text.size()) > maxBytes - out.size())
                    return refuse(formatC("%s of more than %zu bytes", what, maxBytes));
                const QByteArray utf8 = text.toUtf8();
                if (size_t(utf8.size()) > maxBytes - out.size())
                    return refuse(formatC("%s of more than %zu bytes", what, maxBytes));
                // Text may arrive in several Characters tokens, for instance around a skipped
                // comment, and the pieces are appended in order.
                out.append(utf8.constData(), size_t(utf8.size()));
                break;
            }
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EntityReference:
                return refuse("an entity that is not declared");
            // Nothing is logged here; read sees the stream error and reports it through refuseXml.
            case QXmlStreamReader::Invalid:
                return false;
            default:
                return refuse("an element inside a value");
            }
        }
    }

    bool refuse(const std::string &what)
    {
        // Every reason carries the stream reader's current line. The result of budget_.refuse is
        // passed back so that callers can return it as their success.
        return budget_.refuse(formatC("%s (line %lld)", what.c_str(), static_cast<long long>(xml_.lineNumber())));
    }

    std::optional<Value> refuseValue(const std::string &what)
    {
        refuse(what);
        return std::nullopt;
    }

    std::optional<Value> refuseXml()
    {
        // Qt names the offending character, which shows as nothing when it is a control character.
        refuse("XML that is not well-formed: " + xml_.errorString().toStdString());
        return std::nullopt;
    }

    QXmlStreamReader xml_;
    PropertyListBudget &budget_;
    std::vector<Open> open_;
    std::optional<Value> root_;
    bool seenTop_ = false;
};

} // namespace

std::optional<Value> XmlPropertyListReader::read(std::string_view bytes, PropertyListBudget &budget)
{
    // A fresh Reader is made for each call, so no state carries over between lists.
    return Reader(bytes, budget).read();
}

} // namespace vistrel
