#pragma once
// What stops before main returns. A part of the program that runs code of its own on a thread it
// does not own (the session bus's reading thread, which QtDBus ends only while the process's
// statics are destroyed) adds how it stops; main runs them all before it returns, the last added
// first, so that nothing of the program runs once main has returned.
//
// Each program's main holds a ProgramEnd for its whole body, made right after the application
// object: it runs the end on every return, before the application object goes. A test program's
// main runs it after the tests.
//
// Threads: the main thread, while the application object exists; begun() on any.
#include <functional>

namespace vistrel {

class ProgramEnd {
public:
    ProgramEnd() = default;
    ~ProgramEnd() { run(); }
    ProgramEnd(const ProgramEnd &) = delete;
    ProgramEnd &operator=(const ProgramEnd &) = delete;

    // Adds `stop` to what runs at the end; once the end has run, `stop` runs at once.
    static void add(std::function<void()> stop);
    // Runs what was added, the last added first; once: later calls do nothing.
    static void run();
    // True once run() has begun.
    static bool begun();
};

} // namespace vistrel
