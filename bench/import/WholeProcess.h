#pragma once
// Whole-process runs for the import benchmarks: a command started without a shell, its wall time,
// CPU time (user + system) and peak resident memory from the kernel's accounting of the child.
// Header only.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace wholeprocess {

struct Run {
    double wallMs = 0, cpuMs = 0, peakMiB = 0;
    bool ok = false;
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
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    r.peakMiB = usage.ru_maxrss / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace wholeprocess
