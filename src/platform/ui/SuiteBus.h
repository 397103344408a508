#pragma once
// The suite's programs on the session bus: their well-known names, and whether a bus connection
// belongs to one of them.
//
// A connection is one of the suite's programs while it owns one of busNames() and the process
// behind it (the bus's peer credentials) runs, as this user, one of the suite's own executables:
// this program's, or the editor's, desktop application's or setup assistant's of this program's
// bundle tree (and, under VISTREL_TEST=1, the executable VISTREL_TEST_TRUSTED_EXECUTABLE names, for
// benchmarks that stand in for a program). Owning a name alone proves nothing: any process of the session may take a name that
// is free. The verdict is kept per unique name, so a flood of signals from one connection costs
// the bus calls once; every verdict is forgotten when one of busNames() changes owner
// (NameOwnerChanged), so a program that released its name is no longer trusted.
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
    // True when the connection with this unique name (":1.42") is one of the suite's programs (see
    // above). When it is not, `firstRefusal` (when given) says whether this is the first time that
    // connection was refused, so that callers log a stranger once.
    static bool isSuiteConnection(const QString &uniqueName, bool *firstRefusal = nullptr);
    // True when some process owns `busName`.
    static bool isRunning(const std::string &busName);
};

} // namespace vistrel
