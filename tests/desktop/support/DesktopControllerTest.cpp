/*
 * Builds a desktop controller over a private session bus, a test clock, a fixed screen source and
 * a bundle inside the temporary home; TearDown undoes these steps in reverse. The helpers lay out
 * screens side by side, build photo records, store the current set and read which photo ids a
 * surface holds on a layer. start stores the set before calling awakeFromNib, so the controller
 * finds it on waking.
 */
#include "DesktopControllerTest.h"

#include "PrivateSessionBus.h"

#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <chrono>

using namespace vistrel;

void DesktopControllerTest::SetUp()
{
    // The controller observes the suite's notifications: on a bus of this process's own, other
    // tests' programs cannot reach it.
    PrivateSessionBus::start();
    // The test clock stays the scheduler's current clock until TearDown resets it, last of all,
    // after the controller is gone.
    useClock_ = std::make_unique<Scheduler::ScopedCurrent>(clock_);
    PhotoSet::resetCachingForTesting();
    // The standard domain is the desktop's bus name, and it is reset so each test starts from
    // fresh standard defaults.
    UserDefaults::setStandardDomain(DesktopViewController::kBusName);
    UserDefaults::resetStandard();
    FileUtils::makeDirectories(Paths::supportFolder());
    KyMultiMonitor::setScreenSource(screens_);
    useScreens({{1280, 800}});

    // The program's bundle, with the splash picture its start-up shows.
    bundle_ = home_.str() + "/Applications/Vistrel.app";
    QDir().mkpath(QString::fromStdString(bundle_ + "/Contents/Resources"));
    QImage splash(200, 100, QImage::Format_ARGB32);
    splash.fill(Qt::white);
    splash.save(QString::fromStdString(bundle_ + "/Contents/Resources/SplashScreen.png"));
    // The lighting of embossed text (the empty set's message).
    QFile::copy(QStringLiteral(VISTREL_SOURCE_DIR "/resources/desktop/TextureShadingBall.png"),
                QString::fromStdString(bundle_ + "/Contents/Resources/TextureShadingBall.png"));
    // Points the process at the bundle made above; TearDown removes the variable.
    qputenv("VISTREL_BUNDLE", QByteArray::fromStdString(bundle_));

    defaults_ = std::make_unique<UserDefaults>(DesktopViewController::kBusName);
    defaults_->addSuiteNamed(PreferenceController::kSuiteIdentifier);
    defaults_->setBool("activateDesktop", true);
    // Made last, once the bus, clock, screens, bundle and defaults it uses are all in place.
    controller_ = std::make_unique<DesktopViewController>(platform_, *defaults_);
}

void DesktopControllerTest::TearDown()
{
    // The controller goes first, before the defaults it was given and before the screen source and
    // clock are cleared.
    controller_.reset();
    defaults_.reset();
    qunsetenv("VISTREL_BUNDLE");
    PhotoSet::resetCachingForTesting();
    UserDefaults::resetStandard();
    KyMultiMonitor::setScreenSource(nullptr);
    useClock_.reset();
}

// Screens sit in one row, left to right, numbered from 1 and named "S1", "S2" and so on; two
// 1280×800 sizes give frames at x 0 and x 1280. Each entry uses the frame for both of its
// rectangles.
void DesktopControllerTest::useScreens(const std::vector<KySize> &sizes)
{
    std::vector<FixedScreenSource::Entry> entries;
    float x = 0;
    std::uint32_t number = 1;
    for (const KySize &s : sizes) {
        const KyRect frame(x, 0, s.width, s.height);
        entries.push_back({KyScreen{number, frame, frame, "S" + std::to_string(number)}, {}});
        x += s.width;
        ++number;
    }
    screens_->setEntries(entries);
}

// A record centred on the layout, of size 0.2 and unrotated.
Value DesktopControllerTest::photo(int id, const std::string &source)
{
    return Value::dictionary({{"id", Value(id)},
                              {"photosource", Value(source)},
                              {"x", Value(0.5)},
                              {"y", Value(0.5)},
                              {"size", Value(0.2)},
                              {"rotation", Value(0.0)}});
}

// The set becomes current before its photos are added under its mutex, then it is stored and
// pending changes are flushed.
std::string DesktopControllerTest::makeCurrentSet(const std::vector<Value> &photos, bool smart)
{
    auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Test", KyMultiMonitor::displaySetString());
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    {
        std::lock_guard lock(set->mutex());
        for (const Value &p : photos)
            set->photos().push_back(p);
    }
    set->setSmart(smart);
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    return set->photoSetId();
}

// After waking, every fade is finished and the recorded fades are cleared, so a test sees only the
// fades that follow.
void DesktopControllerTest::start(const std::vector<Value> &photos, int screens)
{
    useScreens(std::vector<KySize>(std::size_t(screens), KySize{1280, 800}));
    makeCurrentSet(photos);
    controller_->awakeFromNib();
    finishFades();
    for (FakeScreenWindow *w : windows())
        w->fades.clear();
}

void DesktopControllerTest::addToCurrentSet(const Value &record)
{
    auto set = PhotoSet::currentPhotoSet();
    ASSERT_TRUE(set);
    {
        std::lock_guard lock(set->mutex());
        set->photos().push_back(record);
    }
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
}

// Answers empty for a surface index past the end; elements that are not CorePhoto are skipped.
std::vector<long long> DesktopControllerTest::idsOnLayer(std::size_t surface, int layer) const
{
    std::vector<long long> ids;
    const auto surfaces = controller_->coreSurfaces();
    if (surface >= surfaces->size())
        return ids;
    for (const auto &element : (*surfaces)[surface]->coreElementsOnLayer(layer)) {
        if (const auto p = std::dynamic_pointer_cast<CorePhoto>(element))
            ids.push_back(p->properties()["id"].intValue());
    }
    return ids;
}

// Truncates to whole milliseconds: 0.0015 seconds advances the clock by 1 ms.
void DesktopControllerTest::advance(double seconds)
{
    clock_.advance(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}
