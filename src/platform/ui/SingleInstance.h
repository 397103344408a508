#pragma once
// One running copy per GUI program: the program owns its well-known bus name (its bundle
// identifier) and serves three calls on it: Reopen (another program opened it again), Open (a
// second start was given documents) and Quit. Reopen and Open are accepted from any program of this
// user, Quit only from the suite's own programs.
//
// "Open an application" is: call its Reopen when it runs, else start its executable detached.
#include <functional>
#include <string>
#include <vector>

namespace vistrel {

class SingleInstance {
public:
    // Claims `busName` for this process and serves Reopen/Quit, whose handlers run on the main
    // thread. False when another process owns the name already or there is no session bus.
    static bool claim(const std::string &busName, std::function<void()> onReopen, std::function<void()> onQuit);
    // Serves Open from now on: `onOpen` gets the paths of each call (at most kMaxOpenPaths of them,
    // none longer than kMaxOpenPathBytes; the rest are dropped with a log line), on the main thread.
    // A program without this handler ignores Open.
    static void setOpenHandler(std::function<void(const std::vector<std::string> &)> onOpen);
    static constexpr int kMaxOpenPaths = 64;
    static constexpr int kMaxOpenPathBytes = 4096;

    // Asks the program owning `busName` to reopen or to quit; false when none answers.
    static bool requestReopen(const std::string &busName);
    static bool requestQuit(const std::string &busName);
    // Who owns a bus name: the process id (0 when unknown or none) and whether that connection is
    // one of the suite's programs (SuiteBus::askIsSuiteConnection: it waits on the bus, for the
    // start-up).
    struct Owner {
        unsigned pid = 0;
        bool suiteProgram = false;
        bool exists = false;
    };
    static Owner owner(const std::string &busName);
    // Hands over to the program owning `busName`, whatever it is doing: waits up to `waitMs` for
    // the name to have an owner (it may be starting), then asks it to reopen, or, given documents,
    // to open them (Open). A busy program that does not answer within 5 s got the request all the
    // same and acts on it when it is free (Pending). NoOwner when no process took the name or the
    // call failed.
    enum class HandOver { Answered, Pending, NoOwner };
    static HandOver handOver(const std::string &busName, int waitMs, const std::vector<std::string> &documents = {});
    // Waits (while processing events) until no process owns `busName`, at most `timeoutMs`.
    static bool waitUntilGone(const std::string &busName, int timeoutMs);

    // Reopens the running program, or starts `executable` with `arguments` detached (no shell). A
    // program known to run (SuiteBus::knownOwner) is asked without waiting for its answer.
    static bool openApplication(const std::string &busName, const std::string &executable,
                                const std::vector<std::string> &arguments = {});
};

} // namespace vistrel
