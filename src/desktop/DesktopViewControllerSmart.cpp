// DesktopViewController: the refill of a smart photo set. When a refill is due, the periodic check
// and the two worker threads (the refill, then the prefetch of the next refill's pictures).
#include "desktop/DesktopViewController.h"
#include "desktop/DesktopViewControllerPrivate.h"
#include "library/PhotoSet.h"
#include "library/SmartRefill.h"
#include "library/StoreFiles.h"
#include "library/SuiteNotifications.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/DistributedNotificationCenter.h"
#include "platform/ui/KyMultiMonitor.h"

#include <chrono>

namespace vistrel {

namespace {
constexpr auto kSmartCheckInterval = std::chrono::seconds(31);
// Ticks of the check after the screen saver's last heartbeat before it may refill.
constexpr std::uint32_t kSaverQuietTicks = 3;
} // namespace

std::atomic<bool> DesktopViewController::isPrefetching{false};

void DesktopViewController::setSmartRefillImport(
    std::function<std::optional<std::string>(const std::string &, const std::string &)> import)
{
    d->smartImport = std::move(import);
}

void DesktopViewController::initSmartUpdateTimer()
{
    if (d->photoSetSmartUpdateTimer)
        d->photoSetSmartUpdateTimer->invalidate();
    d->photoSetSmartUpdateTimer =
        Scheduler::current().scheduleTimer(kSmartCheckInterval, true, [this] { smartUpdateTimerRang(); });
}

void DesktopViewController::smartUpdateTimerRang()
{
    ++d->preventSmartUpdateBySaver;
    if (d->preventSmartUpdate || d->preventSmartUpdateBySaver < kSaverQuietTicks)
        return;
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (set && set->smart() && StoreFiles::nowSince1970() - set->lastSmartUpdate() > set->smartInterval())
        reloadPhotos();
}

bool DesktopViewController::refillNow()
{
    ++d->preventSmartUpdateBySaver;
    if (d->preventSmartUpdate)
        return false;
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (!set || !set->smart())
        return false;
    d->forceRefillOnLoad = true;
    reloadPhotos();
    d->forceRefillOnLoad = false;
    return true;
}

void DesktopViewController::doRefillSmartPhotoSet(const std::shared_ptr<PhotoSet> &set)
{
    doRefillSmartPhotoSetForce(set, d->forceRefillOnLoad);
}

void DesktopViewController::doRefillSmartPhotoSetForce(const std::shared_ptr<PhotoSet> &set, bool force)
{
    if (!set || !SmartRefill::isRefillDue(*set, force, StoreFiles::nowSince1970()))
        return;
    if (d->refillRunning.exchange(true)) {
        Log::logf("Canceling update");
        return;
    }
    std::lock_guard lock(d->smartThreadsLock);
    if (d->refillThread.joinable())
        d->refillThread.join(); // ended: refillRunning was clear
    d->refillThread = std::thread([this, id = set->photoSetId()] {
        updateSmartPhotoSet(id);
        d->refillRunning = false;
    });
}

void DesktopViewController::updateSmartPhotoSet(const std::string &photoSetId)
{
    if (isUpdatingSmartSet.exchange(true)) {
        Log::logf("Canceling update");
        return;
    }
    d->performOnMainAndWait([this] { buildMenuItem(); });

    const SmartRefill::Import import = d->smartImport ? d->smartImport : SmartRefill::separateProcessImport();
    const SmartRefill::Outcome outcome = SmartRefill::refill(photoSetId, import, [this] { return d->ending(); });
    d->lastRefillCount = outcome.refilled;
    d->lastRefillTime = StoreFiles::nowSince1970();

    if (outcome.used && !d->ending() && !isPrefetching.exchange(true)) {
        PhotoSet::photoSetWithIdAndDisplaySet(photoSetId, KyMultiMonitor::displaySetString())->resetPrefetch();
        std::lock_guard lock(d->smartThreadsLock);
        if (d->prefetchThread.joinable())
            d->prefetchThread.join(); // ended: isPrefetching was clear
        d->prefetchThread = std::thread([this, photoSetId, picks = outcome.nextPicks] {
            preFetchSmartSet(photoSetId, picks);
        });
        return; // isUpdatingSmartSet stays set until the prefetch ends
    }
    isUpdatingSmartSet = false;
    d->performOnMainAndWait([this] { buildMenuItem(); });
}

void DesktopViewController::preFetchSmartSet(const std::string &photoSetId, const ValueArray &picks)
{
    const SmartRefill::Import import = d->smartImport ? d->smartImport : SmartRefill::separateProcessImport();
    SmartRefill::prefetch(photoSetId, picks, import, [this] { return d->preventSmartUpdate.load() || d->ending(); });
    isPrefetching = false;
    isUpdatingSmartSet = false;
    if (d->ending())
        return;
    // The program hears its own notification and reloads; without a session bus it reloads itself.
    // Done on the main thread through the call that an ending controller releases: the notification
    // centre may not exist yet, and making it from here would wait for the main thread, which may be
    // joining this thread.
    d->performOnMainAndWait([this] {
        DistributedNotificationCenter &centre = DistributedNotificationCenter::defaultCenter();
        if (centre.connected())
            centre.postNotificationName(SuiteNotifications::kCurrentPhotoSetSmartUpdated);
        else
            currentPhotoSetSmartUpdatedNotification(Value());
    });
}

void DesktopViewController::stopSmartThreads()
{
    // The threads see the controller ending (d->ending()) and stop after their current picture.
    std::thread refill;
    {
        std::lock_guard lock(d->smartThreadsLock);
        refill = std::move(d->refillThread);
    }
    if (refill.joinable())
        refill.join();
    std::thread prefetch;
    {
        std::lock_guard lock(d->smartThreadsLock);
        prefetch = std::move(d->prefetchThread);
    }
    if (prefetch.joinable())
        prefetch.join();
}

} // namespace vistrel
