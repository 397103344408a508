#pragma once
// The system's log: one line per event on stderr, prefixed with the program's name.
// Tests capture the same lines with a LogCapture.
//
// Thread safety: every function may be called from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

class Log {
public:
    // The name written in front of every line (the program's executable name).
    static void setProgramName(std::string name);
    static std::string programName();

    // Writes one line (a trailing newline is added; embedded newlines are kept). The program's
    // name is put in front of it here, so the line need not name the program.
    static void write(std::string_view line);
    // printf-style, formatted in the C locale whatever the user's locale.
    static void logf(const char *format, ...) __attribute__((format(printf, 1, 2)));

    // When false (the default is true) lines go only to captures, not to stderr.
    static void setEchoToStderr(bool echo);
};

// Collects every line written while it lives (in addition to stderr). Several may be active.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() const;
    // True when some captured line contains `fragment`.
    bool contains(std::string_view fragment) const;
    void clear();

private:
    friend class Log;
    struct Private;
    Private *d;
};

} // namespace vistrel
