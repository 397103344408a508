#pragma once
// The ways a desktop session ends a GUI program, all led into the program's own quit path so that
// its quit duties (storing pending changes and the rest) run:
//   - SIGTERM, SIGHUP and SIGINT (logout, a closed terminal, Ctrl-C): the handler only writes the
//     signal's number into a pipe; the main loop reads it and asks to quit;
//   - the session manager's end-of-session request (QGuiApplication::commitDataRequest);
//   - logind's PrepareForShutdown(true) on the system bus (shutdown or reboot).
// Each request calls `quit` on the main thread; the quit path must bear being asked more than once.
//
// Threads: install() on the main thread, after the QGuiApplication exists.
#include <functional>

namespace vistrel {

class SessionEnd {
public:
    SessionEnd() = delete;

    // Installs the handlers once per process; a later call only replaces `quit`. False (and a log
    // line) when the signal pipe cannot be made; the other two ways are still watched.
    static bool install(std::function<void()> quit);
};

} // namespace vistrel
