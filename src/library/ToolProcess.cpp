#include "library/ToolProcess.h"

#include "platform/base/FileTrust.h"
#include "platform/base/Log.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vistrel {

namespace {

using Clock = std::chrono::steady_clock;

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool sendSignalThroughPidfd(int pidfd, int sig)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
#else
    (void)pidfd;
    (void)sig;
    return false;
#endif
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits until the child has ended or the deadline has passed, leaving it unreaped; then, if it still
// runs, asks it to terminate. True when the signal was sent.
bool watch(pid_t pid, Clock::time_point deadline)
{
    const int pidfd = openPidfd(pid);
    if (pidfd >= 0) {
        // The pidfd names this child for good: once it has ended (even when reaped) signals
        // through it fail instead of reaching a process that reuses the id.
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, millisecondsUntil(deadline));
        } while (ready < 0 && errno == EINTR);
        bool sent = false;
        if (ready == 0)
            sent = sendSignalThroughPidfd(pidfd, SIGTERM);
        ::close(pidfd);
        return sent;
    }
    // No pidfd: poll with WNOWAIT, which keeps the ended child unreaped, so its id cannot be reused
    // before we have decided.
    for (;;) {
        siginfo_t info{};
        const int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno != EINTR)
            return false;
        if (r == 0 && info.si_pid == pid)
            return false; // ended by itself
        if (Clock::now() >= deadline)
            return ::kill(pid, SIGTERM) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The executable's path with every link resolved, when it and its folder are such that nobody but
// root or the user running this program can have put it there or changed it (FileTrust.h); else
// empty, after logging why.
std::string trustedExecutable(const std::string &executable)
{
    char resolved[PATH_MAX];
    if (!::realpath(executable.c_str(), resolved)) {
        Log::logf("Cannot start '%s': %s", executable.c_str(), std::strerror(errno));
        return {};
    }
    const std::string path = resolved;
    const std::size_t slash = path.rfind('/');
    std::string refusal;
    const int fd = openTrusted(path.substr(0, slash + 1), path.substr(slash + 1), refusal);
    if (fd < 0) {
        Log::logf("Cannot start '%s': %s", executable.c_str(), refusal.c_str());
        return {};
    }
    ::close(fd);
    return path;
}

} // namespace

ToolProcess::Result ToolProcess::run(const std::string &executable, const std::vector<std::string> &arguments,
                                     std::optional<std::chrono::milliseconds> timeLimit)
{
    Result result;
    const std::string trusted = trustedExecutable(executable);
    if (trusted.empty())
        return result;
    const Clock::time_point deadline = timeLimit ? Clock::now() + *timeLimit : Clock::time_point::max();

    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(executable);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child starts with no blocked signals and SIGTERM at its default action, whatever the
    // calling thread has, so the watchdog's request always counts.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, trusted.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        Log::logf("Cannot start '%s': %s", executable.c_str(), std::strerror(rc));
        return result;
    }
    result.started = true;

    if (timeLimit)
        result.timedOut = watch(pid, deadline);

    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) {
        Log::logf("Cannot wait for '%s': %s", executable.c_str(), std::strerror(errno));
        return result;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace vistrel
