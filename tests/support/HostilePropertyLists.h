#pragma once
// Property lists made to break a reader: NUL and control characters in keys and strings, nesting
// far past any depth a file of ours has, shared objects that expand to billions, references that
// point at themselves or outside the list. Each comes in XML and in binary form, with a dictionary
// (or an array) at the top as the files that hold such lists have. A few are readable on purpose
// (data may hold any byte), to show that refusing stays narrow.
//
// Binary lists are put together by BinaryPlistWriter, object by object, with 4-byte references.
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
    static std::string array(const std::vector<std::uint32_t> &items);
    static std::string dictionary(const std::vector<std::uint32_t> &keys, const std::vector<std::uint32_t> &values);

private:
    std::vector<std::string> objects_;
};

// The XML form around one value's markup ("<string>x</string>"), with the standard header.
std::string xmlPropertyList(std::string_view valueMarkup, std::string_view doctypeSubset = {});
