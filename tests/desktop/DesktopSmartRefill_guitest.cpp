// The desktop application's refill of a smart set: started by a load when due, run on its worker
// threads with a stand-in import, the next refill prepared ahead, the refilled set shown; the
// periodic check that waits for the editor and the screen saver; and an editor that leaves the bus
// without ending its editing.
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "library/StoreFiles.h"
#include "library/SuiteNotifications.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include "support/DesktopControllerTest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <atomic>

using namespace vistrel;

namespace {

class DesktopSmartRefillTest : public DesktopControllerTest {
protected:
    void SetUp() override
    {
        DesktopControllerTest::SetUp();
        pictures_ = home_.str() + "/Pictures/Smart";
        FileUtils::makeDirectories(pictures_);
        for (int i = 1; i <= 5; ++i)
            FileUtils::writeFileAtomically(pictures_ + formatC("/s%d.jpg", i), "x");
        controller_->setSmartRefillImport([this](const std::string &, const std::string &setId) -> std::optional<std::string> {
            ++imports_;
            const std::string base = Importer::newTargetBase(setId);
            FileUtils::writeFileAtomically(base + "-600.jpg", "x");
            FileUtils::writeFileAtomically(base + "-200.jpg", "x");
            return base;
        });
    }

    // A current smart set over the pictures with `count` template photos.
    std::string makeSmartSet(int count, bool refilledNow = false)
    {
        std::vector<Value> photos;
        for (int i = 0; i < count; ++i)
            photos.push_back(photo(10 + i, "smart"));
        const std::string id = makeCurrentSet(photos, true);
        auto set = PhotoSet::currentPhotoSet();
        set->setSmartPaths(ValueArray{Value(pictures_)});
        set->setSmartInterval(600);
        if (refilledNow)
            set->setLastSmartUpdate();
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        return id;
    }

    // Runs the main loop until a refill after `since` and its prefetch have ended (or 20 s have
    // passed), then delivers the smart-updated notification as the bus does to the program.
    bool waitForRefill(double since = 0)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const Value state = controller_->stateDescription();
            if (state["lastRefillTime"].doubleValue() > since && !state["isUpdatingSmartSet"].boolValue() &&
                !DesktopViewController::isPrefetching.load()) {
                controller_->currentPhotoSetSmartUpdatedNotification(Value());
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> sourcesShown() const
    {
        std::vector<std::string> sources;
        for (const auto &element : (*controller_->coreSurfaces())[0]->coreElementsOnLayer(1)) {
            if (const auto p = std::dynamic_pointer_cast<CorePhoto>(element))
                sources.push_back(p->properties()["photosource"].stringValue());
        }
        return sources;
    }

    std::string pictures_;
    std::atomic<int> imports_{0};
};

// An editor on the session bus: a connection of its own (of this executable, so the desktop
// trusts it) that owns the editor's name and tells its heartbeat; it leaves the bus by closing the
// connection without a word, as a killed editor does.
class StandInEditor {
public:
    explicit StandInEditor(const char *connectionName)
        : name_(connectionName), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))
    {
    }
    ~StandInEditor() { vanish(); }

    bool claim() { return bus_.registerService(PreferenceController::kSuiteIdentifier); }
    bool release() { return bus_.unregisterService(PreferenceController::kSuiteIdentifier); }
    void heartbeat()
    {
        QDBusMessage signal = QDBusMessage::createSignal("/org/vistrel/Vistrel/Notifications",
                                                         "org.vistrel.Vistrel.Notifications", "Notification");
        signal << QString(SuiteNotifications::kEditorAlive) << QByteArray();
        bus_.send(signal);
    }
    // The connection closes once its last handle goes.
    void vanish()
    {
        bus_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name_);
    }

private:
    QString name_;
    QDBusConnection bus_;
};

// Runs the main loop until `done` holds or five seconds have passed.
template <class F> bool waitUntil(F done)
{
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST_F(DesktopSmartRefillTest, ALoadRefillsANewSetPreparesTheNextAndShowsTheNewPictures)
{
    const std::string id = makeSmartSet(3);
    controller_->awakeFromNib();
    finishFades();
    ASSERT_TRUE(waitForRefill());

    EXPECT_EQ(controller_->stateDescription()["lastRefillCount"], Value(3));
    EXPECT_EQ(imports_.load(), 6); // three now, three for the next refill
    const std::string folder = Paths::supportFolder() + "/PhotoSet-" + id + "/";
    const std::vector<std::string> shown = sourcesShown();
    ASSERT_EQ(shown.size(), 3u);
    for (const std::string &source : shown)
        EXPECT_EQ(source.rfind(folder + "Image-", 0), 0u) << source;
    EXPECT_EQ(PhotoSet::photoSetWithIdAndDisplaySet(id, KyMultiMonitor::displaySetString())->prefetchedPhotos().size(), 3u);

    // Forced again: the prepared pictures are used, nothing is imported but the next ones.
    imports_ = 0;
    const double first = controller_->stateDescription()["lastRefillTime"].doubleValue();
    EXPECT_TRUE(controller_->refillNow());
    ASSERT_TRUE(waitForRefill(first));
    EXPECT_EQ(imports_.load(), 3);
}

TEST_F(DesktopSmartRefillTest, TheCheckWaitsForTheEditorAndTheScreenSaver)
{
    makeSmartSet(2, true);
    // Refilled just now: within its interval the check does nothing.
    for (int i = 0; i < 4; ++i)
        controller_->smartUpdateTimerRang();
    EXPECT_EQ(controller_->stateDescription()["lastRefillTime"], Value(0.0));

    // The interval has passed, but the screen saver was just heard: only from the third tick on.
    auto set = PhotoSet::currentPhotoSet();
    set->setSmartInterval(-1);
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    controller_->VistrelSaverAliveNotification(Value());
    controller_->smartUpdateTimerRang();
    controller_->smartUpdateTimerRang();
    EXPECT_FALSE(DesktopViewController::isUpdatingSmartSet.load());
    EXPECT_EQ(controller_->stateDescription()["lastRefillTime"], Value(0.0));

    // The editor running: no refill, and RefillNow says so.
    controller_->VistrelEditorAliveNotification(Value());
    controller_->smartUpdateTimerRang();
    EXPECT_FALSE(controller_->refillNow());
    EXPECT_EQ(controller_->stateDescription()["lastRefillTime"], Value(0.0));

    controller_->VistrelEditingEndedNotification(Value());
    controller_->smartUpdateTimerRang();
    ASSERT_TRUE(waitForRefill());
    EXPECT_EQ(controller_->stateDescription()["lastRefillCount"], Value(2));
}

// Editing is followed while the editor owns its name: the refresh item is off, refills wait and the
// surfaces draw at the live quality. An editor killed (its connection gone without the
// editing-ended notice) ends all of that within moments, as the notice would.
class DesktopEditorLeavesTest : public DesktopSmartRefillTest {
protected:
    void SetUp() override
    {
        DesktopSmartRefillTest::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        makeSmartSet(2);
        defaults_->setBool("liveUpdate", true);
        defaults_->setInteger("liveEditingQuality", 2);
    }

    // Starts the desktop, whose first load refills the new set, and waits until that refill ends.
    void start()
    {
        controller_->awakeFromNib();
        finishFades();
        ASSERT_TRUE(waitForRefill());
        ASSERT_TRUE(followsEditor(false));
    }

    bool editing() const { return !controller_->validateMenuItem(DesktopViewController::MenuItem::Refresh); }
    int quality() const { return (*controller_->coreSurfaces())[0]->coreSurfaceQuality(); }
    // Whether the desktop follows the editor: the three faces of editing agree.
    ::testing::AssertionResult followsEditor(bool expected) const
    {
        if (editing() == expected && controller_->isLiveUpdating() == expected && (quality() == 2) == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "refresh off " << editing() << ", live " << controller_->isLiveUpdating()
                                             << ", quality " << quality() << "; expected editing " << expected;
    }
};

// The editor runs already when the desktop starts, tells its heartbeat, then is killed.
TEST_F(DesktopEditorLeavesTest, AKilledEditorEndsEditingAndRefillsResume)
{
    StandInEditor editor("killed-editor");
    ASSERT_TRUE(editor.claim());
    start();
    editor.heartbeat();
    ASSERT_TRUE(waitUntil([&] { return editing(); }));
    EXPECT_TRUE(followsEditor(true));
    EXPECT_FALSE(controller_->refillNow());

    editor.vanish();
    ASSERT_TRUE(waitUntil([&] { return !editing(); }));
    EXPECT_TRUE(followsEditor(false));
    const double before = controller_->stateDescription()["lastRefillTime"].doubleValue();
    EXPECT_TRUE(controller_->refillNow());
    ASSERT_TRUE(waitForRefill(before));
    EXPECT_EQ(controller_->stateDescription()["lastRefillCount"], Value(2));
}

// An editor leaves and a new one takes the name before the desktop hears of it: the new one is
// editing. Once the new one leaves too, editing has ended.
TEST_F(DesktopEditorLeavesTest, ANewEditorThatTookTheNameKeepsEditingOn)
{
    start();
    StandInEditor first("first-editor");
    ASSERT_TRUE(first.claim());
    first.heartbeat();
    ASSERT_TRUE(waitUntil([&] { return editing(); }));

    StandInEditor second("second-editor");
    ASSERT_TRUE(first.release());
    ASSERT_TRUE(second.claim()); // answered after the release: the bus has told both by now
    first.vanish();
    QDeadlineTimer settle(500);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(followsEditor(true));
    EXPECT_FALSE(controller_->refillNow());

    second.vanish();
    ASSERT_TRUE(waitUntil([&] { return !editing(); }));
    EXPECT_TRUE(followsEditor(false));
}

} // namespace
