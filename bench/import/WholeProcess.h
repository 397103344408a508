#pragma once
// Whole-process runs for the import benchmarks: a command started without a shell, its exit status,
// wall time, CPU time (user + system) and peak resident memory from the kernel's accounting of the
// child, which wait4() gives for that child alone when it is reaped.
//
// The kernel counts towards a process's peak the memory it had before it ran its program. A child
// started by posix_spawn() shares the benchmark's memory until then, so its peak would be at least
// the benchmark's own peak so far (the photos it has encoded: tens of MiB that only grow). A forked
// child starts with a copy of what the benchmark holds now, a few MiB: the figure of /bin/true
// shows that floor, and a command's own peak above it is its figure. Header only.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wholeprocess {

struct Run {
    double wallMs = 0, cpuMs = 0, peakMiB = 0;
    int status = -1; // the exit status, or minus the signal that ended the command
    bool ok = false; // exited with status 0
};

inline Run runOnce(const std::vector<std::string> &command)
{
    std::vector<std::string> store = command;
    std::vector<char *> argv;
    for (std::string &a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Run r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    r.peakMiB = usage.ru_maxrss / 1024.0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    r.ok = r.status == 0;
    return r;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace wholeprocess
