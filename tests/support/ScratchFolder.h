#pragma once
// What the image core's tests need of the system without the GUI toolkit: a temporary folder of
// their own (removed with what it holds when the object ends), a file's bytes written and read
// there, and a program run on those files with its arguments as given (no shell). Header only.
#include "CoreFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char **environ;

namespace scratch {

// The image core tests' temporary folder, removed with what it holds when the object ends.
using Folder = corefiles::TempFolder;

inline bool save(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

inline std::vector<std::uint8_t> load(const std::string &path)
{
    std::vector<std::uint8_t> bytes;
    if (FILE *in = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(in);
    }
    return bytes;
}

// Runs `arguments` (the program, found on the PATH, then its arguments) and waits for it; true
// when it exits with status 0.
inline bool run(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (arguments.empty() || ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace scratch
