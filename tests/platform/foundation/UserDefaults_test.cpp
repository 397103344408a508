/*
 * Checks user defaults kept as property-list files under a temporary home, and the Paths helpers
 * that place those files. A UserDefaults object answers lookups from its own domain, then its
 * suites, then its registered defaults. synchronize writes its changes into the domain file,
 * merging them with what other writers stored there. updateDomainFile edits a domain's file
 * directly through a callback. An unreadable file is moved aside under a numbered .damaged name
 * and reported once through the notice callback, while a file that cannot be opened is left alone.
 * Pending changes are also saved by a timer on the current scheduler.
 */
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/FakeScheduler.h"
#include "platform/foundation/Scheduler.h"

#include "HostilePropertyLists.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vistrel;

namespace {

Value fileContents(const std::string &domain)
{
    // Reads the file straight from disk, apart from any UserDefaults object; a missing or
    // unreadable file gives a default Value, which then compares unequal to any expected
    // dictionary.
    auto v = PropertyList::readDictionary(Paths::preferencesFile(domain));
    return v ? *v : Value();
}

// Runs `body` in a child process and returns its exit status.
template <class F> pid_t spawn(F body)
{
    // The child runs body and leaves with _exit, so the parent's copied atexit handlers and stdio
    // buffers are not run or flushed in the child; the parent gets the child's pid.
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
    // A normal exit gives its status; a child ended any other way gives -1, which fails the
    // comparison with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(UserDefaults, LookupOrderIsDomainThenSuitesThenRegistered)
{
    TempHome home;
    // The callback edits the dictionary in place and returns true to have it written.
    ASSERT_TRUE(UserDefaults::updateDomainFile("org.test.editor", [](Value &d) {
        d.set("shared", "from editor");
        d.set("onlyEditor", 7);
        return true;
    }));
    UserDefaults desk("org.test.desktop");
    // The registered 1 for onlyEditor loses to the suite's 7, because suites are asked before
    // registered defaults.
    desk.registerDefaults({{"onlyEditor", 1}, {"registered", true}});
    desk.addSuiteNamed("org.test.editor");
    desk.setObject("shared", "mine");
    EXPECT_EQ(desk.stringForKey("shared"), "mine");
    EXPECT_EQ(desk.integerForKey("onlyEditor"), 7);
    EXPECT_TRUE(desk.boolForKey("registered"));
    // A value that is only registered is not persistent.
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

    // Opened after a's first synchronize, so b starts from a = 1 and gone = "x".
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
    // a merges only its own changes (a = 10 and the removal of gone) into the file that now also
    // holds b and startAtLogin. Writing out a's whole stale copy would lose both of them.
    ASSERT_TRUE(a.synchronize());
    ASSERT_TRUE(b.synchronize());

    Value f = fileContents("org.test.merge");
    EXPECT_EQ(f["a"].intValue(), 10);
    EXPECT_EQ(f["b"].intValue(), 2);
    EXPECT_TRUE(f["startAtLogin"].boolValue());
    // A removal counts as a change, so gone leaves the file even though b's stale copy still held
    // it.
    EXPECT_FALSE(f.contains("gone"));
    // Each re-read the other's keys.
    EXPECT_EQ(b.integerForKey("a"), 10);
    EXPECT_TRUE(a.boolForKey("startAtLogin"));
}

TEST(UserDefaults, TwoProcessesWritingAtOnceLoseNothing)
{
    TempHome home;
    // Two forked processes each add 40 keys under distinct prefixes, synchronizing after each one.
    // The file must end with all 80, and an update lost between one process's read and its write
    // would leave fewer.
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

std::string fileText(const std::string &path)
{
    const std::optional<ByteArray> bytes = FileUtils::readFile(path);
    // A missing file reads as "(missing)", which differs from any content the checks expect.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(missing)");
}

// A damaged file is moved aside once, the user is told once, and the program goes on from its
// defaults: its settings are saved again (the setup flag among them).
TEST(UserDefaults, DamagedFileIsMovedAsideOnceAndTheDomainStartsAfresh)
{
    TempHome home;
    std::vector<std::pair<std::string, std::string>> notices;
    UserDefaults::setDamagedFileNotice([&](const std::string &p, const std::string &to) { notices.emplace_back(p, to); });
    const std::string path = Paths::preferencesFile("org.test.broken");
    // Well-formed XML cut off mid-element, so the file cannot be read.
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>didSetup</key><tr";
    ASSERT_TRUE(FileUtils::writeFileAtomically(path, damaged));
    {
        LogCapture log;
        UserDefaults u("org.test.broken");
        // Nothing could be read, so the domain starts empty.
        EXPECT_TRUE(u.objectForKey("didSetup").isNull());
        u.setBool("didSetup", true);
        EXPECT_TRUE(u.synchronize());
        // The log line names the path the damaged file was moved to.
        EXPECT_TRUE(log.contains(path + ".damaged"));
    }
    EXPECT_EQ(fileText(path + ".damaged"), damaged);
    EXPECT_EQ(fileContents("org.test.broken")["didSetup"], Value(true));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair(path, path + ".damaged"));
    {
        // Reopening reads the file saved above, which is now sound, so no second notice follows.
        UserDefaults again("org.test.broken");
        EXPECT_TRUE(again.boolForKey("didSetup"));
    }
    EXPECT_EQ(notices.size(), 1u);

    // A direct write into a damaged file of another program moves it aside the same way.
    ASSERT_TRUE(FileUtils::writeFileAtomically(path, std::string_view("garbage")));
    EXPECT_TRUE(UserDefaults::updateDomainFile("org.test.broken", [](Value &d) { d.set("startAtLogin", true); return true; }));
    EXPECT_EQ(fileText(path + ".2.damaged"), "garbage");
    // The direct write starts from an empty dictionary, so only the key set by the callback is
    // stored.
    EXPECT_EQ(fileContents("org.test.broken"), Value::dictionary({{"startAtLogin", true}}));
    EXPECT_EQ(notices.size(), 2u);
    // Removing the callback keeps later tests from calling a lambda that captures this test's
    // local vector.
    UserDefaults::setDamagedFileNotice(nullptr);
}

// Preferences holding lists no reader may take are damaged like any others: moved aside as they
// stand, the user told, the domain starting afresh.
TEST(UserDefaults, HostileFilesAreMovedAsideLikeDamagedOnes)
{
    TempHome home;
    std::vector<std::string> notices;
    UserDefaults::setDamagedFileNotice([&](const std::string &, const std::string &to) { notices.push_back(to); });
    const std::string path = Paths::preferencesFile("org.test.hostile");
    for (const HostilePropertyList &list : hostilePropertyLists(PlistTop::Dictionary)) {
        // Only the lists the reader refuses are used here; the readable ones need no moving aside.
        if (list.readable)
            continue;
        SCOPED_TRACE(list.name);
        ASSERT_TRUE(FileUtils::writeFileAtomically(path, list.bytes));
        notices.clear();
        LogCapture log;
        UserDefaults u("org.test.hostile");
        EXPECT_TRUE(u.objectForKey("name").isNull());
        ASSERT_EQ(notices.size(), 1u);
        // The aside copy keeps the bytes exactly as written.
        EXPECT_EQ(fileText(notices[0]), list.bytes);
        EXPECT_TRUE(log.contains("moved aside to '" + notices[0] + "'"));
        std::remove(notices[0].c_str());
    }
    UserDefaults::setDamagedFileNotice(nullptr);
}

// A file that cannot be opened at all says nothing of its content: it is never replaced.
TEST(UserDefaults, FileThatCannotBeOpenedIsNeverReplaced)
{
    // The effective user is root, which ignores permission bits, so chmod 0 would not block
    // reading.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every file";
    TempHome home;
    const std::string path = Paths::preferencesFile("org.test.closed");
    ASSERT_TRUE(PropertyList::writeFile(path, Value::dictionary({{"kept", true}})));
    // With mode 0 even the owner cannot open the file.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    UserDefaults u("org.test.closed");
    u.setBool("x", true);
    // Neither path replaces a file it could not open: both report failure instead of treating the
    // file as damaged.
    EXPECT_FALSE(u.synchronize());
    EXPECT_FALSE(UserDefaults::updateDomainFile("org.test.closed", [](Value &) { return true; }));
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(fileContents("org.test.closed"), Value::dictionary({{"kept", true}}));
    EXPECT_FALSE(FileUtils::exists(path + ".damaged"));
    u.removeObjectForKey("x");
}

// A value that would make the file unreadable (and so set aside at the next read) is not written:
// the file keeps what it held, and the change stays pending.
TEST(UserDefaults, AChangeThatWouldNotReadBackIsKeptPending)
{
    TempHome home;
    UserDefaults u("org.test.deep");
    u.setBool("kept", true);
    ASSERT_TRUE(u.synchronize());
    // One empty array wrapped 599 times gives arrays nested 600 deep, past the limit of 512 named
    // in the log line.
    Value deep = Value(ValueArray{});
    for (int i = 1; i < 600; ++i)
        deep = Value(ValueArray{deep});
    u.setObject("deep", deep);
    LogCapture log;
    // The write is refused before the file is touched, so the file still holds only kept.
    EXPECT_FALSE(u.synchronize());
    EXPECT_TRUE(
        log.contains("org.test.deep.plist': File too large: arrays and dictionaries nested more than 512 deep"));
    EXPECT_TRUE(u.hasPendingChanges());
    EXPECT_EQ(fileContents("org.test.deep"), Value::dictionary({{"kept", true}}));
    // With the deep value gone, the remaining pending change writes normally.
    u.removeObjectForKey("deep");
    EXPECT_TRUE(u.synchronize());
    EXPECT_FALSE(u.hasPendingChanges());
}

// A preferences file that is a link (into a synchronised folder, say) is written through, damaged
// or not: it stays a link.
TEST(UserDefaults, APreferencesFileThatIsALinkStaysALink)
{
    TempHome home;
    const std::string path = Paths::preferencesFile("org.test.linked");
    const std::string target = home.str() + "/elsewhere/linked.plist";
    ASSERT_TRUE(FileUtils::makeDirectories(home.str() + "/elsewhere"));
    ASSERT_TRUE(FileUtils::makeDirectories(Paths::preferencesFolder()));
    ASSERT_TRUE(PropertyList::writeFile(target, Value::dictionary({{"a", 1}})));
    // The preferences path becomes a link to a file outside the preferences folder.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    auto isLink = [&] {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    {
        UserDefaults u("org.test.linked");
        EXPECT_EQ(u.integerForKey("a"), 1);
        u.setInteger("b", 2);
        EXPECT_TRUE(u.synchronize());
    }
    EXPECT_TRUE(isLink());
    // The write went through the link into the target, and the link was not replaced by a plain
    // file.
    EXPECT_EQ(*PropertyList::readDictionary(target), Value::dictionary({{"a", 1}, {"b", 2}}));

    ASSERT_TRUE(FileUtils::writeFileAtomically(target, std::string_view("garbage")));
    {
        UserDefaults u("org.test.linked");
        u.setInteger("c", 3);
        EXPECT_TRUE(u.synchronize());
    }
    EXPECT_TRUE(isLink());
    // The damaged copy is placed beside the target, not beside the link.
    EXPECT_EQ(fileText(target + ".damaged"), "garbage");
    // The domain started afresh, so a and b went with the damaged file and only c is stored.
    EXPECT_EQ(*PropertyList::readDictionary(target), Value::dictionary({{"c", 3}}));
}

// A value of the wrong type counts as absent for the typed getters: the suite's or the registered
// value answers, so a stray value cannot hold a program in its first-run path.
TEST(UserDefaults, WrongTypedValuesFallThroughToTheNextSource)
{
    TempHome home;
    // The own domain holds a value of an unexpected type for each key, so the typed getters below
    // must look further.
    ASSERT_TRUE(PropertyList::writeFile(Paths::preferencesFile("org.test.own"),
                                        Value::dictionary({{"version", Value::dictionary({{"x", 1}})},
                                                           {"flag", Value::array({Value(true)})},
                                                           {"name", Value(7)},
                                                           {"count", Value("12")}})));
    ASSERT_TRUE(PropertyList::writeFile(Paths::preferencesFile("org.test.suite"),
                                        Value::dictionary({{"version", 2.6}, {"name", "suite"}})));
    UserDefaults u("org.test.own");
    u.addSuiteNamed("org.test.suite");
    u.registerDefaults({{"flag", Value(true)}});
    // version is a dictionary in the own domain, so the suite's 2.6 answers.
    EXPECT_FLOAT_EQ(u.floatForKey("version"), 2.6f);
    EXPECT_TRUE(u.boolForKey("flag"));
    EXPECT_EQ(u.stringForKey("name"), "suite");
    // count is stored as the string "12" and integerForKey answers 12, so a numeric string is read
    // as a number.
    EXPECT_EQ(u.integerForKey("count"), 12);
    // version is a dictionary in the own domain and a number in the suite, neither an array, so
    // the result is absent.
    EXPECT_FALSE(u.arrayForKey("version"));
    // objectForKey still answers what is stored.
    EXPECT_TRUE(u.objectForKey("version").isDictionary());
}

TEST(UserDefaults, DirectWriteCanLeaveMissingFilesAlone)
{
    TempHome home;
    // The third argument false leaves a missing file uncreated, and the call returns false.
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
    // The private temporary folder must have mode 0700, with no access for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, RecursiveDeleteStaysInsideTheSupportFolder)
{
    TempHome home;
    const std::string support = Paths::supportFolder();
    const std::string outside = home.str() + "/precious";
    ASSERT_TRUE(FileUtils::writeFileAtomically(outside + "/keep.txt", std::string_view("x")));
    ASSERT_TRUE(FileUtils::writeFileAtomically(support + "/PhotoSet-1/Image-1-200.jpg", std::string_view("x")));
    // A link inside the support folder that points outside it.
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
        // Each path either is deleted (true) or is refused with a log line (false).
        EXPECT_EQ(Paths::removeInsideSupportFolder(r.path), r.allowed);
    }
    EXPECT_TRUE(FileUtils::exists(outside + "/keep.txt"));
    EXPECT_FALSE(FileUtils::exists(support + "/PhotoSet-1"));
    // The support folder itself was refused, so it still exists.
    EXPECT_TRUE(FileUtils::isDirectory(support));
    EXPECT_TRUE(log.contains("Refusing to delete"));
}

TEST(UserDefaults, ChangesAreSavedTwoSecondsAfterTheLastOne)
{
    TempHome home;
    FakeScheduler clock;
    Scheduler::ScopedCurrent scoped(clock);
    UserDefaults u("org.test.autosave");
    // Each change restarts a two-second save timer: a at 0 ms sets the save for 2000 ms, and b at
    // 1500 ms moves it to 3500 ms.
    u.setObject("a", 1);
    clock.advance(std::chrono::milliseconds(1500));
    u.setObject("b", 2); // pushes the save back
    clock.advance(std::chrono::milliseconds(1500));
    // At 3000 ms the save is still pending, so no file exists yet.
    EXPECT_FALSE(FileUtils::exists(u.filePath()));
    clock.advance(std::chrono::milliseconds(600));
    // At 3600 ms the timer has fired and both keys were written together.
    Value f = fileContents("org.test.autosave");
    EXPECT_EQ(f["a"].intValue(), 1);
    EXPECT_EQ(f["b"].intValue(), 2);
    EXPECT_FALSE(u.hasPendingChanges());
}
