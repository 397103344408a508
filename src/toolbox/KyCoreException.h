#pragma once
// The exception the toolbox raises on misuse (an element made without its surface, a missing
// render override, a draw pass off the main thread). It carries a name and a reason, as the
// toolbox's callers and log lines know them; what() is "<name>: <reason>".
//
// Misuse is a programming error: nothing in the suite catches these, except the import tool
// around its whole work.
#include <stdexcept>
#include <string>

namespace vistrel {

class KyCoreException : public std::logic_error {
public:
    KyCoreException(std::string name, std::string reason)
        : std::logic_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason))
    {
    }
    const std::string &name() const { return name_; }
    const std::string &reason() const { return reason_; }

private:
    std::string name_;
    std::string reason_;
};

} // namespace vistrel
