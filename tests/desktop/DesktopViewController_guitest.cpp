// The desktop controller on a fake clock with recorded windows: start-up order, the windows and
// surfaces per screen, loading the set, the debounced reload, the rebuild after a change of
// screens, the housekeeping reload, reopen and quit.
#include "support/DesktopControllerTest.h"

#include "library/ApplicationStartup.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreOffscreenPresenter.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreUtils.h"
#include "platform/image/Context.h"
#include "platform/image/TextRenderer.h"

#include <ctime>
#include <ostream>
#include <map>

using namespace vistrel;

namespace {

// Reads the "action" entry of the inter-app settings as a string, which is how the tests see what
// the controller asked of the editor or whether it consumed the first-run answer.
std::string action()
{
    return PreferenceController::interAppSettings()["action"].stringValue();
}

} // namespace

// ── Start-up ────────────────────────────────────────────────────────────────────────────────

struct StartCase {
    // One start-up scenario: the fields after the name are the inputs set before awakeFromNib,
    // except expectSplash, which is the outcome the test checks.
    const char *name;
    bool showSplashScreen;
    bool restarted;
    bool startEditor;
    bool firstRun;
    bool expectSplash;
};

// Lets gtest name a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << c.name;
}

// The start-up fixture, run once for each StartCase given to INSTANTIATE_TEST_SUITE_P below.
class DesktopStartTest : public DesktopControllerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DesktopStartTest, ChoosesSplashEditorAndWhenTheDesktopIsShown)
{
    const StartCase c = GetParam();
    makeCurrentSet({photo(1)});
    defaults_->setBool("showSplashScreen", c.showSplashScreen);
    defaults_->setBool("restarted", c.restarted);
    defaults_->setBool("startEditorWhenStarting", c.startEditor);
    // A first run is signalled by an "action" of "openedByEditorOnFirstRun" in the inter-app
    // settings, stored before start-up so that awakeFromNib can see it.
    if (c.firstRun)
        PreferenceController::storeInterAppSettings(Value::dictionary({{"action", Value("openedByEditorOnFirstRun")}}));

    controller_->awakeFromNib();

    // Whatever the case, start-up leaves RetinaSupport on and clears "restarted", so a later
    // launch is not taken for a relaunch.
    EXPECT_TRUE(defaults_->boolForKey("RetinaSupport"));
    EXPECT_FALSE(defaults_->boolForKey("restarted"));
    ASSERT_EQ(platform_.splashes.size(), c.expectSplash ? 1u : 0u);
    // Starting the editor opens the editor app inside the bundle's Resources with the identifier
    // given as the second element, and leaves "Editor" as the action.
    if (c.startEditor) {
        ASSERT_EQ(platform_.opened.size(), 1u);
        EXPECT_EQ(platform_.opened[0].first, bundle_ + "/Contents/Resources/Vistrel Editor.app");
        EXPECT_EQ(platform_.opened[0].second, "org.vistrel.Vistrel");
        EXPECT_EQ(action(), "Editor");
    } else {
        EXPECT_TRUE(platform_.opened.empty());
        // The first-run answer is consumed.
        EXPECT_EQ(action(), "");
    }

    // The recorded splash holds the end-of-splash callback; calling it stands for the splash
    // finishing, and only then are the windows built.
    if (c.expectSplash) {
        // Nothing is built before the splash has ended.
        EXPECT_EQ(controller_->windowCount(), 0u);
        platform_.splashes[0]();
    }
    ASSERT_EQ(controller_->windowCount(), 1u);
    EXPECT_EQ(idsOnLayer(0, 1), std::vector<long long>{1});
    // On a first run the fade-in is delayed by six seconds: at 5.9 s there is still no fade, and
    // at 6.0 s there is one.
    if (c.firstRun) {
        advance(5.9);
        EXPECT_TRUE(windows()[0]->fades.empty());
        advance(0.1);
    }
    // In every case a single fade-in of one second follows.
    ASSERT_EQ(windows()[0]->fades.size(), 1u);
    EXPECT_TRUE(windows()[0]->fades[0].in);
    EXPECT_FLOAT_EQ(windows()[0]->fades[0].seconds, 1.0f);

    // The main window counts as initialised only once the fade-in has ended, and the spy counter
    // holds -40 at that point.
    EXPECT_FALSE(controller_->mainWindowInitialized());
    finishFades();
    EXPECT_TRUE(controller_->mainWindowInitialized());
    EXPECT_EQ(controller_->secondsSindsLastSpy(), -40);
}

// Only "Splash" expects a splash. Turning it off, a relaunch, starting the editor or a first run
// each suppresses it. The lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopStartTest,
    ::testing::Values(StartCase{"Splash", true, false, false, false, true},
                      StartCase{"NoSplashWanted", false, false, false, false, false},
                      StartCase{"Relaunched", true, true, false, false, false},
                      StartCase{"EditorAtStart", true, false, true, false, false},
                      StartCase{"FirstRun", true, false, false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The first check comes 60 s after start (none at 59.9 s). Later checks come every 108000 s, which
// is 30 hours. Turning the preference off stops the next one, so the count stays at 2.
TEST_F(DesktopControllerTest, UpdateChecksRunAfterAMinuteAndEveryThirtyHoursWhenWanted)
{
    makeCurrentSet({});
    defaults_->setBool("autoUpdateCheck", true);
    controller_->awakeFromNib();
    advance(59.9);
    EXPECT_EQ(platform_.updateChecks, 0);
    advance(0.1);
    EXPECT_EQ(platform_.updateChecks, 1);
    advance(108000);
    EXPECT_EQ(platform_.updateChecks, 2);
    defaults_->setBool("autoUpdateCheck", false);
    advance(108000);
    EXPECT_EQ(platform_.updateChecks, 2);
}

// With activateDesktop off, the window is still built but never faded in or shown.
TEST_F(DesktopControllerTest, WithoutActivateDesktopTheWindowsStayHidden)
{
    makeCurrentSet({photo(1)});
    defaults_->setBool("activateDesktop", false);
    controller_->awakeFromNib();
    ASSERT_EQ(controller_->windowCount(), 1u);
    EXPECT_TRUE(windows()[0]->fades.empty());
    EXPECT_FALSE(windows()[0]->visible);
}

// ── Windows and surfaces ────────────────────────────────────────────────────────────────────

TEST_F(DesktopControllerTest, EachScreenShowsItsPartOfOneVirtualDesktop)
{
    // Two screens side by side make a virtual desktop 1280 + 1920 = 3200 wide and max(800, 1080) =
    // 1080 high. The second screen's frame therefore starts at x = 1280.
    useScreens({{1280, 800}, {1920, 1080}});
    makeCurrentSet({photo(7)});
    // prepareDesktop builds one window and surface per screen; reloadPhotos then fills them, and
    // both calls are needed before surfaces carry photos.
    controller_->prepareDesktop();
    controller_->reloadPhotos();

    const auto surfaces = controller_->coreSurfaces();
    ASSERT_EQ(surfaces->size(), 2u);
    ASSERT_EQ(platform_.screens.size(), 2u);
    EXPECT_EQ(platform_.screens[1].frame, KyRect(1280, 0, 1920, 1080));
    // Each surface's frame is local to its screen, at (0, 0), while sourceOrigin gives the
    // screen's offset in the virtual desktop and sourceSize gives the whole desktop.
    EXPECT_EQ((*surfaces)[0]->frame(), KyRect(0, 0, 1280, 800));
    EXPECT_EQ((*surfaces)[1]->frame(), KyRect(0, 0, 1920, 1080));
    EXPECT_EQ((*surfaces)[0]->sourceOrigin(), KyPoint(0, 0));
    EXPECT_EQ((*surfaces)[1]->sourceOrigin(), KyPoint(1280, 0));
    for (const auto &s : *surfaces) {
        EXPECT_EQ(s->sourceSize(), KySize(3200, 1080));
        // Desktop surfaces take no input and are not opaque; at the default scale they are not
        // retina.
        EXPECT_TRUE(s->disableInteraction());
        EXPECT_FALSE(s->isOpaque());
        EXPECT_FALSE(s->retina());
    }
    // Every surface carries every photo; each draws its own part.
    EXPECT_EQ(idsOnLayer(0, 1), std::vector<long long>{7});
    EXPECT_EQ(idsOnLayer(1, 1), std::vector<long long>{7});
}

// Double resolution needs RetinaSupport and a scale of 2; with one such screen the surface is
// retina, and with two screens of the same kind no surface is.
TEST_F(DesktopControllerTest, DoubleResolutionOnlyForOneHighDensityScreen)
{
    makeCurrentSet({});
    defaults_->setBool("RetinaSupport", true);
    platform_.scale = 2.0;
    controller_->prepareDesktop();
    EXPECT_TRUE((*controller_->coreSurfaces())[0]->retina());

    useScreens({{1280, 800}, {1280, 800}});
    controller_->prepareDesktop();
    for (const auto &s : *controller_->coreSurfaces())
        EXPECT_FALSE(s->retina());
}

// The second prepareDesktop closes the one earlier window, so the platform has recorded two
// windows and one close. The surface at index 0 is a new object.
TEST_F(DesktopControllerTest, ARebuildReplacesEveryWindowAndSurface)
{
    makeCurrentSet({photo(1)});
    controller_->prepareDesktop();
    const auto oldSurfaces = controller_->coreSurfaces();
    controller_->reloadPhotos();
    controller_->prepareDesktop();
    EXPECT_EQ(platform_.closed, 1);
    EXPECT_EQ(platform_.windows.size(), 2u);
    EXPECT_NE((*controller_->coreSurfaces())[0], (*oldSurfaces)[0]);
    // The old surface was ended: its photos are gone.
    EXPECT_TRUE((*oldSurfaces)[0]->coreElementsOnLayer(1).empty());
}

// ── Loading ─────────────────────────────────────────────────────────────────────────────────

TEST_F(DesktopControllerTest, LoadsTheSetInStackingOrderAndNotesTheDisplaySet)
{
    // The photos are given in the order 3, 1, 2 and come back on layer 1 in that same order, so
    // the load keeps the set's stacking order rather than sorting by id.
    makeCurrentSet({photo(3), photo(1), photo(2, "smart")}, false);
    controller_->prepareDesktop();
    controller_->reloadPhotos();
    EXPECT_EQ(idsOnLayer(0, 1), (std::vector<long long>{3, 1, 2}));
    // After a load the current display-set string is stored as lastDisplaySet.
    EXPECT_EQ(defaults_->stringForKey("lastDisplaySet"), KyMultiMonitor::displaySetString());

    // Every element on layer 1 is cast to CorePhoto; only the photo made with "smart" (id 2) is
    // expected to be a template.
    const auto elements = (*controller_->coreSurfaces())[0]->coreElementsOnLayer(1);
    for (const auto &e : elements) {
        const auto p = std::dynamic_pointer_cast<CorePhoto>(e);
        // Outside live updates the photos keep no element cache; "smart" sources are templates.
        EXPECT_FALSE(p->doCache());
        EXPECT_EQ(p->isTemplate(), p->properties()["id"].intValue() == 2);
    }
}

TEST_F(DesktopControllerTest, PicturesThatCannotBeReadAreLoggedOncePerKindWhenEveryScreenHasDrawn)
{
    // 50 photos side by side over two screens, without "imported", their files missing.
    useScreens({{1280, 800}, {1280, 800}});
    // The photos form a grid of 10 columns and 5 rows: x = 0.05 + 0.1 * (i % 10), y = 0.1 + 0.2 *
    // (i / 10). For example, i = 23 gives x = 0.35, y = 0.5. That spreads them across both
    // screens.
    std::vector<Value> photos;
    for (int i = 0; i < 50; ++i) {
        Value r = photo(100 + i);
        r.set("x", Value(0.05 + 0.1 * (i % 10)));
        r.set("y", Value(0.1 + 0.2 * (i / 10)));
        r.set("size", Value(0.05));
        photos.push_back(r);
    }
    makeCurrentSet(photos);
    controller_->prepareDesktop();
    // The capture starts before reloadPhotos so that every line logged by the load and the draws
    // is seen.
    LogCapture log;
    controller_->reloadPhotos();
    // Keeps only the log lines that mention the missing file's path.
    const auto unreadable = [&] {
        std::vector<std::string> found;
        for (const std::string &line : log.lines())
            if (line.find("/nonexistent.jpg") != std::string::npos)
                found.push_back(line);
        return found;
    };
    const auto surfaces = controller_->coreSurfaces();
    ASSERT_EQ(surfaces->size(), 2u);
    // Each screen draws a snapshot and then reports that it has drawn. After the first screen
    // alone nothing may be logged, because the report waits for every screen.
    for (std::size_t i = 0; i < surfaces->size(); ++i) {
        (*surfaces)[i]->renderSnapShot();
        if (i == 0) {
            EXPECT_TRUE(unreadable().empty()) << "told once both screens have drawn";
        }
        controller_->surfaceHasDrawn(*(*surfaces)[i]);
    }
    const std::vector<std::string> lines = unreadable();
    // All unreadable photos of every kind are folded into one line.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // Each screen reads the photos on its half: every photo counted.
    const std::string text = " photos: image: cannot read: no such file (the first: \"/nonexistent.jpg\")";
    const std::size_t at = lines[0].find(text);
    ASSERT_NE(at, std::string::npos) << lines[0];
    // Searching backwards from the character before the text finds the last non-digit, and one
    // past it is where the count begins. For example, in "x 50 photos: ..." the text starts at 4,
    // the search from 3 stops at the space at 1, and the count is substr(2, 2) = "50".
    const std::size_t from = lines[0].find_last_not_of("0123456789", at - 1) + 1;
    // At least 50 means no photo was left out of the count, whichever screen read it.
    EXPECT_GE(std::stoi(lines[0].substr(from, at - from)), 50) << lines[0];
}

TEST_F(DesktopControllerTest, AnEmptySetShowsHowToFillIt)
{
    makeCurrentSet({});
    controller_->prepareDesktop();
    controller_->reloadPhotos();
    const auto surface = (*controller_->coreSurfaces())[0];
    // The presenter renders the surface offscreen, so display() fills pixels without a shown
    // window.
    KyCoreOffscreenPresenter presenter(surface);
    surface->display();
    const QImage pixels = presenter.pixels();
    ASSERT_FALSE(pixels.isNull());
    // The lines of text lie across the middle, with a margin all round.
    int inked = 0;
    // The test samples nine rows, 5 apart, within 20 pixels of the middle, and every second
    // column. More than 50 inked (non-transparent) samples show that text crosses the centre.
    for (int y = pixels.height() / 2 - 20; y <= pixels.height() / 2 + 20; y += 5)
        for (int x = 0; x < pixels.width(); x += 2)
            inked += qAlpha(pixels.pixel(x, y)) > 0;
    EXPECT_GT(inked, 50);
    // Rows 2 and height - 3, sampled every fourth column, must be fully transparent: the margin at
    // top and bottom.
    for (int x = 0; x < pixels.width(); x += 4) {
        EXPECT_EQ(qAlpha(pixels.pixel(x, 2)), 0);
        EXPECT_EQ(qAlpha(pixels.pixel(x, pixels.height() - 3)), 0);
    }

    // The text is set in the image engine's stand-in for the handwriting face, as every other
    // text in that face is, not in whatever the system offers for the missing family.
    const Rect bounds(surface->surfaceBounds());
    // Builds the expected picture the same way the empty-set text is expected to be made. It uses
    // the same string, a light yellow colour (1, 1, 0.7), 128-point "Marker Felt" through
    // TextRenderer, and a fill factor of -0.3 in the surface bounds.
    const Image text = KyCoreUtils::imageWith3DTextColorFontShadow(
        QString::fromUtf8(DesktopViewController::kEmptySetText), Color(1.0, 1.0, 0.7, 1.0),
        TextRenderer::font(QStringLiteral("Marker Felt"), 128), true);
    const QImage expected = Context::shared().createQImage(
        KyCoreUtils::scaleImageInRectFillFactorCrop(text, bounds, -0.3, false), bounds,
        QImage::Format_ARGB32_Premultiplied);
    // The sizes must match before the per-pixel comparison, or pixel() would read outside one
    // image.
    ASSERT_EQ(expected.size(), pixels.size());
    // Converting to the expected image's premultiplied format makes the alpha values comparable.
    const QImage shown = pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A pixel differs if its alpha is off by more than 8. Fewer than 1 in 200 may differ: on a
    // 1280 x 800 surface that is under 5120 of 1,024,000 pixels.
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            differing += std::abs(qAlpha(shown.pixel(x, y)) - qAlpha(expected.pixel(x, y))) > 8;
    EXPECT_LT(differing, shown.width() * shown.height() / 200);
}

TEST_F(DesktopControllerTest, AnEmptySetWithABackgroundShowsOnlyTheBackground)
{
    makeCurrentSet({});
    auto set = PhotoSet::currentPhotoSet();
    // The picture is written to the set's folder at base + "-xxx.jpg", while the set is given only
    // the base. It is stored and its pending changes are flushed, so that the controller's load
    // reads it.
    const std::string base = Paths::supportFolder() + "/PhotoSet-" + set->photoSetId() + "/Image-1";
    QImage green(64, 40, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    ASSERT_TRUE(green.save(QString::fromStdString(base + "-xxx.jpg"), "JPEG", 95));
    set->setBackgroundPhoto(base);
    set->storePhotoSet();
    PhotoSet::storePendingChanges();

    controller_->prepareDesktop();
    controller_->reloadPhotos();
    const auto surface = (*controller_->coreSurfaces())[0];
    KyCoreOffscreenPresenter presenter(surface);
    surface->display();
    const QImage pixels = presenter.pixels();
    // The sole default screen here is 1280 x 800.
    ASSERT_EQ(pixels.size(), QSize(1280, 800));
    // Scaled to fill the whole desktop, with no text over it.
    for (const QPoint p : {QPoint(2, 2), QPoint(640, 400), QPoint(1277, 797), QPoint(600, 410)}) {
        const QColor c = pixels.pixelColor(p);
        EXPECT_NEAR(c.green(), 200, 8) << p.x() << "," << p.y();
        EXPECT_LT(c.red(), 12);
        EXPECT_LT(c.blue(), 12);
    }
}

// Even the photo already shown comes back as a new element, so a reload rebuilds every photo from
// the store rather than adding only the new one.
TEST_F(DesktopControllerTest, AReloadReplacesEveryPhotoFromTheStore)
{
    makeCurrentSet({photo(1)});
    controller_->prepareDesktop();
    controller_->reloadPhotos();
    const auto before = (*controller_->coreSurfaces())[0]->coreElementsOnLayer(1);
    addToCurrentSet(photo(2));
    controller_->reloadPhotos();
    const auto after = (*controller_->coreSurfaces())[0]->coreElementsOnLayer(1);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[0], before[0]);
}

// Each load holds the frames of the screens shown, so that they change together; a newer load
// gives up the hold of the one before. A single screen has nothing to wait for.
TEST_F(DesktopControllerTest, EachLoadHoldsTheShownScreensFramesTogether)
{
    // Two shown windows: after a load, the newest hold of each is the same group, so their frames
    // change together.
    start({photo(1)}, 2);
    controller_->reloadPhotos();
    const auto w = windows();
    ASSERT_EQ(w[0]->holds.size(), w[1]->holds.size());
    const std::shared_ptr<DesktopFrameGroup> first = w[0]->holds.back();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(w[1]->holds.back(), first);

    // A second load ends the first group and gives both windows a new shared one.
    controller_->reloadPhotos();
    EXPECT_TRUE(first->ended());
    EXPECT_NE(w[0]->holds.back(), first);
    EXPECT_EQ(w[1]->holds.back(), w[0]->holds.back());

    // With the second window ordered out, only one screen is shown. The reload pushes no new hold,
    // and the last one it held has been ended.
    w[1]->orderOut();
    const std::size_t held = w[0]->holds.size();
    controller_->reloadPhotos();
    EXPECT_EQ(w[0]->holds.size(), held);
    EXPECT_TRUE(w[0]->holds.back()->ended());
}

// What a set held goes when another set is shown: its photos and its records, which the store
// would otherwise keep for a quick second load.
TEST_F(DesktopControllerTest, AnotherSetLetsGoOfThePhotosAndRecordsOfTheSetBefore)
{
    // makeCurrentSet returns the set's id, used here to fetch the set's record for the current
    // display set.
    const std::string first = makeCurrentSet({photo(1), photo(2)});
    controller_->awakeFromNib();
    finishFades();
    // Weak pointers watch the first set and its first photo without keeping them alive, so expiry
    // proves that the controller and the store released them.
    const std::weak_ptr<PhotoSet> firstSet =
        PhotoSet::photoSetWithIdAndDisplaySet(first, KyMultiMonitor::displaySetString());
    const std::weak_ptr<KyCoreElement> firstPhoto = (*controller_->coreSurfaces())[0]->coreElementsOnLayer(1).front();
    ASSERT_FALSE(firstSet.expired());

    makeCurrentSet({photo(3)});
    controller_->photoSetUpdated(true);
    EXPECT_EQ(idsOnLayer(0, 1), std::vector<long long>{3});
    EXPECT_TRUE(firstPhoto.expired()) << "a photo of the set before is still held";
    EXPECT_TRUE(firstSet.expired()) << "the records of the set before are still held";
}

// ── Debounced reload ────────────────────────────────────────────────────────────────────────

TEST_F(DesktopControllerTest, ChangesWithinFiveSecondsGiveOneReloadOntoTheShownWindows)
{
    // Updates come at t = 0, 2 and 4 s; each restarts the five-second wait, so the reload is due
    // at 9 s. At 8.9 s it is still pending and the old photos show; at 9.0 s it has run.
    start({photo(1)}, 2);

    controller_->photoSetUpdated(false);
    advance(2);
    controller_->photoSetUpdated(false);
    advance(2);
    addToCurrentSet(photo(2));
    controller_->photoSetUpdated(false);
    advance(4.9);
    EXPECT_TRUE(controller_->hasPendingReload());
    EXPECT_EQ(controller_->secondsSindsLastPhotosetChange(), 0);
    EXPECT_EQ(idsOnLayer(0, 1), std::vector<long long>{1});
    advance(0.1);
    EXPECT_FALSE(controller_->hasPendingReload());

    // The set is loaded at once onto both screens; the windows stay shown, neither faded nor
    // hidden, and show the photos before until they have drawn the new ones.
    EXPECT_EQ(idsOnLayer(0, 1), (std::vector<long long>{1, 2}));
    EXPECT_EQ(idsOnLayer(1, 1), (std::vector<long long>{1, 2}));
    // The debounced reload neither fades nor orders out any window.
    for (FakeScreenWindow *w : windows()) {
        EXPECT_TRUE(w->fades.empty());
        EXPECT_EQ(w->orderOuts, 0);
        EXPECT_TRUE(w->visible);
    }
}

// Passing true to photoSetUpdated reloads at once, with no pending timer. Fades are cleared first,
// so any fade the reload started would show.
TEST_F(DesktopControllerTest, AChangeFromTheControllerItselfReloadsAtOnce)
{
    makeCurrentSet({photo(1)});
    controller_->awakeFromNib();
    finishFades();
    windows()[0]->fades.clear();
    addToCurrentSet(photo(2));
    controller_->photoSetUpdated(true);
    EXPECT_FALSE(controller_->hasPendingReload());
    EXPECT_EQ(idsOnLayer(0, 1), (std::vector<long long>{1, 2}));
    EXPECT_TRUE(windows()[0]->fades.empty());
    EXPECT_TRUE(windows()[0]->visible);
}

// With the desktop off, the timer still fires after 5 s but drops the reload, so the photos stay
// as they were.
TEST_F(DesktopControllerTest, WithoutActivateDesktopAPendingReloadIsDropped)
{
    makeCurrentSet({photo(1)});
    controller_->awakeFromNib();
    finishFades();
    windows()[0]->fades.clear();
    defaults_->setBool("activateDesktop", false);
    addToCurrentSet(photo(2));
    controller_->photoSetUpdated(false);
    advance(5);
    EXPECT_FALSE(controller_->hasPendingReload());
    EXPECT_TRUE(windows()[0]->fades.empty());
    EXPECT_EQ(idsOnLayer(0, 1), std::vector<long long>{1});
}

TEST_F(DesktopControllerTest, CoarseNotificationsArmTheDebouncedReload)
{
    makeCurrentSet({photo(1)});
    std::vector<std::string> names;
    std::map<std::string, DistributedNotificationCenter::Observer> observers;
    // setupNotifications is given a registrar that records each name and its observer, so the test
    // can check the fifteen names in order and call the observers itself.
    controller_->setupNotifications([&](const std::string &name, DistributedNotificationCenter::Observer o) {
        names.push_back(name);
        observers[name] = std::move(o);
    });
    EXPECT_EQ(names, (std::vector<std::string>{
                         "VistrelPhotoSetUpdatedNotification", "VistrelCurrentPhotoSetUpdatedNotification",
                         "VistrelCurrentPhotoSetSmartUpdatedNotification", "VistrelPhotoUpdatedNotification",
                         "VistrelPhotoAddedNotification", "VistrelPhotoRemovedNotification",
                         "VistrelPhotoToFrontNotification", "menuItemPreferenceUpdatedNotification",
                         "VistrelEditingEditedNotification", "VistrelChangerUpdateNotification",
                         "VistrelSpyUpdateNotification", "VistrelShuffledNotification",
                         "VistrelEditorAliveNotification", "VistrelQualityUpdateNotification",
                         "VistrelSaverAliveNotification"}));
    // Each coarse notification arms the debounced reload. Firing the timer directly clears it
    // before the next name is tried.
    for (const char *coarse : {"VistrelPhotoSetUpdatedNotification", "VistrelCurrentPhotoSetUpdatedNotification"}) {
        observers[coarse](coarse, Value());
        EXPECT_TRUE(controller_->hasPendingReload()) << coarse;
        controller_->photoSetUpdatedTimerRang();
    }
    // The smart-update notification reloads at once, so surfaces must exist first; photo 2 then
    // appears without advancing time.
    controller_->prepareDesktop();
    addToCurrentSet(photo(2));
    observers["VistrelCurrentPhotoSetSmartUpdatedNotification"]("VistrelCurrentPhotoSetSmartUpdatedNotification", Value());
    EXPECT_EQ(idsOnLayer(0, 1), (std::vector<long long>{1, 2}));
}

// ── Change of screens ───────────────────────────────────────────────────────────────────────

TEST_F(DesktopControllerTest, ScreenChangesRebuildFiveSecondsAfterTheLast)
{
    // Changes of screen that come before the first fade-in has ended are ignored. The single
    // screen is restored before the fades finish, so the later change is a real one.
    makeCurrentSet({photo(1)});
    controller_->awakeFromNib();
    // Before the first fade-in has ended, changes are ignored.
    useScreens({{1280, 800}, {1920, 1080}});
    controller_->windowDidChangeScreen(0);
    EXPECT_FALSE(controller_->hasPendingScreenChange());
    useScreens({{1280, 800}});
    finishFades();

    useScreens({{1280, 800}, {1920, 1080}});
    // A change reported by any window but window 0 is ignored. One on window 0 hides it and arms
    // the rebuild.
    controller_->windowDidChangeScreen(1); // only window 0 counts
    EXPECT_FALSE(controller_->hasPendingScreenChange());
    controller_->windowDidChangeScreen(0);
    EXPECT_FALSE(windows()[0]->visible);
    // Changes come at t = 0, 2 and 4 s, so the rebuild runs at 9 s. It builds a second window
    // carrying the photo and stores the new display set.
    advance(2);
    controller_->windowDidChangeScreen(0);
    advance(2);
    controller_->windowDidChangeScreen(0);
    advance(4.9);
    EXPECT_EQ(controller_->windowCount(), 1u);
    advance(0.1);
    ASSERT_EQ(controller_->windowCount(), 2u);
    EXPECT_FALSE(controller_->hasPendingScreenChange());
    EXPECT_EQ(idsOnLayer(1, 1), std::vector<long long>{1});
    EXPECT_EQ(defaults_->stringForKey("lastDisplaySet"), KyMultiMonitor::displaySetString());
    // Of the rebuilt windows' fade-ins, only the second window's has reports set.
    EXPECT_FALSE(windows()[0]->fades[0].reports);
    EXPECT_TRUE(windows()[1]->fades[0].reports);
}

// A report when the screens match the loaded arrangement neither hides the window nor arms a
// rebuild.
TEST_F(DesktopControllerTest, AScreenChangeBackToTheLoadedArrangementChangesNothing)
{
    makeCurrentSet({photo(1)});
    controller_->awakeFromNib();
    finishFades();
    controller_->windowDidChangeScreen(0);
    EXPECT_FALSE(controller_->hasPendingScreenChange());
    EXPECT_TRUE(windows()[0]->visible);
    EXPECT_EQ(windows()[0]->orderOuts, 0);
}

// ── Housekeeping ────────────────────────────────────────────────────────────────────────────

TEST_F(DesktopControllerTest, AStillDesktopReloadsTwelveHoursAfterItsLastFrame)
{
    // Frames come at 0 and at 6 h. The reload is due 12 h after the later one, at 18 h: one second
    // before it photo 2 is still missing, and at 18 h it appears.
    makeCurrentSet({photo(1)});
    controller_->awakeFromNib();
    finishFades();
    const auto surface = (*controller_->coreSurfaces())[0];
    controller_->surfaceHasDrawn(*surface);
    addToCurrentSet(photo(2));
    advance(6 * 3600);
    controller_->surfaceHasDrawn(*surface);
    advance(12 * 3600 - 1);
    EXPECT_EQ(idsOnLayer(0, 1), std::vector<long long>{1});
    advance(1);
    EXPECT_EQ(idsOnLayer(0, 1), (std::vector<long long>{1, 2}));
    // A reload during a smart refill is skipped.
    addToCurrentSet(photo(3));
    // isUpdatingSmartSet is a static flag, so it is reset right after, before it can leak into
    // later tests.
    DesktopViewController::isUpdatingSmartSet = true;
    controller_->reloadIfNotEditing();
    DesktopViewController::isUpdatingSmartSet = false;
    EXPECT_EQ(idsOnLayer(0, 1), (std::vector<long long>{1, 2}));
}

// ── Reopen and quit ─────────────────────────────────────────────────────────────────────────

TEST_F(DesktopControllerTest, ReopenOpensTheEditorUnlessASmartRefillRuns)
{
    // While a smart refill runs, reopening opens nothing; otherwise it opens the editor and sets
    // the action to "Editor".
    makeCurrentSet({});
    DesktopViewController::isUpdatingSmartSet = true;
    controller_->applicationShouldHandleReopen();
    EXPECT_TRUE(platform_.opened.empty());
    DesktopViewController::isUpdatingSmartSet = false;
    controller_->applicationShouldHandleReopen();
    ASSERT_EQ(platform_.opened.size(), 1u);
    EXPECT_EQ(action(), "Editor");
}

// During a smart refill only Quit stays enabled; Other and Refresh are disabled until the flag
// clears.
TEST_F(DesktopControllerTest, QuitStaysEnabledWhileASmartRefillRuns)
{
    using Item = DesktopViewController::MenuItem;
    makeCurrentSet({}, true);
    DesktopViewController::isUpdatingSmartSet = true;
    EXPECT_TRUE(controller_->validateMenuItem(Item::Quit));
    EXPECT_FALSE(controller_->validateMenuItem(Item::Other));
    EXPECT_FALSE(controller_->validateMenuItem(Item::Refresh));
    DesktopViewController::isUpdatingSmartSet = false;
    EXPECT_TRUE(controller_->validateMenuItem(Item::Quit));
    EXPECT_TRUE(controller_->validateMenuItem(Item::Other));
    EXPECT_TRUE(controller_->validateMenuItem(Item::Refresh));
}

// lastThumbsAccess is set 8 days (691200 s) back, which makes the thumbnail folder old enough to
// drop.
TEST_F(DesktopControllerTest, QuitFadesOutThenDropsAnUnusedThumbnailCache)
{
    makeCurrentSet({photo(1)});
    controller_->awakeFromNib();
    finishFades();
    const std::string thumbs = ApplicationStartup::chooserThumbsFolder();
    FileUtils::makeDirectories(thumbs);
    defaults_->setDouble("lastThumbsAccess", double(std::time(nullptr)) - 8 * 86400);

    // An ordinary quit first fades out for 0.5 s; the program ends and the folder is dropped only
    // once that fade has finished.
    controller_->terminate();
    EXPECT_EQ(platform_.terminations, 0);
    ASSERT_EQ(windows()[0]->fades.size(), 2u);
    EXPECT_FALSE(windows()[0]->fades[1].in);
    EXPECT_FLOAT_EQ(windows()[0]->fades[1].seconds, 0.5f);
    finishFades();
    EXPECT_EQ(platform_.terminations, 1);
    EXPECT_FALSE(FileUtils::exists(thumbs));
}

// A signal or the session's end: the windows go and the program ends within the call, with no
// fade whose end a busy main loop would hold up; the clean-up after the fade still runs.
TEST_F(DesktopControllerTest, APromptQuitTakesTheWindowsOffAndEndsAtOnce)
{
    // terminate(true) ends within the call: every window is hidden with no fade, and the stale
    // folder is still removed.
    start({photo(1)}, 2);
    const std::string thumbs = ApplicationStartup::chooserThumbsFolder();
    FileUtils::makeDirectories(thumbs);
    defaults_->setDouble("lastThumbsAccess", double(std::time(nullptr)) - 8 * 86400);

    controller_->terminate(true);
    EXPECT_EQ(platform_.terminations, 1);
    for (FakeScreenWindow *w : windows()) {
        EXPECT_FALSE(w->visible);
        EXPECT_TRUE(w->fades.empty());
    }
    EXPECT_FALSE(FileUtils::exists(thumbs));
}

// With the desktop off there is no fade to wait for, so terminate ends at once. The folder is kept
// here.
TEST_F(DesktopControllerTest, QuitWithHiddenWindowsEndsAtOnceAndKeepsARecentCache)
{
    makeCurrentSet({photo(1)});
    defaults_->setBool("activateDesktop", false);
    controller_->awakeFromNib();
    const std::string thumbs = ApplicationStartup::chooserThumbsFolder();
    FileUtils::makeDirectories(thumbs);
    controller_->terminate();
    EXPECT_EQ(platform_.terminations, 1);
    EXPECT_TRUE(FileUtils::exists(thumbs));

    // A cache used within the week survives the clean-up after the fade-out.
    defaults_->setDouble("lastThumbsAccess", double(std::time(nullptr)) - 86400);
    // Calling the post-fade clean-up directly with an access one day old keeps the folder.
    controller_->FadedOutForTermination();
    EXPECT_TRUE(FileUtils::exists(thumbs));
}
