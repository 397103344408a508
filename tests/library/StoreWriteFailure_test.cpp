// A store that cannot be written (a full disk, a read-only file system) or a file too large to be
// read back: a set's changes are kept and saved once space returns, the user is told once, an
// import leaves no copies and no photo refers to copies that were never written, and a backup is
// not restored into such a store.
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"

#include "support/StoreTest.h"
#include "EncodedImages.h"
#include "SmallDisk.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/statvfs.h>
#include <utility>
#include <vector>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

class StoreWriteFailureTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        StoreFiles::clearWriteFailure();
        StoreFiles::setWriteFailureHandler(
            [this](const std::string &folder, const std::string &reason) { told.emplace_back(folder, reason); });
    }
    void TearDown() override
    {
        StoreFiles::setWriteFailureHandler(nullptr);
        StoreFiles::clearWriteFailure();
        StoreTest::TearDown();
    }

    // A set "5" of one photo in the present layout.
    void makeSet()
    {
        FileUtils::makeDirectories(setFolder("5"));
        write(setFolder("5") + "/index.xml", Value(ValueArray{Value(screenA())}));
        write(setFolder("5") + "/info.xml", Value::dictionary({{"name", Value("Five")}}));
        write(layout(), Value(ValueArray{record(1)}));
    }
    std::string layout() const { return setFolder("5") + "/Photos-" + screenA() + ".xml"; }
    size_t recordsOnDisk() const { return read(layout()) ? read(layout())->size() : 0; }

    std::vector<std::pair<std::string, std::string>> told;
};

TEST_F(StoreWriteFailureTest, AChangeMadeOnAFullDiskIsToldOnceKeptAndSavedWhenSpaceReturns)
{
    SmallDisk disk(support(), 256);
    SKIP_UNLESS_MOUNTED(disk);
    makeSet();
    auto set = PhotoSet::photoSetWithIdAndDisplaySet("5", screenA());
    disk.fill();
    set->photos().push_back(record(2));
    set->storePhotoSet();
    clock_.advance(30s); // the save at 4 s fails, and the timer tries again every 10 s

    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, setFolder("5"));
    EXPECT_EQ(told[0].second, std::strerror(ENOSPC));
    EXPECT_EQ(recordsOnDisk(), 1u);
    // Quitting now: tried once more, and the set stays cached with its change.
    EXPECT_FALSE(PhotoSet::storePendingChanges());
    EXPECT_EQ(PhotoSet::photoSetWithIdAndDisplaySet("5", screenA()), set);
    EXPECT_EQ(told.size(), 1u);
    for (const std::string &name : StoreFiles::sortedEntryNames(setFolder("5")))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;

    disk.release();
    clock_.advance(10s); // the timer's next try
    EXPECT_EQ(recordsOnDisk(), 2u);
    EXPECT_TRUE(PhotoSet::storePendingChanges());
    EXPECT_EQ(PhotoSet::photoSetWithIdAndDisplaySet("5", screenA())->photos().size(), 2u);

    // A disk that fills up again is told anew.
    disk.fill();
    auto again = PhotoSet::photoSetWithIdAndDisplaySet("5", screenA());
    again->photos().push_back(record(3));
    again->storePhotoSet();
    EXPECT_FALSE(PhotoSet::storePendingChanges());
    EXPECT_EQ(told.size(), 2u);
    disk.release();
    EXPECT_TRUE(PhotoSet::storePendingChanges());
    EXPECT_EQ(recordsOnDisk(), 3u);
}

// A layout that the store would refuse to read back (here: a record nested past the depth bound,
// as one read from outside at the reader's depth bound is once it lies in a layout) is not
// written: the file on disk stays as it was, and the change is kept and told as on a full disk.
TEST_F(StoreWriteFailureTest, AChangeTooLargeToReadBackIsKeptAndToldLikeAFullDisk)
{
    makeSet();
    auto set = PhotoSet::photoSetWithIdAndDisplaySet("5", screenA());
    Value deep = Value(ValueArray{});
    for (int i = 1; i < 512; ++i)
        deep = Value(ValueArray{deep});
    Value tooDeep = record(2);
    tooDeep.set("unknown", deep);
    set->photos().push_back(tooDeep);
    LogCapture log;
    set->storePhotoSet();
    clock_.advance(30s);

    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, setFolder("5"));
    EXPECT_EQ(told[0].second, std::strerror(EFBIG));
    EXPECT_TRUE(log.contains("(" + std::string(std::strerror(EFBIG)) +
                             ": arrays and dictionaries nested more than 512 deep)"));
    EXPECT_EQ(recordsOnDisk(), 1u);
    EXPECT_FALSE(PhotoSet::storePendingChanges());
    EXPECT_EQ(PhotoSet::photoSetWithIdAndDisplaySet("5", screenA()), set);

    // Without it the change is saved.
    set->photos().back().remove("unknown");
    set->storePhotoSet();
    EXPECT_TRUE(PhotoSet::storePendingChanges());
    EXPECT_EQ(recordsOnDisk(), 2u);
    EXPECT_EQ(told.size(), 1u);
}

// While the store cannot be written its set is tried again every 10 s, three files each time: the
// log has the first failure, then a line a minute at most while the reason stays, one at once when
// it changes, and the line saying the kept changes were saved.
TEST_F(StoreWriteFailureTest, FailuresThatGoOnAreLoggedOnceAMinuteAndWhenTheReasonChanges)
{
    SmallDisk disk(support(), 256);
    SKIP_UNLESS_MOUNTED(disk);
    makeSet();
    auto set = PhotoSet::photoSetWithIdAndDisplaySet("5", screenA());
    LogCapture log;
    const auto storeLines = [&] {
        std::vector<std::string> lines;
        for (const std::string &line : log.lines())
            if (line.find(setFolder("5")) != std::string::npos || line.find("written again") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    disk.fill();
    set->photos().push_back(record(2));
    set->storePhotoSet();
    clock_.advance(5s); // the save at 4 s fails
    ASSERT_EQ(storeLines().size(), 1u);
    EXPECT_NE(storeLines()[0].find("could not be saved in '" + setFolder("5") + "' (" + std::strerror(ENOSPC) + ")"),
              std::string::npos)
        << storeLines()[0];

    clock_.advance(50s); // five more tries
    EXPECT_EQ(storeLines().size(), 1u);
    clock_.advance(10s); // the try a minute after the first
    ASSERT_EQ(storeLines().size(), 2u);
    EXPECT_NE(storeLines()[1].find("still cannot be saved"), std::string::npos) << storeLines()[1];
    EXPECT_NE(storeLines()[1].find("more writes failed since the last line"), std::string::npos) << storeLines()[1];
    {
        ReadOnlyFolder readOnly(setFolder("5"));
        SKIP_UNLESS_MOUNTED(readOnly);
        clock_.advance(10s);
        ASSERT_EQ(storeLines().size(), 3u);
        EXPECT_NE(storeLines()[2].find(std::strerror(EROFS)), std::string::npos) << storeLines()[2];
        clock_.advance(20s);
        EXPECT_EQ(storeLines().size(), 3u);
    }
    disk.release();
    clock_.advance(10s);
    EXPECT_EQ(recordsOnDisk(), 2u);
    ASSERT_EQ(storeLines().size(), 4u);
    EXPECT_NE(storeLines()[3].find("written again"), std::string::npos) << storeLines()[3];
    EXPECT_EQ(told.size(), 1u) << "the user is told once";
}

TEST_F(StoreWriteFailureTest, AnImportOnAFullDiskLeavesNoCopiesAndSaysSo)
{
    SmallDisk disk(support(), 256);
    SKIP_UNLESS_MOUNTED(disk);
    makeSet();
    QImage picture(900, 600, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const std::string source = home_.str() + "/picture.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(source)));
    const std::vector<std::string> before = StoreFiles::sortedEntryNames(setFolder("5"));

    disk.fill();
    Importer importer;
    const std::vector<ImportFileDescriptor> results = importer.importFileDescriptors(
        {ImportFileDescriptor::withFile(source, "5"), ImportFileDescriptor::withImage(Image::fromQImage(picture), "5", true)});
    ASSERT_EQ(results.size(), 2u);
    for (const ImportFileDescriptor &r : results) {
        EXPECT_FALSE(r.imported());
        EXPECT_EQ(r.targetFileName(), "");
    }
    EXPECT_EQ(importer.importFileTargetPhotoSetId(source, "5"), "");
    EXPECT_EQ(StoreFiles::sortedEntryNames(setFolder("5")), before) << "no copy, half pair or temporary file";
    EXPECT_EQ(told.size(), 1u);

    disk.release();
    const std::vector<ImportFileDescriptor> later = importer.importFileDescriptors({ImportFileDescriptor::withFile(source, "5")});
    ASSERT_TRUE(later.front().imported());
    EXPECT_TRUE(exists(later.front().targetFileName() + "-200.jpg"));
    EXPECT_TRUE(exists(later.front().targetFileName() + "-600.jpg"));
}

PhotoSetBackupDocument backupOf(int photos)
{
    PhotoSetBackupDocument document;
    ValueArray records;
    for (int i = 0; i < photos; ++i) {
        const std::string base = "Image-" + std::to_string(i);
        records.push_back(Value::dictionary({{"photosource", Value(base)}, {"id", Value(i)}}));
        document.files[base + "-600.jpg"] = testimages::plainImageBytes(Qt::red, 1200, 800);
    }
    const std::string xml = PropertyList::toXml(
        Value::dictionary({{"name", Value("Trip")}, {"photos", Value(records)}, {"smartSettings", Value::dictionary()}}));
    document.files[PhotoSetBackup::kInfoName] = ByteArray(xml.begin(), xml.end());
    return document;
}

TEST_F(StoreWriteFailureTest, ABackupIsNotRestoredIntoAStoreThatCannotBeWritten)
{
    {
        ReadOnlyFolder readOnly(support());
        SKIP_UNLESS_MOUNTED(readOnly);
        std::string error;
        EXPECT_FALSE(PhotoSetBackup::addPhotoSetFromFileWrapper(backupOf(2), &error));
        EXPECT_NE(error.find(support()), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(EROFS)), std::string::npos) << error;
    }
    PhotoSet::reloadIndex();
    EXPECT_TRUE(PhotoSet::photoSetIds().empty());

    // A disk that fills up during the restore (it had room for the copies when the restore began):
    // the set begun is removed again, with its copies.
    SmallDisk disk(support(), int((PhotoSetBackup::kRestoreHeadroomBytes >> 10) + 4096));
    SKIP_UNLESS_MOUNTED(disk);
    PhotoSet::resetCachingForTesting();
    std::string error;
    EXPECT_FALSE(PhotoSetBackup::addPhotoSetFromFileWrapper(backupOf(40), screenA(),
                                                            [&](std::size_t done, std::size_t) {
                                                                if (done == 2)
                                                                    disk.fill();
                                                                return true;
                                                            },
                                                            &error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    PhotoSet::reloadIndex();
    EXPECT_TRUE(PhotoSet::photoSetIds().empty());
    for (const std::string &name : StoreFiles::sortedEntryNames(support()))
        EXPECT_NE(name.rfind("PhotoSet-", 0), 0u) << name;
}

// A restore begins only when the store's disk has room for the pictures it copies, an eighth of
// them more (rounded up) for their small copies, and the headroom: a disk short of that by a byte
// refuses the backup before anything is written, and tells why.
TEST_F(StoreWriteFailureTest, ABackupIsRestoredOnlyWithRoomForItsCopies)
{
    constexpr std::uint64_t kMB = 1u << 20;
    for (const auto &[pictures, room] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 64 * kMB}, {1, 2 + 64 * kMB}, {8, 9 + 64 * kMB}, {9, 11 + 64 * kMB}, {80, 90 + 64 * kMB},
             {863 * kMB, 863 * kMB + 863 * kMB / 8 + 64 * kMB}})
        EXPECT_EQ(PhotoSetBackup::roomForRestore(pictures), room) << pictures;

    // On a disk with some room past the headroom: the largest picture whose room is what the disk
    // has free is restored, one a byte larger is not.
    const auto backupWith = [](std::size_t size) {
        PhotoSetBackupDocument document = backupOf(1);
        ByteArray &picture = document.files["Image-0-600.jpg"];
        picture = testimages::plainImageBytes(Qt::red, 120, 80);
        picture.resize(size, 0); // after the picture's end: read by nobody
        return document;
    };
    SmallDisk disk(support(), int((PhotoSetBackup::kRestoreHeadroomBytes >> 10) + 1024));
    SKIP_UNLESS_MOUNTED(disk);
    PhotoSet::resetCachingForTesting();
    const auto freeBytes = [this] {
        struct statvfs st {};
        return ::statvfs(support().c_str(), &st) == 0 ? std::uint64_t(st.f_bavail) * st.f_frsize : 0;
    };
    // The most bytes of pictures that fit what the disk has free now. The room of n bytes is
    // n + ceil(n / 8) + headroom: no n has a room of 9k + 1 past the headroom, so a page is taken
    // then (4096 = 9 x 455 + 1).
    const auto fitting = [&] {
        if ((freeBytes() - PhotoSetBackup::kRestoreHeadroomBytes) % 9 == 1)
            EXPECT_TRUE(FileUtils::writeFileAtomically(support() + "/page", std::string(4096, 'p')));
        const std::uint64_t past = freeBytes() - PhotoSetBackup::kRestoreHeadroomBytes;
        const std::size_t fits = std::size_t(past / 9 * 8 + (past % 9 ? past % 9 - 1 : 0));
        EXPECT_EQ(PhotoSetBackup::roomForRestore(fits), freeBytes());
        return fits;
    };
    std::string error;
    const std::size_t tooLarge = fitting() + 1;
    const std::string needs = "it needs " + std::to_string((PhotoSetBackup::roomForRestore(tooLarge) + kMB - 1) / kMB) +
                              " MB and " + std::to_string(freeBytes() / kMB) + " MB are free";
    EXPECT_FALSE(PhotoSetBackup::addPhotoSetFromFileWrapper(backupWith(tooLarge), &error));
    EXPECT_NE(error.find("not enough room on the disk of \"" + support() + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(needs), std::string::npos) << error;
    PhotoSet::reloadIndex();
    EXPECT_TRUE(PhotoSet::photoSetIds().empty());
    for (const std::string &name : StoreFiles::sortedEntryNames(support()))
        EXPECT_NE(name.rfind("PhotoSet-", 0), 0u) << name;

    EXPECT_TRUE(PhotoSetBackup::addPhotoSetFromFileWrapper(backupWith(fitting()), &error)) << error;
    PhotoSet::reloadIndex();
    EXPECT_EQ(PhotoSet::photoSetIds().size(), 1u);
}

} // namespace
