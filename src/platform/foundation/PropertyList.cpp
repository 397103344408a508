#include "platform/foundation/PropertyList.h"

#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

#include "platform/foundation/BinaryPropertyListReader.h"
#include "platform/foundation/PropertyListBudget.h"
#include "platform/foundation/PropertyListText.h"
#include "platform/foundation/XmlPropertyListReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace vistrel {

namespace {

// Text as XML character data. The file must stay well-formed whatever a string holds: bytes that
// are not UTF-8 become U+FFFD, characters XML 1.0 cannot carry at all (most control characters)
// are left out, and a carriage return is written as a reference so that reading keeps it.
void escapeInto(std::string &out, std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const std::optional<char32_t> c = PropertyListText::nextCodePoint(s, i);
        if (!c) {
            PropertyListText::appendUtf8(out, 0xFFFD);
            continue;
        }
        switch (*c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            if (PropertyListText::isXmlChar(*c))
                PropertyListText::appendUtf8(out, *c);
        }
    }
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
    return t.toString("yyyy-MM-ddTHH:mm:ssZ").toStdString();
}

std::string realText(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "+infinity" : "-infinity";
    std::string s = formatC("%.17g", d);
    // Keep it recognisably real (e.g. "3" -> "3.0" is not needed by readers; plain "3" is valid).
    return s;
}

void writeNode(std::string &out, const Value &v, int indent)
{
    std::string tabs(static_cast<size_t>(indent), '\t');
    switch (v.type()) {
    case Value::Type::Null:
        return;
    case Value::Type::Bool:
        out += tabs + (v.boolValue() ? "<true/>\n" : "<false/>\n");
        return;
    case Value::Type::Integer:
        out += tabs + "<integer>" + std::to_string(v.intValue()) + "</integer>\n";
        return;
    case Value::Type::Real:
        out += tabs + "<real>" + realText(v.doubleValue()) + "</real>\n";
        return;
    case Value::Type::String:
        out += tabs + "<string>";
        escapeInto(out, v.string());
        out += "</string>\n";
        return;
    case Value::Type::Data:
        out += tabs + "<data>" + base64(v.data()) + "</data>\n";
        return;
    case Value::Type::Date:
        out += tabs + "<date>" + dateText(v.date()) + "</date>\n";
        return;
    case Value::Type::Array:
        if (v.asArray().empty()) {
            out += tabs + "<array/>\n";
            return;
        }
        out += tabs + "<array>\n";
        for (const Value &item : v.asArray())
            writeNode(out, item, indent + 1);
        out += tabs + "</array>\n";
        return;
    case Value::Type::Dictionary: {
        bool any = false;
        for (const auto &[k, item] : v.asDict())
            any = any || !item.isNull();
        if (!any) {
            out += tabs + "<dict/>\n";
            return;
        }
        out += tabs + "<dict>\n";
        for (const auto &[k, item] : v.asDict()) {
            if (item.isNull())
                continue;
            out += tabs + "\t<key>";
            escapeInto(out, k);
            out += "</key>\n";
            writeNode(out, item, indent + 1);
        }
        out += tabs + "</dict>\n";
        return;
    }
    }
}

} // namespace

std::optional<Value> PropertyList::parse(std::string_view bytes, std::string_view what, const Limits &limits)
{
    PropertyListBudget budget(limits);
    std::optional<Value> v;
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
    return parse(bytes, what, Limits{});
}

std::optional<Value> PropertyList::parse(const ByteArray &bytes, std::string_view what)
{
    return parse(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), what);
}

std::string PropertyList::toXml(const Value &v)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    writeNode(out, v, 0);
    out += "</plist>\n";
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
    return parse(*bytes, path);
}

std::optional<Value> PropertyList::readDictionary(const std::string &path)
{
    auto v = readFile(path);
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
    return FileUtils::writeFileAtomically(path, toXml(v));
}

} // namespace vistrel

