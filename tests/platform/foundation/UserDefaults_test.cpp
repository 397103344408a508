#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/FakeScheduler.h"
#include "platform/foundation/Scheduler.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vistrel;

namespace {

Value fileContents(const std::string &domain)
{
    auto v = PropertyList::readDictionary(Paths::preferencesFile(domain));
    return v ? *v : Value();
}

// Runs `body` in a child process and returns its exit status.
template <class F> pid_t spawn(F body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = body();
        ::_exit(rc);
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(UserDefaults, LookupOrderIsDomainThenSuitesThenRegistered)
{
    TempHome home;
    ASSERT_TRUE(UserDefaults::updateDomainFile("org.test.editor", [](Value &d) {
        d.set("shared", "from editor");
        d.set("onlyEditor", 7);
        return true;
    }));
    UserDefaults desk("org.test.desktop");
    desk.registerDefaults({{"onlyEditor", 1}, {"registered", true}});
    desk.addSuiteNamed("org.test.editor");
    desk.setObject("shared", "mine");
    EXPECT_EQ(desk.stringForKey("shared"), "mine");
    EXPECT_EQ(desk.integerForKey("onlyEditor"), 7);
    EXPECT_TRUE(desk.boolForKey("registered"));
    EXPECT_FALSE(desk.hasPersistentValue("registered"));
    EXPECT_FALSE(desk.stringForKey("onlyEditor")); // wrong type reads as absent
    ASSERT_TRUE(desk.synchronize());
    // Writes land in the domain itself, never in the suite.
    EXPECT_EQ(fileContents("org.test.desktop")["shared"].string(), "mine");
    EXPECT_EQ(fileContents("org.test.editor")["shared"].string(), "from editor");
}

TEST(UserDefaults, SynchronizeMergesOnlyChangedKeys)
{
    TempHome home;
    UserDefaults a("org.test.merge");
    a.setObject("a", 1);
    a.setObject("gone", "x");
    ASSERT_TRUE(a.synchronize());

    UserDefaults b("org.test.merge"); // a second program holding the same domain
    b.setObject("b", 2);
    a.removeObjectForKey("gone");
    a.setObject("a", 10);
    ASSERT_TRUE(b.synchronize());
    // A direct write by a third program lands while both still hold stale copies.
    ASSERT_TRUE(UserDefaults::updateDomainFile("org.test.merge", [](Value &d) {
        d.set("startAtLogin", true);
        return true;
    }));
    ASSERT_TRUE(a.synchronize());
    ASSERT_TRUE(b.synchronize());

    Value f = fileContents("org.test.merge");
    EXPECT_EQ(f["a"].intValue(), 10);
    EXPECT_EQ(f["b"].intValue(), 2);
    EXPECT_TRUE(f["startAtLogin"].boolValue());
    EXPECT_FALSE(f.contains("gone"));
    // Each re-read the other's keys.
    EXPECT_EQ(b.integerForKey("a"), 10);
    EXPECT_TRUE(a.boolForKey("startAtLogin"));
}

TEST(UserDefaults, TwoProcessesWritingAtOnceLoseNothing)
{
    TempHome home;
    constexpr int kRounds = 40;
    auto writer = [](const char *prefix) {
        return [prefix] {
            UserDefaults u("org.test.race");
            for (int i = 0; i < kRounds; ++i) {
                u.setObject(std::string(prefix) + std::to_string(i), i);
                if (!u.synchronize())
                    return 1;
            }
            return 0;
        };
    };
    pid_t p1 = spawn(writer("one"));
    pid_t p2 = spawn(writer("two"));
    ASSERT_EQ(waitFor(p1), 0);
    ASSERT_EQ(waitFor(p2), 0);
    Value f = fileContents("org.test.race");
    EXPECT_EQ(f.size(), 2u * kRounds);
}

TEST(UserDefaults, UnreadableFileIsNeverReplaced)
{
    TempHome home;
    const std::string path = Paths::preferencesFile("org.test.broken");
    ASSERT_TRUE(FileUtils::writeFileAtomically(path, std::string_view("not a property list")));
    LogCapture log;
    UserDefaults u("org.test.broken");
    u.setBool("x", true);
    EXPECT_FALSE(u.synchronize());
    EXPECT_FALSE(UserDefaults::updateDomainFile("org.test.broken", [](Value &) { return true; }));
    EXPECT_EQ(*FileUtils::readFile(path), ByteArray(std::begin("not a property list"),
                                                    std::end("not a property list") - 1));
    EXPECT_TRUE(log.contains("unreadable"));
    u.removeObjectForKey("x"); // nothing left to write on destruction
    u.synchronize();
}

TEST(UserDefaults, DirectWriteCanLeaveMissingFilesAlone)
{
    TempHome home;
    EXPECT_FALSE(UserDefaults::updateDomainFile(
        "org.test.none", [](Value &d) { d.set("startAtLogin", true); return true; }, false));
    EXPECT_FALSE(FileUtils::exists(Paths::preferencesFile("org.test.none")));
}

TEST(Paths, FoldersFollowXdgVariables)
{
    TempHome home;
    EXPECT_EQ(Paths::supportFolder(), home.str() + "/.local/share/Vistrel");
    EXPECT_EQ(Paths::preferencesFile("d"), home.str() + "/.config/Vistrel/Preferences/d.plist");
    EXPECT_EQ(Paths::picturesFolder(), home.str() + "/Pictures");
    ASSERT_TRUE(FileUtils::writeFileAtomically(home.str() + "/.config/user-dirs.dirs",
                                               std::string_view("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n")));
    EXPECT_EQ(Paths::picturesFolder(), home.str() + "/Bilder");
    EXPECT_EQ(Paths::expandTilde("~/x"), home.str() + "/x");

    auto tmp = Paths::temporaryPrivateFolder();
    ASSERT_TRUE(tmp);
    struct stat st {};
    ASSERT_EQ(::stat(tmp->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, RecursiveDeleteStaysInsideTheSupportFolder)
{
    TempHome home;
    const std::string support = Paths::supportFolder();
    const std::string outside = home.str() + "/precious";
    ASSERT_TRUE(FileUtils::writeFileAtomically(outside + "/keep.txt", std::string_view("x")));
    ASSERT_TRUE(FileUtils::writeFileAtomically(support + "/PhotoSet-1/Image-1-200.jpg", std::string_view("x")));
    ASSERT_EQ(::symlink(outside.c_str(), (support + "/link").c_str()), 0);

    LogCapture log;
    struct Row {
        std::string path;
        bool allowed;
    };
    const Row rows[] = {
        {outside, false},
        {support, false},
        {support + "/..", false},
        {support + "/PhotoSet-1/../../../precious", false},
        {support + "/link/keep.txt", false}, // through a link that leads outside
        {"PhotoSet-1", false},               // relative
        {"", false},
        {support + "/link", true}, // the link itself goes, not what it points to
        {support + "/PhotoSet-1", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(Paths::removeInsideSupportFolder(r.path), r.allowed);
    }
    EXPECT_TRUE(FileUtils::exists(outside + "/keep.txt"));
    EXPECT_FALSE(FileUtils::exists(support + "/PhotoSet-1"));
    EXPECT_TRUE(FileUtils::isDirectory(support));
    EXPECT_TRUE(log.contains("Refusing to delete"));
}

TEST(UserDefaults, ChangesAreSavedTwoSecondsAfterTheLastOne)
{
    TempHome home;
    FakeScheduler clock;
    Scheduler::ScopedCurrent scoped(clock);
    UserDefaults u("org.test.autosave");
    u.setObject("a", 1);
    clock.advance(std::chrono::milliseconds(1500));
    u.setObject("b", 2); // pushes the save back
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(FileUtils::exists(u.filePath()));
    clock.advance(std::chrono::milliseconds(600));
    Value f = fileContents("org.test.autosave");
    EXPECT_EQ(f["a"].intValue(), 1);
    EXPECT_EQ(f["b"].intValue(), 2);
    EXPECT_FALSE(u.hasPendingChanges());
}
