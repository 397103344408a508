/*
 * Builds test property lists that a reader should refuse, plus a few it should accept, each in XML
 * and in binary form. BinaryPlistWriter collects encoded objects in order, and the index each one
 * gets is how other objects refer to it, even before it exists. finish lays out the binary file:
 * the magic, the objects, an offset table and a trailer. It must come after every add.
 * hostilePropertyLists puts each hostile value one level below a dictionary or array top, through
 * withTop for XML and addTop for binary.
 */
#include "HostilePropertyLists.h"

namespace {

// Writes the low `bytes` bytes of v, most significant first, and drops any higher bytes: v =
// 0x0102 with bytes = 4 gives 00 00 01 02.
void appendBigEndian(std::string &out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// The kind goes in the high nibble. A length under 15 goes in the low nibble; otherwise the nibble
// is 0xF and a 4-byte integer object (marker 0x12) follows. A 100-byte ASCII string starts 5F 12
// 00 00 00 64.
std::string header(unsigned kind, std::size_t length)
{
    std::string out;
    if (length < 15) {
        out.push_back(char((kind << 4) | unsigned(length)));
    } else {
        out.push_back(char((kind << 4) | 0xF));
        out.push_back(char(0x12));
        appendBigEndian(out, length, 4);
    }
    return out;
}

std::string withTop(PlistTop top, const std::string &markup)
{
    if (top == PlistTop::Array)
        return "<array>" + markup + "</array>";
    // The harmless name/kept entry comes before key k, so a reader must still deal with an
    // ordinary entry next to the hostile one.
    return "<dict><key>name</key><string>kept</string><key>k</key>" + markup + "</dict>";
}

std::uint32_t addTop(BinaryPlistWriter &w, PlistTop top, std::uint32_t inner)
{
    if (top == PlistTop::Array)
        return w.add(w.array({inner}));
    const std::uint32_t name = w.add(BinaryPlistWriter::ascii("name"));
    const std::uint32_t kept = w.add(BinaryPlistWriter::ascii("kept"));
    const std::uint32_t k = w.add(BinaryPlistWriter::ascii("k"));
    // Keys and values are paired by position: name with kept, k with inner.
    return w.add(w.dictionary({name, k}, {kept, inner}));
}

// `levels` doubling levels above an array holding a 100-byte string 20 times.
std::uint32_t addSharedLongStrings(BinaryPlistWriter &w, int levels = 17)
{
    const std::uint32_t text = w.add(BinaryPlistWriter::ascii(std::string(100, 'x')));
    // With 17 levels the 20-string array is reached 2^17 = 131,072 times, which makes 2,621,440
    // string references.
    return addDoublingArrays(w, w.add(w.array(std::vector<std::uint32_t>(20, text))), levels);
}

std::string nestedXml(int depth)
{
    std::string out;
    // Each level takes 15 characters: 7 for "<array>" and 8 for "</array>".
    out.reserve(size_t(depth) * 15);
    for (int i = 0; i < depth; ++i)
        out += "<array>";
    for (int i = 0; i < depth; ++i)
        out += "</array>";
    return out;
}

} // namespace

std::uint32_t BinaryPlistWriter::add(std::string object)
{
    objects_.push_back(std::move(object));
    // Indexes start at 0 and follow the order of add.
    return std::uint32_t(objects_.size() - 1);
}

// Offsets and indexes are cut to referenceBytes_ bytes, so a 1-byte writer holds only lists under
// 256 bytes and 256 objects. The trailer has six zero bytes, the two sizes, then the object count,
// top index and table offset, each 8 bytes.
std::string BinaryPlistWriter::finish(std::uint32_t top) const
{
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string &o : objects_) {
        offsets.push_back(out.size());
        out += o;
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t at : offsets)
        appendBigEndian(out, at, referenceBytes_);
    out.append(6, '\0');
    out.push_back(char(referenceBytes_)); // offset size
    out.push_back(char(referenceBytes_)); // reference size
    appendBigEndian(out, objects_.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

// The length counts bytes, embedded NULs included when the text comes from a std::string.
std::string BinaryPlistWriter::ascii(std::string_view text) { return header(0x5, text.size()) + std::string(text); }

std::string BinaryPlistWriter::utf16(std::u16string_view text)
{
    // The length is in UTF-16 code units, two big-endian bytes each; a lone surrogate is written
    // as it stands.
    std::string out = header(0x6, text.size());
    for (char16_t c : text)
        appendBigEndian(out, c, 2);
    return out;
}

std::string BinaryPlistWriter::data(std::string_view bytes) { return header(0x4, bytes.size()) + std::string(bytes); }

std::string BinaryPlistWriter::integer(std::int64_t value)
{
    // Always the 8-byte form (0x13); a negative value goes out as its two's complement.
    std::string out(1, char(0x13));
    appendBigEndian(out, std::uint64_t(value), 8);
    return out;
}

std::string BinaryPlistWriter::array(const std::vector<std::uint32_t> &items) const
{
    std::string out = header(0xA, items.size());
    for (std::uint32_t i : items)
        appendBigEndian(out, i, referenceBytes_);
    return out;
}

std::string BinaryPlistWriter::dictionary(const std::vector<std::uint32_t> &keys,
                                          const std::vector<std::uint32_t> &values) const
{
    // The count comes from keys alone, so values must have as many entries.
    std::string out = header(0xD, keys.size());
    for (std::uint32_t k : keys)
        appendBigEndian(out, k, referenceBytes_);
    for (std::uint32_t v : values)
        appendBigEndian(out, v, referenceBytes_);
    return out;
}

std::uint32_t addDoublingArrays(BinaryPlistWriter &w, std::uint32_t leaf, int levels)
{
    // Each level adds one object, yet doubles how often the leaf is reached once expanded: 20
    // levels reach it 1,048,576 times.
    for (int i = 0; i < levels; ++i)
        leaf = w.add(w.array({leaf, leaf}));
    return leaf;
}

std::string amplifiedBackupArchive()
{
    using W = BinaryPlistWriter;
    W w;
    const std::uint32_t image = w.add(W::ascii("IMG_0001"));
    const std::uint32_t level = addDoublingArrays(w, image, 20);
    const std::uint32_t caption = w.add(W::ascii("caption")), source = w.add(W::ascii("photosource"));
    const std::uint32_t unknown = w.add(W::ascii("unknown"));
    // caption and photosource both point at the image string, and unknown at the top of the 20
    // doubling levels above it.
    const std::uint32_t record = w.add(w.dictionary({caption, source, unknown}, {image, image, level}));
    const std::uint32_t name = w.add(W::ascii("name")), photos = w.add(W::ascii("photos"));
    const std::uint32_t setName = w.add(W::ascii("Holidays"));
    const std::uint32_t list = w.add(w.array({record}));
    return w.finish(w.add(w.dictionary({name, photos}, {setName, list})));
}

std::string amplifiedSmallList(int levels)
{
    using W = BinaryPlistWriter;
    // 1-byte references keep the list under 250 bytes.
    W w(1);
    return w.finish(addSharedLongStrings(w, levels));
}

std::string xmlPropertyList(std::string_view valueMarkup, std::string_view doctypeSubset)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"";
    // The internal subset, in brackets, is written only when one is given; the entity cases use
    // it.
    if (!doctypeSubset.empty())
        out += " [" + std::string(doctypeSubset) + "]";
    out += ">\n<plist version=\"1.0\">\n" + std::string(valueMarkup) + "\n</plist>\n";
    return out;
}

std::vector<HostilePropertyList> hostilePropertyLists(PlistTop top)
{
    using W = BinaryPlistWriter;
    std::vector<HostilePropertyList> lists;
    auto xml = [&](std::string name, const std::string &markup, bool readable = false, std::string_view subset = {}) {
        lists.push_back({name + " (XML)", xmlPropertyList(withTop(top, markup), subset), readable});
    };
    // `make` adds the hostile part to the writer and gives its index.
    auto binary = [&](std::string name, auto make, bool readable = false) {
        // Each binary case gets a fresh writer, so its indexes start at 0 and the top object is
        // added last.
        W w;
        const std::uint32_t inner = make(w);
        lists.push_back({name + " (binary)", w.finish(addTop(w, top, inner)), readable});
    };
    using namespace std::string_literals;

    // The s suffix keeps the embedded NUL; a plain literal would end at it.
    xml("NUL in a key", "<dict><key>a\0b</key><string>x</string></dict>"s);
    binary("NUL in a key", [](W &w) {
        const std::uint32_t k = w.add(W::ascii("a\0b"s)), v = w.add(W::ascii("x"));
        return w.add(w.dictionary({k}, {v}));
    });
    xml("NUL in a string", "<string>caption\0more</string>"s);
    binary("NUL in a string", [](W &w) { return w.add(W::ascii("caption\0more"s)); });
    xml("NUL reference in a string", "<string>caption&#0;more</string>");
    binary("NUL in a UTF-16 string", [](W &w) { return w.add(W::utf16(u"caf\u00e9\0more"s)); });
    // The literal is split so that the hex escape cannot take the b as one of its digits.
    xml("control character in a string", "<string>a\x01" "b</string>");
    xml("control character reference in a key", "<dict><key>a&#27;b</key><true/></dict>");
    binary("control character in a string", [](W &w) { return w.add(W::ascii("a\x1b[0m")); });
    xml("lone surrogate reference", "<string>&#xD800;</string>");
    // The split keeps b out of the \xD800 escape.
    binary("lone surrogate in a UTF-16 string", [](W &w) { return w.add(W::utf16(u"a\xD800" "b")); });
    // Data may hold any byte, NUL included, so both forms are marked readable.
    xml("NUL in data", "<data>YQBi</data>", true);
    binary("NUL in data", [](W &w) { return w.add(W::data("a\0b"s)); }, true);

    for (int depth : {600, 250000}) {
        const std::string name = "nesting " + std::to_string(depth) + " deep";
        xml(name, nestedXml(depth));
        binary(name, [depth](W &w) {
            // One empty array plus depth - 1 wrappers makes exactly depth arrays below the top.
            std::uint32_t inner = w.add(w.array({}));
            for (int i = 1; i < depth; ++i)
                inner = w.add(w.array({inner}));
            return inner;
        });
    }
    // Ten levels of ten references each: 10^10 strings of ten bytes once expanded.
    xml("entity expansion bomb", "<string>&e9;</string>", false,
        [] {
            // Each e_i holds ten references to e_(i-1), so e9 expands to 10^9 copies of e0's ten
            // bytes.
            std::string subset = "<!ENTITY e0 \"0123456789\">";
            for (int i = 1; i < 10; ++i) {
                std::string ten;
                for (int k = 0; k < 10; ++k)
                    ten += "&e" + std::to_string(i - 1) + ";";
                subset += "<!ENTITY e" + std::to_string(i) + " \"" + ten + "\">";
            }
            return subset;
        }());
    // A reader that resolved this SYSTEM entity would put that file's text into the string.
    xml("external entity", "<string>a&x;b</string>", false, "<!ENTITY x SYSTEM \"file:///etc/hostname\">");
    // 24 arrays, each holding the next one twice: 2^24 arrays once expanded.
    binary("reference bomb", [](W &w) {
        std::uint32_t inner = w.add(w.array({}));
        // An empty array plus 24 wrappers makes 25 objects.
        for (int i = 0; i < 24; ++i)
            inner = w.add(w.array({inner, inner}));
        return inner;
    });
    // Lists of a few hundred bytes within the value count: 2 million arrays and strings; 2.8
    // million values, 2.6 million of them strings of 100 bytes.
    binary("arrays holding the next one twice, 20 levels",
           [](W &w) { return addDoublingArrays(w, w.add(W::ascii("IMG_0001")), 20); });
    binary("a long string shared 2.6 million times", [](W &w) { return addSharedLongStrings(w); });
    // nextIndex() is read before add, so the array's one reference is its own index.
    binary("array holding itself", [](W &w) { return w.add(w.array({w.nextIndex()})); });
    // The index 1000000 lies far past the few objects this writer holds.
    binary("reference past the last object", [](W &w) { return w.add(w.array({1000000})); });
    return lists;
}
