#pragma once
// The suite's programs on the session bus: their well-known names, and whether a bus connection
// belongs to one of them.
//
// Thread safety: all functions may be called from any thread.
#include <string>
#include <vector>

class QString;

namespace vistrel {

class SuiteBus {
public:
    // The well-known names of the suite's GUI programs (their bundle identifiers).
    static const std::vector<std::string> &busNames();
    // True when a session bus is reachable.
    static bool available();
    // True when the connection with this unique name (":1.42") owns one of busNames(), now or at
    // any earlier check (unique names are never reused within a bus session).
    static bool isSuiteConnection(const QString &uniqueName);
    // True when some process owns `busName`.
    static bool isRunning(const std::string &busName);
};

} // namespace vistrel
