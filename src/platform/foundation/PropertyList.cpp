#include "platform/foundation/PropertyList.h"

#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

#include <QByteArray>
#include <QStringConverter>
#include <QStringDecoder>
#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <plist/plist.h>

namespace vistrel {

namespace {

// libplist reads numbers with the C library, which follows the thread's locale: parse in "C".
class CLocaleScope {
public:
    CLocaleScope()
    {
        static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        previous_ = uselocale(c);
    }
    ~CLocaleScope() { uselocale(previous_); }

private:
    locale_t previous_;
};

Value fromNode(plist_t node, int depth)
{
    if (!node || depth > 512)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char *s = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &s);
        else
            plist_get_key_val(node, &s);
        Value v(std::string(s ? s : ""));
        std::free(s);
        return v;
    }
    case PLIST_DATA: {
        char *p = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &p, &len);
        ByteArray bytes(reinterpret_cast<std::uint8_t *>(p), reinterpret_cast<std::uint8_t *>(p) + len);
        std::free(p);
        return Value(std::move(bytes));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value(Date{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
    }
    case PLIST_ARRAY: {
        ValueArray a;
        uint32_t n = plist_array_get_size(node);
        a.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            a.push_back(fromNode(plist_array_get_item(node, i), depth + 1));
        return Value(std::move(a));
    }
    case PLIST_DICT: {
        ValueDict d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            d.insert_or_assign(std::string(key ? key : ""), fromNode(item, depth + 1));
            std::free(key);
        }
        std::free(it);
        return Value(std::move(d));
    }
    default:
        return {};
    }
}

// Appends one code point as UTF-8.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Decodes the UTF-8 sequence at `i` (advancing `i` past it); nullopt for a sequence that is not
// well-formed (overlong, a surrogate, above U+10FFFF, cut short), of which one byte is consumed.
std::optional<char32_t> nextCodePoint(std::string_view s, size_t &i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t c = 0, minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return std::nullopt;
    }
    if (i + size_t(length) > s.size()) {
        ++i;
        return std::nullopt;
    }
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += size_t(length);
    return c;
}

// The characters an XML 1.0 document may hold.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Text as XML character data. The file must stay well-formed whatever a string holds: bytes that
// are not UTF-8 become U+FFFD, characters XML 1.0 cannot carry at all (most control characters)
// are left out, and a carriage return is written as a reference so that reading keeps it.
void escapeInto(std::string &out, std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const std::optional<char32_t> c = nextCodePoint(s, i);
        if (!c) {
            appendUtf8(out, 0xFFFD);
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
            if (isXmlChar(*c))
                appendUtf8(out, *c);
        }
    }
}

// The encoding an XML declaration names ("<?xml ... encoding='...'?>"), empty when none is named.
std::string declaredEncoding(std::string_view bytes)
{
    if (bytes.substr(0, 5) != "<?xml")
        return {};
    const size_t end = bytes.find("?>");
    if (end == std::string_view::npos)
        return {};
    const std::string_view declaration = bytes.substr(0, end);
    const size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return {};
    size_t i = declaration.find_first_of("\"'", at);
    if (i == std::string_view::npos)
        return {};
    const char quote = declaration[i];
    const size_t close = declaration.find(quote, i + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(declaration.substr(i + 1, close - i - 1));
}

// Property lists in XML may be written in another encoding than UTF-8 (a byte-order mark or the
// declaration says which). The parser keeps bytes as they are, so such text is turned into UTF-8
// first, with the declaration changed to match. nullopt when the bytes are UTF-8 already (or of an
// encoding this system does not know, which the parser then reads as it can).
std::optional<std::string> asUtf8Document(std::string_view bytes)
{
    std::optional<QStringConverter::Encoding> encoding;
    if (bytes.size() >= 2 && ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff')))
        encoding = QStringConverter::encodingForData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    QString text;
    if (encoding) {
        QStringDecoder decoder(*encoding);
        text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    } else {
        const std::string name = declaredEncoding(bytes);
        if (name.empty())
            return std::nullopt;
        QStringDecoder decoder(name.c_str());
        if (!decoder.isValid() || std::string_view(decoder.name()) == "UTF-8")
            return std::nullopt;
        text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    }
    std::string utf8 = text.toStdString();
    if (!utf8.empty() && utf8.front() == '\xef' && utf8.size() >= 3 && utf8.compare(0, 3, "\xef\xbb\xbf") == 0)
        utf8.erase(0, 3);
    // The declaration now names UTF-8.
    if (utf8.compare(0, 5, "<?xml") == 0) {
        const size_t end = utf8.find("?>");
        if (end != std::string::npos)
            utf8.replace(0, end + 2, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }
    return utf8;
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

std::optional<Value> PropertyList::parse(std::string_view bytes, std::string_view what)
{
    if (bytes.empty() || bytes.size() > 0x7fffffffu) {
        Log::logf("Cannot read property list %.*s", static_cast<int>(what.size()), what.data());
        return std::nullopt;
    }
    std::optional<std::string> converted = asUtf8Document(bytes);
    if (converted)
        bytes = *converted;
    plist_t root = nullptr;
    {
        CLocaleScope scope;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    if (!root) {
        Log::logf("Cannot read property list %.*s", static_cast<int>(what.size()), what.data());
        return std::nullopt;
    }
    Value v = fromNode(root, 0);
    plist_free(root);
    return v;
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

std::optional<Value> PropertyList::readFile(const std::string &path)
{
    auto bytes = FileUtils::readFile(path);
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

