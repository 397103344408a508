#pragma once
// Process utilities: the program's own priority, whether another of the suite's programs runs, the
// processor count and a wait for a low system load. Class operations only; every operation runs on
// the caller's thread and keeps no state.
//
// "Is it running": each GUI program owns a well-known name on the session bus while it runs
//   "Vistrel"                  org.vistrel.Vistrel.desktop   (the desktop application)
//   "Vistrel Editor"           org.vistrel.Vistrel           (the editor)
//   "Vistrel Setup Assistant"  org.vistrel.Vistrel.setup     (the setup assistant)
// so for these a name with an owner means running. Other names, or any name when the session bus
// cannot answer, are looked up among the user's own processes in /proc by executable name.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QDBusConnection;

namespace vistrel {

class KySystemUtils {
public:
    KySystemUtils() = delete;

    // Sets the scheduling priority (nice value, clamped by the kernel to 19) of every thread of
    // this process. Failures are not reported.
    static void renice(int priority);
    static bool isAppRunning(const std::string &processName);
    // Always false, and does nothing: callers take true as "being restarted" and stop their work.
    static bool restartCurrentApplication();
    // Sends this process the default termination signal.
    static void killCurrentApp();
    // The processors online; 1 when that cannot be told.
    static int numberOfCpus();
    // Hands the heap memory the program has freed back to the system (the C library keeps it
    // for reuse otherwise), after big buffers such as pictures and frames were let go.
    static void returnFreedMemory();
    static bool executingIntel(); // always true
    // Returns once the one-minute load per processor is at most `load`, or after `seconds`
    // (measuring every 0.2 s). Logs "Can't measure load" and returns when the load cannot be read.
    static void waitTillLoadDropsBelowOrTime(float load, double seconds);

    // The pieces, for callers and tests that bring their own.
    struct LoadProbe {
        std::function<std::optional<double>()> readLoadAverage; // the one-minute load average
        std::function<void(double seconds)> sleep;
        int numberOfCpus = 1;
    };
    static void waitTillLoadDropsBelowOrTime(float load, double seconds, const LoadProbe &probe);
    // The first field of <procRoot>/loadavg; nullopt when unreadable or not a number.
    static std::optional<double> readLoadAverage(const std::string &procRoot = "/proc");

    // The well-known bus name of one of the suite's programs, by its process name.
    static std::optional<std::string> busNameForProgram(std::string_view processName);
    // Whether the program's bus name has an owner on `bus`; nullopt when the program has no bus
    // name or the bus cannot answer.
    static std::optional<bool> isAppRunningOnBus(std::string_view processName, const QDBusConnection &bus);
    // Whether a process of this user runs the executable `processName` (its file name; the
    // kernel's short command name when the executable cannot be read).
    static bool isAppRunningInProc(std::string_view processName, const std::string &procRoot = "/proc");
};

} // namespace vistrel
