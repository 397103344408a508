#pragma once
// Notifications between the suite's programs on the D-Bus session bus.
//
// A post is one signal, interface "org.vistrel.Vistrel.Notifications", member "Notification",
// carrying the notification's name and its payload as XML property-list bytes (empty for none). It
// is broadcast at once; every running program of the suite that observes the name receives it on
// its main thread, the poster included.
//
// Only signals from one of the suite's programs (SuiteBus: a connection that owns one of the suite's
// well-known names and runs one of its executables) are accepted; anything else, or a payload that
// is not a property-list dictionary, is logged and dropped. Signals are judged and parsed on the
// thread that reads the bus, without waiting on it: a signal whose sender the bus has not yet
// described waits for that answer (bounded), and the observers get the accepted ones on the main
// thread in the order they came. Callers still validate the payload's keys, types and ranges.
//
// Without a session bus the centre works alone: posts go nowhere, observers hear nothing, and one
// line in the log says so.
//
// Thread safety: post() may be called from any thread; addObserver() on the main thread.
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vistrel {

class DistributedNotificationCenter {
public:
    using Observer = std::function<void(const std::string &name, const Value &userInfo)>;

    static DistributedNotificationCenter &defaultCenter();

    // Posts `name` with `userInfo` (null for none, else a dictionary).
    void postNotificationName(const std::string &name, const Value &userInfo = Value());
    // Calls `observer` on the main thread for every accepted notification named `name`.
    void addObserver(const std::string &name, Observer observer);

    bool connected() const;

    ~DistributedNotificationCenter();

private:
    DistributedNotificationCenter();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
