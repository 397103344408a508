#pragma once
// Whether a file the suite runs or loads (a tool, the import tool's module) can have been put where
// it is, or changed, by nobody but root and the user running the program. The rule, for the file
// and for the folder that holds it:
//   - it is owned by root or by that user;
//   - nobody but its owner may write it, except a group that is its owner's private group: one the
//     owner belongs to (as primary group, or listed in it, if it is named as the owner) and nobody
//     else does. Another member is another user listed in the group or whose primary group it is.
//     A group the owner does not belong to is refused (groups without members serve
//     set-group-id programs), and so is one whose members cannot all be told (the users' list
//     cannot be read, or holds more than kMostAccountsRead entries).
// A private group is what a user's files get under the umask 002 of systems that give every user a
// group of their own: such a file is as safe as one writable by its owner alone. The reading of the
// accounts stops at kMostAccountsRead users: a directory of accounts that large is not walked, and
// the file is refused instead, which an install with the usual modes (0755, 0644) never meets. The
// users' list is read only for a file writable by its group.
//
// Thread safety: every function may be called from any thread (the system's users' list is read
// under a lock of its own).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace vistrel {

// The facts of the account database the rule reads: the system's (the C library's, through the
// name service), or a table in tests.
class AccountDatabase {
public:
    struct User {
        uid_t uid = 0;
        gid_t gid = 0; // the primary group
        std::string name;
    };
    struct Group {
        gid_t gid = 0;
        std::string name;
        std::vector<std::string> members; // the users listed in the group
    };

    virtual ~AccountDatabase() = default;
    virtual std::optional<User> user(uid_t uid) const = 0;
    virtual std::optional<Group> group(gid_t gid) const = 0;
    // Calls `visit` with each user of the database until it returns false. False when the list
    // could not be read.
    virtual bool forEachUser(const std::function<bool(const User &)> &visit) const = 0;

    // The system's database.
    static const AccountDatabase &system();
};

// The users read at most to tell a group's members.
constexpr std::size_t kMostAccountsRead = 100000;

// Why the file or folder `st` describes could have been put there or changed by someone else than
// root or `user` ("is owned by another user", "is writable by others than its owner", "is writable
// by its group \"staff\", which has other members" ...), or empty when it could not.
std::string untrustedBecause(const struct stat &st, uid_t user, const AccountDatabase &accounts = AccountDatabase::system());

// Opens `name` in `folder` for reading (close-on-exec, not through a link, without blocking) and
// checks the open file and folder by the rule above for the user running the program (the
// effective user). The open descriptor, or -1 with `refusal` set to what failed: "\"<path>\": <the
// system's error>", "\"<path>\" is not a file", or "\"<path or folder>\" <the reason>".
int openTrusted(const std::string &folder, const std::string &name, std::string &refusal,
                const AccountDatabase &accounts = AccountDatabase::system());

} // namespace vistrel
