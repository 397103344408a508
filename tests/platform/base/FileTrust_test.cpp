// The trust rule for files the suite runs or loads, against account databases given as tables: a
// file writable by its owner's private group is trusted, one writable by a group anyone else
// belongs to (listed, or as primary group) is not, each refusal with its reason.
#include "platform/base/FileTrust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace vistrel;

namespace {

constexpr uid_t kRoot = 0, kAlice = 1000, kBob = 1001, kCarol = 1002;

// The accounts as a table; `extraUsers` more users of their own groups follow the listed ones, and
// `unreadable` makes the users' list fail after them.
struct TableAccounts final : AccountDatabase {
    std::vector<User> users{{kRoot, 0, "root"}, {kAlice, 1000, "alice"}, {kBob, 1001, "bob"}, {kCarol, 100, "carol"}};
    std::vector<Group> groups{{0, "root", {}},      {1000, "alice", {}},          {1001, "bob", {}},
                              {100, "users", {}},   {50, "staff", {"alice", "bob"}}, {2000, "alice", {"alice"}},
                              {2001, "alice", {}},  {3000, "empty", {}}};
    std::size_t extraUsers = 0;
    bool unreadable = false;

    std::optional<User> user(uid_t uid) const override
    {
        for (const User &u : users)
            if (u.uid == uid)
                return u;
        return std::nullopt;
    }
    std::optional<Group> group(gid_t gid) const override
    {
        for (const Group &g : groups)
            if (g.gid == gid)
                return g;
        return std::nullopt;
    }
    bool forEachUser(const std::function<bool(const User &)> &visit) const override
    {
        for (const User &u : users)
            if (!visit(u))
                return true;
        for (std::size_t i = 0; i < extraUsers; ++i)
            if (!visit(User{uid_t(100000 + i), gid_t(100000 + i), "user" + std::to_string(i)}))
                return true;
        return !unreadable;
    }
};

struct stat fileOf(uid_t owner, gid_t group, mode_t mode)
{
    struct stat st {};
    st.st_uid = owner;
    st.st_gid = group;
    st.st_mode = S_IFREG | mode;
    return st;
}

} // namespace

TEST(FileTrust, TrustsWhatOnlyRootTheUserOrTheirPrivateGroupCanChange)
{
    const struct {
        const char *name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::function<void(TableAccounts &)> change;
        const char *why; // "": trusted
    } cases[] = {
        {"writable by its owner alone", kAlice, 50, 0755, {}, ""},
        {"root's", kRoot, 0, 0755, {}, ""},
        {"writable by the owner's primary group, of no other member", kAlice, 1000, 0775, {}, ""},
        {"root's, writable by root's own group", kRoot, 0, 0775, {}, ""},
        {"writable by the primary group, which lists the owner", kAlice, 1000, 0775,
         [](TableAccounts &a) { a.groups[1].members = {"alice"}; }, ""},
        {"writable by a group named as the owner that lists the owner alone", kAlice, 2000, 0775, {}, ""},
        {"writable by all", kAlice, 1000, 0757, {}, "is writable by others than its owner"},
        {"owned by another user", kBob, 1001, 0755, {}, "is owned by another user"},
        {"owned by another user, in the user's group", kBob, 1000, 0775, {}, "is owned by another user"},
        {"writable by a group listing another user", kAlice, 50, 0775, {},
         "is writable by its group \"staff\", which has other members"},
        {"writable by the primary group, which lists another user", kAlice, 1000, 0775,
         [](TableAccounts &a) { a.groups[1].members = {"alice", "bob"}; },
         "is writable by its group \"alice\", which has other members"},
        {"writable by the primary group, also another user's primary group", kAlice, 1000, 0775,
         [](TableAccounts &a) { a.users.push_back({1005, 1000, "erin"}); },
         "is writable by its group \"alice\", which has other members"},
        {"writable by another user's primary group", kAlice, 100, 0775, {},
         "is writable by its group \"users\", which has other members"},
        {"writable by a group named as the owner without members", kAlice, 2001, 0775, {},
         "is writable by its group \"alice\", which is not its owner's private group"},
        {"writable by a group of no member", kAlice, 3000, 0775, {},
         "is writable by its group \"empty\", which is not its owner's private group"},
        {"writable by a group the database does not know", kAlice, 4000, 0775, {},
         "is writable by its group 4000, whose members cannot be told"},
        {"of an owner the database does not know", kRoot, 0, 0775, [](TableAccounts &a) { a.users.erase(a.users.begin()); },
         "is writable by its group \"root\", whose members cannot be told"},
        {"when the users' list cannot be read", kAlice, 1000, 0775, [](TableAccounts &a) { a.unreadable = true; },
         "is writable by its group \"alice\", whose members cannot be told"},
        {"unless only the owner's own bit writes", kAlice, 1000, 0755, [](TableAccounts &a) { a.unreadable = true; }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TableAccounts accounts;
        if (c.change)
            c.change(accounts);
        EXPECT_EQ(untrustedBecause(fileOf(c.owner, c.group, c.mode), kAlice, accounts), c.why);
    }
}

// The users are read up to kMostAccountsRead: a list of that many tells the members, one more
// does not.
TEST(FileTrust, ReadsTheUsersUpToItsBound)
{
    EXPECT_EQ(kMostAccountsRead, 100000u);
    TableAccounts accounts;
    accounts.extraUsers = kMostAccountsRead - accounts.users.size();
    EXPECT_EQ(untrustedBecause(fileOf(kAlice, 1000, 0775), kAlice, accounts), "");
    ++accounts.extraUsers;
    EXPECT_EQ(untrustedBecause(fileOf(kAlice, 1000, 0775), kAlice, accounts),
              "is writable by its group \"alice\", whose members cannot be told");
}

// The system's database: root's own group has root alone on every system the suite runs on, and a
// file and folder of the user running the test are opened; a link is not followed.
TEST(FileTrust, OpensAFileOfTheUserThroughTheSystemDatabase)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "filetrust-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const char *folder = pattern.c_str();
    const std::string file = std::string(folder) + "/tool";
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    ASSERT_GE(made, 0);
    ::close(made);
    ASSERT_EQ(::symlink("tool", (std::string(folder) + "/link").c_str()), 0);
    std::string refusal;
    const int fd = openTrusted(folder, "tool", refusal);
    EXPECT_GE(fd, 0) << refusal;
    if (fd >= 0)
        ::close(fd);
    EXPECT_LT(openTrusted(folder, "link", refusal), 0);
    EXPECT_EQ(refusal, "\"" + std::string(folder) + "/link\": Too many levels of symbolic links");
    ASSERT_EQ(::chmod(folder, 0777), 0);
    EXPECT_LT(openTrusted(folder, "tool", refusal), 0);
    EXPECT_EQ(refusal, "\"" + std::string(folder) + "\" is writable by others than its owner");
    std::filesystem::remove_all(folder);
}
