/*
 * Exercises Value's coercions, numeric equality and deep copies, then PropertyList's XML and
 * binary readers and writers: exact round trips, locale-independent number text, well-formed
 * output from any string bytes, and files of the wrong shape, damaged or hostile. Binary lists
 * come from libplist or from addBinary, which builds them object by object through
 * BinaryPlistWriter, children before the containers that refer to them. BoundCase tables hold, for
 * each bound in PropertyList::Limits, a value at the bound and one a step past it, and both parse
 * and toXmlWithin are checked against them. LogCapture collects the log lines that refusals must
 * leave, and CommaLocale changes the process-wide locale for the length of one test.
 */
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

#include "HostilePropertyLists.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vistrel;

namespace {

// Switches the whole process (LC_ALL) to a locale that writes a decimal comma, when one exists.
class CommaLocale {
public:
    // Asks setlocale with nullptr for the current name before changing anything, then tries each
    // candidate in turn and keeps the first one that setlocale accepts; when none is installed,
    // active_ stays false and the locale is left unchanged.
    CommaLocale()
    {
        const char *old = std::setlocale(LC_ALL, nullptr);
        // A null answer falls back to "C", so the destructor always has a name to restore.
        saved_ = old ? old : "C";
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
            if (std::setlocale(LC_ALL, name)) {
                active_ = true;
                break;
            }
        }
    }
    // Restoring the locale matters because it is process-wide, and every later test in the same
    // run would otherwise format and parse numbers under it.
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    std::string saved_;
    bool active_ = false;
};

// Holds one value of every kind, plus the numbers most likely to be lost in text: INT64_MIN,
// 2^53+1 (9007199254740993, which no double holds exactly, so it survives only as an integer), the
// smallest subnormal 5e-324, a float widened to double, and a string carrying XML markup
// characters and multi-byte UTF-8.
Value sampleRecord()
{
    float widened = 0.1f;
    // INT64_MIN is written as -9223372036854775807LL - 1 because 9223372036854775808 does not fit
    // in long long, so that literal could not be negated.
    Value v = Value::dictionary({
        {"id", 42},
        {"negative", -9223372036854775807LL - 1},
        {"big", 9007199254740993LL},
        {"real", 0.1},
        {"widened", widened},
        {"tiny", 5e-324},
        {"flag", true},
        {"off", false},
        {"text", "A & B <c> \xC3\xA9t\xC3\xA9 \xE2\x9C\x93"},
        {"empty", ""},
        {"blob", ByteArray{0, 1, 2, 255, 'K', 'Y'}},
        {"when", Date{820000000.0}},
        {"list", Value::array({1, 2.5, "x", Value::array({}), Value::dictionary({})})},
        {"someUnknownKey", Value::dictionary({{"nested", Value::array({true})}})},
    });
    return v;
}

} // namespace

// Each row gives a value and the int, double and bool it must coerce to: reals truncate toward
// zero (-3.9 gives -3), strings skip leading spaces and stop at the first non-number ("  42abc"
// gives 42), "YES" is true yet numerically 0, "0" is false, and null and data give zero and false.
TEST(Value, CoercionsFollowFoundation)
{
    struct Row {
        Value v;
        std::int64_t i;
        double d;
        bool b;
    };
    const Row rows[] = {
        {Value(3.9), 3, 3.9, true},
        {Value(-3.9), -3, -3.9, true},
        {Value("  42abc"), 42, 42.0, true},
        {Value("-7.5"), -7, -7.5, true},
        {Value("abc"), 0, 0.0, false},
        {Value("YES"), 0, 0.0, true},
        {Value("no"), 0, 0.0, false},
        {Value("0"), 0, 0.0, false},
        {Value("007"), 7, 7.0, true},
        {Value(true), 1, 1.0, true},
        {Value(), 0, 0.0, false},
        {Value(ByteArray{1}), 0, 0.0, false},
    };
    for (const Row &r : rows) {
        // Labels any failure with the value's own description, so a failing row can be told apart.
        SCOPED_TRACE(r.v.debugDescription());
        EXPECT_EQ(r.v.intValue(), r.i);
        EXPECT_DOUBLE_EQ(r.v.doubleValue(), r.d);
        EXPECT_EQ(r.v.boolValue(), r.b);
    }
}

TEST(Value, NumbersCompareNumericallyAndCopiesAreDeep)
{
    // Integers, reals and bools compare by number (true equals 1), while a string never equals a
    // number, even one with the same text.
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value(1), Value("1"));
    EXPECT_NE(Value(0.5), Value(0));

    Value a = Value::dictionary({{"inner", Value::dictionary({{"x", 1}})}});
    // b is a copy of a; inner is read from b, changed and set back, and a must keep x == 1, which
    // fails if the copy shares nested storage.
    Value b = a;
    Value inner = b["inner"];
    inner.set("x", 2);
    b.set("inner", inner);
    EXPECT_EQ(a["inner"]["x"].intValue(), 1);
    EXPECT_EQ(b["inner"]["x"].intValue(), 2);
    // A missing key yields null, and indexing null again stays null instead of failing.
    EXPECT_TRUE(a["missing"]["deeper"].isNull());
}

TEST(PropertyList, XmlRoundTripIsExact)
{
    Value original = sampleRecord();
    auto back = PropertyList::parse(PropertyList::toXml(original));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
    // Bit-identical reals, including a single-precision value stored widened.
    EXPECT_EQ(static_cast<float>((*back)["widened"].doubleValue()), 0.1f);
    EXPECT_EQ((*back)["tiny"].doubleValue(), 5e-324);
    EXPECT_EQ((*back)["negative"].intValue(), std::numeric_limits<std::int64_t>::min());
    // Kind is kept as well as value: 0.1 stays a real and 42 stays an integer, even though numeric
    // equality would hide a swap.
    EXPECT_TRUE((*back)["real"].isReal());
    EXPECT_TRUE((*back)["id"].isInteger());
}

TEST(PropertyList, NumberTextIgnoresTheUserLocale)
{
    CommaLocale comma;
    // Without a comma-decimal locale the test proves nothing, so it is skipped rather than passed.
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale installed";
    std::string xml = PropertyList::toXml(Value::dictionary({{"r", 1.5}}));
    // Under a comma locale a locale-aware formatter would write "1,5", so the exact text
    // "<real>1.5</real>" is required.
    EXPECT_NE(xml.find("<real>1.5</real>"), std::string::npos) << xml;
    auto back = PropertyList::parse(std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                "<key>r</key><real>2.25</real></dict></plist>"));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["r"].doubleValue(), 2.25);
}

TEST(PropertyList, ReadsBinaryLists)
{
    // A binary list made by another writer (libplist).
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "a", plist_new_uint(1));
    // The unsigned 2^64-5 is expected to read back as -5, so the reader takes the 64-bit pattern
    // as a two's-complement signed integer.
    plist_dict_set_item(dict, "minus", plist_new_uint(std::uint64_t(-5)));
    plist_dict_set_item(dict, "when", plist_new_date(820000000, 0));
    // The explicit length 3 keeps the leading NUL byte, which a C-string length would stop at.
    plist_dict_set_item(dict, "blob", plist_new_data("\0\1\xff", 3));
    plist_t arr = plist_new_array();
    plist_array_append_item(arr, plist_new_bool(1));
    plist_array_append_item(arr, plist_new_real(2.5));
    plist_array_append_item(arr, plist_new_string("x"));
    plist_array_append_item(arr, plist_new_string("Zo\xc3\xab \xf0\x9f\x93\xb7")); // written as UTF-16
    plist_dict_set_item(dict, "b", arr);
    char *bin = nullptr;
    uint32_t len = 0;
    // plist_to_bin allocates the output with malloc; parse returns its own Value, so the buffer is
    // freed straight after.
    plist_to_bin(dict, &bin, &len);
    plist_free(dict);
    auto v = PropertyList::parse(std::string_view(bin, len));
    std::free(bin);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value::dictionary({{"a", 1},
                                     {"minus", -5},
                                     {"when", Date{820000000.0}},
                                     {"blob", ByteArray{0, 1, 255}},
                                     {"b", Value::array({true, 2.5, "x", "Zo\xc3\xab \xf0\x9f\x93\xb7"})}}));

    // Past 65,536 objects, references and offsets take three bytes each.
    plist_t many = plist_new_array();
    // 70,000 objects push both offsets and references past what two bytes hold.
    for (int i = 0; i < 70000; ++i)
        plist_array_append_item(many, plist_new_uint(std::uint64_t(i)));
    bin = nullptr; // the writer writes only into an empty pointer
    plist_to_bin(many, &bin, &len);
    plist_free(many);
    ASSERT_TRUE(bin);
    // The trailer is the last 32 bytes of a binary list, and its byte 6 holds the size of each
    // offset-table entry; 3 shows that the wide form really was written.
    ASSERT_EQ(int(bin[len - 32 + 6]), 3);
    auto read = PropertyList::parse(std::string_view(bin, len));
    std::free(bin);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 70000u);
    EXPECT_EQ(read->at(69999).intValue(), 69999);
}

TEST(PropertyList, FilesOfTheWrongShapeReadAsAbsent)
{
    TempHome home;
    const std::string dictPath = home.str() + "/d.plist";
    const std::string arrayPath = home.str() + "/a.plist";
    const std::string junkPath = home.str() + "/j.plist";
    ASSERT_TRUE(PropertyList::writeFile(dictPath, Value::dictionary({{"k", "v"}})));
    ASSERT_TRUE(PropertyList::writeFile(arrayPath, Value::array({1})));
    ASSERT_TRUE(FileUtils::writeFileAtomically(junkPath, std::string_view("<plist><dict><key>")));

    LogCapture log;
    // The refusals below are expected, so echoing to stderr is turned off and turned back on after
    // the reads.
    Log::setEchoToStderr(false);
    EXPECT_TRUE(PropertyList::readDictionary(dictPath));
    // A readable list whose top value has the other kind reads as absent, just as a damaged or
    // missing file does.
    EXPECT_FALSE(PropertyList::readDictionary(arrayPath));
    EXPECT_TRUE(PropertyList::readArray(arrayPath));
    EXPECT_FALSE(PropertyList::readArray(dictPath));
    EXPECT_FALSE(PropertyList::readDictionary(junkPath));
    EXPECT_FALSE(PropertyList::readDictionary(home.str() + "/missing.plist"));
    Log::setEchoToStderr(true);
    // The log line for a damaged file must name it, so a user can find which file was ignored.
    EXPECT_TRUE(log.contains("j.plist"));
}

TEST(PropertyList, FailedWriteLeavesTheOldFile)
{
    TempHome home;
    const std::string dir = home.str() + "/ro";
    ASSERT_TRUE(FileUtils::makeDirectories(dir));
    const std::string path = dir + "/x.plist";
    ASSERT_TRUE(PropertyList::writeFile(path, Value::dictionary({{"k", 1}})));
    {
        // A parent that is a plain file: nothing can be written below it.
        LogCapture log;
        // The parent path is x.plist, a regular file, so no directory can hold below.plist and the
        // write must fail, with the file named in the log.
        EXPECT_FALSE(PropertyList::writeFile(path + "/below.plist", Value::dictionary({{"k", 3}})));
        EXPECT_TRUE(log.contains("below.plist"));
    }
    // root ignores permission bits, so the read-only directory would not make the write fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ::chmod(dir.c_str(), 0555);
    LogCapture log;
    // With the directory at 0555 the write must fail; the permissions are restored before the
    // read, and x.plist must still hold 1.
    EXPECT_FALSE(PropertyList::writeFile(path, Value::dictionary({{"k", 2}})));
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ((*PropertyList::readDictionary(path))["k"].intValue(), 1);
}

// A file that reading would refuse is not written: the old one stays.
TEST(PropertyList, AWriteThatWouldNotReadBackLeavesTheOldFile)
{
    TempHome home;
    const std::string path = home.str() + "/x.plist";
    ASSERT_TRUE(PropertyList::writeFile(path, Value::dictionary({{"k", 1}})));
    // 600 levels is past the 512 that reading accepts, so writeFile must refuse it before the old
    // file is touched.
    Value deep = Value(ValueArray{});
    for (int i = 1; i < 600; ++i)
        deep = Value(ValueArray{deep});
    LogCapture log;
    // errno is cleared first, so EFBIG can only have been set by this writeFile call.
    errno = 0;
    EXPECT_FALSE(PropertyList::writeFile(path, Value::dictionary({{"k", deep}})));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(log.contains("x.plist': it would not read back (arrays and dictionaries nested more than 512 deep)"));
    EXPECT_EQ(*PropertyList::readDictionary(path), Value::dictionary({{"k", 1}}));
}

namespace {
// True when a strict XML reader takes the whole text.
bool wellFormed(const std::string &xml)
{
    // The reader is pulled token by token to the end; hasError then reports any point where the
    // text stopped being well-formed XML.
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}
} // namespace

// Each text is written both as a dictionary key and as an array item; readBack is what must be
// read back: invalid UTF-8 bytes become U+FFFD, control characters other than tab, newline and
// return are dropped (while 0x7f is kept), and U+FFFE and U+FFFF are dropped.
TEST(PropertyList, WritesOnlyWellFormedXmlWhateverTheStringsHold)
{
    struct Case {
        const char *what;
        std::string text;
        std::string readBack;
    };
    const std::vector<Case> cases{
        {"invalid UTF-8 byte", std::string("caf\xe9!"), "caf\xef\xbf\xbd!"},
        {"cut-short sequence", std::string("ab\xe2\x82"), "ab\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong slash", std::string("a\xc0\xafz"), "a\xef\xbf\xbd\xef\xbf\xbdz"},
        {"encoded surrogate", std::string("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"control characters", std::string("a\x01\x1b[0m\x7f" "b\0c", 10), "a[0m\x7f" "bc"},
        {"non-characters", std::string("x\xef\xbf\xbe\xef\xbf\xbfy"), "xy"},
        {"kept whitespace and markup", std::string("tab\tline\nret\r<&>"), "tab\tline\nret\r<&>"},
        {"plain text", std::string("Zo\xc3\xab \xf0\x9f\x93\xb7"), "Zo\xc3\xab \xf0\x9f\x93\xb7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The key is looked up below under readBack, because keys are cleaned the same way as
        // string values.
        const Value v = Value::dictionary({{c.text, Value(c.text)}, {"list", Value::array({Value(c.text)})}});
        const std::string xml = PropertyList::toXml(v);
        EXPECT_TRUE(wellFormed(xml)) << xml;
        const std::optional<Value> back = PropertyList::parse(xml);
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)["list"].at(0).stringValue(), c.readBack);
        EXPECT_EQ((*back)[c.readBack].stringValue(), c.readBack);
    }
}

TEST(PropertyList, ListsInAnotherEncodingAreWrittenBackAsUtf8)
{
    TempHome home;
    // "Café" and "Straße" in ISO-8859-1, as an older tool wrote them.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                               "<plist version=\"1.0\"><dict><key>name</key><string>Caf\xe9</string>"
                               "<key>Stra\xdf" "e</key><integer>3</integer></dict></plist>\n";
    // The same in UTF-16 with its byte-order mark.
    const QString text = QString::fromLatin1(latin1.data(), qsizetype(latin1.size())).replace("ISO-8859-1", "UTF-16");
    // FF FE is the byte-order mark of little-endian UTF-16; the code units from utf16() follow it
    // as raw bytes, two per character.
    QByteArray utf16("\xff\xfe", 2);
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);

    // For each encoding the list is read, checked as decoded, written back and reread as raw
    // bytes, so the rewrite is checked for a UTF-8 declaration and UTF-8 text.
    for (const std::string &bytes : {latin1, utf16.toStdString()}) {
        const std::string path = home.str() + "/old.plist";
        ASSERT_TRUE(FileUtils::writeFileAtomically(path, bytes));
        std::optional<Value> read = PropertyList::readDictionary(path);
        ASSERT_TRUE(read);
        EXPECT_EQ((*read)["name"].stringValue(), "Caf\xc3\xa9");
        // The literal is split after \xc3\x9f because a following "e" would otherwise join the hex
        // escape.
        EXPECT_EQ((*read)["Stra\xc3\x9f" "e"].intValue(), 3);
        ASSERT_TRUE(PropertyList::writeFile(path, *read));
        const std::optional<ByteArray> raw = FileUtils::readFile(path);
        ASSERT_TRUE(raw);
        const std::string written(raw->begin(), raw->end());
        EXPECT_TRUE(wellFormed(written));
        EXPECT_NE(written.find("<string>Caf\xc3\xa9</string>"), std::string::npos);
        EXPECT_NE(written.find("encoding=\"UTF-8\""), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile lists

namespace {

// The binary form of a value, as another writer would make it (strings past ASCII as UTF-16).
std::uint32_t addBinary(BinaryPlistWriter &w, const Value &v)
{
    // Writes a marker byte followed by the 64 bits most significant byte first; 0x23 and 0x33 are
    // the binary-plist markers for an 8-byte real and a date.
    auto withBigEndian = [](char marker, std::uint64_t bits) {
        std::string out(1, marker);
        for (int i = 7; i >= 0; --i)
            out.push_back(char((bits >> (8 * i)) & 0xFF));
        return out;
    };
    // ASCII text goes out as one byte per character; any byte at or above 0x80 sends the whole
    // string as UTF-16, as other writers do.
    auto text = [](const std::string &s) {
        if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return BinaryPlistWriter::ascii(s);
        return BinaryPlistWriter::utf16(QString::fromStdString(s).toStdU16String());
    };
    // Children are added before their container, so every reference an array or dictionary holds
    // is already an object index; each call returns the index of the object it added.
    switch (v.type()) {
    case Value::Type::Bool:
        // 0x09 and 0x08 are the binary-plist markers for true and false.
        return w.add(std::string(1, v.boolValue() ? '\x09' : '\x08'));
    case Value::Type::Integer:
        return w.add(BinaryPlistWriter::integer(v.intValue()));
    case Value::Type::Real:
        return w.add(withBigEndian('\x23', std::bit_cast<std::uint64_t>(v.doubleValue())));
    case Value::Type::Date:
        return w.add(withBigEndian('\x33', std::bit_cast<std::uint64_t>(v.date().secondsSinceReference)));
    case Value::Type::String:
        return w.add(text(v.string()));
    case Value::Type::Data:
        return w.add(BinaryPlistWriter::data(std::string_view(reinterpret_cast<const char *>(v.data().data()), v.data().size())));
    case Value::Type::Array: {
        std::vector<std::uint32_t> items;
        for (const Value &item : v.asArray())
            items.push_back(addBinary(w, item));
        return w.add(w.array(items));
    }
    case Value::Type::Dictionary: {
        std::vector<std::uint32_t> keys, values;
        // Each key becomes a string object of its own, added before its value, and the keys and
        // values lists stay paired by position.
        for (const auto &[k, item] : v.asDict()) {
            keys.push_back(w.add(text(k)));
            values.push_back(addBinary(w, item));
        }
        return w.add(w.dictionary(keys, values));
    }
    case Value::Type::Null:
        break;
    }
    // Null falls through to a single zero byte, the binary-plist null marker.
    return w.add(std::string(1, '\0'));
}

std::string binaryOf(const Value &v)
{
    BinaryPlistWriter w;
    // finish is given the top object's index, which addBinary returns for the value as a whole.
    return w.finish(addBinary(w, v));
}

// depth counts arrays including the innermost empty one: nested(1) is [], and nested(512) is 512
// levels.
Value nested(int depth)
{
    Value v = Value(ValueArray{});
    for (int i = 1; i < depth; ++i)
        v = Value(ValueArray{v});
    return v;
}

// A value at a bound of `limits` and one a step past it, refused for `reason`.
struct BoundCase {
    const char *name;
    PropertyList::Limits limits;
    // Must parse and equal itself under limits.
    Value atBound;
    // Must be refused under limits, with reason in the log.
    Value pastBound;
    const char *reason;
};

// The default bounds as `change` sets them.
template <class F> PropertyList::Limits limits(F change)
{
    // Starts from the default Limits, so each case changes only the one bound it tests.
    PropertyList::Limits l;
    change(l);
    return l;
}

} // namespace

TEST(PropertyList, BinaryRoundTripOfEveryKind)
{
    const Value original = sampleRecord();
    // The list comes from addBinary, not from PropertyList's own writer, so reading is checked
    // against another writer's layout.
    const std::optional<Value> back = PropertyList::parse(binaryOf(original));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
    EXPECT_EQ((*back)["negative"].intValue(), std::numeric_limits<std::int64_t>::min());
}

TEST(PropertyList, HostileListsAreRefusedWithALogLine)
{
    // Every hostile list is tried under both top kinds; readable says whether parse must take it,
    // and each refusal must log the name given to parse.
    for (PlistTop top : {PlistTop::Dictionary, PlistTop::Array}) {
        for (const HostilePropertyList &list : hostilePropertyLists(top)) {
            SCOPED_TRACE(list.name);
            LogCapture log;
            const std::optional<Value> v = PropertyList::parse(list.bytes, "crafted list");
            EXPECT_EQ(v.has_value(), list.readable);
            EXPECT_EQ(log.contains("Cannot read property list crafted list: "), !list.readable);
            if (v) {
                // A list that does read must have the top kind it was built for.
                EXPECT_EQ(v->type(), top == PlistTop::Array ? Value::Type::Array : Value::Type::Dictionary);
            }
        }
    }
}

// Each bound holds exactly: a list at it reads, one a step past it is refused for that reason, in
// both forms. Shared objects of a binary list count each time they are reached.
TEST(PropertyList, EachBoundRefusesTheListPastIt)
{
    using Case = BoundCase;
    // At each bound: "\xc3\xa9" "123456" is 2+6 = 8 bytes and one more digit makes 9; an array of
    // four counts five values with itself, five items make six; the last case is 3 values with 5+5
    // string bytes, and "678901" adds one byte over.
    const Case cases[] = {
        {"depth", {}, nested(512), nested(513), "nested more than 512 deep"},
        {"string", limits([](auto &l) { l.maxStringBytes = 8; }), Value::array({"\xc3\xa9" "123456"}),
         Value::array({"\xc3\xa9" "1234567"}), "a string of more than 8 bytes"},
        {"key", limits([](auto &l) { l.maxStringBytes = 8; }), Value::dictionary({{"12345678", 1}}),
         Value::dictionary({{"123456789", 1}}), "a string of more than 8 bytes"},
        {"data", limits([](auto &l) { l.maxDataBytes = 4; }), Value(ByteArray(4, 7)), Value(ByteArray(5, 7)),
         "a data value of more than 4 bytes"},
        {"values", limits([](auto &l) { l.maxValues = 5; }), Value::array({1, 2, 3, 4}), Value::array({1, 2, 3, 4, 5}),
         "more than 5 values"},
        {"bytes once read", limits([](auto &l) { l.maxTotalBytes = 3 * PropertyList::kValueCost + 10; }),
         Value::array({"12345", "67890"}), Value::array({"12345", "678901"}), "bytes once read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool binary : {false, true}) {
            SCOPED_TRACE(binary ? "binary" : "XML");
            // The same case is encoded in both XML and binary form, so each bound is checked in
            // each reader.
            auto form = [&](const Value &v) { return binary ? binaryOf(v) : PropertyList::toXml(v); };
            const std::optional<Value> at = PropertyList::parse(form(c.atBound), "list", c.limits);
            ASSERT_TRUE(at);
            EXPECT_EQ(*at, c.atBound);
            LogCapture log;
            EXPECT_FALSE(PropertyList::parse(form(c.pastBound), "list", c.limits));
            // The last log line is printed on failure, to show which reason was given instead.
            EXPECT_TRUE(log.contains(c.reason)) << (log.lines().empty() ? "" : log.lines().back());
        }
    }

    // The stored size, of either form.
    const std::string xml = PropertyList::toXml(sampleRecord()), bin = binaryOf(sampleRecord());
    for (const std::string &bytes : {xml, bin}) {
        PropertyList::Limits l;
        // maxBytes equal to the size reads, and one byte less is refused, for both forms.
        l.maxBytes = bytes.size();
        EXPECT_TRUE(PropertyList::parse(bytes, "list", l));
        l.maxBytes = bytes.size() - 1;
        EXPECT_FALSE(PropertyList::parse(bytes, "list", l));
    }

    // A value shared by reference counts each time it is reached: the array and its item four
    // times make five values, five times six.
    for (int times : {4, 5}) {
        BinaryPlistWriter w;
        const std::uint32_t shared = w.add(BinaryPlistWriter::ascii("shared"));
        // One string object is referenced times times: 1 array plus 4 reaches makes 5 values,
        // within maxValues; 5 reaches make 6 and are refused.
        const std::string list = w.finish(w.add(w.array(std::vector<std::uint32_t>(size_t(times), shared))));
        PropertyList::Limits l;
        l.maxValues = 5;
        EXPECT_EQ(PropertyList::parse(list, "list", l).has_value(), times == 4);
    }
}

// A file far longer than any list is never read whole.
TEST(PropertyList, OnlyTheBoundIsReadOfAnOverlongFile)
{
    TempHome home;
    const std::string path = home.str() + "/long.plist";
    {
        std::FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_TRUE(f);
        // ftruncate makes a sparse file four times the default maxBytes, filled with zeros and
        // taking no disk space.
        ASSERT_EQ(::ftruncate(::fileno(f), off_t(PropertyList::Limits{}.maxBytes) * 4), 0); // sparse
        std::fclose(f);
    }
    const std::optional<ByteArray> bytes = PropertyList::readFileBytes(path);
    ASSERT_TRUE(bytes);
    // One byte past the bound is enough to know the file is too long, so no more than that is
    // read.
    EXPECT_EQ(bytes->size(), PropertyList::Limits{}.maxBytes + 1);
    LogCapture log;
    EXPECT_FALSE(PropertyList::readDictionary(path));
    EXPECT_TRUE(log.contains("long.plist: it is longer than"));
}

// A list whose arrays share their members builds no more than its size allows: 8 MB, and 64 bytes
// for each of its own, once read. The amplified backup archive (about 450 bytes: 2^21 arrays and
// strings of 64 bytes each, 128 MB) and the small list (under 250 bytes: 2.6 million strings of
// 100 bytes, 440 MB) were within the value and byte bounds of every reader; now both are refused,
// from outside and as the suite's own files alike, before anything is built.
TEST(PropertyList, SharedMembersBuildNoMoreThanTheListsSizeAllows)
{
    for (const std::string &list : {amplifiedBackupArchive(), amplifiedSmallList()}) {
        SCOPED_TRACE(list.size());
        EXPECT_LT(list.size(), 500u);
        // Both the outside bounds and the defaults must refuse these lists, before anything is
        // built from them.
        for (const PropertyList::Limits &limits : {PropertyList::outsideLimits(), PropertyList::Limits{}}) {
            LogCapture log;
            EXPECT_FALSE(PropertyList::parse(list, "amplified", limits));
            EXPECT_TRUE(log.contains("Cannot read property list amplified: more than 84"))
                << (log.lines().empty() ? "" : log.lines().back());
        }
    }

    // Sharing within the bound reads: 15 levels make 2^15 strings of 16 bytes (4 MB once read).
    BinaryPlistWriter w(1);
    // Each of the 15 levels is an array referring twice to the level below, so reading builds 2^15
    // = 32,768 copies of the 16-byte string.
    std::uint32_t level = w.add(BinaryPlistWriter::ascii("sixteen bytes ok"));
    for (int i = 0; i < 15; ++i)
        level = w.add(w.array({level, level}));
    const std::optional<Value> read = PropertyList::parse(w.finish(level), "shared");
    ASSERT_TRUE(read);
    const Value *v = &*read;
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(v->size(), 2u);
        // Both items at each level come from the same shared object, so they must compare equal.
        EXPECT_EQ(v->at(0), v->at(1));
        v = &v->at(1);
    }
    EXPECT_EQ(*v, Value("sixteen bytes ok"));

    // The bound by size holds for lists of any form: an XML list builds less than 10 bytes for each
    // of its own.
    const std::string xml = PropertyList::toXml(sampleRecord());
    PropertyList::Limits bySize;
    // With base 0 the total bound is only the per-byte factor times the list's size: at 10 the
    // record reads, at 1 it is refused.
    bySize.maxTotalBytesBase = 0;
    bySize.maxTotalBytesPerByte = 10;
    EXPECT_TRUE(PropertyList::parse(xml, "by size", bySize));
    bySize.maxTotalBytesPerByte = 1;
    LogCapture log;
    EXPECT_FALSE(PropertyList::parse(xml, "by size", bySize));
    EXPECT_TRUE(log.contains("bytes once read"));
}

// The writer answers for its reader: the XML form is given only when parse with the same bounds
// reads it back, and refused (with the bound) exactly where parse refuses it.
TEST(PropertyList, WritesOnlyWhatReadsBackWithinTheBounds)
{
    using Case = BoundCase;
    // The record's XML size becomes the stored-size bound of the case at that bound.
    const std::size_t recordXml = PropertyList::toXml(sampleRecord()).size();
    // Where writing must refuse: a dictionary holding nested(511) is 512 deep; "\xff\xff" "12"
    // reads back as two three-byte U+FFFD plus 2, 8 bytes; a null item is dropped, so the first
    // array counts 4 items plus itself; replacing the empty string with "x" makes the XML longer
    // than the record; a lone null has no value to write.
    const Case cases[] = {
        {"depth", {}, Value::dictionary({{"k", nested(511)}}), Value::dictionary({{"k", nested(512)}}),
         "nested more than 512 deep"},
        // Bytes that are not UTF-8 are written as U+FFFD, three bytes once read.
        {"string as read back", limits([](auto &l) { l.maxStringBytes = 8; }), Value::array({"\xff\xff" "12"}),
         Value::array({"\xff\xff" "123"}), "a string of more than 8 bytes"},
        {"key", limits([](auto &l) { l.maxStringBytes = 4; }), Value::dictionary({{"1234", 1}}),
         Value::dictionary({{"12345", 1}}), "a string of more than 4 bytes"},
        {"data", limits([](auto &l) { l.maxDataBytes = 4; }), Value(ByteArray(4, 7)), Value(ByteArray(5, 7)),
         "a data value of more than 4 bytes"},
        // A null inside is left out, and counts nothing.
        {"values", limits([](auto &l) { l.maxValues = 5; }), Value::array({1, 2, Value(), 3, 4}),
         Value::array({1, 2, 3, 4, 5}), "more than 5 values"},
        {"bytes once read", limits([](auto &l) { l.maxTotalBytes = 3 * PropertyList::kValueCost + 10; }),
         Value::array({"12345", "67890"}), Value::array({"12345", "678901"}), "bytes once read"},
        {"stored size", limits([&](auto &l) { l.maxBytes = recordXml; }), sampleRecord(),
         [] {
             Value more = sampleRecord();
             more.set("empty", "x");
             return more;
         }(),
         "longer than"},
        {"nothing", {}, Value::array({}), Value(), "no value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // toXmlWithin must give text at the bound, and parse with the same limits must take that
        // text.
        const std::optional<std::string> at = PropertyList::toXmlWithin(c.atBound, c.limits);
        ASSERT_TRUE(at);
        EXPECT_TRUE(PropertyList::parse(*at, "list", c.limits));
        std::string reason;
        // Past the bound toXmlWithin gives nothing and fills reason with the same words parse
        // would log.
        EXPECT_FALSE(PropertyList::toXmlWithin(c.pastBound, c.limits, &reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        LogCapture log;
        // The plain toXml text of the value past the bound must also be refused by parse, so
        // writer and reader agree on every case.
        EXPECT_FALSE(PropertyList::parse(PropertyList::toXml(c.pastBound), "list", c.limits));
    }
}
