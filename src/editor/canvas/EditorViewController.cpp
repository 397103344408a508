// Start-up, window and canvas layout, canvas reload and the canvas callbacks of the editor's
// controller. The lifecycle (screen changes, set changes, commands, quitting) is in
// EditorViewControllerLifecycle.cpp.
#include "editor/canvas/EditorViewController.h"
#include "editor/chooser/EditorPhotoChooser.h"

#include "editor/canvas/EditorHeartbeat.h"
#include "editor/EditorJobs.h"
#include "editor/photoinfo/PhotoInfo.h"
#include "editor/canvas/EditorLayout.h"
#include "library/SuiteNotifications.h"
#include "editor/EditorPlatform.h"
#include "editor/canvas/EditorViewControllerPrivate.h"
#include "editor/EditorWindow.h"
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "photo/CorePhoto.h"
#include "photo/SplashInfo.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DesktopPicture.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfacePresenter.h"
#include "toolbox/KyCoreUtils.h"
#include "toolbox/KyCoreWaterDropEffect.h"

#include <QImage>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

namespace vistrel {

namespace {

std::function<void()> &placedHook()
{
    static std::function<void()> hook;
    return hook;
}

// The photo elements of a list, in order.
std::vector<std::shared_ptr<CorePhoto>> photosOf(const std::vector<KyCoreElementPtr> &elements)
{
    std::vector<std::shared_ptr<CorePhoto>> photos;
    for (const KyCoreElementPtr &e : elements) {
        if (auto photo = std::dynamic_pointer_cast<CorePhoto>(e))
            photos.push_back(std::move(photo));
    }
    return photos;
}

ValueArray recordsOf(const std::vector<std::shared_ptr<CorePhoto>> &photos)
{
    ValueArray records;
    records.reserve(photos.size());
    for (const auto &photo : photos)
        records.push_back(photo->properties());
    return records;
}

// The picture of a file; none (and no log line) when there is no such file, as for the system
// pictures of other systems.
Image imageAtPath(const std::string &path)
{
    if (path.empty() || !FileUtils::exists(path))
        return Image();
    return KyCoreUtils::importImageFromUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// A large set put on the canvas a slice at a time and composed off the main thread: long work of
// the queue, so that what comes meanwhile (a drop, an import, a backup opened) waits until the
// canvas has drawn the set. Its work is the controller's own; the job ends when the canvas has
// drawn (or when another load replaces this one), and a quit leaves the canvas as it is: the set
// is stored whole already.
class CanvasBuildJob : public EditorJobs::Job, public std::enable_shared_from_this<CanvasBuildJob> {
public:
    explicit CanvasBuildJob(std::weak_ptr<EditorViewController> controller)
        : Job("the canvas built for a large photo set"), controller_(std::move(controller))
    {
    }

protected:
    void start() override
    {
        std::shared_ptr<EditorViewController> controller = controller_.lock();
        if (!controller)
            return finish();
        controller->whenCanvasDrawn([self = weak_from_this()] {
            if (const std::shared_ptr<CanvasBuildJob> job = self.lock())
                job->finish();
        });
    }
    void cancel() override { finish(); }

private:
    std::weak_ptr<EditorViewController> controller_;
};

} // namespace

EditorViewController::EditorViewController(EditorPlatform &platform, EditorWindow &window, NotificationSink &sink,
                                           UserDefaults &defaults)
    : d(std::make_unique<Private>(platform, window, sink, defaults))
{
    d->heartbeat = std::make_unique<EditorHeartbeat>([this] {
        if (!d->terminating)
            d->notifier.editorAlive();
    });
    d->photoImport = std::make_unique<EditorPhotoImport>(*this);
    d->jobs = std::make_unique<EditorJobs>();
    registerOwnActions();
    registerCanvasActions();
}

EditorViewController::~EditorViewController()
{
    // Long work still under way ends before what it works on goes.
    d->jobs->cancelAll();
    d->jobs->waitForWorker();
    d->heartbeat->stop();
    for (const auto &timer : d->screenChecks)
        timer->invalidate();
    if (d->coreSurface) {
        d->coreSurface->setDelegate({});
        d->coreSurface->prepareEnd();
    }
}

std::weak_ptr<EditorViewController> EditorViewController::weakSelf() { return weak_from_this(); }

// ── Companions ──────────────────────────────────────────────────────────────────────────────────

void EditorViewController::setPhotoInfo(PhotoInfo *photoInfo)
{
    d->photoInfo = photoInfo;
    registerAction(EditorCommands::kShowPhotoInfo, photoInfo ? ActionHandler([this] { showPhotoInfo(); }) : nullptr);
}

void EditorViewController::setPreferences(EditorPreferences *preferences)
{
    d->preferences = preferences;
    registerAction(EditorCommands::kOpenPreferences, preferences ? ActionHandler([this] { openPreferences(); }) : nullptr);
    registerAction(EditorCommands::kOpenAutoSetChanger,
                   preferences ? ActionHandler([this] { openAutoSetChanger(); }) : nullptr);
}

void EditorViewController::setPhotoChooser(EditorPhotoChooser *chooser)
{
    d->chooser = chooser;
    registerAction(EditorCommands::kAddPhoto, chooser ? ActionHandler([this] { d->photoImport->addPhoto(); }) : nullptr);
    registerAction(EditorCommands::kChangePhoto,
                   chooser ? ActionHandler([this] { d->photoImport->changePhoto(); }) : nullptr);
    registerAction(EditorCommands::kSetPhotosetBackground,
                   chooser ? ActionHandler([this] { d->photoImport->setPhotosetBackground(); }) : nullptr);
}

EditorPhotoChooser *EditorViewController::photoChooser() const { return d->chooser; }

EditorWindow &EditorViewController::mainWindow() const { return d->window; }

void EditorViewController::setPhotoSetList(EditorPhotoSetList *list) { d->photoSetList = list; }

void EditorViewController::setAddresses(Addresses addresses)
{
    d->addresses = std::move(addresses);
    registerAction(EditorCommands::kOpenSite, d->addresses.site.empty() ? nullptr : ActionHandler([this] { openSite(); }));
    registerAction(EditorCommands::kSendFeedback,
                   d->addresses.feedbackMail.empty() ? nullptr : ActionHandler([this] { sendFeedback(); }));
}

void EditorViewController::setObserve(Observe observe) { d->observe = std::move(observe); }

// ── Start-up ────────────────────────────────────────────────────────────────────────────────────

void EditorViewController::awakeFromNib()
{
    d->terminating = false;
    if (!d->coreSurface) {
        const KyRect content = d->window.contentFrame();
        d->coreSurface = std::make_shared<KyCoreSurface>(
            KyRect(0, 0, std::max(content.width(), 1.0f), std::max(content.height(), 1.0f)));
        d->window.installCanvas(d->coreSurface);
    }
    doAwakeSequence();
}

void EditorViewController::doAwakeSequence()
{
    Random::seed(static_cast<unsigned int>(std::time(nullptr)));
    d->grabbingCapabilities = d->platform.canGrab();
    setupNotifications();

    d->showInProgress = true;
    const std::string action = PreferenceController::interAppSettings()["action"].stringValue();
    d->defaults.setBool("RetinaSupport", true);

    const bool autoOpenFromDesktop = d->defaults.boolForKey("autoOpenFromDesktop");
    if (autoOpenFromDesktop)
        d->defaults.setBool("autoOpenFromDesktop", false);

    const bool splash = d->defaults.boolForKey("showSplashScreen") && !autoOpenFromDesktop && action != "About";
    const bool hideAll = d->defaults.boolForKey("hideAllWhenStartingEditor");
    d->showInfoPanelAfterFade = d->defaults.boolForKey("openInfoPanelOnStartup");

    if (hideAll)
        d->platform.hideOtherApplications();
    if (splash) {
        d->platform.showSplash(SplashInfo::splashImage(), [self = weakSelf()] {
            if (auto s = self.lock())
                s->splashCompleted();
        });
    }

    d->window.setTransparant(false);
    prepareDesktop();
    reloadPhotos();
    setSurfaceOptions();
    d->window.createToolbar();

    if (!splash)
        showDesktop();
    if (!d->platform.isDesktopApplicationRunning())
        d->platform.openDesktopApplication();
}

void EditorViewController::setupNotifications()
{
    if (!d->observersRegistered) {
        d->observersRegistered = true;
        Observe observe = d->observe;
        if (!observe) {
            observe = [](const std::string &name, DistributedNotificationCenter::Observer o) {
                DistributedNotificationCenter::defaultCenter().addObserver(name, std::move(o));
            };
        }
        // The notification carries nothing the editor reads; it only says "reload".
        observe(SuiteNotifications::kPhotoSetUpdatedByDesktop, [self = weakSelf()](const std::string &, const Value &) {
            if (auto s = self.lock())
                s->photoSetUpdatedExternally();
        });
    }
    d->heartbeat->start();
}

void EditorViewController::splashCompleted() { showDesktop(); }

void EditorViewController::showDesktop()
{
    const std::string action = d->takeAction();
    if (action == "About") {
        d->showInProgress = false;
        openAbout();
    } else if (action == "Preferences" && d->preferences) {
        d->showInProgress = false;
        openPreferences();
    } else {
        d->window.fadeIn(kFadeInSeconds, [self = weakSelf()] {
            if (auto s = self.lock())
                s->fadedIn();
        });
    }
}

void EditorViewController::fadedIn()
{
    if (d->defaults.boolForKey("photoSetDrawerOpen")) {
        d->window.openDrawer();
        d->window.setPhotosetsSelected(true);
    }
    photoSetRevealAnimation();
    if (d->showInfoPanelAfterFade) {
        if (d->photoInfo)
            d->photoInfo->show();
        d->window.makeKeyWindow();
        d->showInfoPanelAfterFade = false;
    }
    d->showInProgress = false;
    testForScreenSaverUpgradeOrUpdate();
}

void EditorViewController::testForScreenSaverUpgradeOrUpdate()
{
    if (d->defaults.boolForKey("autoUpdateCheck"))
        d->platform.checkForUpdates(true);
}

// ── Window and canvas ───────────────────────────────────────────────────────────────────────────

void EditorViewController::prepareDesktop()
{
    const KyRect desktop = KyMultiMonitor::surface();
    const bool retina = d->defaults.boolForKey("RetinaSupport") && d->window.backingScaleFactor() > 1.0;

    const std::string displaySet = KyMultiMonitor::displaySetString();
    const std::optional<std::string> last = d->defaults.stringForKey("lastDisplaySet");
    if (!last || *last != displaySet) {
        reloadPhotos();
        d->defaults.setObject("lastDisplaySet", Value(displaySet));
    }

    const KyRect visible =
        EditorLayout::visibleFrameForWindow(d->window.contentFrame(), KyMultiMonitor::screenSource()->screens());
    const KyRect frame = EditorLayout::contentFrame(desktop, visible, d->defaults.integerForKey("editorWindowSize"));
    d->window.setContentFrame(frame);

    d->coreSurface->setFrame(KyRect(0, 0, frame.width(), frame.height()));
    d->coreSurface->setRetina(retina);
    d->retina = retina;
    setCanvasBackground();
}

void EditorViewController::setCanvasBackground()
{
    Image image;
    if (std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet()) {
        if (std::optional<std::string> base = set->backgroundPhoto())
            image = imageAtPath(*base + "-600.jpg");
    }
    if (image.isNull())
        image = backgroundImage();
    if (!image.isNull())
        d->coreSurface->setBackgroundImage(
            KyCoreUtils::scaleImageToFillRect(image, Rect(d->coreSurface->surfaceBounds())));
}

std::string EditorViewController::systemDefaultDesktopPicture()
{
    // The desktop environment's picture file of the primary screen; none when it names none.
    return KyMultiMonitor::primaryWallPaper().value_or(std::string());
}

Image EditorViewController::backgroundImage() const
{
    // The screens' pictures are laid side by side in one picture of the whole desktop, so the
    // canvas's scaling blends no seam between them.
    const KyRect all = KyMultiMonitor::surface();
    QImage desktop(int(std::lround(all.width())), int(std::lround(all.height())), QImage::Format_ARGB32_Premultiplied);
    if (desktop.isNull())
        return KyCoreUtils::emptyCoreImage();
    desktop.fill(Qt::transparent);
    QPainter painter(&desktop);
    const std::string fallback = systemDefaultDesktopPicture();
    for (const KyScreen &screen : KyMultiMonitor::screenSource()->screens()) {
        const KyRect &f = screen.frame;
        // Qt's rows run downwards from the top of the whole desktop.
        const QRect target(int(std::lround(f.x() - all.x())), int(std::lround(all.maxY() - f.maxY())),
                           int(std::lround(f.width())), int(std::lround(f.height())));
        // The desktop's own picture of the screen, as the desktop application paints it.
        QImage picture = DesktopPicture::pictureFor(screen, target.size());
        if (picture.isNull() && !fallback.empty() && FileUtils::exists(fallback))
            picture = QImage(QString::fromStdString(fallback))
                          .scaled(target.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        if (picture.isNull()) {
            painter.fillRect(target, QColor::fromRgbF(0.3f, 0.3f, 0.5f));
            continue;
        }
        // Filled and centred.
        const QRect source((picture.width() - target.width()) / 2, (picture.height() - target.height()) / 2,
                           target.width(), target.height());
        painter.drawImage(target, picture, source);
    }
    painter.end();
    return Image::fromQImage(desktop, Point(all.x(), all.y()));
}

void EditorViewController::reloadPhotos()
{
    const std::shared_ptr<KyCoreSurface> &surface = d->coreSurface;
    d->selectedPhoto.reset();

    const std::string setId = PhotoSet::currentPhotoSetId().value_or("Default");
    const std::string displaySet = KyMultiMonitor::displaySetString();
    const std::shared_ptr<PhotoSet> set = PhotoSet::photoSetWithIdAndDisplaySet(setId, displaySet);
    d->defaults.setObject("lastDisplaySet", Value(displaySet));

    // What went wrong with the last load is told now, and what goes wrong with this one once the
    // canvas has drawn it.
    if (d->loadProblems)
        d->loadProblems->flush();
    d->loadProblems = std::make_shared<ProblemTally>();
    Private::PhotoLoad &load = d->photoLoad;
    ++load.generation;
    load.setId = setId;
    load.smart = set && set->smart();
    load.records.clear();
    load.records.shrink_to_fit();
    load.built.clear();
    load.built.shrink_to_fit();
    if (load.slice)
        load.slice->invalidate();
    load.slice.reset();
    ValueArray records = set ? set->photosCopy() : ValueArray();
    if (records.empty() || (records.size() <= kPhotosAtOnce && !d->loadInSlices)) {
        // A set the canvas takes at once replaces the one shown in this turn; the next pass draws
        // it (the window shows the frame before until then).
        surface->dropCaches(true);
        surface->removeAllCoreElements();
        surface->clean();
        endShowingBefore();
        for (const Value &record : records)
            surface->addCoreElementOnLayer(newCanvasPhoto(record), kPhotoLayer);
        d->shownSetId = setId;
        d->shownSetSmart = load.smart;
    } else {
        // A set built a slice at a time: the canvas goes on showing the set before, composed as it
        // is, until the new photos are built and composed (placeLoadedPhotos), so that no frame of
        // the window shows an empty or a black canvas meanwhile. Its photos take no clicks: their
        // set is not current any more. (A load that replaces a load keeps what was shown then.)
        if (load.shownBefore.empty()) {
            std::lock_guard lock(surface->surfaceLock());
            for (int layer : {kPhotoLayer, kSelectedLayer})
                for (std::shared_ptr<KyCoreElement> &element : surface->coreElementsOnLayer(layer))
                    load.shownBefore.push_back(std::move(element));
            load.interactionDisabledBefore = surface->disableInteraction();
        }
        if (!load.shownBefore.empty())
            surface->setDisableInteraction(true);
        load.records = std::move(records);
        load.built.reserve(load.records.size());
        scheduleLoadSlice();
    }
    surface->addDiscreteLayer(kPhotoLayer);
    surface->addDiscreteLayer(kSelectedLayer);
    // Whoever waited for the set shown before has it replaced: it is told now.
    std::vector<std::function<void()>> replaced = std::move(d->canvasDrawn.waiting);
    d->canvasDrawn.waiting.clear();
    for (std::function<void()> &told : replaced)
        runOnMain(std::move(told), false);
    // What the set before held (its photos, pictures and frames) is let go once the new one is on
    // the canvas; the C library keeps such memory for reuse, so a large set shown once would stay
    // in the editor's memory. Once the new set is drawn, what is free goes back to the system (on a
    // thread of its own).
    d->canvasDrawn.waiting.push_back([self = weak_from_this()] {
        if (const std::shared_ptr<EditorViewController> controller = self.lock())
            controller->d->freedMemory.request();
    });
    d->canvasDrawn.placed = load.records.empty();
    canvasChanged();
    if (load.records.empty()) {
        setCanvasBackground();
        return;
    }
    // A large set takes a while: what comes meanwhile waits in the queue until it is drawn (a
    // backup being opened waits for it itself).
    if (!d->loadInSlices)
        d->jobs->add(std::make_shared<CanvasBuildJob>(weakSelf()));
    // A canvas that showed no set (the editor starting) shows the new set's background meanwhile,
    // from the next turn (this one has taken a while already: the records copied).
    if (load.shownBefore.empty())
        load.background = Scheduler::current().scheduleTimer(std::chrono::milliseconds(0), false,
                                           [self = weakSelf(), generation = load.generation] {
                                               if (auto s = self.lock(); s && s->d->photoLoad.generation == generation)
                                                   s->setCanvasBackground();
                                           });
}

void EditorViewController::endShowingBefore()
{
    Private::PhotoLoad &load = d->photoLoad;
    if (load.shownBefore.empty())
        return;
    load.shownBefore.clear();
    load.shownBefore.shrink_to_fit();
    d->coreSurface->setDisableInteraction(load.interactionDisabledBefore);
}

std::shared_ptr<CorePhoto> EditorViewController::newCanvasPhoto(const Value &record)
{
    auto photo = std::make_shared<CorePhoto>(record, d->coreSurface, d->loadProblems);
    if (d->photoLoad.smart)
        photo->setIsTemplate(true);
    photo->setUseLowQualitySource(true);
    photo->setDelegate(std::weak_ptr<KyCoreElementDelegate>(shared_from_this()));
    return photo;
}

void EditorViewController::loadPhotoSlice(std::uint64_t generation)
{
    using namespace std::chrono;
    Private::PhotoLoad &load = d->photoLoad;
    if (generation != load.generation || load.records.empty())
        return;
    // A slice takes a few tens of ms, so the main loop turns many times a second meanwhile.
    const auto end = steady_clock::now() + milliseconds(kPhotoSliceMs);
    do
        load.built.push_back(newCanvasPhoto(load.records[load.built.size()]));
    while (load.built.size() < load.records.size() && steady_clock::now() < end);
    if (load.built.size() < load.records.size()) {
        scheduleLoadSlice();
        return;
    }
    // A set the canvas could have taken at once is composed at its next pass, as it would have been.
    placeLoadedPhotos(load.records.size() > kPhotosAtOnce);
}

void EditorViewController::scheduleLoadSlice()
{
    d->photoLoad.slice = Scheduler::current().scheduleTimer(
        std::chrono::milliseconds(0), false, [self = weakSelf(), generation = d->photoLoad.generation] {
            if (auto s = self.lock())
                s->loadPhotoSlice(generation);
        });
}

void EditorViewController::placeLoadedPhotos(bool composeAhead)
{
    Private::PhotoLoad &load = d->photoLoad;
    const std::shared_ptr<KyCoreSurface> &surface = d->coreSurface;
    {
        std::lock_guard lock(surface->surfaceLock());
        // The set shown before goes now. What the user added or pasted while the set loaded (and
        // the effects under way) is newer than the set: it stays on top, and so the canvas, and
        // the set stored from it, keep the order the user saw.
        std::set<const KyCoreElement *> before;
        for (const std::shared_ptr<KyCoreElement> &element : load.shownBefore)
            before.insert(element.get());
        std::vector<std::pair<int, std::shared_ptr<KyCoreElement>>> addedMeanwhile;
        for (int layer : surface->layerNumbers())
            for (std::shared_ptr<KyCoreElement> &element : surface->coreElementsOnLayer(layer))
                if (!before.count(element.get()))
                    addedMeanwhile.emplace_back(layer == kSelectedLayer ? kPhotoLayer : layer, std::move(element));
        if (!before.empty()) {
            surface->removeAllCoreElements();
            surface->dropCaches(true);
            surface->clean();
            surface->addDiscreteLayer(kPhotoLayer);
            surface->addDiscreteLayer(kSelectedLayer);
        }
        for (const std::shared_ptr<CorePhoto> &photo : load.built)
            surface->addCoreElementOnLayer(photo, kPhotoLayer);
        for (const auto &[layer, element] : addedMeanwhile) {
            if (before.empty())
                surface->moveCoreElementToTopOfLayer(element);
            else
                surface->addCoreElementOnLayer(element, layer);
        }
    }
    endShowingBefore();
    d->shownSetId = load.setId;
    d->shownSetSmart = load.smart;
    load.records.clear();
    load.records.shrink_to_fit();
    load.built.clear();
    load.built.shrink_to_fit();
    load.slice.reset();
    // The new set's background with its photos, in the frame that shows them.
    setCanvasBackground();
    // The layer of many photos is composed on a thread of its own; the canvas shows the frame
    // before until it is ready. (Not when the load is finished early from a selection, which
    // holds the surface's lock.)
    if (composeAhead)
        surface->prepareLayerCaches(KyCoreSurface::WhileComposing::ShowLastFrame);
    d->canvasDrawn.placed = true;
    if (placedHook())
        placedHook()();
    canvasChanged();
}

void EditorViewController::setPlacedHookForTesting(std::function<void()> hook) { placedHook() = std::move(hook); }

const std::string &EditorViewController::shownPhotoSetId() const { return d->shownSetId; }

bool EditorViewController::photosLoading() const { return !d->photoLoad.records.empty(); }

std::pair<std::size_t, std::size_t> EditorViewController::photosLoaded() const
{
    return {d->photoLoad.built.size(), d->photoLoad.records.size()};
}

double EditorViewController::canvasProgress() const
{
    // Shares of the whole: the photos built (a slice at a time), then their composition.
    constexpr double kBuilt = 0.2;
    const Private::CanvasDrawn &canvas = d->canvasDrawn;
    if (!canvas.placed) {
        const auto [built, total] = photosLoaded();
        return total ? kBuilt * double(built) / double(total) : 0.0;
    }
    if (canvas.drawn)
        return 1.0;
    const auto [composed, batches] = d->coreSurface->preparedBatches();
    return kBuilt + (1.0 - kBuilt) * (batches ? double(composed) / double(batches) : 0.0);
}

void EditorViewController::whenCanvasDrawn(std::function<void()> drawn)
{
    if (!drawn)
        return;
    d->canvasDrawn.waiting.push_back(std::move(drawn));
    canvasChanged();
}

void EditorViewController::canvasChanged()
{
    Private::CanvasDrawn &canvas = d->canvasDrawn;
    canvas.drawn = false;
    canvas.armed = false;
    const std::uint64_t change = ++canvas.changes;
    // The notices of passes queued before now come by first: a pass counts once this has run.
    runOnMain(
        [self = weakSelf(), change] {
            std::shared_ptr<EditorViewController> s = self.lock();
            if (!s || s->d->canvasDrawn.changes != change)
                return;
            s->d->canvasDrawn.armed = true;
            s->checkCanvasDrawn();
        },
        false);
    if (d->coreSurface)
        d->coreSurface->setNeedsDisplay();
}

bool EditorViewController::canvasShown() const
{
    const KyCoreSurfacePresenter *presenter = d->coreSurface ? d->coreSurface->presenter() : nullptr;
    return presenter && presenter->isShowing() && d->window.isVisible();
}

void EditorViewController::checkCanvasDrawn()
{
    Private::CanvasDrawn &canvas = d->canvasDrawn;
    if (canvas.waiting.empty() || !canvas.armed || !canvas.placed)
        return;
    if (!canvas.drawn && canvasShown())
        return;
    std::vector<std::function<void()>> drawn = std::move(canvas.waiting);
    canvas.waiting.clear();
    for (const std::function<void()> &told : drawn)
        told();
}

void EditorViewController::finishPhotoLoad()
{
    Private::PhotoLoad &load = d->photoLoad;
    if (load.records.empty())
        return;
    if (load.slice)
        load.slice->invalidate();
    while (load.built.size() < load.records.size())
        load.built.push_back(newCanvasPhoto(load.records[load.built.size()]));
    placeLoadedPhotos(false);
}

void EditorViewController::setSurfaceOptions()
{
    const std::shared_ptr<KyCoreSurface> &surface = d->coreSurface;
    surface->setCursor(d->platform.canvasCursor());
    surface->setAcceptFileNameDrop(true);
    surface->setDelegate(std::weak_ptr<KyCoreSurfaceDelegate>(shared_from_this()));
    surface->setUsesOpenGLTransparancy(false);
    surface->setDisableCleaningLayers(true);
    surface->setAnimates(true);
}

// ── Canvas callbacks ────────────────────────────────────────────────────────────────────────────

bool EditorViewController::effectsEnabled() const { return d->defaults.boolForKey("editorEffects"); }

std::vector<std::shared_ptr<CorePhoto>> EditorViewController::noneSelectedPhotos() const
{
    return photosOf(d->coreSurface->coreElementsOnLayer(kPhotoLayer));
}

void EditorViewController::surfaceDidSelectCoreElement(KyCoreSurface &surface, const std::shared_ptr<KyCoreElement> &element)
{
    finishPhotoLoad(); // the set is stored from the canvas: all of it must be there
    {
        std::lock_guard lock(surface.surfaceLock());
        surface.moveCoreElementToTopOfLayer(element);
        CorePhotoUtils::storeAllCorePhotos(recordsOf(photosOf(surface.coreElementsOnLayer(kPhotoLayer))));
        surface.moveCoreElementToLayer(element, kSelectedLayer);
    }
    d->planEasyClean = true;

    auto photo = std::dynamic_pointer_cast<CorePhoto>(element);
    d->selectedPhoto = photo;
    if (d->photoInfo)
        d->photoInfo->setSelectedPhoto(photo);
    if (photo)
        d->notifier.photoToFront(photo->properties()[SuiteNotifications::kId]);
}

void EditorViewController::surfaceDidDeselectCoreElement(KyCoreSurface &surface, const std::shared_ptr<KyCoreElement> &element)
{
    surface.moveCoreElementToLayer(element, kPhotoLayer);
    if (d->photoInfo)
        d->photoInfo->setSelectedPhoto(nullptr);
    d->planEasyClean = true;
    d->selectedPhoto.reset();
}

void EditorViewController::corePhotoUpdated(CorePhoto &photo)
{
    if (d->applyAllUpdatePending)
        return;
    const Value record = photo.properties();
    CorePhotoUtils::storeUpdatedCorePhoto(record);
    d->notifier.photoUpdated(record[SuiteNotifications::kId], record);
}

void EditorViewController::corePhotoRequestSettingsRead(CorePhoto &photo)
{
    if (d->photoInfo && d->selectedPhoto.lock().get() == &photo)
        d->photoInfo->readUpdatedPhotoSettings();
}

void EditorViewController::setApplyAllUpdatePending(bool pending)
{
    d->applyAllUpdatePending = pending;
    if (pending)
        return;
    finishPhotoLoad(); // the set is stored from the canvas: all of it must be there
    std::vector<std::shared_ptr<CorePhoto>> photos = photosOf(d->coreSurface->coreElementsOnLayer(kPhotoLayer));
    for (auto &selected : photosOf(d->coreSurface->coreElementsOnLayer(kSelectedLayer)))
        photos.push_back(std::move(selected));
    CorePhotoUtils::storeAllCorePhotos(recordsOf(photos));
    d->defaults.synchronize();
    PhotoSet::storePendingChanges();
    d->notifier.batchEnded();
}

void EditorViewController::surfaceHasDrawn(KyCoreSurface &surface)
{
    if (&surface != d->coreSurface.get())
        return;
    if (d->canvasDrawn.armed && d->canvasDrawn.placed && !surface.preparingLayerCaches()) {
        d->canvasDrawn.drawn = true;
        checkCanvasDrawn();
    }
    if (d->loadProblems)
        d->loadProblems->flush();
    if (d->planRevealAnimation) {
        d->planRevealAnimation = false;
        photoSetRevealAnimation();
    }
    if (d->planEasyClean) {
        d->planEasyClean = false;
        surface.clean();
    }
}

void EditorViewController::effectCompleted(const std::shared_ptr<KyCoreEffect> &) { d->coreSurface->clean(); }

void EditorViewController::photoSetRevealAnimation()
{
    const std::shared_ptr<KyCoreSurface> &surface = d->coreSurface;
    if (!effectsEnabled()) {
        surface->clean();
        return;
    }
    const KyRect bounds = surface->surfaceBounds();
    auto drop = std::make_shared<KyCoreWaterDropEffect>(surface);
    drop->setEffectOrigin(KyPoint(bounds.width() / 2, bounds.height() / 2));
    drop->setRadius(std::max(bounds.width(), bounds.height()) / 2);
    surface->addCoreElementOnLayer(drop, kEffectLayer);
    drop->setDelegate(std::weak_ptr<KyCoreElementDelegate>(shared_from_this()));
    drop->startEffectWithDelay(0.1);
}

void EditorViewController::setPlanRevealAnimation() { d->planRevealAnimation = true; }

// ── State ───────────────────────────────────────────────────────────────────────────────────────

const std::shared_ptr<KyCoreSurface> &EditorViewController::coreSurface() const { return d->coreSurface; }

std::shared_ptr<CorePhoto> EditorViewController::selectedPhoto() const { return d->selectedPhoto.lock(); }

EditorNotifier &EditorViewController::notifier() { return d->notifier; }

EditorPhotoImport &EditorViewController::photoImport() { return *d->photoImport; }

EditorJobs &EditorViewController::jobs() { return *d->jobs; }

bool EditorViewController::showInProgress() const { return d->showInProgress; }

void EditorViewController::setShowInProgress(bool inProgress) { d->showInProgress = inProgress; }

bool EditorViewController::isTerminating() const { return d->terminating; }

bool EditorViewController::grabbingCapabilities() const { return d->grabbingCapabilities; }

int EditorViewController::flashing() const { return d->flashing; }

void EditorViewController::setFlashing(int flashing) { d->flashing = flashing; }

bool EditorViewController::heartbeatRunning() const { return d->heartbeat->isRunning(); }

Value EditorViewController::stateDescription() const
{
    Value state = Value::dictionary();
    state.set("windowVisible", Value(d->window.isVisible()));
    state.set("showInProgress", Value(d->showInProgress));
    state.set("busy", Value(isBusy()));
    state.set("terminating", Value(d->terminating));
    state.set("heartbeat", Value(d->heartbeat->isRunning()));
    state.set("drawerOpen", Value(d->window.isDrawerOpen()));
    state.set("currentPhotoSetId", Value(PhotoSet::currentPhotoSetId().value_or("")));
    state.set("displaySet", Value(KyMultiMonitor::displaySetString()));
    if (d->chooser)
        state.set("chooser", d->chooser->stateDescription());
    state.set("flashing", Value(d->flashing));
    const KyRect frame = d->window.contentFrame();
    if (d->photoInfo) {
        Value info = d->photoInfo->stateDescription();
        if (!info.isNull())
            state.set("photoInfo", std::move(info));
    }
    state.set("contentFrame", Value::array({Value(frame.x()), Value(frame.y()), Value(frame.width()), Value(frame.height())}));
    Value layers = Value::dictionary();
    for (int layer : d->coreSurface->layerNumbers()) {
        Value entries = Value::array();
        for (const KyCoreElementPtr &e : d->coreSurface->coreElementsOnLayer(layer)) {
            if (auto photo = std::dynamic_pointer_cast<CorePhoto>(e))
                entries.append(photo->properties()[SuiteNotifications::kId]);
            else
                entries.append(Value("effect"));
        }
        layers.set(std::to_string(layer), entries);
    }
    state.set("layers", layers);
    if (auto photo = selectedPhoto())
        state.set("selectedPhotoId", photo->properties()[SuiteNotifications::kId]);
    return state;
}

} // namespace vistrel
