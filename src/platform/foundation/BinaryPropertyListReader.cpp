/*
 * Parses a binary property list in two passes over the raw bytes. read() first decodes the 32-byte
 * trailer (offset and reference widths, object count, top index, offset table position). Then
 * measure() walks everything the top object reaches, depth first. It checks each object's header
 * and content against the document and stores values, bytes and nesting height in measures_, one
 * slot per object, while the shared PropertyListBudget refuses anything past its bounds. Only when
 * the top object's totals fit does build() turn objects into Values, relying on the checks
 * measure() already made. A refusal leaves its reason in the budget and yields nullopt.
 */
#include "platform/foundation/BinaryPropertyListReader.h"

#include "platform/foundation/PropertyListText.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace vistrel {

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kTrailerBytes = 32;
// Counts saturate here: far past any bound, far from overflowing when added twice.
constexpr std::uint64_t kSaturated = std::uint64_t(1) << 62;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kSaturated); }

enum Kind : unsigned {
    kSimple = 0x0, // null, false, true
    kInteger = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kAsciiString = 0x5,
    kUtf16String = 0x6,
    kUid = 0x8,
    kArray = 0xA,
    kSet = 0xC,
    kDictionary = 0xD,
};

class Reader {
public:
    Reader(std::string_view bytes, PropertyListBudget &budget) : doc_(bytes), budget_(budget) {}

    // Order matters: the trailer sets the widths and table position every later read uses, and the
    // top object's totals are checked before build() allocates anything.
    std::optional<Value> read()
    {
        if (!readTrailer())
            return std::nullopt;
        if (!measure(top_, 0))
            return std::nullopt;
        const Measure &m = measures_[top_];
        if (!budget_.fitsDepth(m.height) || !budget_.fitsTotals(m.values, m.bytes))
            return std::nullopt;
        return build(top_);
    }

private:
    // One object's header: its kind, the low four bits of its marker, where its content starts and
    // its length (bytes, UTF-16 units or references).
    struct Object {
        unsigned kind = 0;
        unsigned low = 0;
        size_t content = 0;
        std::uint64_t length = 0;
    };
    // What an object reaches, itself included, counted each time an object is reached.
    struct Measure {
        enum State : std::uint8_t { Unseen, Open, Done } state = Unseen;
        std::uint32_t height = 0; // arrays and dictionaries deep: 0 for other values
        std::uint64_t values = 0;
        std::uint64_t bytes = 0;
    };

    // Reads n bytes from `at` as one unsigned big-endian number, e.g. bytes 01 02 give 0x0102.
    std::uint64_t bigEndian(size_t at, size_t n) const
    {
        std::uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | static_cast<unsigned char>(doc_[at + i]);
        return v;
    }

    bool refuse(std::string reason) { return budget_.refuse(std::move(reason)); }

    bool readTrailer()
    {
        // The 8-byte "bplist00" header plus the 32-byte trailer is the smallest possible list.
        if (doc_.size() < kHeaderBytes + kTrailerBytes)
            return refuse("a binary list cut short");
        const size_t t = doc_.size() - kTrailerBytes;
        // Trailer bytes 6 and 7 hold the offset and reference widths; then come three 8-byte
        // big-endian numbers: object count, top object index and offset table start.
        offsetSize_ = static_cast<unsigned char>(doc_[t + 6]);
        refSize_ = static_cast<unsigned char>(doc_[t + 7]);
        const std::uint64_t count = bigEndian(t + 8, 8);
        const std::uint64_t top = bigEndian(t + 16, 8);
        const std::uint64_t table = bigEndian(t + 24, 8);
        // Writers take as few bytes as the largest offset or reference needs: 3 is as common as 2 or 4.
        auto validSize = [](unsigned n) { return n >= 1 && n <= 8; };
        if (!validSize(offsetSize_) || !validSize(refSize_))
            return refuse("a binary list with a damaged trailer");
        // The offset table must lie between header and trailer and hold count entries: with the
        // trailer at 68, a table at 50 and 2-byte offsets, at most (68-50)/2 = 9 objects fit.
        if (count == 0 || top >= count || table < kHeaderBytes || table > t || count > (t - table) / offsetSize_)
            return refuse("a binary list with a damaged trailer");
        // Each object takes at least one byte, and each counts as a value at least once.
        if (count > table - kHeaderBytes || !budget_.fitsTotals(count, 0))
            return false;
        count_ = count;
        top_ = top;
        table_ = table;
        // One measure per object, all Unseen at first, indexed by object number.
        measures_.resize(count);
        return true;
    }

    std::optional<Object> object(std::uint64_t index)
    {
        // Callers pass only indexes below count_, so this entry lies inside the table that
        // readTrailer checked.
        const std::uint64_t at = bigEndian(table_ + index * offsetSize_, offsetSize_);
        // Objects sit after the header and before the offset table; an offset into the header or
        // the table is refused.
        if (at < kHeaderBytes || at >= table_) {
            refuse("a binary list whose object lies outside it");
            return std::nullopt;
        }
        const auto marker = static_cast<unsigned char>(doc_[at]);
        // The marker's high nibble is the kind and its low nibble a size or length; content starts
        // one byte after the marker.
        Object o{unsigned(marker >> 4u), unsigned(marker & 0xFu), size_t(at) + 1, 0};
        size_t unit = 0;
        switch (o.kind) {
        case kSimple:
            // 0x0 is null, 0x8 false and 0x9 true; any other simple marker leaves unit at 0 and is
            // refused below.
            if (o.low != 0x0 && o.low != 0x8 && o.low != 0x9)
                break;
            return o;
        case kInteger:
            if (o.low > 4)
                break;
            // Integers take 1 << low bytes: low 0 to 4 gives 1, 2, 4, 8 or 16.
            o.length = std::uint64_t(1) << o.low;
            return fits(o, 1);
        case kReal:
            if (o.low != 2 && o.low != 3)
                break;
            // Low 2 is a 4-byte float, low 3 an 8-byte double.
            o.length = std::uint64_t(1) << o.low;
            return fits(o, 1);
        case kDate:
            if (o.low != 3)
                break;
            o.length = 8;
            return fits(o, 1);
        case kUid:
            // A UID with low n takes n + 1 bytes, so 1 to 16.
            o.length = o.low + 1;
            return fits(o, 1);
        case kData:
        case kAsciiString:
            unit = 1;
            break;
        case kUtf16String:
            unit = 2;
            break;
        case kArray:
        case kSet:
            unit = refSize_;
            break;
        case kDictionary:
            // A dictionary's length counts pairs, each one key reference and one value reference.
            unit = 2 * size_t(refSize_);
            break;
        default:
            break;
        }
        if (unit == 0) {
            refuse("a binary list with an object of unknown kind");
            return std::nullopt;
        }
        // A low nibble below 0xF is the length itself; 0xF means the length follows.
        o.length = o.low;
        if (o.low == 0xF) {
            // The length follows as an integer object of 1, 2, 4 or 8 bytes.
            if (o.content >= table_) {
                refuse("a binary list cut short");
                return std::nullopt;
            }
            const auto lengthMarker = static_cast<unsigned char>(doc_[o.content]);
            // A length marker with low 0 to 3 gives 1, 2, 4 or 8 bytes; e.g. 0x11 followed by 01
            // 00 is a length of 256.
            const size_t n = size_t(1) << (lengthMarker & 0xFu);
            if ((lengthMarker >> 4u) != kInteger || (lengthMarker & 0xFu) > 3 || o.content + 1 + n > table_) {
                refuse("a binary list with a damaged length");
                return std::nullopt;
            }
            o.length = bigEndian(o.content + 1, n);
            // Content begins after the length object's marker and its bytes.
            o.content += 1 + n;
        }
        return fits(o, unit);
    }

    // The object when its content lies inside the objects' part of the list.
    std::optional<Object> fits(const Object &o, size_t unit)
    {
        // Dividing instead of multiplying keeps length * unit from overflowing: a length of 2^62
        // UTF-16 units is refused rather than wrapped to a small size.
        if (o.content > table_ || o.length > (table_ - o.content) / unit) {
            refuse("a binary list cut short");
            return std::nullopt;
        }
        return o;
    }

    std::uint64_t reference(size_t at) const { return bigEndian(at, refSize_); }

    // A string object as UTF-8; nullopt when it holds a unit that is not text (a lone surrogate).
    std::optional<std::string> text(const Object &o) const
    {
        if (o.kind == kAsciiString) {
            const std::string_view bytes = doc_.substr(o.content, size_t(o.length));
            // Pure ASCII is already UTF-8 and is copied unchanged.
            if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                return std::string(bytes);
            std::string out;
            out.reserve(bytes.size());
            // Bytes past ASCII are not written by anyone; they are read as Latin-1.
            for (const char c : bytes)
                PropertyListText::appendUtf8(out, static_cast<unsigned char>(c));
            return out;
        }
        std::string out;
        out.reserve(size_t(o.length));
        for (size_t i = 0; i < o.length; ++i) {
            char32_t c = char32_t(bigEndian(o.content + 2 * i, 2));
            // A high surrogate joins a following low one: D800 DC00 gives 0x10000 + (0 << 10) + 0
            // = 0x10000. Any surrogate still unpaired afterwards ends the conversion with nullopt.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < o.length) {
                const char32_t low = char32_t(bigEndian(o.content + 2 * (i + 1), 2));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            if (c >= 0xD800 && c <= 0xDFFF)
                return std::nullopt;
            PropertyListText::appendUtf8(out, c);
        }
        return out;
    }

    // Measures an object and what it reaches, each object once; `depth` arrays and dictionaries
    // lie above it.
    bool measure(std::uint64_t index, std::uint64_t depth)
    {
        Measure &m = measures_[index];
        // A Done object was already measured along another path. Its totals are reused and the
        // caller adds them again, so a shared object counts each time it is reached.
        if (m.state == Measure::Done)
            return true;
        // Open means the object is still on the current path, so reaching it again is a cycle.
        if (m.state == Measure::Open)
            return refuse("a binary list whose array or dictionary contains itself");
        if (!budget_.fitsDepth(depth))
            return false;
        const std::optional<Object> o = object(index);
        if (!o)
            return false;
        // Every object counts as one value costing kValueCost bytes, plus its own content added
        // below.
        std::uint64_t values = 1, bytes = PropertyList::kValueCost, height = 0;
        switch (o->kind) {
        case kAsciiString:
        case kUtf16String: {
            // As UTF-8, each byte or unit takes a byte at least.
            if (!budget_.fitsStringBytes(o->length))
                return false;
            const std::optional<std::string> s = text(*o);
            if (!s)
                return refuse("a string holding half a UTF-16 pair");
            if (!budget_.fitsString(*s))
                return false;
            bytes += s->size();
            break;
        }
        case kData:
            if (!budget_.fitsData(o->length))
                return false;
            bytes += o->length;
            break;
        case kArray:
        case kSet:
        case kDictionary: {
            measures_[index].state = Measure::Open;
            // Dictionaries store all the key references, then all the value references, so 2 *
            // length references are walked in order.
            const size_t refs = size_t(o->length) * (o->kind == kDictionary ? 2 : 1);
            for (size_t i = 0; i < refs; ++i) {
                const std::uint64_t child = reference(o->content + i * refSize_);
                if (child >= count_)
                    return refuse("a binary list whose reference points outside it");
                if (!measure(child, depth + 1))
                    return false;
                const Measure &c = measures_[child];
                // The first `length` references are the keys. They must be strings, because
                // build() takes key.string().
                if (o->kind == kDictionary && i < o->length) {
                    const std::optional<Object> key = object(child);
                    if (!key || (key->kind != kAsciiString && key->kind != kUtf16String))
                        return refuse("a binary list with a key that is not a string");
                }
                values = saturatingAdd(values, c.values);
                bytes = saturatingAdd(bytes, c.bytes);
                // The height is that of the deepest child; the container's own level is added
                // after the loop.
                height = std::max<std::uint64_t>(height, c.height);
                // Totals are checked after each child, so a vast fan-out of shared objects stops
                // early rather than after the whole walk.
                if (!budget_.fitsTotals(values, bytes))
                    return false;
            }
            height += 1;
            if (!budget_.fitsDepth(height))
                return false;
            break;
        }
        default:
            break;
        }
        Measure &done = measures_[index];
        done.state = Measure::Done;
        done.height = std::uint32_t(height);
        done.values = values;
        done.bytes = bytes;
        return true;
    }

    // Builds a measured object; the measures bound how much this makes and how deep it goes.
    Value build(std::uint64_t index)
    {
        // measure() has already read this header without refusal for every object build() reaches,
        // so the optional holds a value.
        const Object o = *object(index);
        switch (o.kind) {
        case kSimple:
            if (o.low == 0x0)
                return {};
            return Value(o.low == 0x9);
        // e.g. a 16-byte integer is read from content + 8 for 8 bytes, a 2-byte one from content
        // for both bytes.
        case kInteger:
        case kUid:
            // Of a 16-byte integer, the low 8 bytes.
            return Value(static_cast<long long>(bigEndian(o.content + size_t(o.length) - std::min<size_t>(8, o.length),
                                                          std::min<size_t>(8, o.length))));
        case kReal:
            // A 4-byte real is widened to double.
            if (o.low == 2)
                return Value(static_cast<double>(std::bit_cast<float>(std::uint32_t(bigEndian(o.content, 4)))));
            return Value(std::bit_cast<double>(bigEndian(o.content, 8)));
        case kDate:
            return Value(Date{std::bit_cast<double>(bigEndian(o.content, 8))});
        case kData: {
            const auto *p = reinterpret_cast<const std::uint8_t *>(doc_.data() + o.content);
            return Value(ByteArray(p, p + o.length));
        }
        case kAsciiString:
        case kUtf16String:
            // text() already succeeded on this object in measure(), so it holds a value.
            return Value(*text(o));
        case kArray:
        case kSet: {
            ValueArray a;
            // Sets are built as arrays, in stored order.
            a.reserve(size_t(o.length));
            for (size_t i = 0; i < o.length; ++i)
                a.push_back(build(reference(o.content + i * refSize_)));
            return Value(std::move(a));
        }
        case kDictionary: {
            ValueDict d;
            for (size_t i = 0; i < o.length; ++i) {
                Value key = build(reference(o.content + i * refSize_));
                // Key i pairs with value i, whose reference sits `length` entries later; a
                // repeated key keeps the last value.
                d.insert_or_assign(key.string(), build(reference(o.content + (o.length + i) * refSize_)));
            }
            return Value(std::move(d));
        }
        default:
            return {};
        }
    }

    // A view only: the caller's bytes must outlive the Reader.
    std::string_view doc_;
    PropertyListBudget &budget_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t table_ = 0;
    std::vector<Measure> measures_;
};

} // namespace

std::optional<Value> BinaryPropertyListReader::read(std::string_view bytes, PropertyListBudget &budget)
{
    // A fresh Reader on each call, since its measures belong to one document.
    return Reader(bytes, budget).read();
}

} // namespace vistrel
