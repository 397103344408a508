// The sweep of hidden temporaries that killed writers left: a leftover is removed once its last
// change, of content or of name, is kLeftoverTemporaryAge old, and never when it is another user's.
#include "CoreFiles.h"
#include "platform/imagecore/FilesTogether.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vistrel;

namespace {

constexpr const char *kLeftover = ".vistrel-abcdefghij.tmp";

// The file's last change, of content or of name, in whole seconds.
std::time_t lastChange(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return std::max(st.st_mtime, st.st_ctime);
}

} // namespace

TEST(LeftoverTemporaries, RemovesThisUsersLeftoversOnceTheirLastChangeIsFifteenMinutesOld)
{
    EXPECT_EQ(kLeftoverTemporaryAge, std::chrono::minutes(15));
    const struct {
        const char *name;
        std::time_t after; // seconds after the file's last change
        bool removed;
    } cases[] = {
        {"changed just now", 0, false},
        {"a second short of the age", 15 * 60 - 1, false},
        {"the age exactly", 15 * 60, true},
        {"a day old", 24 * 3600, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        corefiles::TempFolder dir;
        const std::string path = dir.filePath(kLeftover);
        ASSERT_TRUE(corefiles::save(path, "old picture"));
        EXPECT_EQ(removeLeftoverTemporariesAsOf(dir.path(), lastChange(path) + c.after), c.removed ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(path), !c.removed);
    }
}

// A file written 20 minutes ago and given its hidden name now (as a writer moves an old copy
// aside) is as new as its name: kept. The clock's own time counts when none is given.
TEST(LeftoverTemporaries, CountsARenameAsAChange)
{
    corefiles::TempFolder dir;
    const std::string written = dir.filePath("Image-600.jpg"), leftover = dir.filePath(kLeftover);
    ASSERT_TRUE(corefiles::save(written, "old picture"));
    struct timespec times[2] {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
    times[0].tv_sec -= 20 * 60;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(written.c_str(), leftover.c_str()), 0);
    EXPECT_EQ(removeLeftoverTemporaries(dir.path()), 0u);
    EXPECT_TRUE(std::filesystem::exists(leftover));
    EXPECT_EQ(removeLeftoverTemporaries(dir.path(), std::chrono::seconds(0)), 1u);
}

// Another user's leftover, however old, is that user's to remove (giving a file away needs root).
TEST(LeftoverTemporaries, KeepsAnotherUsersLeftover)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    corefiles::TempFolder dir;
    const std::string path = dir.filePath(kLeftover);
    ASSERT_TRUE(corefiles::save(path, "old picture"));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(removeLeftoverTemporariesAsOf(dir.path(), lastChange(path) + 24 * 3600), 0u);
    EXPECT_TRUE(std::filesystem::exists(path));
}
