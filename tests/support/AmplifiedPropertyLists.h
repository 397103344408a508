#pragma once
// Small binary property lists that expand to millions of values when read: each level of the
// amplified array is one array object that holds the next level twice, so 20 levels take a few
// hundred bytes and read as 2^20 integers. Records and documents around it are written out in full
// from a Value, with the amplified array under keys of their own.
#include "HostilePropertyLists.h"

#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class AmplifiedPlist {
public:
    // The amplified array of `levels` levels; its index.
    std::uint32_t amplified(int levels);
    // `value` written out in full (every type a property list has); its index.
    std::uint32_t add(const vistrel::Value &value);
    // The dictionary `dict` with the objects `extra` under further keys; its index.
    std::uint32_t dictionary(const vistrel::Value &dict, const std::vector<std::pair<std::string, std::uint32_t>> &extra);
    // An array of the objects `items`; its index.
    std::uint32_t array(const std::vector<std::uint32_t> &items);
    // The list with the object `top` at the top.
    std::string finish(std::uint32_t top) const { return writer_.finish(top); }

    // A photo record with one unknown key holding the amplified array of `levels` levels.
    static std::string record(const vistrel::Value &record, const std::string &key, int levels);

private:
    BinaryPlistWriter writer_;
};
