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
// A thread whose owner was let go on that very thread cannot be joined there: joinFromMain() hands
// it to the main thread, which joins it at the main loop's next turn, and run() at the latest.
//
// Threads: the main thread, while the application object exists; begun() and joinFromMain() on any.
#include <cstddef>
#include <functional>
#include <thread>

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

    // Joins `thread`: at once from another thread; from `thread` itself (its owner destroyed there),
    // on the main thread once it has ended, at the main loop's next turn (when an application
    // object exists) or at run(). Handed over after run() has joined what it was given (nothing is
    // left to join it then), it ends on its own, with a log line.
    static void joinFromMain(std::thread thread);
    // How many threads joinFromMain() was given that are not joined yet.
    static std::size_t threadsToJoin();
};

} // namespace vistrel
