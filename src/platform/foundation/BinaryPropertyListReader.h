#pragma once
// Reads the binary form of a property list ("bplist00"). Before anything is built, every object
// the top one reaches is measured once (objects may be shared, and a list of a few hundred bytes
// can reach billions of them): its checks, and the values, bytes and depth below it, counted each
// time an object is reached. A list that reaches itself, passes a bound or points outside itself
// is refused; only then are the values built, no deeper than the depth bound.
#include "platform/foundation/PropertyListBudget.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string_view>

namespace vistrel {

class BinaryPropertyListReader {
public:
    BinaryPropertyListReader() = delete;

    static bool recognises(std::string_view bytes) { return bytes.starts_with("bplist00"); }
    // The value of the list; nullopt (with the budget's reason) when it is not one or passes a
    // bound.
    static std::optional<Value> read(std::string_view bytes, PropertyListBudget &budget);
};

} // namespace vistrel
