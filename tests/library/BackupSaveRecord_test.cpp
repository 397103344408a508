// The temporary folder of a backup save killed on its way is removed by the next start's clean-up,
// and only when it still is what the save made and no running save holds its record.
#include "library/BackupSaveRecord.h"
#include "library/PhotoSetBackup.h"

#include "platform/base/Log.h"
#include "support/StoreTest.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vistrel;

namespace {

class BackupSaveRecordTest : public StoreTest {
protected:
    std::string documents() const { return home_.str() + "/Documents"; }
    std::string target() const { return documents() + "/Trip.photoset"; }
    std::string records() const { return support() + "/" + BackupSaveRecord::kFolderName; }

    // Saves a backup of two files to `path` (target() when empty) in a child process that is
    // killed (SIGKILL) once the temporary folder is made; that folder's path, empty when there is none.
    std::string killedSave(std::string path = {}) const
    {
        QDir().mkpath(QString::fromStdString(documents()));
        if (path.empty())
            path = target();
        const pid_t child = forkChild([path] {
            PhotoSetBackupDocument document;
            document.files[PhotoSetBackup::kInfoName] = ByteArray{'<', '/', '>'};
            document.files["Image-1-600.jpg"] = ByteArray(1000, 7);
            std::string error;
            int files = 0;
            PhotoSetBackup::writeDocument(document, path, &error, [&files] {
                if (++files == 2)
                    ::raise(SIGKILL);
                return false;
            });
            return 0;
        });
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
            return {};
        const QStringList left =
            QDir(QString::fromStdString(documents()))
                .entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return left.size() == 1 ? documents() + "/" + left.front().toStdString() : std::string();
    }

    static std::vector<std::string> listing(const std::string &folder)
    {
        const QStringList names =
            QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        std::vector<std::string> out;
        for (const QString &name : names)
            out.push_back(name.toStdString());
        return out;
    }

    size_t recordCount() const
    {
        return QDir(QString::fromStdString(records())).entryList(QDir::Files | QDir::Hidden).size();
    }
};

TEST_F(BackupSaveRecordTest, AKilledSavesFolderIsRemovedAtTheNextStart)
{
    // Also for a document whose name takes all the bytes a name may have: its temporary folder's
    // name is cut to fit, and the clean-up knows it by that.
    for (const std::string &path : {target(), documents() + "/" + std::string(NAME_MAX - 9, 'n') + ".photoset"}) {
        SCOPED_TRACE(path.size());
        const std::string temporary = killedSave(path);
        ASSERT_FALSE(temporary.empty());
        EXPECT_TRUE(exists(temporary + "/Image-1-600.jpg"));
        EXPECT_EQ(recordCount(), 1u);
        // The support folder's own clean-up keeps the records for the start's.
        PhotoSet::cleanupSupportFolder();
        EXPECT_EQ(recordCount(), 1u);

        PhotoSet::removeLeftovers(); // as at start
        EXPECT_FALSE(exists(temporary));
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(recordCount(), 0u);
    }
}

TEST_F(BackupSaveRecordTest, ASaveThatRunsOrEndsLeavesNoFolderAndNoRecordBehind)
{
    // A save that runs holds its record: a start meanwhile leaves its folder alone.
    {
        BackupSaveRecord record;
        QDir().mkpath(QString::fromStdString(documents()));
        const std::string temporary = record.makeTemporaryFolder(target());
        ASSERT_FALSE(temporary.empty());
        EXPECT_EQ(temporary.rfind(documents() + "/.Trip.photoset.", 0), 0u) << temporary;
        EXPECT_EQ(recordCount(), 1u);
        BackupSaveRecord::removeLeftFolders();
        EXPECT_TRUE(exists(temporary));
        ::rmdir(temporary.c_str());
    }
    EXPECT_EQ(recordCount(), 0u) << "the record goes with the save";

    // A save that ends (written or cancelled) removes its record with its folder.
    PhotoSetBackupDocument document;
    document.files[PhotoSetBackup::kInfoName] = ByteArray{'<', '/', '>'};
    std::string error;
    EXPECT_TRUE(PhotoSetBackup::writeDocument(document, target(), &error)) << error;
    EXPECT_FALSE(PhotoSetBackup::writeDocument(document, documents() + "/Other.photoset", &error, [] { return true; }));
    EXPECT_EQ(recordCount(), 0u);
    EXPECT_EQ(QDir(QString::fromStdString(documents())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Trip.photoset"});
}

TEST_F(BackupSaveRecordTest, ARecordedPlaceThatIsNoLongerTheSavesFolderIsLeftAlone)
{
    const std::string precious = home_.str() + "/Precious";
    // A user's own folder put where the save's was, of the same name; the save's own folder is
    // moved aside first (and stays), so that the new one cannot get its inode.
    const auto usersFolderInstead = [&](const std::string &temporary) {
        ASSERT_EQ(::rename(temporary.c_str(), (home_.str() + "/moved-aside").c_str()), 0);
        ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
        touch(temporary + "/letter.txt");
    };
    const struct {
        const char *name;
        std::function<void(const std::string &temporary)> change;
    } cases[] = {
        {"now a link to another folder",
         [&](const std::string &temporary) {
             std::filesystem::remove_all(temporary);
             ASSERT_EQ(::symlink(precious.c_str(), temporary.c_str()), 0);
         }},
        {"now a folder of another user",
         [&](const std::string &temporary) { ASSERT_EQ(::chown(temporary.c_str(), 65534, 65534), 0); }},
        {"now a file", [&](const std::string &temporary) {
             std::filesystem::remove_all(temporary);
             touch(temporary);
         }},
        {"gone", [&](const std::string &temporary) { std::filesystem::remove_all(temporary); }},
        {"now a user's folder of the same name", usersFolderInstead},
        {"the very folder, reached through a linked parent",
         [&](const std::string &) {
             ASSERT_EQ(::rename(documents().c_str(), (home_.str() + "/Real").c_str()), 0);
             ASSERT_EQ(::symlink((home_.str() + "/Real").c_str(), documents().c_str()), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(precious)));
        touch(precious + "/keep.txt");
        const std::string temporary = killedSave();
        ASSERT_FALSE(temporary.empty());
        c.change(temporary);
        struct stat before {};
        const bool was = ::lstat(temporary.c_str(), &before) == 0;
        const std::vector<std::string> inside = listing(temporary);

        PhotoSet::removeLeftovers();
        struct stat after {};
        EXPECT_EQ(::lstat(temporary.c_str(), &after) == 0, was) << "left as it was";
        EXPECT_EQ(listing(temporary), inside);
        EXPECT_TRUE(exists(precious + "/keep.txt"));
        EXPECT_EQ(recordCount(), 0u) << "the record goes";
        for (const char *made : {"/Documents", "/Real", "/moved-aside"})
            std::filesystem::remove_all(home_.str() + made);
    }
}

// Records that do not name the folder a save made: a user's folder named as a save's temporary
// folder is, with its files, stays whatever the record says.
TEST_F(BackupSaveRecordTest, RecordsOfAnotherMachineOrVersionRemoveNothing)
{
    QDir().mkpath(QString::fromStdString(documents()));
    const std::string folder = documents() + "/.Trip.photoset.abc123"; // a user's folder of the pattern
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    touch(folder + "/letter.txt");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    const std::string paths = folder + '\0' + target() + '\0';
    const struct {
        const char *name;
        std::string record;
    } cases[] = {
        {"no device and inode (an earlier version's)", paths},
        {"another folder's device and inode",
         paths + std::to_string(st.st_dev) + '\0' + std::to_string(st.st_ino + 1) + '\0'},
        {"another device", paths + std::to_string(st.st_dev + 1) + '\0' + std::to_string(st.st_ino) + '\0'},
        {"a folder no save makes", home_.str() + '\0' + target() + '\0' + std::to_string(st.st_dev) + '\0' +
                                        std::to_string(st.st_ino) + '\0'},
        {"not numbers", paths + "12x" + '\0' + "7" + '\0'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(records())));
        touch(records() + "/save-abcdef", c.record);
        LogCapture log;
        PhotoSet::removeLeftovers();
        EXPECT_TRUE(exists(folder + "/letter.txt"));
        EXPECT_EQ(recordCount(), 0u) << "the record goes";
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &line) { return line.find("Backups: ") != std::string::npos; }),
                  1)
            << "one line tells why";
    }
}

} // namespace
