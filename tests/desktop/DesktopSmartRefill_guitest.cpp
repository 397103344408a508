// The desktop application's refill of a smart set: started by a load when due, run on its worker
// threads with a stand-in import, the next refill prepared ahead, the refilled set shown; and the
// periodic check that waits for the editor and the screen saver.
#include "library/Importer.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include "support/DesktopControllerTest.h"

#include <QCoreApplication>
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

} // namespace
