// DesktopViewController: putting the current photo set on the surfaces, the debounced reload and
// the housekeeping after drawn frames.
#include "desktop/DesktopFrameGroup.h"
#include "desktop/DesktopViewController.h"
#include "desktop/DesktopViewControllerPrivate.h"
#include "library/PhotoSet.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/ProblemTally.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/TextRenderer.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/SessionEnd.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreTextures.h"
#include "toolbox/KyCoreUtils.h"

#include <QUrl>

#include <algorithm>
#include <chrono>

namespace vistrel {

using namespace std::chrono_literals;

namespace {

constexpr auto kReloadDelay = 5s;
constexpr auto kCacheDropDelay = 3s;
constexpr auto kHousekeepingReloadDelay = std::chrono::seconds(43200);

} // namespace

int liveQuality(const UserDefaults &defaults)
{
    const std::int64_t q = defaults.integerForKey("liveEditingQuality");
    return q == 1 || q == 2 ? int(q) : 0;
}

Image backgroundFor(const PhotoSet *set, const KyCoreSurface &surface)
{
    if (!set)
        return Image();
    const std::optional<std::string> base = set->backgroundPhoto();
    if (!base || base->empty())
        return Image();
    const Image picture = KyCoreUtils::importImageFromUrl(QUrl::fromLocalFile(QString::fromStdString(*base + "-xxx.jpg")));
    if (picture.isNull())
        return Image();
    return KyCoreUtils::scaleImageToFillRect(picture, Rect(surface.surfaceBounds()));
}

void DesktopViewController::reloadPhotos()
{
    ++d->loads;
    PhotoSet::storePendingChanges();
    const bool live = isLiveUpdating();
    const std::shared_ptr<const Surfaces> surfaces = d->coreSurfaces;
    for (const auto &surface : *surfaces) {
        surface->removeAllCoreElements();
        if (live) {
            surface->setCoreSurfaceQuality(liveQuality(d->defaults));
            surface->addDiscreteLayer(1);
            surface->addDiscreteLayer(2);
        } else {
            surface->dropCaches();
        }
        surface->clean();
    }

    std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
    if (set) {
        // The store keeps the sets its last pass let go of for a quick second load: here the set
        // shown before, thousands of records maybe. A pass now lets go of the set just loaded
        // instead, which is taken back at once: the store holds the set shown and no other.
        PhotoSet::storePendingChanges();
        if (auto again = PhotoSet::photoSetWithIdAndDisplaySet(set->photoSetId(), set->displaySet()))
            set = std::move(again);
    }
    // Another set in live-update mode: the updates queued for the set before would be applied to
    // the photos of this one that bear the same ids; what the set before held goes once the new
    // set is drawn.
    const std::string setId = set ? set->photoSetId() : std::string();
    if (live && setId != d->shownSetId) {
        {
            std::lock_guard lock(d->liveUpdateLock);
            d->photoUpdatedQueue.clear();
        }
        d->returnMemoryWhenDrawn = true;
    }
    d->shownSetId = setId;
    d->defaults.setObject("lastDisplaySet", Value(KyMultiMonitor::displaySetString()));
    if (set && set->smart() && !live)
        doRefillSmartPhotoSet(set);

    const ValueArray records = set ? set->photosCopy() : ValueArray();
    loadSetOntoSurfaces(*surfaces, set.get(), records);
    // Every screen composes its photos at the same time, each on a thread of its own (the pictures
    // are decoded and the tiles rendered on the shared pools), rather than one screen's draw pass
    // after the other's on the main thread. Meanwhile each screen goes on showing what it showed
    // (the set before, or the set before an edit) until the frames of every screen shown are drawn,
    // and then all screens change in one step.
    d->endFrameGroup();
    const auto shown = std::count_if(d->coreWindows.begin(), d->coreWindows.end(),
                                     [](const auto &window) { return window->isVisible(); });
    if (shown > 1) {
        d->frameGroup = std::make_shared<DesktopFrameGroup>();
        for (const auto &window : d->coreWindows)
            if (window->isVisible())
                window->holdNextFrame(d->frameGroup);
    }
    for (const auto &surface : *surfaces)
        surface->prepareLayerCaches(KyCoreSurface::WhileComposing::ShowLastFrame);
}

void DesktopViewController::loadSetOntoSurfaces(const Surfaces &surfaces, const PhotoSet *set, const ValueArray &records)
{
    const bool live = isLiveUpdating();
    const bool smart = set && set->smart();
    // What went wrong with the last load is told now, and what goes wrong with this one once
    // every surface has drawn it: a line per kind of problem, not one per photo and screen.
    if (d->loadProblems)
        d->loadProblems->flush();
    d->loadProblems = std::make_shared<ProblemTally>();
    d->waitingToDraw.clear();
    for (const auto &surface : surfaces)
        d->waitingToDraw.insert(surface.get());
    // Each photo goes onto every surface before the next photo. Nothing is read yet: each surface
    // reads the pictures of the photos it draws (not those the photos above them hide) when it
    // composes its layer, in drawing order, both screens side by side. Thousands of photos take a
    // while: once the program is asked to end, the rest are left out (nothing more is drawn).
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i % 64 == 0 && SessionEnd::requested())
            break;
        const Value &record = records[i];
        for (const auto &surface : surfaces) {
            auto photo = std::make_shared<CorePhoto>(record, surface, d->loadProblems);
            photo->setDoCache(live);
            photo->setIsTemplate((smart && live) || record["photosource"] == Value("smart"));
            surface->addCoreElementOnLayer(photo, 1);
        }
    }

    for (const auto &surface : surfaces) {
        Image background = backgroundFor(set, *surface);
        if (records.empty() && background.isNull()) {
            // An empty set says how to fill it.
            const Image text = KyCoreUtils::imageWith3DTextColorFontShadow(
                QString::fromUtf8(kEmptySetText), Color(1.0, 1.0, 0.7, 1.0),
                TextRenderer::font(QStringLiteral("Marker Felt"), 128), true);
            background = KyCoreUtils::scaleImageInRectFillFactorCrop(text, Rect(surface->surfaceBounds()), -0.3, false);
        }
        surface->setBackgroundImage(background);
    }
}

void DesktopViewController::photoSetUpdated(bool fromController)
{
    d->secondsSindsLastPhotosetChange = 0;
    d->secondsSindsLastSpy = 0;
    if (!d->photoSetUpdatedTimer)
        d->photoSetUpdatedTimer =
            Scheduler::current().scheduleTimer(kReloadDelay, false, [this] { photoSetUpdatedTimerRang(); });
    d->photoSetUpdatedTimer->setFireDateFromNow(kReloadDelay);
    // A reload carried out at once builds the menu itself once the set is loaded; built before it
    // as well, the menu would read the new current set from the store a second time.
    if (fromController)
        d->photoSetUpdatedTimer->fire();
    else
        buildMenuItem();
}

void DesktopViewController::photoSetUpdatedTimerRang()
{
    if (d->photoSetUpdatedTimer) {
        d->photoSetUpdatedTimer->invalidate();
        d->photoSetUpdatedTimer.reset();
    }
    // The set is loaded in place of the one shown, the windows left as they are: each screen shows
    // the photos it showed until it has drawn the new ones, so an edit or another set never
    // empties the desktop.
    if (d->defaults.boolForKey("activateDesktop"))
        reloadPhotos();
    buildMenuItem();
}

void DesktopViewController::surfaceHasDrawn(KyCoreSurface &surface)
{
    d->waitingToDraw.erase(&surface);
    if (d->loadProblems && d->waitingToDraw.empty())
        d->loadProblems->flush();
    if (d->returnMemoryWhenDrawn && d->waitingToDraw.empty()) {
        d->returnMemoryWhenDrawn = false;
        KyCoreTextures::dropCaches();
        d->returnFreedMemory();
    }
    Scheduler &scheduler = Scheduler::current();
    if (!isLiveUpdating()) {
        // One pending 12-hour reload, pushed back by every frame.
        if (!d->housekeepingReload || !d->housekeepingReload->isValid())
            d->housekeepingReload = scheduler.scheduleTimer(kHousekeepingReloadDelay, false, [this] {
                d->housekeepingReload.reset();
                reloadIfNotEditing();
            });
        d->housekeepingReload->setFireDateFromNow(kHousekeepingReloadDelay);
    }
    // A still surface gives up its caches 3 s after its last frame.
    std::shared_ptr<Timer> &drop = d->cacheDrops[&surface];
    if (!drop || !drop->isValid()) {
        std::weak_ptr<KyCoreSurface> weak = surface.shared_from_this();
        const KyCoreSurface *key = &surface;
        drop = scheduler.scheduleTimer(kCacheDropDelay, false, [this, weak, key] {
            d->cacheDrops.erase(key);
            if (const auto s = weak.lock())
                dropCachesOfStillSurface(s);
        });
    }
    drop->setFireDateFromNow(kCacheDropDelay);
}

void DesktopViewController::reloadIfNotEditing()
{
    if (!isLiveUpdating() && !isUpdatingSmartSet.load())
        reloadPhotos();
}

void DesktopViewController::dropCachesOfStillSurface(const std::shared_ptr<KyCoreSurface> &surface)
{
    // A surface composing its caches afresh keeps them: its next frame asks again 3 s later.
    if (isUpdatingSmartSet.load() || surface->preparingLayerCaches())
        return;
    if (isLiveUpdating()) {
        // Mirroring the editor, the photos keep their renderings, from which an edit composes the
        // layers again at once; what those were composed from (pictures, captions) goes until a
        // photo changes, except for the photos being edited.
        {
            std::lock_guard lock(surface->surfaceLock());
            for (const auto &element : surface->coreElementsOnLayer(1))
                if (const auto photo = std::dynamic_pointer_cast<CorePhoto>(element))
                    photo->dropSourcesOfRendering();
        }
        d->returnFreedMemory();
        return;
    }
    surface->dropCaches();
    KyCoreTextures::dropCaches();
    // A still desktop holds little: what the frames and pictures took goes back to the system.
    d->returnFreedMemory();
}

} // namespace vistrel
