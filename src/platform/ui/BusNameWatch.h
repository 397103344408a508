#pragma once
// Tells when a program leaves the session bus: follows the owner of one well-known name and calls
// back each time the name is left without an owner, however its owner ended (it quit, was killed,
// crashed or lost its bus connection). A name that passes straight to a new owner, or that a new
// owner has taken again by the time the departure is handled, was not left: another copy of the
// program runs.
//
// Without a session bus nothing is watched and the callback never runs.
//
// The watch ends before main returns (ProgramEnd), if it was not destroyed before.
//
// Threads: made and destroyed on the main thread; the callback runs there.
#include <QPointer>

#include <functional>
#include <string>

class QDBusServiceWatcher;

namespace vistrel {

class BusNameWatch {
public:
    BusNameWatch(const std::string &busName, std::function<void()> left);
    ~BusNameWatch();
    BusNameWatch(const BusNameWatch &) = delete;
    BusNameWatch &operator=(const BusNameWatch &) = delete;

private:
    QPointer<QDBusServiceWatcher> watcher_; // owned; destroyed at the program's end at the latest
};

} // namespace vistrel
