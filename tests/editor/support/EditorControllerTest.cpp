/*
 * Sets up and tears down the fixture the header declares, and gives tests helpers to build photos
 * and sets and to read back the controller's canvas and the store. SetUp installs the fake clock
 * first and TearDown removes it last. In between, SetUp resets the photo-set caches and the
 * standard defaults, installs the screens, and writes the editor's preference defaults. The
 * controller exists only after make() or start(), and the canvas helpers dereference controller_,
 * so a test must call one of those first. TearDown releases the controller before it clears the
 * caches, the defaults and the screen source.
 */
#include "EditorControllerTest.h"

#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include <chrono>

using namespace vistrel;

void EditorControllerTest::SetUp()
{
    // The fake clock becomes the current scheduler before anything else is set up, and advance()
    // moves it.
    useClock_ = std::make_unique<Scheduler::ScopedCurrent>(clock_);
    PhotoSet::resetCachingForTesting();
    // The standard domain is set before the reset, so the reset and the written defaults act on
    // the editor's own suite.
    UserDefaults::setStandardDomain(PreferenceController::kSuiteIdentifier);
    UserDefaults::resetStandard();
    FileUtils::makeDirectories(Paths::supportFolder());
    KyMultiMonitor::setScreenSource(screens_);
    useScreens({{1920, 1200}});
    // Only missing defaults are written; the splash screen and editor effects are then switched
    // off on top of them.
    PreferenceController::writeMissingPreferenceDefaults(defaults());
    defaults().setBool("showSplashScreen", false);
    defaults().setBool("editorEffects", false);
    platform_.windowVisible = [this] { return window_.visible; };
}

void EditorControllerTest::TearDown()
{
    // The controller goes first, while the caches and the screen source it may use still exist.
    controller_.reset();
    PhotoSet::resetCachingForTesting();
    UserDefaults::resetStandard();
    KyMultiMonitor::setScreenSource(nullptr);
    useClock_.reset();
}

void EditorControllerTest::useScreens(const std::vector<KySize> &sizes)
{
    std::vector<FixedScreenSource::Entry> entries;
    float x = 0;
    std::uint32_t number = 1;
    for (const KySize &s : sizes) {
        const KyRect frame(x, 0, s.width, s.height);
        // For example, 1920×1200 gives a visible frame of 1920×1177 at x 0, and a second screen
        // would start at x 1920. Numbers start at 1, so the first screen is "S1".
        const KyRect visible(x, 0, s.width, s.height - 23);
        entries.push_back({KyScreen{number, frame, visible, "S" + std::to_string(number)}, {}});
        x += s.width;
        ++number;
    }
    screens_->setEntries(entries);
}

Value EditorControllerTest::photo(int id, float x, float y)
{
    Value r = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation("", "Photo " + std::to_string(id),
                                                                            KyPoint(x, y));
    // The given id replaces the created one. The source is set to a path that does not exist,
    // marked not imported, with rotation 0.
    r.set("id", Value(id));
    r.set("photosource", Value("/nonexistent/photo"));
    r.set("imported", Value(false));
    r.set("rotation", Value(0.0f));
    return r;
}

std::string EditorControllerTest::makeCurrentSet(const std::vector<Value> &photos, bool smart)
{
    std::shared_ptr<PhotoSet> set =
        PhotoSet::createPhotoSetWithNameAndDisplaySet("Test", KyMultiMonitor::displaySetString());
    {
        std::lock_guard lock(set->mutex());
        set->photos() = photos;
    }
    if (smart)
        set->setSmart(true);
    // The set is made current before it is stored, and the pending changes are flushed so the
    // store holds both.
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    return set->photoSetId();
}

void EditorControllerTest::make()
{
    controller_ = std::make_shared<EditorViewController>(platform_, window_, sink_, defaults());
    // Observers are recorded in observed_ instead of being registered, so a test can call them
    // directly.
    controller_->setObserve([this](const std::string &name, DistributedNotificationCenter::Observer o) {
        observed_.emplace_back(name, std::move(o));
    });
}

void EditorControllerTest::start()
{
    // A test that already called make() keeps that controller, so it can set preferences in
    // between.
    if (!controller_)
        make();
    controller_->awakeFromNib();
}

std::vector<long long> EditorControllerTest::idsOnLayer(int layer) const
{
    std::vector<long long> ids;
    for (const KyCoreElementPtr &e : controller_->coreSurface()->coreElementsOnLayer(layer)) {
        if (auto p = std::dynamic_pointer_cast<CorePhoto>(e))
            ids.push_back(p->properties()["id"].intValue());
    }
    return ids;
}

std::shared_ptr<CorePhoto> EditorControllerTest::photoWithId(long long id) const
{
    // Only layers 1 and 2 are searched; the first photo with the id is returned, otherwise
    // nullptr.
    for (int layer : {1, 2}) {
        for (const KyCoreElementPtr &e : controller_->coreSurface()->coreElementsOnLayer(layer)) {
            auto p = std::dynamic_pointer_cast<CorePhoto>(e);
            if (p && p->properties()["id"].intValue() == id)
                return p;
        }
    }
    return nullptr;
}

std::vector<long long> EditorControllerTest::storedIds() const
{
    std::vector<long long> ids;
    auto set = PhotoSet::currentPhotoSet();
    for (const Value &r : set->photosCopy())
        ids.push_back(r["id"].intValue());
    return ids;
}

void EditorControllerTest::advance(double seconds)
{
    // Seconds become whole milliseconds, truncated, so 0.0015 advances by 1 ms.
    clock_.advance(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}
