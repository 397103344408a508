#pragma once
// A session bus of this test process's own: starts a dbus-daemon and points
// DBUS_SESSION_BUS_ADDRESS at it, so tests that claim the suite's bus names can run in parallel.
// Call start() before anything touches QDBusConnection::sessionBus(). The daemon ends with the process.

class PrivateSessionBus {
public:
    // True when a private bus is running (started now or earlier in this process).
    static bool start();
};
