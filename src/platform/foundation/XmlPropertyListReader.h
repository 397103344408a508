#pragma once
// Reads the XML form of a property list with Qt's streaming XML reader, which recurses into
// nothing and refuses text XML 1.0 does not allow (a NUL, most control characters, bytes that are
// not of the declared encoding) and entities that expand without bound. The values are built on a
// stack of our own, within the budget's bounds.
#include "platform/foundation/PropertyListBudget.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string_view>

namespace vistrel {

class XmlPropertyListReader {
public:
    XmlPropertyListReader() = delete;

    // The value of the list; nullopt (with the budget's reason) when it is not one or passes a
    // bound.
    static std::optional<Value> read(std::string_view bytes, PropertyListBudget &budget);
};

} // namespace vistrel
