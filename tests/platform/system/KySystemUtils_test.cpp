// Process utilities: telling whether a program runs, the load wait, the priority.
#include "platform/base/Log.h"
#include "platform/system/KySystemUtils.h"
#include "support/FixtureTree.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <deque>
#include <filesystem>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vistrel;

TEST(KySystemUtils, findsOwnProcessInProc)
{
    // Only the file name of this test's own executable, since isAppRunningInProc takes a program
    // name and not a path.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_TRUE(KySystemUtils::isAppRunningInProc(self));
    // Not a longer name with the same first 15 bytes: copies of this test running in parallel may be
    // exiting, and an exiting process is known by its 15-byte command name alone.
    EXPECT_FALSE(KySystemUtils::isAppRunningInProc("no-such-program"));
}

TEST(KySystemUtils, matchesExecutableNameThenShortCommandName)
{
    // The tree stands in for /proc; its root is passed as the second argument, and each numbered
    // folder is one process.
    FixtureTree proc;
    proc.symlink("101/exe", "/opt/v/Vistrel.app/Contents/bin/Vistrel");
    proc.file("101/comm", "Vistrel\n");
    // "Vistrel Editor" is expected running, so a " (deleted)" suffix on the link target is set
    // aside before the file name is compared.
    proc.symlink("102/exe", "/opt/v/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor (deleted)");
    proc.file("103/comm", "Vistrel Setup A\n"); // executable not readable: the kernel's 15-byte name
    proc.symlink("104/exe", "/usr/bin/other");
    proc.file("104/comm", "Vistrel Importer\n"); // the executable decides, not the command name
    proc.symlink("self/exe", "/opt/Vistrel Reridev");
    proc.file("105/comm", "Vistrel Reridev\n"); // exiting: no executable, state Z
    proc.file("105/stat", "105 (Vistrel Reridev) Z 1 105 105 0 -1");
    const struct {
        const char *name;
        // "Vistrel Setup Assistant" is found through 103's command name "Vistrel Setup A", which
        // is its first 15 bytes. "vistrel" shows that case matters, and "Vistrel.app" shows that a
        // folder name in the executable's path does not count.
        bool running;
    } cases[] = {{"Vistrel", true},          {"Vistrel Editor", true},  {"Vistrel Setup Assistant", true},
                 {"Vistrel Importer", false}, {"Vistrel Reridev", false}, {"vistrel", false},
                 {"Vistrel.app", false}};
    for (const auto &c : cases)
        EXPECT_EQ(KySystemUtils::isAppRunningInProc(c.name, proc.root()), c.running) << c.name;
}

// A private bus: a program runs while its well-known name has an owner.
TEST(KySystemUtils, runningProgramOwnsItsBusName)
{
    // The test needs a real daemon to run a private bus, so machines without one skip it.
    if (!QFileInfo::exists("/usr/bin/dbus-daemon"))
        GTEST_SKIP() << "no dbus-daemon";
    QProcess daemon;
    // --print-address writes the bus address as one line on standard output, and --nofork keeps
    // the daemon as this QProcess.
    daemon.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(daemon.waitForStarted());
    QByteArray address;
    // Read until the address line is complete, or until 5 s pass with no new output.
    while (!address.contains('\n') && daemon.waitForReadyRead(5000))
        address += daemon.readAllStandardOutput();
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty());

    {
        // Two named connections: one owns the name and the other asks, so the answer comes from
        // the bus and not from the connection's own registrations.
        QDBusConnection owner = QDBusConnection::connectToBus(QString::fromUtf8(address), "owner");
        QDBusConnection asker = QDBusConnection::connectToBus(QString::fromUtf8(address), "asker");
        ASSERT_TRUE(owner.isConnected());
        ASSERT_TRUE(owner.registerService("org.vistrel.Vistrel.desktop"));

        EXPECT_EQ(KySystemUtils::isAppRunningOnBus("Vistrel", asker), true);
        EXPECT_EQ(KySystemUtils::isAppRunningOnBus("Vistrel Editor", asker), false);
        EXPECT_EQ(KySystemUtils::isAppRunningOnBus("Vistrel Setup Assistant", asker), false);
        // nullopt and not false: for this program the bus check gives no answer, while the two
        // above give false because their names have no owner.
        EXPECT_EQ(KySystemUtils::isAppRunningOnBus("Vistrel Importer", asker), std::nullopt);

        // The next call sees the released name, so ownership is asked again on each call.
        owner.unregisterService("org.vistrel.Vistrel.desktop");
        EXPECT_EQ(KySystemUtils::isAppRunningOnBus("Vistrel", asker), false);
    }
    // The named connections are dropped after the block has destroyed the local handles that used
    // them.
    QDBusConnection::disconnectFromBus("owner");
    QDBusConnection::disconnectFromBus("asker");
    // A connection that is not connected gives nullopt, "can't tell", rather than false.
    EXPECT_EQ(KySystemUtils::isAppRunningOnBus("Vistrel", QDBusConnection("not connected")), std::nullopt);
    daemon.kill();
    daemon.waitForFinished();
}

TEST(KySystemUtils, loadWait)
{
    // The wait ends once the load is at most threshold × cpus. "Exactly the threshold" is 4 × 0.5
    // = 2.0 against a load of 2.0, so it ends after one read. "Drops after two waits" reads 2.0,
    // 1.0 and 0.4 against 0.5, so it takes three reads and two sleeps. "Time used up" has 1 s in
    // 0.2 s sleeps, which gives five reads and five sleeps with no read after the last sleep. Zero
    // or negative time reads nothing. An unmeasurable load stops after its first read.
    const struct {
        const char *name;
        int cpus;
        float threshold;
        double seconds;
        std::deque<std::optional<double>> loads; // the last one repeats
        int reads, sleeps;
    } cases[] = {
        {"already low", 2, 1.0f, 5, {1.5}, 1, 0},
        {"exactly the threshold", 4, 0.5f, 5, {2.0}, 1, 0},
        {"drops after two waits", 1, 0.5f, 5, {2.0, 1.0, 0.4}, 3, 2},
        {"time used up", 1, 0.1f, 1.0, {3.0}, 5, 5},
        {"no time", 1, 0.1f, 0, {3.0}, 0, 0},
        {"negative time", 1, 0.1f, -1, {3.0}, 0, 0},
        {"unmeasurable", 1, 0.1f, 5, {std::nullopt}, 1, 0},
    };
    // A copy, since the reader below pops from the case's deque.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0, sleeps = 0;
        KySystemUtils::LoadProbe probe;
        probe.numberOfCpus = c.cpus;
        // Pops only while more than one value is left, so the last value is returned on every
        // later read.
        probe.readLoadAverage = [&] {
            ++reads;
            auto load = c.loads.front();
            if (c.loads.size() > 1)
                c.loads.pop_front();
            return load;
        };
        probe.sleep = [&](double s) {
            // Every sleep must be 0.2 s; the sleep counts in the table rest on that step.
            EXPECT_DOUBLE_EQ(s, 0.2);
            ++sleeps;
        };
        LogCapture log;
        KySystemUtils::waitTillLoadDropsBelowOrTime(c.threshold, c.seconds, probe);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(sleeps, c.sleeps);
        // The message is logged exactly when the remaining load is nullopt, which happens only in
        // the unmeasurable case.
        EXPECT_EQ(log.contains("Can't measure load"), !c.loads.front().has_value());
    }
}

TEST(KySystemUtils, readsLoadAverage)
{
    const struct {
        const char *content; // nullptr: no file
        std::optional<double> load;
    } cases[] = {{"0.52 0.58 0.59 1/467 12345\n", 0.52}, {"12.00 3.00 1.00 2/100 7\n", 12.0},
                 {"3 1 1 1/1 1\n", 3.0}, {"1,50 0.58 0.59 1/467 12345\n", std::nullopt},
                 {"abc\n", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}};
    for (const auto &c : cases) {
        FixtureTree proc;
        if (c.content)
            proc.file("loadavg", c.content);
        EXPECT_EQ(KySystemUtils::readLoadAverage(proc.root()), c.load) << (c.content ? c.content : "(none)");
    }
    // With no root given, the real /proc is read and must give a value.
    EXPECT_TRUE(KySystemUtils::readLoadAverage());
    EXPECT_GE(KySystemUtils::numberOfCpus(), 1);
}

// In a child process, since a priority once lowered cannot be raised again: every thread of the
// process, not only the calling one, gets the new priority.
TEST(KySystemUtils, reniceLowersEveryThread)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second thread publishes its id and then spins until released, so it exists before
        // renice runs and can be checked after.
        std::atomic<pid_t> tid = 0;
        std::atomic<bool> release = false;
        std::thread other([&] {
            tid = ::gettid();
            while (!release)
                ::usleep(1000);
        });
        while (tid == 0)
            ::usleep(1000);
        // Both threads are expected at 19 after a request of 20, which the kernel limits to its
        // highest nice value. On Linux, getpriority with a thread id reads that one thread's
        // value.
        KySystemUtils::renice(20);
        const int own = ::getpriority(PRIO_PROCESS, 0);
        const int others = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid.load()));
        // The thread is released and joined before _exit, so the child ends with no thread still
        // running.
        release = true;
        other.join();
        ::_exit(own == 19 && others == 19 ? 0 : 1);
    }
    int status = 0;
    // The child's exit status carries the result; 0 means both threads read 19.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
