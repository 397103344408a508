// DesktopViewController: the notifications it observes from the editor, from itself and from the
// screen saver, and the editor leaving the session bus. Every observer is registered once, at
// start-up, and lives as long as the program; the watch on the editor's name as long as the
// controller.
#include "desktop/DesktopViewController.h"
#include "desktop/DesktopViewControllerPrivate.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "library/SuiteNotifications.h"
#include "photo/CorePhoto.h"
#include "photo/PhotoRecord.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/Image.h"
#include "toolbox/KyCoreSurface.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace vistrel {

using namespace std::chrono_literals;
using N = SuiteNotifications;

void DesktopViewController::setupNotifications(const Observe &observe)
{
    const Observe add = observe ? observe : [](const std::string &name, DistributedNotificationCenter::Observer o) {
        DistributedNotificationCenter::defaultCenter().addObserver(name, std::move(o));
    };
    using Handler = void (DesktopViewController::*)(const Value &);
    static const std::pair<const char *, Handler> observers[] = {
        {N::kPhotoSetUpdated, &DesktopViewController::photoSetUpdatedNotification},
        {N::kCurrentPhotoSetUpdated, &DesktopViewController::currentPhotoSetUpdatedNotification},
        {N::kCurrentPhotoSetSmartUpdated, &DesktopViewController::currentPhotoSetSmartUpdatedNotification},
        {N::kPhotoUpdated, &DesktopViewController::photoUpdatedNotification},
        {N::kPhotoAdded, &DesktopViewController::VistrelPhotoAddedNotification},
        {N::kPhotoRemoved, &DesktopViewController::VistrelPhotoRemovedNotification},
        {N::kPhotoToFront, &DesktopViewController::photoUpdatedToFrontNotification},
        {N::kMenuItemPreferenceUpdated, &DesktopViewController::menuItemPreferenceUpdatedNotification},
        {N::kEditingEnded, &DesktopViewController::VistrelEditingEndedNotification},
        {N::kChangerUpdate, &DesktopViewController::VistrelChangerUpdateNotification},
        {N::kSpyUpdate, &DesktopViewController::VistrelSpyUpdateNotification},
        {N::kShuffled, &DesktopViewController::VistrelShuffledNotification},
        {N::kEditorAlive, &DesktopViewController::VistrelEditorAliveNotification},
        {N::kQualityUpdate, &DesktopViewController::VistrelQualityUpdateNotification},
        {N::kSaverAlive, &DesktopViewController::VistrelSaverAliveNotification},
    };
    // The centre keeps its observers for good: one of a controller that has ended does nothing.
    const std::weak_ptr<const int> alive = d->observing;
    for (const auto &[name, handler] : observers) {
        add(name, [this, alive, handler = handler](const std::string &, const Value &userInfo) {
            if (!alive.expired())
                (this->*handler)(userInfo);
        });
    }
    // Watched from start-up on, so that an editor already running when this program started is
    // followed too. The watch goes with the controller.
    if (!d->editorWatch)
        d->editorWatch = std::make_unique<BusNameWatch>(PreferenceController::kSuiteIdentifier, [this] { editorLeftBus(); });
}

// Changes of the set as a whole: the debounced reload.

void DesktopViewController::photoSetUpdatedNotification(const Value &)
{
    d->defaults.synchronize();
    photoSetUpdated(false);
}

void DesktopViewController::currentPhotoSetUpdatedNotification(const Value &)
{
    d->defaults.synchronize();
    photoSetUpdated(false);
}

// Posted by this program's own smart-set refill once its new photos are stored.
void DesktopViewController::currentPhotoSetSmartUpdatedNotification(const Value &)
{
    d->defaults.synchronize();
    reloadPhotos();
    buildMenuItem();
}

void DesktopViewController::menuItemPreferenceUpdatedNotification(const Value &)
{
    d->defaults.synchronize();
    buildMenuItem();
}

void DesktopViewController::VistrelChangerUpdateNotification(const Value &)
{
    d->defaults.synchronize();
    initPhotoSetChanger();
}

void DesktopViewController::VistrelSpyUpdateNotification(const Value &)
{
    d->defaults.synchronize();
    initVistrelSpy();
}

// ── The live mirror of the editor ─────────────────────────────────────────────────────────────
// Single photos added, updated, removed and brought to the front, the set shuffled, the editor's
// heartbeat, quit and live quality, and the screen saver's heartbeat.

namespace {

constexpr auto kLiveUpdateLength = 20s;
constexpr auto kReloadAfterEditing = 15s;
constexpr auto kShuffleDelay = 1500ms;

// A photo id: an integer (a real with an integral value counts as one); none for anything else.
std::optional<std::int64_t> photoIdOf(const Value &value)
{
    const Value checked = PhotoRecord::checkedValue("id", value);
    if (checked.isNull())
        return std::nullopt;
    return checked.intValue();
}

bool hasPhotoId(const KyCoreElementPtr &element, std::int64_t id)
{
    const auto photo = std::dynamic_pointer_cast<CorePhoto>(element);
    return photo && photoIdOf(photo->properties()["id"]) == id;
}

// The first element of the layer, from the bottom up, with the photo id.
KyCoreElementPtr firstWithId(const KyCoreSurface &surface, int layer, std::int64_t id)
{
    for (const auto &element : surface.coreElementsOnLayer(layer)) {
        if (hasPhotoId(element, id))
            return element;
    }
    return nullptr;
}

// Payloads come from another program: each is checked before any of it is used, and a bad one is
// logged and dropped as a whole.

std::optional<std::int64_t> checkedId(const char *notification, const Value &userInfo)
{
    const Value id = userInfo.isDictionary() ? userInfo["id"] : Value();
    const std::optional<std::int64_t> checked = id.isNull() ? std::nullopt : photoIdOf(id);
    if (!checked)
        Log::logf("%s dropped: \"id\" is not a photo id", notification);
    return checked;
}

std::optional<Value> checkedRecord(const char *notification, const Value &userInfo)
{
    std::optional<Value> checked = PhotoRecord::fromOtherProgram(userInfo["newProperties"], notification);
    if (!checked)
        Log::logf("%s dropped: \"newProperties\" is not a photo record to take", notification);
    return checked;
}

} // namespace

std::shared_ptr<const DesktopViewController::Surfaces> DesktopViewController::Private::surfacesSnapshot()
{
    std::lock_guard lock(liveUpdateLock);
    return coreSurfaces;
}

void DesktopViewController::Private::setSurfaces(std::shared_ptr<const Surfaces> surfaces)
{
    std::lock_guard lock(liveUpdateLock);
    coreSurfaces = std::move(surfaces);
}

bool DesktopViewController::Private::ending() const
{
    std::lock_guard lock(mainCalls->mutex);
    return mainCalls->ending;
}

bool DesktopViewController::Private::performOnMainAndWait(std::function<void()> fn)
{
    const std::shared_ptr<MainCalls> calls = mainCalls;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(calls->mutex);
        if (calls->ending)
            return false;
        ticket = ++calls->issued;
    }
    runOnMain(
        [calls, ticket, fn = std::move(fn)] {
            bool run = false;
            {
                std::lock_guard lock(calls->mutex);
                run = !calls->ending; // set on the main thread only, so it cannot change under fn
            }
            if (run)
                fn();
            {
                std::lock_guard lock(calls->mutex);
                calls->finished = ticket;
            }
            calls->done.notify_all();
        },
        false);
    std::unique_lock lock(calls->mutex);
    calls->done.wait(lock, [&] { return calls->ending || calls->finished >= ticket; });
    return !calls->ending;
}

void DesktopViewController::Private::stopLiveUpdateWorker()
{
    {
        std::lock_guard lock(liveUpdateLock);
        photoUpdatedQueue.clear();
    }
    {
        std::lock_guard lock(mainCalls->mutex);
        mainCalls->ending = true;
    }
    mainCalls->done.notify_all();
    if (liveUpdateWorker.joinable())
        liveUpdateWorker.join();
}

bool DesktopViewController::hasLiveUpdateThread() const
{
    std::lock_guard lock(d->liveUpdateLock);
    return d->hasLiveUpdateThread;
}

void DesktopViewController::enableLiveUpdating()
{
    d->secondsSindsLastPhotosetChange = 0;
    d->secondsSindsLastSpy = 0;
    if (!d->liveUpdateEndedTimer) {
        d->liveUpdateEndedTimer =
            Scheduler::current().scheduleTimer(kLiveUpdateLength, false, [this] { liveUpdateEnded(); });
        const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
        const bool smart = set && set->smart();
        const int quality = liveQuality(d->defaults);
        for (const auto &surface : *d->coreSurfaces) {
            {
                std::lock_guard lock(surface->surfaceLock());
                for (const auto &element : surface->coreElementsOnLayer(1)) {
                    if (smart) {
                        if (const auto photo = std::dynamic_pointer_cast<CorePhoto>(element)) {
                            photo->setIsTemplate(true);
                            photo->dropCaches(); // it draws the template now
                        }
                    }
                    element->setDoCache(true);
                }
                // A new quality drops the elements' caches itself; at the same quality their
                // renderings and decoded pictures stay valid. The new layering marks both layers
                // for a rebuild, which composes into the layer's pixels as they are (only where
                // they change) instead of into new ones.
                surface->setCoreSurfaceQuality(quality);
                surface->addDiscreteLayer(1);
                surface->addDiscreteLayer(2);
            }
            surface->setAllowsFullCopy(false);
            surface->setBackgroundImage(backgroundFor(set.get(), *surface));
        }
    }
    d->liveUpdateEndedTimer->setFireDateFromNow(kLiveUpdateLength);
}

void DesktopViewController::liveUpdateEnded()
{
    if (!d->liveUpdateEndedTimer)
        return;
    d->liveUpdateEndedTimer->invalidate();
    d->liveUpdateEndedTimer.reset();
    d->defaults.synchronize();
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    for (const auto &surface : *d->coreSurfaces) {
        {
            std::lock_guard lock(surface->surfaceLock());
            // The photos are drawn again at full quality until a reload replaces them (none while
            // the photos are hidden): kept renderings at that size, all at once, would make the
            // memory follow the photo count.
            for (int layer : {1, 2})
                for (const auto &element : surface->coreElementsOnLayer(layer))
                    element->setDoCache(false);
            surface->dropCaches();
            surface->setCoreSurfaceQuality(0);
            surface->setBackgroundImage(backgroundFor(set.get(), *surface));
        }
        surface->clean();
        surface->setAllowsFullCopy(true);
    }
    photoSetUpdatedTimerRang();
}

void DesktopViewController::moveLayer2PhotosToLayer1()
{
    for (const auto &surface : *d->coreSurfaces) {
        std::lock_guard lock(surface->surfaceLock());
        for (const auto &element : surface->coreElementsOnLayer(2))
            surface->moveCoreElementToLayer(element, 1);
    }
}

void DesktopViewController::photoUpdatedNotification(const Value &userInfo)
{
    static constexpr const char *kName = N::kPhotoUpdated;
    const std::optional<std::int64_t> id = checkedId(kName, userInfo);
    if (!id)
        return;
    const std::optional<Value> record = checkedRecord(kName, userInfo);
    if (!record)
        return;

    enableLiveUpdating();
    if (d->photoSetUpdatedTimer)
        photoSetUpdatedTimerRang();

    std::lock_guard lock(d->liveUpdateLock);
    auto &queue = d->photoUpdatedQueue;
    const auto queued = std::find_if(queue.begin(), queue.end(), [&](const auto &entry) { return entry.first == *id; });
    if (queued != queue.end())
        queued->second = *record; // only the newest record of a photo is applied
    else
        queue.emplace_back(*id, *record);
    if (!d->hasLiveUpdateThread) {
        if (d->liveUpdateWorker.joinable())
            d->liveUpdateWorker.join(); // the last worker has already left its loop
        d->hasLiveUpdateThread = true;
        d->liveUpdateWorker = std::thread([this] { liveUpdateThread(); });
    }
}

void DesktopViewController::liveUpdateThread()
{
    // Moves elements between layers through the surfaces' own operations; the records are applied
    // on the main thread, never during a draw pass, in the order they are taken here.
    const auto apply = [this](const KyCoreElementPtr &element, const Value &record) {
        const auto photo = std::dynamic_pointer_cast<CorePhoto>(element);
        return d->performOnMainAndWait([photo, record] { photo->updateWithProperties(record); });
    };

    std::unique_lock lock(d->liveUpdateLock);
    while (!d->photoUpdatedQueue.empty()) {
        const auto [id, record] = std::move(d->photoUpdatedQueue.front());
        d->photoUpdatedQueue.erase(d->photoUpdatedQueue.begin());
        const std::shared_ptr<const Surfaces> surfaces = d->coreSurfaces;
        lock.unlock();

        for (const auto &surface : *surfaces) {
            if (d->ending())
                break;
            bool onLayer2 = false;
            const std::vector<KyCoreElementPtr> layer2 = surface->coreElementsOnLayer(2);
            for (auto it = layer2.rbegin(); it != layer2.rend(); ++it) {
                if (hasPhotoId(*it, id)) {
                    onLayer2 = true;
                    apply(*it, record);
                } else {
                    surface->moveCoreElementToLayer(*it, 1);
                }
            }
            if (onLayer2)
                continue;
            const std::vector<KyCoreElementPtr> layer1 = surface->coreElementsOnLayer(1);
            for (auto it = layer1.rbegin(); it != layer1.rend(); ++it) {
                if (hasPhotoId(*it, id)) {
                    surface->moveCoreElementToLayer(*it, 2);
                    apply(*it, record);
                    break;
                }
            }
        }
        lock.lock();
    }
    d->hasLiveUpdateThread = false;
}

void DesktopViewController::photoUpdatedToFrontNotification(const Value &userInfo)
{
    const std::optional<std::int64_t> id = checkedId(N::kPhotoToFront, userInfo);
    if (!id)
        return;
    enableLiveUpdating();
    if (d->photoSetUpdatedTimer)
        photoSetUpdatedTimerRang();
    moveLayer2PhotosToLayer1();
    for (const auto &surface : *d->coreSurfaces) {
        {
            std::lock_guard lock(surface->surfaceLock());
            if (const KyCoreElementPtr element = firstWithId(*surface, 1, *id))
                surface->moveCoreElementToLayer(element, 2);
        }
        surface->clean();
    }
}

void DesktopViewController::VistrelPhotoAddedNotification(const Value &userInfo)
{
    const std::optional<Value> record = checkedRecord(N::kPhotoAdded, userInfo);
    if (!record)
        return;
    moveLayer2PhotosToLayer1();
    enableLiveUpdating();
    if (d->photoSetUpdatedTimer) {
        // The reload loads the new photo: the editor stored it before it told us.
        photoSetUpdatedTimerRang();
        return;
    }
    const std::optional<std::int64_t> id = photoIdOf((*record)["id"]);
    const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    const bool smart = set && set->smart();
    for (const auto &surface : *d->coreSurfaces) {
        std::lock_guard lock(surface->surfaceLock());
        // A photo brought to the front just before (by a reload that already loaded it) is not
        // added a second time.
        if (id && (firstWithId(*surface, 1, *id) || firstWithId(*surface, 2, *id)))
            continue;
        // The first photo of a set loaded empty: the text that says how to fill the set goes.
        const bool wasEmpty = surface->coreElementsOnLayer(1).empty() && surface->coreElementsOnLayer(2).empty();
        auto photo = std::make_shared<CorePhoto>(*record, surface);
        photo->setDoCache(true);
        if (smart)
            photo->setIsTemplate(true);
        surface->addCoreElementOnLayer(photo, 2);
        if (wasEmpty)
            surface->setBackgroundImage(backgroundFor(set.get(), *surface));
    }
}

void DesktopViewController::VistrelPhotoRemovedNotification(const Value &userInfo)
{
    const std::optional<std::int64_t> id = checkedId(N::kPhotoRemoved, userInfo);
    if (!id)
        return;
    moveLayer2PhotosToLayer1();
    enableLiveUpdating();
    if (d->photoSetUpdatedTimer)
        photoSetUpdatedTimerRang();
    for (const auto &surface : *d->coreSurfaces) {
        {
            std::lock_guard lock(surface->surfaceLock());
            if (const KyCoreElementPtr element = firstWithId(*surface, 1, *id))
                surface->removeCoreElement(element);
        }
        surface->clean();
    }
}

void DesktopViewController::VistrelShuffledNotification(const Value &)
{
    d->defaults.synchronize();
    std::erase_if(d->shuffleUpdates, [](const std::shared_ptr<Timer> &t) { return !t->isValid(); });
    d->shuffleUpdates.push_back(Scheduler::current().scheduleTimer(kShuffleDelay, false, [this] { doShuffleUpdate(); }));
}

void DesktopViewController::doShuffleUpdate()
{
    enableLiveUpdating();
    photoSetUpdatedTimerRang();
}

void DesktopViewController::VistrelEditorAliveNotification(const Value &)
{
    d->defaults.synchronize();
    d->secondsSindsLastPhotosetChange = 0;
    d->secondsSindsLastSpy = 0;
    d->preventSmartUpdate = true;
    if (d->defaults.boolForKey("liveUpdate"))
        enableLiveUpdating();
}

void DesktopViewController::VistrelEditingEndedNotification(const Value &)
{
    d->preventSmartUpdate = false;
    d->preventSmartUpdateBySaver = 4; // the next smart-set check may refill
    liveUpdateEnded();
    if (d->reloadAfterEditing)
        d->reloadAfterEditing->invalidate();
    d->reloadAfterEditing = Scheduler::current().scheduleTimer(kReloadAfterEditing, false, [this] {
        d->reloadAfterEditing.reset();
        reloadIfNotEditing();
    });
}

void DesktopViewController::editorLeftBus()
{
    if (!d->preventSmartUpdate && !isLiveUpdating())
        return; // it told its end itself, or it never began editing
    Log::write("The editor left the session bus without telling that its editing ended: it has ended");
    VistrelEditingEndedNotification(Value());
}

void DesktopViewController::VistrelQualityUpdateNotification(const Value &)
{
    d->defaults.synchronize();
    if (!d->defaults.boolForKey("liveUpdate"))
        return;
    const bool live = isLiveUpdating();
    const int quality = live ? liveQuality(d->defaults) : 0;
    const std::shared_ptr<PhotoSet> set = live ? PhotoSet::currentPhotoSet() : nullptr;
    for (const auto &surface : *d->coreSurfaces) {
        surface->setCoreSurfaceQuality(quality);
        if (live)
            surface->setBackgroundImage(backgroundFor(set.get(), *surface));
    }
}

void DesktopViewController::VistrelSaverAliveNotification(const Value &)
{
    d->secondsSindsLastPhotosetChange = 0;
    d->secondsSindsLastSpy = 0;
    d->preventSmartUpdateBySaver = 0;
}

} // namespace vistrel
