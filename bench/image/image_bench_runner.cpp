// Runs a command N times and prints the median and best wall time (ms) and the largest peak
// memory (MiB) of its runs: `image_bench_runner <runs> <program> [args...]`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: image_bench_runner <runs> <program> [args...]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<double> ms;
    long peakKiB = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
            std::perror("spawn");
            return 1;
        }
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        const auto t1 = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed\n", argv[2]);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        peakKiB = std::max(peakKiB, ru.ru_maxrss);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.1f %.1f %.1f\n", ms[ms.size() / 2], ms.front(), double(peakKiB) / 1024.0);
    return 0;
}
