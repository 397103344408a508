#pragma once
// The ways a desktop session ends a GUI program, all led into the program's own quit path so that
// its quit duties (storing pending changes and the rest) run:
//   - SIGTERM, SIGHUP, SIGINT and SIGQUIT (logout, a closed terminal, Ctrl-C, Ctrl-\): the handler
//     only writes the signal's number into a pipe; the main loop reads it and asks to quit;
//   - the session manager's end-of-session request (QGuiApplication::commitDataRequest);
//   - logind's PrepareForShutdown(true) on the system bus (shutdown or reboot).
// Each request calls `quit` on the main thread; the quit path must bear being asked more than once.
// The handlers and their pipe come first, on the first line of main (catchSignals), before anything
// that can block (the toolkit's connection to the display, the system bus), so that no signal meets
// the default action and kills the program. A request that comes before the program has given its
// quit path is kept and runs the quit path once it is given.
//
// Long work that holds up the main thread (a surface composing thousands of photos) asks
// requested() between its steps and stops early, so that the quit path runs at once.
//
// Threads: catchSignals() and install() on the main thread, install() once the QCoreApplication
// exists; requested() on any.
#include <functional>

namespace vistrel {

class SessionEnd {
public:
    SessionEnd() = delete;

    // The signal pipe and the handlers, once per process; needs nothing else, so it goes first in
    // main. False (and a log line) when the pipe cannot be made: the signals then keep their
    // default action.
    static bool catchSignals();
    // Watches the three ways from the main loop, once per process (catching the signals first if
    // catchSignals was not called); a later call only replaces `quit` (and runs it at the next turn
    // of the main loop when a request came while there was none). False when the signals are not
    // caught; the other two ways are still watched.
    static bool install(std::function<void()> quit);
    // True once a signal or the session asked the program to end (from the signal's arrival, before
    // the main loop has read it).
    static bool requested();

    // Ends the main loop with `status`. The toolkit drops an end asked before its main loop runs
    // (from a start-up's own wait, or before exec), so the end is also kept for exec() below.
    static void quitApplication(int status = 0);
    // Runs the main loop, or returns at once with the status of an end asked before it ran.
    static int exec();
};

} // namespace vistrel
