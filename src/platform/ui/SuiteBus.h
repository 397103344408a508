#pragma once
// The suite's programs on the session bus: their well-known names, and who a bus connection is.
//
// A connection is one of the suite's programs while it owns one of busNames() and the process
// behind it (the bus's peer credentials) runs, as this user, one of the suite's own executables:
// this program's, or the editor's, desktop application's or setup assistant's of this program's
// bundle tree (and, under VISTREL_TEST=1, the executable VISTREL_TEST_TRUSTED_EXECUTABLE names, for
// benchmarks that stand in for a program). Owning a name alone proves nothing: any process of the
// session may take a name that is free.
//
// What that takes is learnt without waiting on the bus: the owners of busNames() from the bus's
// NameOwnerChanged signals (and one asynchronous GetNameOwner each at the start), a connection's
// user and process from one asynchronous GetConnectionCredentials, asked as soon as the connection
// takes one of the names (or first calls), and kept while the connection lives. So trust() answers
// at once, from what is known; while something it needs is still being asked it answers Unknown,
// and settled() tells when an answer came. A verdict is kept until one of busNames() changes owner;
// a program that released its name is no longer trusted.
//
// The answers to those questions come on the connection's reading thread, which they never wait
// for: the bus's objects that use them (DistributedNotificationCenter, SingleInstance's calls) live
// on that thread too, so that a flood of messages from another client is judged and dropped there
// and the main thread never waits on the bus.
//
// The end: QtDBus stops its reading thread only while the process's statics are destroyed, after
// main returned. So before main returns (ProgramEnd, which start() joins) end() takes the suite's
// objects off that thread: each object that lives there (adopt()) is cut from what sends it messages,
// moved off the thread once the thread is out of its code, with whatever was posted to it, and
// destroyed undelivered; the bus is not asked anything more. Afterwards no code of the suite runs on
// the reading thread, and what it could still read (the names, the owners, the verdicts) is never
// destroyed.
//
// Thread safety: all functions may be called from any thread, except that start() must first run on
// a thread other than the bus's reading thread (the main thread does, when a program claims its
// name or the notification centre starts), and adopt() and end() run on the main thread.
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QObject;
class QThread;

namespace vistrel {

class SuiteBus {
public:
    // The well-known names of the suite's GUI programs (their bundle identifiers).
    static const std::vector<std::string> &busNames();
    // True when a session bus is reachable.
    static bool available();

    // Starts following the owners of busNames(); once per process, later calls do nothing. False
    // without a session bus.
    static bool start();

    // Who a connection is, as far as is known now.
    enum class Trust {
        Unknown,   // still being asked: ask again when settled() runs
        Unchecked, // the bus did not answer (an error or no answer in time): neither stranger nor
                   // trusted; recheck() asks again
        Stranger,  // another user's, or (for `suiteOnly`) not one of the suite's programs
        SameUser,  // a process of this user that is not one of the suite's programs
        Suite,     // one of the suite's programs
    };
    // The connection with this unique name (":1.42"). With `suiteOnly`, a connection that owns none
    // of busNames() is a Stranger at once (its credentials are not asked). Never blocks; starts what
    // must be asked.
    static Trust trust(const QString &uniqueName, bool suiteOnly);
    // Asks again about a connection the bus did not answer for.
    static void recheck(const QString &uniqueName);
    // Calls `fn` on `receiver`'s thread each time an answer came or a name changed owner, until
    // `receiver` is destroyed.
    static void onSettled(QObject *receiver, std::function<void()> fn);
    // True the first time it is asked for `uniqueName`: a caller logs a refused stranger once.
    static bool firstRefusal(const QString &uniqueName);

    // The unique name owning `busName` as last learnt from the bus: empty when none, nothing known
    // yet when the first answer has not come. Never blocks.
    static bool knownOwner(const std::string &busName, QString *owner);

    // For the start-up, before the main loop runs (it waits on the bus): true when the connection
    // with this unique name is one of the suite's programs, asking the bus what it does not know.
    static bool askIsSuiteConnection(const QString &uniqueName);
    // True when some process owns `busName` (asks the bus and waits: start-up and hand-over only).
    static bool isRunning(const std::string &busName);

    // The thread that reads the session bus (QtDBus's own); null without a session bus.
    static QThread *readingThread();

    // Takes `part`, an object of the suite that lives on the reading thread, into the end: there
    // `detach` runs first on the main thread (it cuts what sends the part messages: a signal's
    // connection, a registered path), then the part leaves the reading thread and is destroyed on
    // the main thread. False once the end has begun: the part is not taken, the caller destroys it.
    static bool adopt(QObject *part, std::function<void()> detach);
    // Ends the suite's part of the session bus (see above); once, on the main thread, while the
    // application object exists. Later calls do nothing.
    static void end();
    // True once end() has begun: a stranger is all trust() answers from then on.
    static bool ended();
};

} // namespace vistrel
