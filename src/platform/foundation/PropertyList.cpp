/*
 * Reads property lists, binary or XML, under a budget built from Limits, and writes them as XML.
 * Parsing scales the total-bytes bound to the input's size, uses the binary reader when it
 * recognises the bytes and the XML reader otherwise, and logs the budget's reason on failure.
 * Writing within limits measures what reading the XML back would take, writes under a byte cap,
 * then checks those totals against the bound the written size allows. So writeFile() writes only
 * what readFile() accepts under the same Limits{}.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"

#include "platform/foundation/BinaryPropertyListReader.h"
#include "platform/foundation/PropertyListBudget.h"
#include "platform/foundation/PropertyListText.h"
#include "platform/foundation/XmlPropertyListReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace vistrel {

namespace {

// The characters of a string as its XML form carries them: bytes that are not UTF-8 become U+FFFD,
// and characters XML 1.0 cannot carry at all (most control characters) are left out.
template <class Sink> void forEachXmlChar(std::string_view s, Sink sink)
{
    // A failed decode gives U+FFFD, and characters XML 1.0 forbids are dropped, so they do not
    // survive a round trip.
    for (size_t i = 0; i < s.size();) {
        const std::optional<char32_t> c = PropertyListText::nextCodePoint(s, i);
        if (!c)
            sink(char32_t(0xFFFD));
        else if (PropertyListText::isXmlChar(*c))
            sink(*c);
    }
}

// Text as XML character data. The file must stay well-formed whatever a string holds; a carriage
// return is written as a reference so that reading keeps it.
void escapeInto(std::string &out, std::string_view s)
{
    forEachXmlChar(s, [&out](char32_t c) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // XML readers turn a raw carriage return into a line feed, so only the reference keeps it.
        case '\r':
            out += "&#13;";
            break;
        default:
            PropertyListText::appendUtf8(out, c);
        }
    });
}

// The size, in UTF-8, of a string as it reads back from its XML form.
size_t readBackSize(std::string_view s)
{
    size_t size = 0;
    // Counts the same characters escapeInto keeps, at their UTF-8 length. "é" (U+00E9) counts 2,
    // an invalid byte counts 3 as U+FFFD, and a dropped control character counts 0. Entities count
    // as the one character they read back as.
    forEachXmlChar(s, [&size](char32_t c) { size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; });
    return size;
}

std::string base64(const ByteArray &d)
{
    QByteArray raw(reinterpret_cast<const char *>(d.data()), static_cast<qsizetype>(d.size()));
    return raw.toBase64().toStdString();
}

std::string dateText(const Date &d)
{
    // Whole seconds, UTC, as property lists write them.
    QDateTime t = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(d.unixSeconds())),
                                                QTimeZone::utc());
    // floor rounds toward the past: 1.9 s is written as 1 s and -0.5 s as -1 s from the epoch.
    return t.toString("yyyy-MM-ddTHH:mm:ssZ").toStdString();
}

// Example: 0.1 is written as "0.10000000000000001", which reads back as the same double.
std::string realText(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "+infinity" : "-infinity";
    // 17 significant digits read back as the same double. A whole number is written without a
    // point ("3"): inside <real> it reads back as a real all the same.
    return formatC("%.17g", d);
}

// Appends the XML form of `v`, one tab an indent level; false, leaving the form unfinished, once it
// has grown past `maxBytes`.
bool writeNode(std::string &out, const Value &v, int indent, size_t maxBytes)
{
    // Checked on entry so a deep list stops soon after passing the cap; the last line checks again
    // after this node's own text. toXml passes npos, which never fails this test.
    if (out.size() > maxBytes)
        return false;
    std::string tabs(static_cast<size_t>(indent), '\t');
    switch (v.type()) {
    // A null writes nothing; inside a dictionary its key is left out too.
    case Value::Type::Null:
        break;
    case Value::Type::Bool:
        out += tabs + (v.boolValue() ? "<true/>\n" : "<false/>\n");
        break;
    case Value::Type::Integer:
        out += tabs + "<integer>" + std::to_string(v.intValue()) + "</integer>\n";
        break;
    case Value::Type::Real:
        out += tabs + "<real>" + realText(v.doubleValue()) + "</real>\n";
        break;
    case Value::Type::String:
        out += tabs + "<string>";
        escapeInto(out, v.string());
        out += "</string>\n";
        break;
    case Value::Type::Data:
        out += tabs + "<data>" + base64(v.data()) + "</data>\n";
        break;
    case Value::Type::Date:
        out += tabs + "<date>" + dateText(v.date()) + "</date>\n";
        break;
    case Value::Type::Array:
        if (v.asArray().empty()) {
            out += tabs + "<array/>\n";
            break;
        }
        out += tabs + "<array>\n";
        for (const Value &item : v.asArray())
            if (!writeNode(out, item, indent + 1, maxBytes))
                return false;
        out += tabs + "</array>\n";
        break;
    case Value::Type::Dictionary: {
        // A dictionary whose values are all null is written as <dict/>, like an empty one.
        bool any = false;
        for (const auto &[k, item] : v.asDict())
            any = any || !item.isNull();
        if (!any) {
            out += tabs + "<dict/>\n";
            break;
        }
        out += tabs + "<dict>\n";
        for (const auto &[k, item] : v.asDict()) {
            if (item.isNull())
                continue;
            out += tabs + "\t<key>";
            escapeInto(out, k);
            out += "</key>\n";
            if (!writeNode(out, item, indent + 1, maxBytes))
                return false;
        }
        out += tabs + "</dict>\n";
        break;
    }
    }
    return out.size() <= maxBytes;
}

// Takes from `budget` what XmlPropertyListReader takes when it reads the XML form of `v` back, at
// `depth` arrays and dictionaries deep (the top one is 1); false once a bound is passed.
bool measureReadBack(const Value &v, std::uint64_t depth, PropertyListBudget &budget)
{
    // Follows writeNode's choices: nulls are skipped, strings and keys count their read-back UTF-8
    // size, and data counts its byte count. Containers check their depth and take from the budget
    // with no bytes before their items.
    switch (v.type()) {
    case Value::Type::Null:
        return true; // left out
    case Value::Type::String: {
        const size_t size = readBackSize(v.string());
        return budget.fitsStringBytes(size) && budget.take(size);
    }
    case Value::Type::Data:
        return budget.fitsData(v.data().size()) && budget.take(v.data().size());
    case Value::Type::Array:
        if (!budget.fitsDepth(depth) || !budget.take(0))
            return false;
        for (const Value &item : v.asArray())
            if (!measureReadBack(item, depth + 1, budget))
                return false;
        return true;
    case Value::Type::Dictionary:
        if (!budget.fitsDepth(depth) || !budget.take(0))
            return false;
        for (const auto &[k, item] : v.asDict()) {
            if (item.isNull())
                continue;
            const size_t size = readBackSize(k);
            if (!budget.fitsStringBytes(size) || !budget.take(size) || !measureReadBack(item, depth + 1, budget))
                return false;
        }
        return true;
    // Booleans, integers, reals and dates take from the budget with no bytes.
    default:
        return budget.take(0);
    }
}

constexpr std::string_view kXmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                        "<plist version=\"1.0\">\n";
constexpr std::string_view kXmlFooter = "</plist>\n";

// `limits` with maxTotalBytes lowered to what a list of `bytes` bytes may build.
PropertyList::Limits forListOf(std::size_t bytes, const PropertyList::Limits &limits)
{
    // The product is formed in 64 bits so a large size cannot overflow it. With base B and
    // per-byte P, a 1000-byte list may build at most B + 1000·P bytes, and never more than
    // limits.maxTotalBytes.
    PropertyList::Limits within = limits;
    const std::uint64_t bySize = std::uint64_t(limits.maxTotalBytesBase) +
                                 std::uint64_t(limits.maxTotalBytesPerByte) * std::uint64_t(bytes);
    within.maxTotalBytes = std::size_t(std::min<std::uint64_t>(limits.maxTotalBytes, bySize));
    return within;
}

} // namespace

PropertyList::Limits PropertyList::outsideLimits()
{
    Limits limits;
    // 32 << 20 is 33,554,432 bytes, used both for the input size and for what it may build; the
    // other fields keep their defaults.
    limits.maxBytes = std::size_t(32) << 20;
    limits.maxTotalBytes = std::size_t(32) << 20;
    return limits;
}

std::optional<Value> PropertyList::parse(std::string_view bytes, std::string_view what, const Limits &limits)
{
    // The total-bytes bound depends on the input's own size, so it is fixed before reading.
    const Limits within = forListOf(bytes.size(), limits);
    PropertyListBudget budget(within);
    std::optional<Value> v;
    // Each refusal records its reason in the budget, which the log line below reports; v stays
    // empty.
    if (bytes.empty())
        budget.refuse("it is empty");
    else if (bytes.size() > limits.maxBytes)
        budget.refuse(formatC("it is longer than %zu bytes", limits.maxBytes));
    else if (BinaryPropertyListReader::recognises(bytes))
        v = BinaryPropertyListReader::read(bytes, budget);
    else
        v = XmlPropertyListReader::read(bytes, budget);
    if (!v)
        Log::logf("Cannot read property list %.*s: %s", static_cast<int>(what.size()), what.data(),
                  budget.reason().c_str());
    return v;
}

std::optional<Value> PropertyList::parse(std::string_view bytes, std::string_view what)
{
    return parse(bytes, what, outsideLimits());
}

std::optional<Value> PropertyList::parse(const ByteArray &bytes, std::string_view what, const Limits &limits)
{
    // The bytes are viewed in place through a string_view.
    return parse(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), what, limits);
}

std::optional<Value> PropertyList::parse(const ByteArray &bytes, std::string_view what)
{
    return parse(bytes, what, outsideLimits());
}

std::string PropertyList::toXml(const Value &v)
{
    std::string out(kXmlHeader);
    // The npos cap means writeNode cannot fail here; a null value yields the header and footer
    // with nothing between them.
    writeNode(out, v, 0, std::string::npos);
    out += kXmlFooter;
    return out;
}

std::optional<std::string> PropertyList::toXmlWithin(const Value &v, const Limits &limits, std::string *reason)
{
    PropertyListBudget budget(limits);
    const auto refused = [&]() -> std::optional<std::string> {
        if (reason)
            *reason = budget.reason();
        return std::nullopt;
    };
    if (v.isNull()) {
        budget.refuse("no value");
        return refused();
    }
    // Measured before writing, so a list that would not read back is refused without building its
    // text.
    if (!measureReadBack(v, 1, budget))
        return refused();
    std::string out(kXmlHeader);
    // The footer's size is held back from the cap so the whole file fits maxBytes; the first test
    // keeps that subtraction from wrapping.
    if (limits.maxBytes < kXmlFooter.size() || !writeNode(out, v, 0, limits.maxBytes - kXmlFooter.size())) {
        budget.refuse(formatC("longer than %zu bytes once written", limits.maxBytes));
        return refused();
    }
    out += kXmlFooter;
    // What the list may build by its own size.
    const Limits within = forListOf(out.size(), limits);
    PropertyListBudget bySize(within);
    if (!bySize.fitsTotals(budget.values(), budget.bytes())) {
        budget.refuse(bySize.reason());
        return refused();
    }
    return out;
}

std::optional<ByteArray> PropertyList::readFileBytes(const std::string &path)
{
    return FileUtils::readFile(path, Limits{}.maxBytes + 1);
}

std::optional<Value> PropertyList::readFile(const std::string &path)
{
    auto bytes = readFileBytes(path);
    if (!bytes)
        return std::nullopt;
    // These are the same Limits{} that writeFile checks against when it writes.
    return parse(*bytes, path, Limits{});
}

std::optional<Value> PropertyList::readDictionary(const std::string &path)
{
    auto v = readFile(path);
    // A list of another type gives nullopt with no log line of its own.
    if (!v || !v->isDictionary())
        return std::nullopt;
    return v;
}

std::optional<Value> PropertyList::readArray(const std::string &path)
{
    auto v = readFile(path);
    if (!v || !v->isArray())
        return std::nullopt;
    return v;
}

bool PropertyList::writeFile(const std::string &path, const Value &v)
{
    std::string reason;
    const std::optional<std::string> xml = toXmlWithin(v, Limits{}, &reason);
    if (!xml) {
        Log::logf("Cannot write '%s': it would not read back (%s)", path.c_str(), reason.c_str());
        // errno is set to EFBIG so a caller testing errno sees this refusal as a failure.
        errno = EFBIG;
        return false;
    }
    return FileUtils::writeFileAtomically(path, *xml);
}

} // namespace vistrel

