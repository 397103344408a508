#pragma once
// Property lists made to break a reader: NUL and control characters in keys and strings, nesting
// far past any depth a file of ours has, shared objects that expand to billions (or, within the
// value count, to hundreds of MB), references that point at themselves or outside the list. Each
// comes in XML and in binary form, with a dictionary (or an array) at the top as the files that
// hold such lists have. A few are readable on purpose
// (data may hold any byte), to show that refusing stays narrow.
//
// Binary lists are put together by BinaryPlistWriter, object by object, with 4-byte references
// (or 1-byte ones, as a writer of small lists takes).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HostilePropertyList {
    std::string name;
    std::string bytes;
    bool readable = false;
};

enum class PlistTop { Dictionary, Array };

// Each case, XML and binary; the hostile part lies one level below the top.
std::vector<HostilePropertyList> hostilePropertyLists(PlistTop top);

class BinaryPlistWriter {
public:
    // `referenceBytes` (1 or 4) for references and offsets alike.
    explicit BinaryPlistWriter(int referenceBytes = 4) : referenceBytes_(referenceBytes) {}

    // Adds an encoded object; its index, by which others refer to it.
    std::uint32_t add(std::string object);
    // The index the next object added gets.
    std::uint32_t nextIndex() const { return std::uint32_t(objects_.size()); }
    // The list with the object `top` at the top.
    std::string finish(std::uint32_t top) const;

    static std::string ascii(std::string_view text);
    static std::string utf16(std::u16string_view text);
    static std::string data(std::string_view bytes);
    static std::string integer(std::int64_t value);
    std::string array(const std::vector<std::uint32_t> &items) const;
    std::string dictionary(const std::vector<std::uint32_t> &keys, const std::vector<std::uint32_t> &values) const;

private:
    int referenceBytes_;
    std::vector<std::string> objects_;
};

// Adds `levels` arrays above `leaf`, each holding the next one twice; the top one's index.
std::uint32_t addDoublingArrays(BinaryPlistWriter &w, std::uint32_t leaf, int levels);

// Lists of a few hundred bytes whose arrays share their members, so that they expand to millions
// of values; each stays below 4,000,000 values and 512 MB once expanded.
// A backup's archive: a name and a photo record whose unknown key holds 20 levels of arrays, each
// holding the next one twice (2^20 strings),
// in about 450 bytes.
std::string amplifiedBackupArchive();
// 17 levels of arrays each holding the next twice, above an array holding a 100-byte string 20
// times, with 1-byte references: under 250 bytes, 2.8 million values (with fewer levels, half as
// many each level less).
std::string amplifiedSmallList(int levels = 17);

// The XML form around one value's markup ("<string>x</string>"), with the standard header.
std::string xmlPropertyList(std::string_view valueMarkup, std::string_view doctypeSubset = {});
