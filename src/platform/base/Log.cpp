/*
 * Sends each log line to stderr, prefixed with the program's name, and to every live LogCapture. A
 * single global mutex guards the name, the capture list and the stderr write. A capture adds
 * itself to the list when constructed and removes itself when destroyed, so write only ever
 * reaches live captures. Each capture also has its own mutex, so its lines can be read while other
 * threads are logging.
 */
#include "platform/base/Log.h"

#include "platform/base/Format.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace vistrel {

struct LogCapture::Private {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

namespace {
std::mutex g_mutex;
// The executable's own name until a program sets another.
std::string g_programName = program_invocation_short_name;
std::vector<LogCapture *> g_captures;
// Atomic so that setEchoToStderr and write can read and change it without taking g_mutex.
std::atomic<bool> g_echo{true};
} // namespace

void Log::setProgramName(std::string name)
{
    std::lock_guard lock(g_mutex);
    g_programName = std::move(name);
}

std::string Log::programName()
{
    std::lock_guard lock(g_mutex);
    return g_programName;
}

void Log::setEchoToStderr(bool echo) { g_echo = echo; }

void Log::write(std::string_view line)
{
    // Holding g_mutex for the whole call keeps each line whole and gives every capture and stderr
    // the same order of lines.
    std::lock_guard lock(g_mutex);
    if (g_echo) {
        std::string out = g_programName + ": ";
        out.append(line);
        out.push_back('\n');
        std::fwrite(out.data(), 1, out.size(), stderr);
    }
    for (LogCapture *c : g_captures) {
        // Locks are always taken global first, then the capture's own, so they cannot deadlock.
        std::lock_guard l(c->d->mutex);
        c->d->lines.emplace_back(line);
    }
}

void Log::logf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = vformatC(format, args);
    va_end(args);
    write(s);
}

LogCapture::LogCapture() : d(new Private)
{
    std::lock_guard lock(g_mutex);
    g_captures.push_back(this);
}

LogCapture::~LogCapture()
{
    {
        std::lock_guard lock(g_mutex);
        // Removal happens under g_mutex before d is freed, so a write running at the same time
        // cannot reach freed lines.
        g_captures.erase(std::remove(g_captures.begin(), g_captures.end(), this), g_captures.end());
    }
    delete d;
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard l(d->mutex);
    // Returns a copy, so the caller reads it without holding the lock.
    return d->lines;
}

bool LogCapture::contains(std::string_view fragment) const
{
    std::lock_guard l(d->mutex);
    return std::any_of(d->lines.begin(), d->lines.end(),
                       [&](const std::string &s) { return s.find(fragment) != std::string::npos; });
}

void LogCapture::clear()
{
    std::lock_guard l(d->mutex);
    d->lines.clear();
}

} // namespace vistrel
