// The child processes of the import: exit statuses, arguments as bytes, and the watchdog, which ends
// only its own child and only while that child runs.
#include "library/ToolProcess.h"
#include "platform/base/Log.h"
#include "support/ToolTestSupport.h"

#include <QTemporaryDir>

#include <filesystem>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

TEST(ToolProcessTest, ReportsHowTheChildEnded)
{
    const ToolProcess::Result ok = ToolProcess::run("/bin/true", {});
    EXPECT_TRUE(ok.started && ok.exited && ok.succeeded());
    EXPECT_EQ(ok.status, 0);

    const ToolProcess::Result failed = ToolProcess::run("/bin/sh", {"-c", "exit 255"});
    EXPECT_TRUE(failed.exited);
    EXPECT_EQ(failed.status, 255);
    EXPECT_FALSE(failed.succeeded());

    const ToolProcess::Result signalled = ToolProcess::run("/bin/sh", {"-c", "kill -KILL $$"});
    EXPECT_FALSE(signalled.exited);
    EXPECT_EQ(signalled.signal, SIGKILL);
    EXPECT_FALSE(signalled.succeeded());

    LogCapture log;
    const ToolProcess::Result missing = ToolProcess::run("/nonexistent/Vistrel Importer", {"a", "b"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.succeeded());
    EXPECT_TRUE(log.contains("Cannot start '/nonexistent/Vistrel Importer'"));
}

// Arguments reach the child byte for byte, never through a shell.
TEST(ToolProcessTest, PassesArgumentsAsBytes)
{
    QTemporaryDir dir;
    const std::string name = dir.path().toStdString() + "/a $(touch x) ; `y` 'q' \xe5\x86\x99 \xff\n.jpg";
    const ToolProcess::Result r = ToolProcess::run("/usr/bin/touch", {name});
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(tooltest::listFolder(dir.path().toStdString()),
              std::vector<std::string>{"a $(touch x) ; `y` 'q' \xe5\x86\x99 \xff\n.jpg"});
    std::error_code ignored; // a name that is not UTF-8 is beyond QTemporaryDir's own removal
    std::filesystem::remove_all(dir.path().toStdString(), ignored);
}

TEST(ToolProcessTest, WatchdogEndsAHangingChild)
{
    const auto start = std::chrono::steady_clock::now();
    const ToolProcess::Result r = ToolProcess::run("/bin/sleep", {"60"}, 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(r.succeeded());
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 30s);
}

// The child does not inherit the caller's blocked signals, so the watchdog's request counts even
// from a thread that blocks SIGTERM.
TEST(ToolProcessTest, WatchdogWorksFromAThreadThatBlocksTerm)
{
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    const ToolProcess::Result r = ToolProcess::run("/bin/sleep", {"60"}, 200ms);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGTERM);
}

// A child that ends in time keeps its own status and gets no signal.
TEST(ToolProcessTest, ChildThatEndsInTimeIsNotSignalled)
{
    const auto start = std::chrono::steady_clock::now();
    const ToolProcess::Result r = ToolProcess::run("/bin/sh", {"-c", "exit 7"}, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 7);
}

// A tool is started only when nobody but root or the user can have put it where it is or changed
// it (the import tool's rule for its module): one in a folder anyone may write, or writable by
// anyone itself, is refused with the reason in the log and never runs; through a link the file
// linked to is judged and run.
TEST(ToolProcessTest, StartsOnlyAToolThatOnlyItsOwnerCanChange)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/Resources";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0); // whatever the umask
    const std::string tool = folder + "/Vistrel Reridev", ran = dir.path().toStdString() + "/ran";
    ASSERT_TRUE(tooltest::writeFile(tool, "#!/bin/sh\ntouch \"$1\"\n"));
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    const std::string link = dir.path().toStdString() + "/link";
    ASSERT_EQ(::symlink(tool.c_str(), link.c_str()), 0);
    EXPECT_TRUE(ToolProcess::run(link, {ran}).succeeded());
    EXPECT_TRUE(tooltest::exists(ran));
    ::unlink(ran.c_str());

    const struct {
        const char *name;
        const char *path;
        mode_t mode;
        std::string why;
    } cases[] = {
        {"writable by all", tool.c_str(), 0757, "\"" + tool + "\" is writable by others than its owner"},
        {"in a folder writable by all", folder.c_str(), 0777, "\"" + folder + "/\" is writable by others than its owner"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(c.path, c.mode), 0);
        LogCapture log;
        for (const std::string &started : {tool, link}) {
            const ToolProcess::Result r = ToolProcess::run(started, {ran});
            EXPECT_FALSE(r.started);
            EXPECT_TRUE(log.contains("Cannot start '" + started + "': " + c.why)) << ::testing::PrintToString(log.lines());
        }
        EXPECT_FALSE(tooltest::exists(ran));
        ASSERT_EQ(::chmod(c.path, 0755), 0);
    }
}

} // namespace
