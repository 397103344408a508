#pragma once
// The ways a desktop session ends a GUI program, all led into the program's own quit path so that
// its quit duties (storing pending changes and the rest) run:
//   - SIGTERM, SIGHUP and SIGINT (logout, a closed terminal, Ctrl-C): the handler only writes the
//     signal's number into a pipe; the main loop reads it and asks to quit;
//   - the session manager's end-of-session request (QGuiApplication::commitDataRequest);
//   - logind's PrepareForShutdown(true) on the system bus (shutdown or reboot).
// Each request calls `quit` on the main thread; the quit path must bear being asked more than once.
// A request that comes before the program has given its quit path (install without one, early in
// main, so that no signal meets the default action and kills the program) is kept and runs the
// quit path once it is given.
//
// Long work that holds up the main thread (a surface composing thousands of photos) asks
// requested() between its steps and stops early, so that the quit path runs at once.
//
// Threads: install() on the main thread, after the QGuiApplication exists; requested() on any.
#include <functional>

namespace vistrel {

class SessionEnd {
public:
    SessionEnd() = delete;

    // Installs the handlers once per process; a later call only replaces `quit` (and runs it at the
    // next turn of the main loop when a request came while there was none). False (and a log
    // line) when the signal pipe cannot be made; the other two ways are still watched.
    static bool install(std::function<void()> quit);
    // True once a signal or the session asked the program to end (from the signal's arrival, before
    // the main loop has read it).
    static bool requested();
};

} // namespace vistrel
