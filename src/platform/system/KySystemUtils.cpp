/*
 * Process utilities built on /proc, POSIX calls and the session bus. isAppRunning asks the bus
 * only for the suite's programs that have a well-known name, and scans /proc when there is no such
 * name or the bus gives no answer. The /proc scan matches the executable's file name, or the
 * kernel's short command name when the executable link cannot be read. The load wait is split from
 * its probe: the real one reads /proc/loadavg and sleeps, while callers can pass their own reader,
 * sleeper and processor count.
 */
#include "platform/system/KySystemUtils.h"

#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <algorithm>
#include <malloc.h>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

bool isNumber(std::string_view text)
{
    // At least one character, all ASCII digits; this picks out process and thread ids among /proc
    // entries and checks each side of the stop in load averages.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::optional<std::string> readLink(const std::string &path)
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink writes no terminator and cuts long targets short without saying so, so a result
    // that fills the whole buffer is treated as unreadable.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

} // namespace

void KySystemUtils::renice(int priority)
{
    // Each thread has its own nice value on Linux: set it for all of them, so the whole program
    // runs at the lower priority as a process-wide renice would have it.
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string tid = it->path().filename().string();
        // Non-numeric entries are skipped. Each thread id goes in as the "process" id, and on
        // Linux setpriority then applies to that one thread.
        if (isNumber(tid))
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(std::atoll(tid.c_str())), priority);
    }
    ::setpriority(PRIO_PROCESS, 0, priority);
}

bool KySystemUtils::isAppRunning(const std::string &processName)
{
    // busNameForProgram decides whether the bus is asked at all. A nullopt from the bus (no
    // connection, no interface, invalid reply) drops through to the /proc scan, while a definite
    // true or false from the bus is final.
    if (busNameForProgram(processName)) {
        if (auto onBus = isAppRunningOnBus(processName, QDBusConnection::sessionBus()))
            return *onBus;
    }
    return isAppRunningInProc(processName);
}

bool KySystemUtils::restartCurrentApplication()
{
    return false;
}

void KySystemUtils::killCurrentApp()
{
    ::kill(::getpid(), SIGTERM);
}

void KySystemUtils::returnFreedMemory()
{
#ifdef __GLIBC__
    // Argument 0 asks the allocator to keep no extra room at the top of the heap; with other C
    // libraries this call does nothing.
    malloc_trim(0);
#endif
}

int KySystemUtils::numberOfCpus()
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure. Anything below 1 counts as one processor, so the per-processor
    // division in the load wait never divides by zero.
    return count > 0 ? static_cast<int>(count) : 1;
}

bool KySystemUtils::executingIntel()
{
    return true;
}

void KySystemUtils::waitTillLoadDropsBelowOrTime(float load, double seconds)
{
    LoadProbe probe;
    // The real probe: /proc/loadavg, a real sleep, and the processor count read once before the
    // loop.
    probe.readLoadAverage = [] { return readLoadAverage(); };
    probe.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
    probe.numberOfCpus = numberOfCpus();
    waitTillLoadDropsBelowOrTime(load, seconds, probe);
}

void KySystemUtils::waitTillLoadDropsBelowOrTime(float load, double seconds, const LoadProbe &probe)
{
    const int cpus = probe.numberOfCpus;
    double elapsed = 0.0;
    // Time is counted by adding 0.2 per sleep, not by a clock. With seconds 0.5 the loop reads
    // three times, and with seconds 0 or less it never reads.
    while (seconds > elapsed) {
        const std::optional<double> average = probe.readLoadAverage();
        if (!average) {
            Log::logf("Can't measure load");
            return;
        }
        // Example: a load average of 6.0 on 4 processors is 1.5 per processor. A call with load
        // 2.0 returns at once; one with load 1.0 sleeps and reads again.
        const float perCpu = static_cast<float>(*average) / static_cast<float>(cpus);
        if (load >= perCpu)
            return;
        probe.sleep(0.2);
        elapsed += 0.2;
    }
}

std::optional<double> KySystemUtils::readLoadAverage(const std::string &procRoot)
{
    auto bytes = FileUtils::readFile(procRoot + "/loadavg");
    if (!bytes)
        return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    // Only the first field, the one-minute average, is used; a text with no blank, tab or newline
    // is taken whole.
    const std::string first = text.substr(0, text.find_first_of(" \t\n"));
    // The kernel writes "0.52": digits with at most one full stop.
    const size_t dot = first.find('.');
    // Both sides of the stop must be digits: "0.52" and "1" pass, while "0.", ".5" and "1.2.3"
    // fail.
    if (!isNumber(first.substr(0, dot)) ||
        (dot != std::string::npos && !isNumber(first.substr(dot + 1))))
        return std::nullopt;
    return parseLeadingDouble(first);
}

std::optional<std::string> KySystemUtils::busNameForProgram(std::string_view processName)
{
    if (processName == "Vistrel")
        return "org.vistrel.Vistrel.desktop";
    if (processName == "Vistrel Editor")
        return "org.vistrel.Vistrel";
    if (processName == "Vistrel Setup Assistant")
        return "org.vistrel.Vistrel.setup";
    return std::nullopt;
}

std::optional<bool> KySystemUtils::isAppRunningOnBus(std::string_view processName, const QDBusConnection &bus)
{
    const auto name = busNameForProgram(processName);
    if (!name || !bus.isConnected() || !bus.interface())
        return std::nullopt;
    // Asks the bus daemon whether the name has an owner. A failed call gives no answer rather than
    // "not running".
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(QString::fromStdString(*name));
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

namespace {
// The state letter of /proc/<pid>/stat, which follows the command name in parentheses.
bool isZombie(const std::string &processDir)
{
    auto stat = FileUtils::readFile(processDir + "/stat");
    if (!stat)
        return false;
    const std::string text(stat->begin(), stat->end());
    // The last ')' is searched because the command name itself may contain parentheses. The state
    // letter sits two bytes after it, past the blank, and the states Z and X count as gone.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}
} // namespace

bool KySystemUtils::isAppRunningInProc(std::string_view processName, const std::string &procRoot)
{
    namespace fs = std::filesystem;
    // The kernel keeps the first 15 bytes of the command name.
    const std::string_view shortName = processName.substr(0, 15);
    const uid_t uid = ::getuid();
    std::error_code ec;
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (!isNumber(pid))
            continue;
        const std::string dir = it->path().string();
        struct stat st {};
        // Only this user's processes are looked at; entries owned by anyone else, or that vanish
        // before stat, are skipped.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid)
            continue;
        // When the exe link is readable it decides the match alone and comm is not read; only an
        // unreadable link leads to the short-name check below.
        if (auto exe = readLink(dir + "/exe")) {
            // A replaced executable reads as "<path> (deleted)".
            if (exe->ends_with(" (deleted)"))
                exe->resize(exe->size() - 10);
            // The file name is compared in full with processName; the 15-byte cut applies only to
            // comm.
            if (fs::path(*exe).filename().string() == processName)
                return true;
            continue;
        }
        // An exiting process (a zombie) has lost its executable but keeps its name: it runs no more.
        if (isZombie(dir))
            continue;
        if (auto comm = FileUtils::readFile(dir + "/comm")) {
            std::string name(comm->begin(), comm->end());
            // comm ends with a newline. Removing trailing newlines and NULs lets it compare equal
            // to the cut name.
            while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
                name.pop_back();
            if (name == shortName)
                return true;
        }
    }
    return false;
}

} // namespace vistrel
