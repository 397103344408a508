#include "platform/base/FileTrust.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace vistrel {

namespace {

// The buffer the C library's reentrant look-ups fill, grown while it is too small, up to 1 MB (a
// group listing thousands of members).
constexpr std::size_t kMostEntryBytes = std::size_t(1) << 20;

AccountDatabase::User userOf(const passwd &pw) { return {pw.pw_uid, pw.pw_gid, pw.pw_name ? pw.pw_name : ""}; }

// One entry looked up by a reentrant function of the C library (`lookUp(entry, buffer, size,
// found)`), its buffer grown while too small; `convert` copies what is kept out of the buffer.
template <class Entry, class Result, class LookUp, class Convert>
std::optional<Result> lookedUp(LookUp lookUp, Convert convert)
{
    std::vector<char> buffer(4096);
    for (;;) {
        Entry entry{};
        Entry *found = nullptr;
        const int error = lookUp(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMostEntryBytes) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !found)
            return std::nullopt;
        return convert(entry);
    }
}

class SystemAccounts final : public AccountDatabase {
public:
    std::optional<User> user(uid_t uid) const override
    {
        return lookedUp<passwd, User>(
            [uid](passwd *pw, char *buffer, std::size_t size, passwd **found) { return ::getpwuid_r(uid, pw, buffer, size, found); },
            userOf);
    }

    std::optional<Group> group(gid_t gid) const override
    {
        using Entry = struct group;
        return lookedUp<Entry, Group>(
            [gid](Entry *gr, char *buffer, std::size_t size, Entry **found) { return ::getgrgid_r(gid, gr, buffer, size, found); },
            [](const Entry &gr) {
                Group g{gr.gr_gid, gr.gr_name ? gr.gr_name : "", {}};
                for (char **member = gr.gr_mem; member && *member; ++member)
                    g.members.emplace_back(*member);
                return g;
            });
    }

    bool forEachUser(const std::function<bool(const User &)> &visit) const override
    {
        // The C library walks its list with one position for the whole process.
        static std::mutex walking;
        const std::lock_guard<std::mutex> lock(walking);
        ::setpwent();
        std::vector<char> buffer(4096);
        bool whole = true;
        for (;;) {
            passwd pw{};
            passwd *found = nullptr;
            const int error = ::getpwent_r(&pw, buffer.data(), buffer.size(), &found);
            if (error == ERANGE && buffer.size() < kMostEntryBytes) {
                buffer.resize(buffer.size() * 4);
                continue;
            }
            if (error == ENOENT || (error == 0 && !found))
                break; // the end of the list
            if (error != 0) {
                whole = false;
                break;
            }
            if (!visit(userOf(pw)))
                break;
        }
        ::endpwent();
        return whole;
    }
};

// Why a file of `owner` writable by the group `gid` could be changed by someone else, or empty when
// that group is the owner's private group.
std::string groupRefusal(uid_t owner, gid_t gid, const AccountDatabase &accounts)
{
    const std::optional<AccountDatabase::Group> group = accounts.group(gid);
    const std::optional<AccountDatabase::User> account = accounts.user(owner);
    const std::string named = group ? "its group \"" + group->name + "\"" : "its group " + std::to_string(gid);
    auto refused = [&](const char *why) { return "is writable by " + named + ", " + why; };
    if (!group || !account)
        return refused("whose members cannot be told");
    for (const std::string &member : group->members) {
        if (member != account->name)
            return refused("which has other members");
    }
    // Nobody else has it as primary group: the users are read up to the bound.
    bool others = false;
    std::size_t seen = 0;
    const bool read = accounts.forEachUser([&](const AccountDatabase::User &u) {
        others = u.gid == gid && u.uid != owner;
        return !others && ++seen <= kMostAccountsRead;
    });
    if (others)
        return refused("which has other members");
    if (!read || seen > kMostAccountsRead)
        return refused("whose members cannot be told");
    // The owner belongs to it: as its primary group, or listed in a group named as the owner.
    const bool listed = !group->members.empty() && group->name == account->name;
    if (account->gid != gid && !listed)
        return refused("which is not its owner's private group");
    return {};
}

} // namespace

const AccountDatabase &AccountDatabase::system()
{
    static const SystemAccounts accounts;
    return accounts;
}

std::string untrustedBecause(const struct stat &st, uid_t user, const AccountDatabase &accounts)
{
    if (st.st_uid != 0 && st.st_uid != user)
        return "is owned by another user";
    if ((st.st_mode & S_IWOTH) != 0)
        return "is writable by others than its owner";
    if ((st.st_mode & S_IWGRP) != 0)
        return groupRefusal(st.st_uid, st.st_gid, accounts);
    return {};
}

int openTrusted(const std::string &folder, const std::string &name, std::string &refusal, const AccountDatabase &accounts)
{
    const std::string path = folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folderStat {};
    if (dirFd < 0 || ::fstat(dirFd, &folderStat) != 0) {
        refusal = "\"" + folder + "\": " + std::strerror(errno);
        if (dirFd >= 0)
            ::close(dirFd);
        return -1;
    }
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    const int error = errno;
    ::close(dirFd);
    if (fd < 0) {
        refusal = "\"" + path + "\": " + std::strerror(error);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal = "\"" + path + "\" is not a file";
    } else if (std::string why = untrustedBecause(st, ::geteuid(), accounts); !why.empty()) {
        refusal = "\"" + path + "\" " + why;
    } else if (std::string folderWhy = untrustedBecause(folderStat, ::geteuid(), accounts); !folderWhy.empty()) {
        refusal = "\"" + folder + "\" " + folderWhy;
    } else {
        refusal.clear();
        return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace vistrel
