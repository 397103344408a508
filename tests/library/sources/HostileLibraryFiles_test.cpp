// Discovery over homes holding one crafted or damaged file each: it ends, lists fewer sources (or
// none) from the bad file, says why in the log, and keeps listing everything else.
#include "library/sources/ImportableFiles.h"
#include "library/sources/PhotoBook.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"

#include "../support/LibraryDatabases.h"
#include "support/SourcesTest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

using namespace vistrel;

namespace {

// The BadFile makers are free lambdas that take the fixture, so its SourcesTest helpers are made
// public for them.
class HostileLibraryFilesTest : public SourcesTest {
public:
    // For the makers of the bad files.
    using SourcesTest::makeFolder;
    using SourcesTest::pictures;
    using SourcesTest::writePhoto;
    using SourcesTest::writeText;
    // The cases put their bad iPhoto files in this folder under Pictures.
    std::string iPhoto() const { return pictures() + "/iPhoto Library"; }

    // This matches a substring of each source's name, so "Face " catches every face source and a
    // folder path also catches the folders below it.
    static bool lists(const PhotoBookList &books, const std::string &fragment)
    {
        return std::any_of(books.begin(), books.end(),
                           [&](const auto &b) { return b->name().find(fragment) != std::string::npos; });
    }
};

// A face database whose table is a view of a query that never ends.
const std::string kEndlessFaces =
    "create view face_name as with recursive c(x) as (select 1 union select x + 1 from c) "
    "select x as face_key, 'Face ' || x as name, null as full_name, null as email, 1 as key_image_key from c;";

// One case holds a file maker, the log text that must appear (or null) and name fragments that
// must not be listed.
struct BadFile {
    const char *name;
    std::function<void(HostileLibraryFilesTest &)> make;
    // Log text that tells what was refused.
    const char *logged;
    // Texts of sources that must not be listed.
    std::vector<std::string> absent;
};

// gtest prints the case name with a failure instead of the struct's raw bytes.
void PrintTo(const BadFile &file, std::ostream *out) { *out << file.name; }

class HostileLibraryFileTest : public HostileLibraryFilesTest, public ::testing::WithParamInterface<BadFile> {};

// Discovery must end within 10 seconds despite the bad file, still list the good photo in Kept,
// list none of the absent fragments and, where one is given, log the reason.
TEST_P(HostileLibraryFileTest, GivesFewerSourcesAndALogLine)
{
    GetParam().make(*this);
    // The good photo beside the bad file checks that the rest of discovery goes on.
    writePhoto(pictures() + "/Kept/photo.jpg");
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(lists(books, pictures() + "/Kept"));
    for (const std::string &absent : GetParam().absent)
        EXPECT_FALSE(lists(books, absent)) << absent << "\n" << outline(books);
    // For the link cases logged is null, so only the listing and the time are checked.
    if (GetParam().logged) {
        EXPECT_TRUE(log.contains(GetParam().logged));
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, HostileLibraryFileTest,
    ::testing::Values(
        BadFile{"EndlessFaceView",
                [](HostileLibraryFilesTest &t) {
                    t.writePhoto(t.iPhoto() + "/photo.jpg");
                    // The photo gives the iPhoto folder content, and face.db holds the endless
                    // face_name view; no source named "Face N" may come from it.
                    librarydb::create(t.iPhoto() + "/face.db", kEndlessFaces);
                },
                "face.db", {"Face "}},
        BadFile{"AlbumDataFifo",
                [](HostileLibraryFilesTest &t) {
                    t.makeFolder(t.iPhoto());
                    // AlbumData.xml is a FIFO, so reading it would wait for a writer; it must be
                    // refused as not a regular file.
                    ASSERT_EQ(::mkfifo((t.iPhoto() + "/AlbumData.xml").c_str(), 0600), 0);
                },
                "not a regular file", {"iPhoto library"}},
        BadFile{"AlbumDataLinkedToAnEndlessDevice",
                [](HostileLibraryFilesTest &t) {
                    t.makeFolder(t.iPhoto());
                    // The link is followed to /dev/zero, a device and not a regular file, which
                    // would give bytes without end.
                    ASSERT_EQ(::symlink("/dev/zero", (t.iPhoto() + "/AlbumData.xml").c_str()), 0);
                },
                "not a regular file", {"iPhoto library"}},
        BadFile{"AlbumDataLargerThanAnyRealLibrarys",
                [](HostileLibraryFilesTest &t) {
                    // The file is made empty and then grown to 200 << 20 = 209715200 bytes, over
                    // the accepted size, so it must be refused before it is read.
                    t.writeText(t.iPhoto() + "/AlbumData.xml", "");
                    // Sparse: no disk is used.
                    ASSERT_EQ(::truncate((t.iPhoto() + "/AlbumData.xml").c_str(), 200 << 20), 0);
                },
                "more than the", {"iPhoto library"}},
        BadFile{"LinkIntoTheSupportFolder",
                [](HostileLibraryFilesTest &t) {
                    t.writePhoto(Paths::supportFolder() + "/Sets/A set/photo.jpg");
                    // A link in Pictures points at the support folder; the photo under its Sets
                    // folder must not appear as a source below Pictures/support.
                    ASSERT_EQ(::symlink(Paths::supportFolder().c_str(), (t.pictures() + "/support").c_str()), 0);
                },
                nullptr, {"/support"}},
        BadFile{"LinksToTheKernelsFolders",
                [](HostileLibraryFilesTest &t) {
                    // Each link is named after its target, so Pictures/proc points at /proc and so
                    // on; none may be listed.
                    for (const char *target : {"/proc", "/sys", "/dev"})
                        ASSERT_EQ(::symlink(target, (t.pictures() + target).c_str()), 0);
                },
                nullptr, {"Pictures/proc", "Pictures/sys", "Pictures/dev"}},
        // Reading the kernel's message file waits for the next message (run as root).
        BadFile{"LinkToAKernelFile",
                [](HostileLibraryFilesTest &t) {
                    // No log and no absent names are required; the 10 second limit and the Kept
                    // photo show that the link was not read.
                    ASSERT_EQ(::symlink("/proc/kmsg", (t.pictures() + "/kmsg").c_str()), 0);
                },
                nullptr, {}}),
    [](const ::testing::TestParamInfo<BadFile> &info) { return std::string(info.param.name); });

// A link to an ordinary folder in the home is still followed, so only the targets above are turned
// away and links as such are not.
TEST_F(HostileLibraryFilesTest, ALinkToAFolderElsewhereIsStillFollowed)
{
    writePhoto(home() + "/Other disk/Trip/photo.jpg");
    ASSERT_EQ(::symlink((home() + "/Other disk").c_str(), (pictures() + "/Linked").c_str()), 0);
    const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, true);
    EXPECT_TRUE(lists(books, pictures() + "/Linked/Trip"));
}

TEST_F(HostileLibraryFilesTest, AFileThatCannotBeReadDoesNotRefuseItsType)
{
    // The first ".jpg" met cannot even be looked at (it went away after the listing).
    const std::string gone = pictures() + "/gone.jpg";
    // gone.jpg was never written, so its entry is refused.
    EXPECT_FALSE(ImportableFiles::importableEntry(gone, {"gone.jpg", false, false, true}));
    writePhoto(pictures() + "/here.jpg");
    // A later .jpg is still accepted, so the failure on the first one did not mark the .jpg type
    // as refused.
    EXPECT_TRUE(ImportableFiles::importableEntry(pictures() + "/here.jpg", {"here.jpg", false, false, true}));
    // The folder's source lists the photo.
    const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, true);
    // The source with id -3 is the one for the Pictures folder itself; it must exist and hold the
    // photo.
    const auto top = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-3, books);
    ASSERT_TRUE(top);
    // Only here.jpg is listed; gone.jpg does not exist and is left out.
    EXPECT_EQ(keys(*top, pictures() + "/"), "here.jpg");
}

} // namespace
