#pragma once
// Runs one of the suite's command-line tools as a child process and waits for it: posix_spawn with
// a fixed executable path and an argument list (the bytes of each argument as given), never a
// shell. The child inherits the environment and the standard streams. An executable is started
// only when it and its folder are such that nobody but root or the user running the program can
// have put it there or changed it (FileTrust.h, the rule by which the import tool loads its module);
// it is started by its path with every link resolved, the path checked.
//
// The optional time limit is a watchdog: when the child still runs when the limit has passed, it
// is sent SIGTERM (as a terminate request) and then reaped. The signal goes through a pidfd that
// was opened while the child was still unreaped, so it reaches that child or nobody, never a
// process that later got the same id. Without pidfd support the child is watched with waitid and
// WNOWAIT, which leaves it unreaped (its id reserved) until the signal has been sent.
//
// Thread safety: any thread may run tools, also several at once. The calling thread blocks until
// the child has been reaped.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class ToolProcess {
public:
    ToolProcess() = delete;

    struct Result {
        bool started = false;  // false: the executable could not be started (logged)
        bool exited = false;   // ended by exit (status valid), else by a signal
        int status = -1;       // exit status 0..255
        int signal = 0;        // the signal that ended it
        bool timedOut = false; // the watchdog asked it to terminate

        // True for a child that exited with status 0 (a child the watchdog ended exits by the
        // signal; one that ended just as the watchdog fired keeps its own status).
        bool succeeded() const { return started && exited && status == 0; }
    };

    // Runs `executable` with `arguments` (argv[0] is the executable path) and waits.
    static Result run(const std::string &executable, const std::vector<std::string> &arguments,
                      std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
};

} // namespace vistrel
