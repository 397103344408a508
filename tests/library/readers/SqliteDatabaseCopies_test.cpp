// Private copies of databases: a copy lives while its connection is open, and the copies that an
// ended process left behind are deleted at the next start, never one that a running process reads.
#include "library/readers/SqliteDatabase.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"

#include "../support/LibraryDatabases.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utime.h>

using namespace vistrel;
namespace fs = std::filesystem;

namespace {

class SqliteDatabaseCopiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *old = std::getenv("TMPDIR"))
            savedTmp_ = old;
        ::setenv("TMPDIR", tmp_.path().toUtf8().constData(), 1);
        ASSERT_TRUE(Paths::temporaryPrivateFolder());
        private_ = *Paths::temporaryPrivateFolder();
    }
    void TearDown() override
    {
        if (savedTmp_)
            ::setenv("TMPDIR", savedTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // A copy folder as a process leaves it: with a lock file, untouched for an hour.
    std::string leftover(const std::string &name, bool withLock = true) const
    {
        const std::string folder = private_ + "/" + name;
        fs::create_directories(folder);
        librarydb::writeFile(folder + "/face.db", "x");
        if (withLock)
            librarydb::writeFile(folder + "/.in-use", "");
        age(folder);
        return folder;
    }
    static void age(const std::string &path)
    {
        const utimbuf past{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
        ::utime(path.c_str(), &past);
    }

    QTemporaryDir tmp_;
    std::optional<std::string> savedTmp_;
    std::string private_;
};

} // namespace

TEST_F(SqliteDatabaseCopiesTest, OnlyCopiesNoProcessHoldsAreDeleted)
{
    const std::string source = tmp_.path().toStdString() + "/lib/face.db";
    librarydb::create(source, "CREATE TABLE t (a INT);");
    SqliteDatabase open = SqliteDatabase::openTemporaryCopy(source);
    ASSERT_TRUE(open.isOpen());
    age(open.copyFolder());

    const std::string abandoned = leftover("dbcopy-abandoned");
    const std::string withoutLock = leftover("dbcopy-nolock", false);
    const std::string fresh = private_ + "/dbcopy-fresh";
    fs::create_directories(fresh);
    const std::string other = leftover("other-folder");
    // A link named like a copy is not followed: what it points at stays.
    const std::string target = leftover("target");
    fs::create_directory_symlink(target, private_ + "/dbcopy-link");
    // A lock held by another open file description stands for another running process.
    const std::string held = leftover("dbcopy-held");
    const int holder = ::open((held + "/.in-use").c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    LogCapture log;
    SqliteDatabase::removeAbandonedCopies();
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(withoutLock));
    EXPECT_TRUE(log.contains("Deleted the abandoned database copy"));
    EXPECT_TRUE(fs::exists(open.copyFolder())) << "the open copy is in use";
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(fresh)) << "a folder just made may be just being locked";
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(target + "/face.db"));

    // The copy still reads, and goes with its connection.
    EXPECT_TRUE(open.prepare("select count(*) from t").isValid());
    const std::string copy = open.copyFolder();
    open.close();
    EXPECT_FALSE(fs::exists(copy));
    ::close(holder);
    SqliteDatabase::removeAbandonedCopies();
    EXPECT_FALSE(fs::exists(held));
}
