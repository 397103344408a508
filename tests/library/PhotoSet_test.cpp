// The photo-set store: loading sets and layouts, the access-counted index shared by two programs,
// the deferred save on the fake clock and the synchronisation of layouts.
#include "library/PhotoRecord.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"

#include "support/StoreTest.h"
#include "HostilePropertyLists.h"
#include "LargestPhotoRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

class PhotoSetTest : public StoreTest {
protected:
    // A set folder with the given layouts (display set -> records) and settings.
    void makeSet(const std::string &id, const std::vector<std::pair<std::string, ValueArray>> &layouts,
                 const Value &info = Value())
    {
        FileUtils::makeDirectories(setFolder(id));
        ValueArray index;
        for (const auto &[ds, records] : layouts) {
            index.push_back(Value(ds));
            write(setFolder(id) + "/Photos-" + ds + ".xml", Value(records));
        }
        write(setFolder(id) + "/index.xml", Value(index));
        if (!info.isNull())
            write(setFolder(id) + "/info.xml", info);
    }

    static ino_t inode(const std::string &path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(PhotoSetTest, FreshIndexIsWrittenWithCounterTwo)
{
    Value index = PhotoSet::photoSetIndex();
    EXPECT_EQ(index["trackaccess"], Value(2));
    Value disk = indexOnDisk();
    EXPECT_EQ(disk["trackaccess"], Value(2));
    EXPECT_EQ(disk["setorder"], Value::array());
    EXPECT_FALSE(PhotoSet::currentPhotoSetId());

    // Cached: a second call counts nothing.
    PhotoSet::photoSetIndex();
    EXPECT_EQ(indexOnDisk()["trackaccess"], Value(2));
    // Every load counts one access, keys nobody knows survive.
    Value withExtra = indexOnDisk();
    withExtra.set("futureKey", Value("kept"));
    write(support() + "/PhotoSetIndex.xml", withExtra);
    PhotoSet::reloadIndex();
    EXPECT_EQ(PhotoSet::photoSetIndex()["trackaccess"], Value(3));
    PhotoSet::setCurrentPhotoSetId("12");
    EXPECT_EQ(indexOnDisk()["futureKey"], Value("kept"));
    EXPECT_EQ(indexOnDisk()["currentPhotoSetId"], Value("12"));
}

// A second program, driven step by step through a pipe: 'l' loads its index, 's' stores it with a
// change, 'q' quits. It answers each step with the access counter it holds afterwards.
class OtherProgram {
public:
    OtherProgram()
    {
        int toChild[2], toParent[2];
        EXPECT_EQ(::pipe(toChild), 0);
        EXPECT_EQ(::pipe(toParent), 0);
        pid_ = forkChild([&]() {
            ::close(toChild[1]);
            ::close(toParent[0]);
            char c;
            while (::read(toChild[0], &c, 1) == 1 && c != 'q') {
                Value index = PhotoSet::photoSetIndex();
                if (c == 's') {
                    index.set("fromOther", Value(true));
                    index = PhotoSet::storePhotoSetIndex(index);
                }
                long long counter = index["trackaccess"].intValue();
                if (::write(toParent[1], &counter, sizeof counter) != sizeof counter)
                    return 1;
            }
            return 0;
        });
        ::close(toChild[0]);
        ::close(toParent[1]);
        out_ = toChild[1];
        in_ = toParent[0];
    }
    ~OtherProgram()
    {
        step('q');
        ::close(out_);
        ::close(in_);
        EXPECT_EQ(waitChild(pid_), 0);
    }
    long long step(char c)
    {
        if (::write(out_, &c, 1) != 1 || c == 'q')
            return -1;
        long long counter = -1;
        EXPECT_EQ(::read(in_, &counter, sizeof counter), static_cast<ssize_t>(sizeof counter));
        return counter;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

TEST_F(PhotoSetTest, StoreIsRefusedAfterAnotherProgramLoadedTheIndex)
{
    // A change of the cached index, stored as it is.
    const auto storeCurrent = [](const char *id) {
        Value index = PhotoSet::photoSetIndex();
        index.set("currentPhotoSetId", Value(id));
        PhotoSet::storePhotoSetIndex(index);
    };
    OtherProgram b;
    LogCapture log;

    EXPECT_EQ(PhotoSet::photoSetIndex()["trackaccess"], Value(2)); // A loads
    EXPECT_EQ(b.step('l'), 3);                                      // B loads

    // A's store is refused; A now holds the index it loaded anew.
    storeCurrent("1");
    EXPECT_TRUE(log.contains(
        "Can't store Vistrel Index, it has been modified outside this application. my 2 other 3"));
    EXPECT_FALSE(indexOnDisk().contains("currentPhotoSetId"));
    EXPECT_EQ(PhotoSet::photoSetIndex()["trackaccess"], Value(4));

    // So A's next store goes through.
    log.clear();
    storeCurrent("1");
    EXPECT_FALSE(log.contains("Can't store"));
    EXPECT_EQ(indexOnDisk()["currentPhotoSetId"], Value("1"));

    // B's next store is refused in turn (it reloads: 5), and that reload refuses A's next store.
    EXPECT_EQ(b.step('s'), 5);
    EXPECT_FALSE(indexOnDisk().contains("fromOther"));
    storeCurrent("2");
    EXPECT_TRUE(log.contains("my 4 other 5"));
    EXPECT_EQ(indexOnDisk()["currentPhotoSetId"], Value("1"));
    EXPECT_EQ(indexOnDisk()["trackaccess"], Value(6));
}

// Switching sets quickly while another program loads the index between the switches: no switch
// is refused, the last one wins.
TEST_F(PhotoSetTest, TheLastChosenSetWinsWhileAnotherProgramLoadsTheIndex)
{
    OtherProgram b;
    PhotoSet::photoSetIndex();
    for (int i = 1; i <= 20; ++i) {
        b.step('l');
        PhotoSet::setCurrentPhotoSetId(std::to_string(i));
        EXPECT_EQ(indexOnDisk()["currentPhotoSetId"], Value(std::to_string(i)));
    }
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), "20");
}

TEST_F(PhotoSetTest, ANewArrangementStartsAsACopyOfTheFirstLayout)
{
    makeSet("5", {{screenA(), {record(1), record(2)}}}, Value::dictionary({{"name", Value("Five")}}));
    LogCapture log;

    // Temporarily: copied in memory, nothing written.
    auto temp = PhotoSet::photoSetWithIdAndDisplaySetIsTemp("5", screenB(), true);
    EXPECT_EQ(temp->photos().size(), 2u);
    EXPECT_FALSE(exists(setFolder("5") + "/Photos-" + screenB() + ".xml"));
    EXPECT_EQ(read(setFolder("5") + "/index.xml")->size(), 1u);
    EXPECT_FALSE(log.contains("Created copy photoset for new displayset"));

    auto set = PhotoSet::photoSetWithIdAndDisplaySet("5", screenB());
    EXPECT_NE(set, temp);
    EXPECT_EQ(set->name(), "Five");
    EXPECT_EQ(set->photos(), (ValueArray{record(1), record(2)}));
    EXPECT_TRUE(log.contains("Created copy photoset for new displayset"));
    EXPECT_EQ(*read(setFolder("5") + "/index.xml"), Value::array({Value(screenA()), Value(screenB())}));
    EXPECT_EQ(read(setFolder("5") + "/Photos-" + screenB() + ".xml")->size(), 2u);

    // The cache answers a temporary request too.
    EXPECT_EQ(PhotoSet::photoSetWithIdAndDisplaySetIsTemp("5", screenB(), true), set);
}

// A caption longer than a photo may hold (written by another program or an older version) is cut
// as the layout is read, in the layout itself and in a new arrangement's copy of it; the other
// records stay as they are. Each layout and kind of read is logged once however often it is read,
// and the set is written cut at its next save, not by the read.
TEST_F(PhotoSetTest, ACaptionLongerThanAPhotoMayHoldIsCutAsTheStoreIsRead)
{
    const std::string layout = setFolder("5") + "/Photos-" + screenA() + ".xml";
    const std::string cut = PhotoRecord::boundedCaption(longCaption());
    Value longOne = record(1);
    longOne.set("caption", longCaption());
    makeSet("5", {{screenA(), {longOne, record(2)}}});
    for (const std::string &displaySet : {screenA(), screenB()}) {
        SCOPED_TRACE(displaySet);
        LogCapture log;
        const ValueArray photos = PhotoSet::photoSetWithIdAndDisplaySet("5", displaySet)->photosCopy();
        ASSERT_EQ(photos.size(), 2u);
        Value expected = longOne;
        expected.set("caption", PhotoRecord::boundedCaption(longCaption()));
        EXPECT_EQ(photos[0], expected);
        EXPECT_EQ(photos[1], record(2));
        EXPECT_TRUE(log.contains("1 caption in '"));
    }
    {
        LogCapture log;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(PhotoSet("5", screenA(), true).photosCopy()[0]["caption"].string(), cut);
        EXPECT_FALSE(log.contains("caption"));
    }
    EXPECT_EQ((*read(layout)).asArray()[0]["caption"].string(), longCaption());
    clock_.advance(4s);
    EXPECT_EQ((*read(layout)).asArray()[0]["caption"].string(), cut);
    EXPECT_EQ((*read(layout)).asArray()[1], record(2));
}

TEST_F(PhotoSetTest, SetsWithoutFolderOrNameOrBackground)
{
    // No folder: an empty unnamed set, and nothing is created for it.
    auto ghost = PhotoSet::photoSetWithIdAndDisplaySet("77", screenA());
    EXPECT_EQ(ghost->name(), "Unnamed PhotoSet");
    EXPECT_TRUE(ghost->photos().empty());
    ghost->storePhotoSetWithSynchronization(true);
    EXPECT_FALSE(exists(setFolder("77")));

    // No "name": reported as unnamed and written so at the next save.
    makeSet("6", {{screenA(), {}}}, Value::dictionary({{"backgrounds", Value::array()}}));
    auto set = PhotoSet::photoSetWithIdAndDisplaySet("6", screenA());
    EXPECT_EQ(set->name(), "Unnamed PhotoSet");
    EXPECT_EQ(set->smartInterval(), 60.0);
    EXPECT_FALSE(set->backgroundPhoto());
    EXPECT_FALSE(set->smart());
    EXPECT_EQ(set->smartPlacement(), 0);
    EXPECT_EQ(set->lastSmartUpdate(), 0.0);
    EXPECT_FALSE(set->smartPaths());
    set->storePhotoSetWithSynchronization(false);
    EXPECT_EQ((*read(setFolder("6") + "/info.xml"))["name"], Value("Unnamed PhotoSet"));

    // An id that is not the text of a number never names a path.
    auto bad = PhotoSet::photoSetWithIdAndDisplaySet("../6", screenA());
    EXPECT_TRUE(bad->photos().empty());
    bad->setName("x");
    bad->storePhotoSetWithSynchronization(false);
    EXPECT_EQ((*read(setFolder("6") + "/info.xml"))["name"], Value("Unnamed PhotoSet"));
}

// A list of the sets costs their settings files, never their layouts, and reads only what changed.
TEST_F(PhotoSetTest, SummariesTellNamesAndKindsFromTheSettingsAloneReadingOnlyWhatChanged)
{
    const ValueArray many = {record(1), record(2), record(3)};
    makeSet("3", {{screenA(), many}}, Value::dictionary({{"name", Value("Beach")}}));
    makeSet("5", {{screenA(), many}}, Value::dictionary({{"name", Value("Picks")}, {"isSmart", Value(true)}}));
    makeSet("8", {{screenA(), many}}); // no settings file
    write(support() + "/PhotoSetIndex.xml",
          Value::dictionary({{"setorder", Value::array({Value("5"), Value("3"), Value("8"), Value("77")})}}));
    PhotoSet::reloadIndex();
    PhotoSet::photoSetIds(); // the index itself is read once, as before

    std::vector<std::string> reads;
    StoreFiles::setBeforeReadForTesting([&](const std::string &path) { reads.push_back(path); });
    const std::shared_ptr<void> unhook(nullptr, [](void *) { StoreFiles::setBeforeReadForTesting({}); });
    using S = PhotoSet::Summary;
    EXPECT_EQ(PhotoSet::photoSetSummaries(), (std::vector<S>{{"5", "Picks", true},
                                                             {"3", "Beach", false},
                                                             {"8", "Unnamed PhotoSet", false},
                                                             {"77", "Unnamed PhotoSet", false}}));
    EXPECT_EQ(reads, (std::vector<std::string>{setFolder("5") + "/info.xml", setFolder("3") + "/info.xml"}));

    // Nothing changed: nothing read.
    reads.clear();
    EXPECT_EQ(PhotoSet::photoSetSummaries().size(), 4u);
    EXPECT_TRUE(reads.empty());

    // Another program renames a set: that settings file alone is read again.
    write(setFolder("3") + "/info.xml", Value::dictionary({{"name", Value("Lake")}}));
    EXPECT_EQ(PhotoSet::photoSetSummaries()[1], (S{"3", "Lake", false}));
    EXPECT_EQ(reads, std::vector<std::string>{setFolder("3") + "/info.xml"});

    // A set this program holds tells its own settings, a change not saved yet included.
    auto held = PhotoSet::photoSetWithIdAndDisplaySet("5", screenA());
    held->setName("Renamed");
    reads.clear();
    EXPECT_EQ(PhotoSet::photoSetSummaries()[0], (S{"5", "Renamed", true}));
    EXPECT_TRUE(reads.empty());
}

TEST_F(PhotoSetTest, BackgroundFilesGoWhenTheBackgroundChanges)
{
    makeSet("8", {{screenA(), {}}});
    const std::string oldBase = setFolder("8") + "/Image-1.000000";
    const std::string newBase = setFolder("8") + "/Image-2.000000";
    for (const char *suffix : {"-xxx.jpg", "-600.jpg"}) {
        touch(oldBase + suffix);
        touch(newBase + suffix);
    }
    auto set = PhotoSet::photoSetWithIdAndDisplaySet("8", screenA());
    set->setBackgroundPhoto(oldBase);
    EXPECT_EQ(set->backgroundPhoto(), oldBase);
    set->setBackgroundPhoto(oldBase); // the same again keeps its files
    EXPECT_TRUE(exists(oldBase + "-xxx.jpg"));
    set->setBackgroundPhoto(newBase);
    EXPECT_FALSE(exists(oldBase + "-xxx.jpg"));
    EXPECT_FALSE(exists(oldBase + "-600.jpg"));
    set->setBackgroundPhoto(std::nullopt);
    EXPECT_FALSE(exists(newBase + "-600.jpg"));
    EXPECT_FALSE(set->backgroundPhoto());
    EXPECT_FALSE(set->settings().contains("backgrounds"));
}

TEST_F(PhotoSetTest, ASetIsWrittenTwoToFourSecondsAfterItsLastChange)
{
    makeSet("9", {{screenA(), {}}});
    const std::string info = setFolder("9") + "/info.xml";
    auto set = PhotoSet::photoSetWithIdAndDisplaySet("9", screenA()); // the save timer starts at 0
    clock_.advance(300ms);
    set->setName("First");
    clock_.advance(1500ms); // 1.8 s
    set->setName("Second");
    clock_.advance(1999ms); // 3.799 s: the pass at 2 s found the mark only 0.2 s old
    EXPECT_FALSE(exists(info));
    clock_.advance(201ms); // the pass at 4 s: 2.2 s old
    ASSERT_TRUE(exists(info));
    EXPECT_EQ((*read(info))["name"], Value("Second"));
    const ino_t written = inode(info);
    clock_.advance(10s);
    EXPECT_EQ(inode(info), written) << "written more than once";

    // A set the cache no longer holds is not written by the timer.
    set->setName("Third");
    PhotoSet::resetCachingForTesting();
    PhotoSet::initCaching();
    clock_.advance(10s);
    EXPECT_EQ((*read(info))["name"], Value("Second"));
}

TEST_F(PhotoSetTest, StorePendingChangesWritesAndRereadsWhatAnotherProgramChanged)
{
    makeSet("10", {{screenA(), {record(1)}}});
    auto set = PhotoSet::photoSetWithIdAndDisplaySet("10", screenA());
    set->photos().push_back(record(2));
    set->storePhotoSet();
    const long long counter = PhotoSet::photoSetIndex()["trackaccess"].intValue();
    PhotoSet::storePendingChanges();
    const std::string layout = setFolder("10") + "/Photos-" + screenA() + ".xml";
    EXPECT_EQ(read(layout)->size(), 2u);
    // Files as this program wrote them: the set is not read again.
    auto again = PhotoSet::photoSetWithIdAndDisplaySet("10", screenA());
    EXPECT_EQ(again, set);
    EXPECT_EQ(again->photos().size(), 2u);
    EXPECT_EQ(PhotoSet::photoSetIndex()["trackaccess"].intValue(), counter + 1); // read from disk again

    // Another program's save of the layout, or of the settings, is read at the next ask.
    struct Change {
        const char *what;
        std::function<void()> write;
        std::function<void(PhotoSet &)> check;
    };
    const std::vector<Change> changes = {
        {"layout", [&] { StoreFiles::writePropertyList(layout, Value(ValueArray{record(1), record(2), record(3)})); },
         [](PhotoSet &s) { EXPECT_EQ(s.photos().size(), 3u); }},
        {"settings",
         [&] {
             StoreFiles::writePropertyList(setFolder("10") + "/info.xml", Value::dictionary({{"name", Value("Theirs")}}));
         },
         [](PhotoSet &s) { EXPECT_EQ(s.name(), "Theirs"); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        auto before = PhotoSet::photoSetWithIdAndDisplaySet("10", screenA());
        PhotoSet::storePendingChanges();
        change.write();
        auto after = PhotoSet::photoSetWithIdAndDisplaySet("10", screenA());
        EXPECT_NE(after, before);
        change.check(*after);
    }
}

// The other program saving a file of the set right after this program wrote it (before this one
// could look at it again) is not taken for this program's own save: the set is read again.
TEST_F(PhotoSetTest, TheOtherProgramsSaveRightAfterThisOnesIsReadAgain)
{
    makeSet("10", {{screenA(), {record(1)}}});
    const std::string layout = setFolder("10") + "/Photos-" + screenA() + ".xml";
    const std::string settings = setFolder("10") + "/info.xml";
    const struct {
        const char *what;
        std::string path;
        Value theirs;
        std::function<void(PhotoSet &)> check;
    } saves[] = {
        {"layout", layout, Value(ValueArray{record(1), record(7), record(8), record(9)}),
         [](PhotoSet &s) { EXPECT_EQ(s.photos().size(), 4u); }},
        {"settings", settings, Value::dictionary({{"name", Value("Theirs")}}),
         [](PhotoSet &s) { EXPECT_EQ(s.name(), "Theirs"); }},
    };
    struct Unhook {
        ~Unhook() { StoreFiles::setAfterWriteForTesting({}); }
    } unhook;
    int next = 2;
    for (const auto &save : saves) {
        SCOPED_TRACE(save.what);
        auto set = PhotoSet::photoSetWithIdAndDisplaySet("10", screenA());
        set->photos().push_back(record(next++));
        set->storePhotoSet();
        bool saved = false;
        StoreFiles::setAfterWriteForTesting([&](const std::string &path) {
            if (path != save.path || saved)
                return;
            saved = true;
            ASSERT_TRUE(FileUtils::writeFileAtomically(path, PropertyList::toXml(save.theirs)));
        });
        PhotoSet::storePendingChanges();
        StoreFiles::setAfterWriteForTesting({});
        ASSERT_TRUE(saved);
        auto after = PhotoSet::photoSetWithIdAndDisplaySet("10", screenA());
        EXPECT_NE(after, set) << "read again, not taken back from the cache";
        save.check(*after);
    }
}

TEST_F(PhotoSetTest, SavingALayoutCarriesItIntoTheOthersButNotTheirPlacement)
{
    auto photo = [](int id, float x, float y, float rotation, float size, const char *caption) {
        return Value::dictionary({{"id", Value(id)},
                                  {"x", Value(x)},
                                  {"y", Value(y)},
                                  {"rotation", Value(rotation)},
                                  {"size", Value(size)},
                                  {"caption", Value(caption)},
                                  {"frameColor", Value("white")}});
    };
    Value b7 = photo(7, 0.1f, 0.2f, 10.0f, 0.3f, "old");
    b7.set("onlyInB", Value(1));
    makeSet("20", {{screenA(), {photo(9, 0.5f, 0.5f, 0, 0.1f, "nine"), photo(7, 0.6f, 0.6f, 20, 0.2f, "old")}},
                   {screenB(), {b7, photo(9, 0.4f, 0.4f, 5, 0.1f, "nine")}}});

    auto a = PhotoSet::photoSetWithIdAndDisplaySet("20", screenA());
    {
        ValueArray &photos = a->photos();
        photos.erase(photos.begin()); // photo 9 removed
        photos[0].set("x", Value(0.9f));
        photos[0].set("caption", Value("new"));
        photos[0].set("frameColor", Value("red"));
        photos.push_back(photo(8, 0.25f, 0.75f, 30, 0.15f, "eight")); // photo 8 added on top
    }
    a->storePhotoSet();
    clock_.advance(4s);

    ValueArray b = read(setFolder("20") + "/Photos-" + screenB() + ".xml")->asArray();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0]["id"], Value(7));
    for (const char *key : {"x", "y", "rotation", "size", "onlyInB"})
        EXPECT_EQ(b[0][key], b7[key]) << key;
    EXPECT_EQ(b[0]["caption"], Value("new"));
    EXPECT_EQ(b[0]["frameColor"], Value("red"));
    EXPECT_EQ(b[1], photo(8, 0.25f, 0.75f, 30, 0.15f, "eight"));

    // Emptying a layout leaves the other layouts' photos alone.
    a->photos().clear();
    a->storePhotoSetWithSynchronization(true);
    EXPECT_EQ(read(setFolder("20") + "/Photos-" + screenB() + ".xml")->size(), 2u);
}

TEST_F(PhotoSetTest, AnOlderObjectOfTheSetKeepsALaterLayoutListed)
{
    makeSet("21", {{screenA(), {record(1)}}});
    auto a = PhotoSet::photoSetWithIdAndDisplaySet("21", screenA()); // knows only layout A
    auto b = PhotoSet::photoSetWithIdAndDisplaySet("21", screenB()); // adds layout B
    a->photos().push_back(record(2));
    a->storePhotoSetWithSynchronization(true);
    EXPECT_EQ(*read(setFolder("21") + "/index.xml"), Value::array({Value(screenA()), Value(screenB())}));
    // ...and the new photo reached B.
    EXPECT_EQ(read(setFolder("21") + "/Photos-" + screenB() + ".xml")->size(), 2u);
    EXPECT_EQ(b->photosCopy().size(), 2u);

    // The settings belong to the set: a rename through one layout is not undone when the other
    // layout's object writes "info.xml" during the synchronisation.
    a->setName("Renamed");
    a->storePhotoSetWithSynchronization(true);
    EXPECT_EQ((*read(setFolder("21") + "/info.xml"))["name"], Value("Renamed"));
    EXPECT_EQ(b->name(), "Renamed");
}

TEST_F(PhotoSetTest, WorkerThreadsUseTheStoreWhileTheTimerSaves)
{
    makeSet("30", {{screenA(), {}}, {screenB(), {}}});
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([w] {
            for (int i = 0; i < 50; ++i) {
                auto set = PhotoSet::photoSetWithIdAndDisplaySet("30", screenA());
                {
                    std::lock_guard<std::recursive_mutex> lock(set->mutex());
                    set->photos().push_back(record(1000 * (w + 1) + i));
                }
                set->storePhotoSet();
                if (i % 10 == 0)
                    PhotoSet::photoSetIndex();
                if (i % 25 == 0)
                    PhotoSet::photoSetWithIdAndDisplaySetIsTemp("30", screenB(), true);
            }
        });
    }
    std::thread timer([&] {
        while (!done)
            clock_.advance(700ms);
    });
    for (auto &t : workers)
        t.join();
    done = true;
    timer.join();
    PhotoSet::storePendingChanges();
    // No change was lost between a save and the next mark, and the other layout followed.
    for (const std::string &ds : {screenA(), screenB()}) {
        std::optional<Value> layout = read(setFolder("30") + "/Photos-" + ds + ".xml");
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->size(), 200u) << ds;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Many screens and damaged files

namespace {

// `count` screens of 1920 x 1080 side by side, as the screen source reports them.
std::vector<FixedScreenSource::Entry> screensSideBySide(int count)
{
    std::vector<FixedScreenSource::Entry> entries;
    for (int i = 0; i < count; ++i) {
        const KyRect frame(1920.0f * float(i), 0, 1920, 1080);
        entries.push_back({KyScreen{unsigned(724861000 + i), frame, frame, "S" + std::to_string(i)}, {}});
    }
    return entries;
}

std::string fileText(const std::string &path)
{
    const std::optional<ByteArray> bytes = FileUtils::readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A layout cut short by a crash in the middle of a record.
const char *const kCutShortLayout = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n"
                                    "\t<dict>\n\t\t<key>id</key>\n\t\t<integer>7</integer>\n\t\t<key>x</ke";

} // namespace

TEST_F(PhotoSetTest, EveryNumberOfScreensGetsALayoutFileThatIsFoundAgain)
{
    for (int count = 1; count <= 6; ++count) {
        SCOPED_TRACE(std::to_string(count) + " screens");
        screens_->setEntries(screensSideBySide(count));
        const std::string displaySet = KyMultiMonitor::displaySetString();
        const std::string id = std::to_string(40 + count);
        FileUtils::makeDirectories(setFolder(id));
        PhotoSet::setCurrentPhotoSetId(id);

        std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
        set->photos().push_back(record(1));
        set->storePhotoSetWithSynchronization(true);

        const std::vector<std::string> layouts = [&] {
            std::vector<std::string> names;
            for (const std::string &n : StoreFiles::sortedEntryNames(setFolder(id)))
                if (n.starts_with("Photos-"))
                    names.push_back(n);
            return names;
        }();
        ASSERT_EQ(layouts.size(), 1u);
        // The string itself names the file while it fits; six screens pass the limit.
        const std::string plain = "Photos-" + displaySet + ".xml";
        if (plain.size() + FileUtils::kTemporarySuffixLength <= 255)
            EXPECT_EQ(layouts[0], plain);
        else
            EXPECT_EQ(layouts[0].size(), std::string("Photos-.xml").size() + 64);

        // Loaded again by a program that starts afresh: the layout is there, listed once.
        for (int load = 0; load < 3; ++load) {
            PhotoSet::resetCachingForTesting();
            PhotoSet::initCaching();
            std::shared_ptr<PhotoSet> again = PhotoSet::currentPhotoSet();
            EXPECT_EQ(again->photos(), ValueArray{record(1)});
        }
        EXPECT_EQ(*read(setFolder(id) + "/index.xml"), Value::array({Value(displaySet)}));
        // The clean-up of the folder keeps it.
        PhotoSet::currentPhotoSet()->resetPrefetch();
        EXPECT_TRUE(exists(setFolder(id) + "/" + layouts[0]));
    }
    EXPECT_GT(KyMultiMonitor::displaySetString().size(), 255u);
}

TEST_F(PhotoSetTest, ADamagedLayoutIsMovedAsideAndStartsAgainFromAnother)
{
    makeSet("5", {{screenB(), {record(1), record(2)}}, {screenA(), {record(9)}}});
    const std::string damagedPath = setFolder("5") + "/Photos-" + screenA() + ".xml";
    touch(damagedPath, kCutShortLayout);
    LogCapture log;

    std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet("5", screenA());
    EXPECT_EQ(set->photos(), (ValueArray{record(1), record(2)}));
    // What was left of it lies beside it, named in the log; the list names each layout once.
    EXPECT_EQ(fileText(damagedPath + ".damaged"), kCutShortLayout);
    EXPECT_TRUE(log.contains(damagedPath + ".damaged"));
    EXPECT_EQ(*read(setFolder("5") + "/index.xml"), Value::array({Value(screenB()), Value(screenA())}));
    EXPECT_EQ(read(damagedPath)->size(), 2u);

    // Damaged again: the second copy does not replace the first. Clean-ups keep both.
    touch(damagedPath, "garbage");
    PhotoSet::resetCachingForTesting();
    PhotoSet::photoSetWithIdAndDisplaySet("5", screenA())->resetPrefetch();
    PhotoSet::cleanupSupportFolder();
    EXPECT_EQ(fileText(damagedPath + ".damaged"), kCutShortLayout);
    EXPECT_EQ(fileText(damagedPath + ".2.damaged"), "garbage");
    EXPECT_EQ(read(setFolder("5") + "/index.xml")->size(), 2u);
}

// A layout cut short keeps the records written before the cut, with their places; the photos the
// cut lost come back from another layout when there is one.
TEST_F(PhotoSetTest, ALayoutCutShortKeepsItsLegibleRecords)
{
    Value placed1 = record(1);
    placed1.set("x", Value(0.9));
    Value placed2 = record(2);
    placed2.set("x", Value(0.1));
    const std::string whole = PropertyList::toXml(Value(ValueArray{placed1, placed2, record(3)}));
    const std::string cut = whole.substr(0, whole.rfind("<key>id</key>")); // inside the third record

    struct Case {
        const char *name;
        std::vector<std::pair<std::string, ValueArray>> otherLayouts;
        ValueArray expected;
    };
    const Case cases[] = {
        {"its only layout", {}, {placed1, placed2}},
        {"with another layout", {{screenB(), {record(3), record(1), record(2)}}}, {placed1, placed2, record(3)}},
    };
    int n = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(n++);
        std::vector<std::pair<std::string, ValueArray>> layouts = c.otherLayouts;
        layouts.emplace_back(screenA(), ValueArray{});
        makeSet(id, layouts);
        const std::string path = setFolder(id) + "/Photos-" + screenA() + ".xml";
        touch(path, cut);

        std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(id, screenA());
        EXPECT_EQ(set->photos(), c.expected);
        EXPECT_EQ(*read(path), Value(c.expected));
        EXPECT_EQ(fileText(path + ".damaged"), cut);
    }
}

// A record holding what no list may hold (a NUL in its caption) costs that record only: the
// records before and after it are read on their own.
TEST_F(PhotoSetTest, ARecordNoListMayHoldCostsThatRecordOnly)
{
    Value captioned = record(2);
    captioned.set("caption", Value("Beach"));
    std::string text = PropertyList::toXml(Value(ValueArray{record(1), captioned, record(3)}));
    text.replace(text.find("Beach"), 5, std::string("Be\0ach", 6));
    makeSet("5", {{screenA(), {}}});
    const std::string path = setFolder("5") + "/Photos-" + screenA() + ".xml";
    touch(path, text);
    LogCapture log;

    EXPECT_EQ(PhotoSet::photoSetWithIdAndDisplaySet("5", screenA())->photos(), (ValueArray{record(1), record(3)}));
    EXPECT_EQ(fileText(path + ".damaged"), text);
    EXPECT_TRUE(log.contains("'" + path + "' cannot be read; it was moved aside to '" + path + ".damaged'"));
    EXPECT_EQ(*read(path), Value(ValueArray{record(1), record(3)}));
}

// Lists no reader may take (a NUL in a key or a string, nesting 250,000 deep, a reference bomb, ...)
// are damaged files like one cut short: each store file holding one is moved aside as it stands,
// named in the log, and the store goes on from what else it has.
TEST_F(PhotoSetTest, HostileStoreFilesAreMovedAsideAndTheStoreGoesOn)
{
    int n = 100;
    for (PlistTop top : {PlistTop::Dictionary, PlistTop::Array}) {
        for (const HostilePropertyList &list : hostilePropertyLists(top)) {
            if (list.readable)
                continue;
            SCOPED_TRACE(list.name);
            const std::string id = std::to_string(n++);
            makeSet(id, {{screenB(), {record(1), record(2)}}, {screenA(), {record(9)}}},
                    Value::dictionary({{"name", Value("Kept")}}));
            // Arrays stand as a layout and as the list of layouts; dictionaries as the set's
            // settings and as the index of sets.
            const std::vector<std::string> paths =
                top == PlistTop::Array
                    ? std::vector<std::string>{setFolder(id) + "/Photos-" + screenA() + ".xml", setFolder(id) + "/index.xml"}
                    : std::vector<std::string>{setFolder(id) + "/info.xml", support() + "/PhotoSetIndex.xml"};
            for (const std::string &path : paths)
                touch(path, list.bytes);
            PhotoSet::resetCachingForTesting();
            LogCapture log;

            if (top == PlistTop::Dictionary) { // the index, rebuilt from the set folders
                const std::vector<std::string> ids = PhotoSet::photoSetIds();
                EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
            }
            const std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(id, screenA());
            EXPECT_EQ(set->photos(), top == PlistTop::Array ? (ValueArray{record(1), record(2)}) : ValueArray{record(9)});
            for (const std::string &path : paths) {
                EXPECT_EQ(fileText(path + ".damaged"), list.bytes) << path;
                EXPECT_TRUE(log.contains("it was moved aside to '" + path + ".damaged'")) << path;
                std::remove((path + ".damaged").c_str());
            }
        }
    }
}

TEST_F(PhotoSetTest, ADamagedListOfLayoutsIsRebuiltFromTheFolder)
{
    // Three layouts, one of them of six screens (named by its digest), and their list cut short.
    screens_->setEntries(screensSideBySide(6));
    const std::string six = KyMultiMonitor::displaySetString();
    makeSet("5", {{screenA(), {record(1)}}, {screenB(), {record(1)}}});
    write(setFolder("5") + "/" + StoreFiles::layoutFileName(six), Value(ValueArray{record(1)}));
    const std::string list = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>" + six +
                             "</string><string>" + screenA() + "</string><string>DisplaySet-3[0.0";
    touch(setFolder("5") + "/index.xml", list);

    useScreens(screenA());
    std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet("5", screenA());
    EXPECT_EQ(set->photos(), ValueArray{record(1)});
    const Value rebuilt = Value::array({Value(six), Value(screenA()), Value(screenB())});
    EXPECT_EQ(*read(setFolder("5") + "/index.xml"), rebuilt);
    EXPECT_EQ(fileText(setFolder("5") + "/index.xml.damaged"), list);

    // An edit carries into every layout and lists none twice.
    set->photos().push_back(record(2));
    set->storePhotoSetWithSynchronization(true);
    EXPECT_EQ(*read(setFolder("5") + "/index.xml"), rebuilt);
    EXPECT_EQ(read(setFolder("5") + "/" + StoreFiles::layoutFileName(six))->size(), 2u);
}

TEST_F(PhotoSetTest, ADamagedIndexIsRebuiltFromTheSetFolders)
{
    makeSet("5", {{screenA(), {record(1)}}}, Value::dictionary({{"name", Value("Five")}}));
    makeSet("8", {{screenA(), {record(2)}}}, Value::dictionary({{"name", Value("Eight")}}));
    const std::string text = "<?xml version=\"1.0\"?><plist><dict><key>currentPhotoSetId</key><string>8</string>"
                             "<key>setorder</key><array><string>5</str";
    touch(support() + "/PhotoSetIndex.xml", text);

    EXPECT_EQ(PhotoSet::photoSetIds(), (std::vector<std::string>{"5", "8"}));
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), "8");
    EXPECT_EQ(fileText(support() + "/PhotoSetIndex.xml.damaged"), text);
    EXPECT_EQ(indexOnDisk()["setorder"], Value::array({Value("5"), Value("8")}));
    PhotoSet::cleanupSupportFolder();
    EXPECT_TRUE(exists(support() + "/PhotoSetIndex.xml.damaged"));
}
