// The desktop application's photo-set changer and camera snapshots (with a stand-in for the
// snapshot tool), and its status menu: the sets listed and chosen, validation, the refresh item,
// quit.
#include "desktop/QtDesktopStatusItem.h"
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/KyMultiMonitor.h"

#include "support/DesktopControllerTest.h"
#include "ScopedEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace vistrel;

namespace {

class DesktopScheduleTest : public DesktopControllerTest {
protected:
    void SetUp() override
    {
        DesktopControllerTest::SetUp();
        controller_->setSnapshotImport([this](const std::string &setId) -> std::optional<std::string> {
            {
                std::unique_lock lock(gateMutex_);
                gateOpen_.wait_for(lock, std::chrono::seconds(10), [this] { return !gateClosed_; });
            }
            ++snapshots_;
            if (failSnapshots_)
                return std::nullopt;
            const std::string base = Importer::newTargetBase(setId);
            FileUtils::writeFileAtomically(base + "-600.jpg", "x");
            FileUtils::writeFileAtomically(base + "-200.jpg", "x");
            return base;
        });
    }

    // A stored set named `name`; not made current.
    static std::string makeSet(const std::string &name, const std::vector<Value> &photos = {}, bool smart = false)
    {
        auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet(name, KyMultiMonitor::displaySetString());
        {
            std::lock_guard lock(set->mutex());
            for (const Value &p : photos)
                set->photos().push_back(p);
        }
        set->setSmart(smart);
        if (smart) {
            // Refilled just now: loading it starts no refill.
            set->setSmartInterval(600);
            set->setLastSmartUpdate();
        }
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        return set->photoSetId();
    }

    static ValueArray photosOf(const std::string &id)
    {
        PhotoSet::resetCachingForTesting();
        auto set = PhotoSet::photoSetWithIdAndDisplaySet(id, KyMultiMonitor::displaySetString());
        std::lock_guard lock(set->mutex());
        return set->photos();
    }

    // Runs the main loop until the snapshot under way has been added (or 10 s have passed).
    bool waitForSnapshot()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!controller_->isTakingSnapshot())
                return true;
        }
        return false;
    }

    void setGate(bool closed)
    {
        {
            std::lock_guard lock(gateMutex_);
            gateClosed_ = closed;
        }
        gateOpen_.notify_all();
    }

    void start()
    {
        controller_->awakeFromNib();
        finishFades();
    }

    std::atomic<int> snapshots_{0};
    std::atomic<bool> failSnapshots_{false};
    std::mutex gateMutex_;
    std::condition_variable gateOpen_;
    bool gateClosed_ = false;
};

TEST_F(DesktopScheduleTest, TheChangerGoesToTheNextSetOnScheduleAndWrapsAround)
{
    const std::string a = makeSet("A");
    const std::string b = makeSet("B");
    const std::string c = makeSet("C", {photo(3)});
    PhotoSet::setCurrentPhotoSetId(b);
    defaults_->setBool("pscEnabled", true);
    defaults_->setBool("pscPeriodically", true);
    defaults_->setInteger("pscPeriodicallyIndex", 0);
    defaults_->setInteger("pscChange", 0);
    start();

    // The first change once the counter has reached 60 s, the next 60 ticks after that one.
    controller_->tick(60);
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), b);
    controller_->tick(1);
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), c);
    EXPECT_EQ(idsOnLayer(0, 1), std::vector<long long>{3}); // shown at once
    EXPECT_FALSE(controller_->hasPendingReload());
    controller_->tick(59);
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), c);
    controller_->tick(1);
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), a); // after the last set the first

    // Activity sets the counter back; an index outside the table never fires.
    finishFades();
    controller_->tick(50);
    controller_->VistrelEditorAliveNotification(Value());
    controller_->tick(20);
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), a);
    defaults_->setInteger("pscPeriodicallyIndex", 13);
    controller_->tick(50000);
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), a);
}

TEST_F(DesktopScheduleTest, ARandomChangePicksAnotherSetAndWakeAndSwitchBackTriggerIt)
{
    const std::string a = makeSet("A");
    const std::string b = makeSet("B");
    const std::string c = makeSet("C");
    defaults_->setBool("pscEnabled", true);
    defaults_->setInteger("pscChange", 1);
    defaults_->setBool("pscWake", true);
    start();

    std::set<std::string> seen;
    for (int i = 0; i < 40; ++i) {
        PhotoSet::setCurrentPhotoSetId(b);
        controller_->computerWokeUp();
        seen.insert(*PhotoSet::currentPhotoSetId());
    }
    EXPECT_EQ(seen, (std::set<std::string>{a, c}));

    // Switching back needs its own preference.
    PhotoSet::setCurrentPhotoSetId(b);
    controller_->userSignedIn();
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), b);
    defaults_->setBool("pscLogin", true);
    controller_->userSignedIn();
    EXPECT_NE(PhotoSet::currentPhotoSetId(), b);

    // One set only: it stays current.
    for (const std::string &id : {a, c})
        PhotoSet::removePhotoSetWithId(id);
    controller_->computerWokeUp();
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), b);
}

TEST_F(DesktopScheduleTest, ScheduledSnapshotsLandInTheCurrentSetWithoutBlockingAndKeepOnlyTheNewest)
{
    // An ordinary photo, and an older snapshot whose picture lies outside the support folder.
    const std::string outside = home_.str() + "/Pictures/mine.jpg";
    FileUtils::makeDirectories(home_.str() + "/Pictures");
    FileUtils::writeFileAtomically(outside, "x");
    Value foreign = photo(2, home_.str() + "/Pictures/mine");
    foreign.set("imported", Value(true));
    foreign.set("SpyDate", Value(5));
    const std::string id = makeCurrentSet({photo(1), foreign});
    defaults_->setBool("pssEnabled", true);
    defaults_->setBool("pssPeriodically", true);
    defaults_->setInteger("pssPeriodicallyIndex", 0);
    defaults_->setInteger("pssKeep", 1); // two snapshots
    defaults_->setInteger("pssCaption", 0);
    defaults_->setInteger("pssLocation", 2);
    defaults_->setInteger("pssLocationCorner", 3);
    start();

    // The counter starts at -40 and must pass 60.
    controller_->tick(101);
    EXPECT_EQ(snapshots_.load(), 0);
    setGate(true);
    controller_->tick(1);
    // The tool runs on a worker: the tick has returned while it still waits.
    EXPECT_TRUE(controller_->isTakingSnapshot());
    setGate(false);
    ASSERT_TRUE(waitForSnapshot());
    EXPECT_EQ(snapshots_.load(), 1);

    ValueArray photos = photosOf(id);
    ASSERT_EQ(photos.size(), 3u);
    const Value &shot = photos.back();
    EXPECT_GT(shot["SpyDate"].intValue(), 800000000); // seconds since 2001
    EXPECT_EQ(shot["showCaption"], Value(false));
    EXPECT_EQ(shot["caption"].stringValue().substr(0, 4),
              DesktopViewController::snapshotCaption(QDateTime::currentDateTime()).substr(0, 4));
    EXPECT_GE(shot["x"].doubleValue(), 0.6 - 1e-6);
    EXPECT_LE(shot["x"].doubleValue(), 0.9 + 1e-6);
    EXPECT_GE(shot["y"].doubleValue(), 0.1 - 1e-6);
    EXPECT_LE(shot["y"].doubleValue(), 0.4 + 1e-6);
    // Shown at once: the snapshot is on the desktop.
    const std::vector<long long> shown = idsOnLayer(0, 1);
    EXPECT_EQ(shown.back(), shot["id"].intValue());

    // Two more: the oldest snapshots go, the ordinary photo stays; a file outside the support
    // folder is never deleted, and the dropped snapshot's own files are.
    const std::string firstBase = shot["photosource"].stringValue();
    defaults_->setBool("pssWake", true);
    controller_->computerWokeUp();
    ASSERT_TRUE(waitForSnapshot());
    controller_->computerWokeUp();
    ASSERT_TRUE(waitForSnapshot());
    photos = photosOf(id);
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_EQ(photos[0]["id"], Value(1));
    EXPECT_TRUE(photos[1].contains("SpyDate"));
    EXPECT_TRUE(photos[2].contains("SpyDate"));
    EXPECT_TRUE(FileUtils::exists(outside));
    EXPECT_FALSE(FileUtils::exists(firstBase + "-600.jpg"));
    EXPECT_TRUE(FileUtils::exists(photos[2]["photosource"].stringValue() + "-600.jpg"));
}

TEST_F(DesktopScheduleTest, ASnapshotGoesToTheSetChosenWhenItStartedOrNowhere)
{
    const std::string other = makeSet("Other");
    const std::string smart = makeSet("Smart", {}, true);
    const std::string current = makeCurrentSet({photo(1)});
    defaults_->setBool("pssEnabled", true);
    defaults_->setBool("pssWake", true);
    defaults_->setInteger("pssKeep", 5);
    start();

    // Into the current set, which changes while the tool runs: the snapshot stays where it began,
    // and the desktop (now another set) does not reload for it.
    setGate(true);
    controller_->computerWokeUp();
    PhotoSet::setCurrentPhotoSetId(other);
    setGate(false);
    ASSERT_TRUE(waitForSnapshot());
    EXPECT_EQ(photosOf(current).size(), 2u);
    EXPECT_TRUE(photosOf(other).empty());
    EXPECT_FALSE(controller_->hasPendingReload());

    // Into a chosen set.
    defaults_->setInteger("pssPhotoset", 1);
    defaults_->setObject("pssPhotoSetId", Value(current));
    controller_->computerWokeUp();
    ASSERT_TRUE(waitForSnapshot());
    EXPECT_EQ(photosOf(current).size(), 3u);

    // A smart target, an unknown target and a failed tool add nothing.
    const int taken = snapshots_.load();
    defaults_->setObject("pssPhotoSetId", Value(smart));
    controller_->computerWokeUp();
    defaults_->setObject("pssPhotoSetId", Value("999999"));
    controller_->computerWokeUp();
    EXPECT_EQ(snapshots_.load(), taken);
    defaults_->setObject("pssPhotoSetId", Value(current));
    failSnapshots_ = true;
    controller_->computerWokeUp();
    ASSERT_TRUE(waitForSnapshot());
    EXPECT_EQ(snapshots_.load(), taken + 1);
    EXPECT_EQ(photosOf(current).size(), 3u);
}

// The menu lists the sets the first time it is shown or read, also while the desktop's first fade
// is still running (the controller builds the whole menu once it has ended).
TEST_F(DesktopScheduleTest, TheMenuListsTheSetsFromItsFirstShowing)
{
    makeSet("First");
    const std::string second = makeSet("Second");
    PhotoSet::setCurrentPhotoSetId(second);
    QtDesktopStatusItem read(*controller_, *defaults_), shown(*controller_, *defaults_);
    controller_->setStatusItem(&read);
    controller_->awakeFromNib();
    ASSERT_FALSE(windows().empty());
    ASSERT_FALSE(windows()[0]->fades.empty());

    const ValueArray menu = read.menuDescription().asArray();
    ASSERT_GE(menu.size(), 2u);
    EXPECT_EQ(menu[0]["checked"], Value(true)) << "Show Photos on Desktop";
    const ValueArray sets = menu[1]["items"].asArray();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]["title"], Value("First"));
    EXPECT_EQ(sets[1]["checked"], Value(true));

    emit shown.statusMenu()->aboutToShow();
    QMenu *photosets = shown.statusMenu()->actions().at(1)->menu();
    ASSERT_NE(photosets, nullptr);
    ASSERT_EQ(photosets->actions().size(), 2);
    EXPECT_EQ(photosets->actions()[1]->text(), QStringLiteral("Second"));
    EXPECT_TRUE(photosets->actions()[1]->isChecked());
    controller_->setStatusItem(nullptr);
    finishFades();
}

// The menu costs the sets' names, not their photos: a change posted by the editor reads no set
// that is not shown, and the entries are made again only when the sets or their names change.
TEST_F(DesktopScheduleTest, TheMenuReadsNoSetsPhotosAndIsRebuiltOnlyWhenTheSetsChange)
{
    const std::string shown = makeSet("Shown", {photo(1)});
    const std::string other = makeSet("Other", {photo(2), photo(3)});
    PhotoSet::setCurrentPhotoSetId(shown);
    start();
    QtDesktopStatusItem item(*controller_, *defaults_);
    controller_->setStatusItem(&item);
    const std::shared_ptr<void> detach(nullptr, [this](void *) { controller_->setStatusItem(nullptr); });

    std::vector<std::string> reads;
    StoreFiles::setBeforeReadForTesting([&](const std::string &path) { reads.push_back(path); });
    const std::shared_ptr<void> unhook(nullptr, [](void *) { StoreFiles::setBeforeReadForTesting({}); });
    const auto layoutsRead = [&](const std::string &id) {
        return std::count_if(reads.begin(), reads.end(), [&](const std::string &path) {
            return path.starts_with(Paths::supportFolder() + "/PhotoSet-" + id + "/Photos-");
        });
    };
    item.buildMenuItem();
    EXPECT_EQ(layoutsRead(shown) + layoutsRead(other), 0);
    QMenu *photosets = item.statusMenu()->actions().at(1)->menu();
    ASSERT_EQ(photosets->actions().size(), 2);
    const QPointer<QAction> first = photosets->actions()[0];

    // Changes to the shown set, as the editor posts them: nothing read, the entries kept; the
    // reload does not read the set that is not shown.
    reads.clear();
    for (int i = 0; i < 3; ++i)
        controller_->currentPhotoSetUpdatedNotification(Value());
    EXPECT_TRUE(reads.empty()) << reads.front();
    EXPECT_FALSE(first.isNull());
    advance(5);
    EXPECT_EQ(layoutsRead(other), 0);
    EXPECT_FALSE(first.isNull());

    // A click on the current set's entry leaves it checked; another set's entry checks that one.
    ASSERT_TRUE(item.triggerItem("Photosets/Shown"));
    EXPECT_TRUE(photosets->actions()[0]->isChecked());
    ASSERT_TRUE(item.triggerItem("Photosets/Other"));
    EXPECT_FALSE(photosets->actions()[0]->isChecked());
    EXPECT_TRUE(photosets->actions()[1]->isChecked());
    EXPECT_FALSE(first.isNull());

    // Another program renames a set: the entries are made again with the new name.
    const std::string info = Paths::supportFolder() + "/PhotoSet-" + shown + "/info.xml";
    Value settings = *StoreFiles::readDictionary(info);
    settings.set("name", Value("Renamed"));
    ASSERT_TRUE(StoreFiles::writePropertyList(info, settings));
    controller_->photoSetUpdatedNotification(Value());
    EXPECT_TRUE(first.isNull());
    ASSERT_EQ(photosets->actions().size(), 2);
    EXPECT_EQ(photosets->actions()[0]->text(), QStringLiteral("Renamed"));
    EXPECT_TRUE(photosets->actions()[1]->isChecked());
}

TEST_F(DesktopScheduleTest, TheMenuListsTheSetsChoosesOneAndValidatesTheRefreshItem)
{
    makeSet("First");
    const std::string second = makeSet("Second");
    const std::string third = makeSet("Third", {photo(3)}, true);
    PhotoSet::setCurrentPhotoSetId(second);
    start();
    QtDesktopStatusItem item(*controller_, *defaults_);
    controller_->setStatusItem(&item);
    item.buildMenuItem();

    ValueArray menu = item.menuDescription().asArray();
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[0]["title"], Value("Show Photos on Desktop"));
    EXPECT_EQ(menu[0]["checked"], Value(true));
    const ValueArray sets = menu[1]["items"].asArray();
    ASSERT_EQ(menu[1]["title"], Value("Photosets"));
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0]["title"], Value("First"));
    EXPECT_EQ(sets[0]["checked"], Value(false));
    EXPECT_EQ(sets[1]["checked"], Value(true));
    EXPECT_EQ(menu[2]["title"], Value("Refresh Smart Photoset"));
    EXPECT_EQ(menu[2]["enabled"], Value(false)); // the current set is not smart

    // Choosing the third set makes it current and shows it at once.
    ASSERT_TRUE(item.triggerItem("Photosets/Third"));
    EXPECT_EQ(PhotoSet::currentPhotoSetId(), third);
    EXPECT_EQ(idsOnLayer(0, 1), std::vector<long long>{3});
    menu = item.menuDescription().asArray();
    EXPECT_EQ(menu[1]["items"].asArray()[2]["checked"], Value(true));
    EXPECT_EQ(menu[2]["enabled"], Value(true)); // smart, the editor not running

    // The editor running disables the refresh; a refill disables everything but Quit and says it
    // is busy.
    controller_->VistrelEditorAliveNotification(Value());
    EXPECT_EQ(item.menuDescription().asArray()[2]["enabled"], Value(false));
    DesktopViewController::isUpdatingSmartSet = true;
    item.buildMenuItem();
    menu = item.menuDescription().asArray();
    EXPECT_EQ(menu[2]["title"], Value("Refresh Smart Photoset... busy"));
    for (const Value &entry : menu)
        EXPECT_EQ(entry["enabled"], Value(entry["title"] == Value("Quit Vistrel"))) << entry["title"].stringValue();
    EXPECT_FALSE(item.triggerItem("Photosets/First"));
    DesktopViewController::isUpdatingSmartSet = false;
    EXPECT_FALSE(item.triggerItem("No such item"));

    // Hiding the photos, then quitting with them hidden ends at once.
    ASSERT_TRUE(item.triggerItem("Show Photos on Desktop"));
    EXPECT_FALSE(defaults_->boolForKey("activateDesktop"));
    EXPECT_FALSE(windows()[0]->isVisible());
    ASSERT_TRUE(item.triggerItem("Quit Vistrel"));
    EXPECT_EQ(platform_.terminations, 1);
    controller_->setStatusItem(nullptr);
}

} // namespace

// A snapshot's caption: the medium date style (month named, full year) and the short time style.
TEST(DesktopSnapshotCaption, MediumDateAndShortTime)
{
    const QDateTime when(QDate(2026, 12, 15), QTime(9, 5, 30));
    const std::string us = DesktopViewController::snapshotCaption(when, "en_US");
    EXPECT_EQ(us.rfind("Dec 15, 2026", 0), 0u) << us;
    EXPECT_NE(us.find("9:05"), std::string::npos) << us;
    EXPECT_EQ(us.find(":30"), std::string::npos) << "no seconds: " << us;
    const std::string de = DesktopViewController::snapshotCaption(when, "de_DE");
    EXPECT_EQ(de.rfind("15.12.2026", 0), 0u) << de;
    EXPECT_NE(de.find("09:05"), std::string::npos) << de;
}

// Without a locale given, the date follows the user's locale for times: LC_ALL, else LC_TIME, else
// LANG, whatever the language of the messages.
TEST(DesktopSnapshotCaption, TheUsersTimeLocale)
{
    const QDateTime when(QDate(2026, 12, 15), QTime(9, 5, 30));
    struct Case {
        const char *lcAll, *lcTime, *lang;
        const char *starts;
    };
    for (const Case &c : {Case{nullptr, "de_DE.UTF-8", "en_US.UTF-8", "15.12.2026"},
                          Case{"", "de_DE.UTF-8@euro", "en_US.UTF-8", "15.12.2026"},
                          Case{"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "Dec 15, 2026"},
                          Case{nullptr, nullptr, "de_DE.UTF-8", "15.12.2026"},
                          Case{nullptr, "C", "de_DE.UTF-8", "Dec 15, 2026"}}) {
        ScopedEnvironment environment;
        environment.set("LC_ALL", c.lcAll);
        environment.set("LC_TIME", c.lcTime);
        environment.set("LANG", c.lang);
        const std::string caption = DesktopViewController::snapshotCaption(when);
        EXPECT_EQ(caption.rfind(c.starts, 0), 0u) << caption << " with LC_TIME " << (c.lcTime ? c.lcTime : "unset");
    }
}
