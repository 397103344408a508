// The editor controller's life: the start-up sequence and what it decides (splash, requests, the
// desktop application), the heartbeat, quitting with its clean-up counter and last notification,
// reopening, closing, screen changes, sets made current elsewhere, and the enable rule as the
// controller applies it.
#include "library/SuiteNotifications.h"
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include "support/EditorControllerTest.h"

#include <limits>

using namespace vistrel;
using N = SuiteNotifications;

namespace {

// Writes the "action" request into the inter-app settings that the controller reads when it starts
// or is reopened. The rows below pass an empty string for "no request", and the tests expect that
// value again once a request has been answered.
void setAction(const std::string &action)
{
    PreferenceController::updateInterAppSettings([&](Value &s) {
        s.set("action", Value(action));
        return true;
    });
}

// Reads the request back. After awakeFromNib or applicationShouldHandleReopen the tests expect ""
// here, which shows that answering a request also clears it.
std::string action() { return PreferenceController::interAppSettings()["action"].stringValue(); }

// Does a linear search with std::find. T is deduced from both arguments, so callers pass
// std::string("...") rather than a literal when searching the string logs; otherwise the two
// deductions would disagree.
template <typename T>
bool contains(const std::vector<T> &list, const T &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Counts the entries equal to item. The fake logs repeat entries such as "fadeIn" and "fadeOut",
// so tests compare counts to see whether a second fade happened.
long long count(const std::vector<std::string> &list, const std::string &item)
{
    return std::count(list.begin(), list.end(), item);
}

} // namespace

// Adds nothing of its own. Every test uses the base fixture's fakes (window_, platform_, sink_,
// observed_, defaults()) and its make/start/advance helpers.
class EditorLifecycleTest : public EditorControllerTest {};

TEST_F(EditorLifecycleTest, StartUpLaysOutTheCanvasFillsItAndFadesIn)
{
    makeCurrentSet({photo(11), photo(12), photo(13)});
    start();

    // Opaque window, laid out, toolbar, faded in, in this order.
    const std::vector<std::string> expected = {"installCanvas", "opaque", "frame", "toolbar", "fadeIn"};
    // Pins the start-up order: the canvas is installed, the window is made opaque, it gets its
    // frame, then its toolbar, and only then does the one-second fade-in begin.
    EXPECT_EQ(window_.log, expected);
    EXPECT_EQ(window_.fadeSeconds, std::vector<float>{1.0f});
    // A third of the 1920 x 1200 desktop, centred in the visible frame.
    EXPECT_EQ(window_.frame, KyRect(640, 388.5f, 640, 400));
    // The canvas fills the window's content: its bounds have the frame's 640 x 400 size with the
    // origin at 0,0.
    EXPECT_EQ(controller_->coreSurface()->surfaceBounds(), KyRect(0, 0, 640, 400));
    EXPECT_EQ(idsOnLayer(1), (std::vector<long long>{11, 12, 13}));

    EXPECT_TRUE(defaults().boolForKey("RetinaSupport"));
    EXPECT_EQ(defaults().stringForKey("lastDisplaySet"), KyMultiMonitor::displaySetString());
    // The fixture's desktop application counts as running, so start hides the other applications
    // instead of opening it; compare the next test, where it is not running.
    EXPECT_EQ(platform_.log, std::vector<std::string>{"hideOthers"}); // the desktop application runs
    // Start registers exactly one observer, for kPhotoSetUpdatedByDesktop. A later test calls the
    // stored handler by hand to stand in for the desktop application.
    ASSERT_EQ(observed_.size(), 1u);
    EXPECT_EQ(observed_[0].first, N::kPhotoSetUpdatedByDesktop);
    EXPECT_TRUE(controller_->heartbeatRunning());

    // Busy until the window has faded in.
    EXPECT_TRUE(controller_->isBusy());
    // Finishing the fake fade is what ends the busy state. The drawer, the selected photosets
    // toolbar item and the silent update check all appear only after it, and none of these steps
    // posts anything to the sink.
    window_.finishFades();
    EXPECT_FALSE(controller_->isBusy());
    EXPECT_TRUE(window_.drawer);
    EXPECT_TRUE(window_.photosetsSelected);
    EXPECT_TRUE(contains(platform_.log, std::string("silentUpdateCheck")));
    EXPECT_TRUE(sink_.posts.empty());
}

TEST_F(EditorLifecycleTest, StartUpOpensTheDesktopApplicationWhenItDoesNotRun)
{
    makeCurrentSet({photo(1)});
    // Here the desktop application is not running and hideAllWhenStartingEditor is off. Start
    // therefore opens the desktop application and does nothing else on the platform.
    platform_.desktopRunning = false;
    defaults().setBool("hideAllWhenStartingEditor", false);
    start();
    EXPECT_EQ(platform_.log, std::vector<std::string>{"openDesktop"});
}

TEST_F(EditorLifecycleTest, SplashAndRequestsAtStart)
{
    makeCurrentSet({photo(1)});
    test::FakePreferences preferences;
    // Each row's inputs are the splash preference, autoOpenFromDesktop and the pending request.
    // Launched by the desktop application, no splash plays even when showSplash is set, and an
    // About or Preferences request shows that window with neither a splash nor the editor's
    // fade-in.
    struct Row {
        const char *what;
        bool showSplash;
        bool autoOpen;
        std::string request;
        bool splash;       // a splash plays
        bool fadeIn;       // the editor window fades in (after the splash when one plays)
        const char *other; // the other window shown, if any
    };
    const Row rows[] = {
        {"splash", true, false, "", true, true, nullptr},
        {"no splash", false, false, "", false, true, nullptr},
        {"opened by the desktop application", true, true, "", false, true, nullptr},
        {"About request", true, false, "About", false, false, "about"},
        {"Preferences request", false, false, "Preferences", false, false, "preferences"},
        {"Editor request", false, false, "Editor", false, true, nullptr},
    };
    // Every row rebuilds the controller and the fake window and clears the logs, so entries left
    // by one row cannot satisfy the next row's checks.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        controller_.reset();
        window_ = test::FakeEditorWindow();
        platform_.log.clear();
        preferences.log.clear();
        defaults().setBool("showSplashScreen", row.showSplash);
        defaults().setBool("autoOpenFromDesktop", row.autoOpen);
        defaults().setBool("hideAllWhenStartingEditor", false);
        setAction(row.request);

        // make builds the controller without starting it. The preferences must be attached before
        // awakeFromNib, because that call answers a Preferences request.
        make();
        controller_->setPreferences(&preferences);
        controller_->awakeFromNib();

        EXPECT_EQ(contains(platform_.log, std::string("splash")), row.splash);
        // autoOpenFromDesktop is cleared on every start, whatever its value, so it affects one
        // launch only.
        EXPECT_FALSE(defaults().boolForKey("autoOpenFromDesktop"));
        // While a splash plays, the fade-in waits for the completion callback the fake platform
        // captured. Calling it by hand releases the fade-in.
        if (row.splash) {
            EXPECT_FALSE(contains(window_.log, std::string("fadeIn")));
            ASSERT_TRUE(platform_.splashCompleted);
            platform_.splashCompleted();
        }
        EXPECT_EQ(contains(window_.log, std::string("fadeIn")), row.fadeIn);
        // row.other can be null, so the comparison runs only when a window name was given.
        EXPECT_EQ(contains(platform_.log, std::string("about")), row.other && std::string(row.other) == "about");
        EXPECT_EQ(contains(preferences.log, std::string("show")), row.other && std::string(row.other) == "preferences");
        EXPECT_EQ(action(), "");
        // A request answered without the editor window ends the busy state at once.
        if (!row.fadeIn) {
            EXPECT_FALSE(controller_->showInProgress());
        }
        // setPreferences was given a local's address, so it is reset to null before that local
        // goes away.
        controller_->setPreferences(nullptr);
    }
}

// An editor started for the preferences only has nothing left to show when they close: it quits,
// unless its window or another one is showing or a show is under way.
TEST_F(EditorLifecycleTest, AnEditorStartedForThePreferencesQuitsWhenTheyClose)
{
    makeCurrentSet({photo(1)});
    test::FakePreferences preferences;
    bool otherWindow = false;
    // The platform's visibility query is routed to this lambda, so the test can make another
    // window appear or vanish while the editor window itself stays hidden.
    platform_.windowVisible = [&] { return otherWindow || window_.visible; };
    defaults().setBool("hideAllWhenStartingEditor", false);
    setAction("Preferences");
    make();
    controller_->setPreferences(&preferences);
    controller_->awakeFromNib();
    ASSERT_EQ(preferences.log, std::vector<std::string>{"show"});
    EXPECT_FALSE(window_.visible);

    // Still open (a close that was not done), or another window left: it stays.
    controller_->preferencesClosed();
    preferences.close();
    otherWindow = true;
    controller_->preferencesClosed();
    EXPECT_EQ(platform_.terminateRequests, 0);
    otherWindow = false;
    controller_->preferencesClosed();
    EXPECT_EQ(platform_.terminateRequests, 1);

    // Opened from a running editor whose window shows: closing them leaves the editor running.
    platform_.terminateRequests = 0;
    controller_->openEditor();
    window_.finishFades();
    ASSERT_TRUE(window_.visible);
    controller_->openPreferences();
    preferences.close();
    controller_->preferencesClosed();
    EXPECT_EQ(platform_.terminateRequests, 0);
    controller_->setPreferences(nullptr);
}

TEST_F(EditorLifecycleTest, HeartbeatFromStartUntilQuit)
{
    makeCurrentSet({photo(1)});
    start();
    window_.finishFades();
    // advance takes seconds on the fake clock. At 8.9 s there is no beat yet; 10.2 s more reaches
    // 19.1 s, which covers beats at 9, 14 and 19 s, three in all.
    advance(8.9);
    EXPECT_TRUE(sink_.posts.empty());
    advance(10.2);
    EXPECT_EQ(sink_.names(), (std::vector<std::string>{N::kEditorAlive, N::kEditorAlive, N::kEditorAlive}));

    // Termination stops the heartbeat, so 60 further seconds add no kEditorAlive, and
    // kEditingEnded is the last post.
    controller_->applicationWillTerminate();
    advance(60);
    EXPECT_EQ(count(sink_.names(), N::kEditorAlive), 3);
    EXPECT_EQ(sink_.names().back(), N::kEditingEnded);
}

TEST_F(EditorLifecycleTest, QuitStoresCleansFromTheEleventhQuitAndPostsEditingEndedLast)
{
    const std::string setId = makeCurrentSet({photo(11), photo(12)});
    // Built the same way the store names its layout file: the set's folder plus the current
    // display set string. The test checks this file at the post and again afterwards.
    const std::string layoutFile =
        Paths::supportFolder() + "/PhotoSet-" + setId + "/Photos-" + KyMultiMonitor::displaySetString() + ".xml";
    // A stray file in the support folder. Whether it survives quit tells whether a clean-up ran.
    const std::string junk = Paths::supportFolder() + "/leftover.tmp";

    constexpr long long kLargest = std::numeric_limits<long long>::max();
    // earlierQuits is the stored "lastCleanup" count (nullopt removes the key), cleans says
    // whether the junk file goes, and storedAfter is the count written back. Traced: none gives 1,
    // 9 gives 10 with no clean-up, and 10 gives 11 with a clean-up, as 15 does.
    struct Row {
        std::optional<long long> earlierQuits;
        bool cleans;
        long long storedAfter;
    };
    // The largest count neither wraps round nor stops the clean-up.
    const Row rows[] = {{std::nullopt, false, 1}, {9, false, 10}, {10, true, 11}, {15, true, 16},
                        {kLargest, true, kLargest}};
    for (const Row &row : rows) {
        // A missing count is traced as -1.
        SCOPED_TRACE(row.earlierQuits.value_or(-1));
        controller_.reset();
        window_ = test::FakeEditorWindow();
        platform_.log.clear();
        sink_.posts.clear();
        if (row.earlierQuits)
            defaults().setInteger("lastCleanup", *row.earlierQuits);
        else
            defaults().removeObjectForKey("lastCleanup");
        start();
        window_.finishFades();

        // Written after start, so only the quit itself can have removed it.
        FileUtils::writeFileAtomically(junk, "x");
        // A change the store only marks: it must be on disk before the desktop application hears.
        Value changed = photo(12);
        changed.set("caption", Value("changed"));
        CorePhotoUtils::storeUpdatedCorePhoto(changed);

        bool storedAtPost = false;
        bool junkAtPost = true;
        bool preferencesPendingAtPost = true;
        // The callback runs at the moment of the post and records the disk and preference state
        // then. That tests the order of the quit's steps, not just their final outcome.
        sink_.onPost = [&](const test::RecordingSink::Post &post) {
            if (post.name != N::kEditingEnded)
                return;
            const std::optional<Value> layout = PropertyList::readFile(layoutFile);
            storedAtPost = layout && layout->at(1)["caption"] == Value("changed");
            junkAtPost = FileUtils::exists(junk);
            preferencesPendingAtPost = defaults().hasPendingChanges();
        };
        controller_->applicationWillTerminate();
        // A second call neither posts again nor repeats the clean-up, as the single kEditingEnded
        // shows.
        controller_->applicationWillTerminate(); // the duties run once
        sink_.onPost = nullptr;

        EXPECT_TRUE(controller_->isTerminating());
        EXPECT_EQ(sink_.names(), std::vector<std::string>{N::kEditingEnded});
        EXPECT_TRUE(storedAtPost);
        EXPECT_EQ(junkAtPost, !row.cleans);
        EXPECT_FALSE(preferencesPendingAtPost);
        EXPECT_EQ(defaults().integerForKey("lastCleanup"), row.storedAfter);
        // Fixing the login item is the last thing the platform is asked to do.
        EXPECT_EQ(platform_.log.back(), "fixLoginItem");
        // The store and the index survive a clean-up.
        EXPECT_TRUE(FileUtils::exists(layoutFile));
    }
}

TEST_F(EditorLifecycleTest, QuitRequestFadesAVisibleWindowOutFirst)
{
    makeCurrentSet({photo(1)});
    test::FakePreferences preferences;
    start();
    controller_->setPreferences(&preferences);
    window_.finishFades();
    preferences.shown = true;

    // With the window visible, the quit request is refused for now: the drawer and the preferences
    // close and the window fades out over 0.75 s. The terminate request comes only when that fade
    // ends.
    EXPECT_FALSE(controller_->applicationShouldTerminate());
    EXPECT_FALSE(window_.drawer);
    EXPECT_EQ(preferences.log, std::vector<std::string>{"close"});
    EXPECT_EQ(window_.fadeSeconds.back(), 0.75f);
    EXPECT_EQ(platform_.terminateRequests, 0);
    window_.finishFades();
    EXPECT_EQ(platform_.terminateRequests, 1);
    // Asked again with the window hidden: quit now.
    EXPECT_TRUE(controller_->applicationShouldTerminate());
    controller_->setPreferences(nullptr);
}

// Ended by a signal or the session: the same closing, without the fade's delay.
TEST_F(EditorLifecycleTest, PromptQuitRequestHidesTheWindowWithoutAFade)
{
    makeCurrentSet({photo(1)});
    start();
    window_.finishFades();
    // Passing true asks for the same closing with a zero-second fade. Termination is still
    // requested only once the fade is finished.
    EXPECT_FALSE(controller_->applicationShouldTerminate(true));
    EXPECT_EQ(window_.fadeSeconds.back(), 0.0f);
    window_.finishFades();
    EXPECT_EQ(platform_.terminateRequests, 1);
    EXPECT_TRUE(controller_->applicationShouldTerminate(true));
}

TEST_F(EditorLifecycleTest, ClosingTheWindowQuitsUnlessThePreferencesStay)
{
    makeCurrentSet({photo(1)});
    test::FakePreferences preferences;
    start();
    controller_->setPreferences(&preferences);
    window_.finishFades();

    preferences.shown = true;
    // windowShouldClose returns false and fades the window out itself. Because the preferences are
    // showing, no terminate request follows.
    EXPECT_FALSE(controller_->windowShouldClose());
    window_.finishFades();
    EXPECT_FALSE(window_.visible);
    EXPECT_EQ(platform_.terminateRequests, 0);
    // The preferences window was the last one: closing it quits, unless a show is running.
    EXPECT_FALSE(controller_->applicationShouldTerminateAfterLastWindowClosed());
    preferences.shown = false;
    EXPECT_TRUE(controller_->applicationShouldTerminateAfterLastWindowClosed());

    // Reopen brings the window back. With the preferences now hidden, closing the window ends in
    // the one terminate request.
    controller_->applicationShouldHandleReopen();
    window_.finishFades();
    EXPECT_TRUE(window_.visible);
    EXPECT_FALSE(controller_->windowShouldClose());
    window_.finishFades();
    EXPECT_EQ(platform_.terminateRequests, 1);
    controller_->setPreferences(nullptr);
}

TEST_F(EditorLifecycleTest, ReopenAnswersTheRequestOrShowsTheEditor)
{
    makeCurrentSet({photo(1)});
    test::FakePreferences preferences;
    start();
    window_.finishFades();
    // Counting fade-ins shows whether reopen brought the editor window back.
    const auto fadeIns = [&] { return count(window_.log, "fadeIn"); };

    // Visible: nothing to do.
    EXPECT_TRUE(controller_->applicationShouldHandleReopen());
    EXPECT_EQ(fadeIns(), 1);

    // A Preferences request on reopen is answered by showing the preferences and clearing the
    // request, with no new fade-in.
    setAction("Preferences");
    controller_->setPreferences(&preferences);
    controller_->applicationShouldHandleReopen();
    EXPECT_EQ(preferences.log, std::vector<std::string>{"show"});
    EXPECT_EQ(action(), "");

    setAction("About");
    controller_->applicationShouldHandleReopen();
    EXPECT_EQ(platform_.log.back(), "about");
    EXPECT_EQ(action(), "");

    // Hidden, no request: the editor window comes back.
    controller_->windowShouldClose();
    window_.finishFades();
    platform_.terminateRequests = 0;
    // An "Editor" request is answered like no request: the hidden editor window fades in again,
    // making two fade-ins.
    setAction("Editor");
    controller_->applicationShouldHandleReopen();
    EXPECT_EQ(fadeIns(), 2);
    EXPECT_EQ(action(), "");
    controller_->setPreferences(nullptr);
}

TEST_F(EditorLifecycleTest, ScreenChangeRelaysOutOnceAfterFiveSeconds)
{
    makeCurrentSet({photo(11), photo(12)});
    start();
    window_.finishFades();
    // The old surface is kept to show that the relayout builds a new one and hands it to the
    // window.
    const std::shared_ptr<KyCoreSurface> before = controller_->coreSurface();
    controller_->coreSurface()->coreElementRequestSelection(photoWithId(12));
    sink_.posts.clear();

    // The calls come at 0 s and 2 s. Nothing has faded out at 4.9 s and the fade-out has started
    // at 5.1 s, so the first check runs 5 s after the first call. The check 5 s after the second
    // call, at 7.2 s, finds the layout already done.
    useScreens({{1920, 1200}, {1280, 1024}});
    controller_->windowDidChangeScreen();
    advance(2);
    controller_->windowDidChangeScreen();
    advance(2.9);
    EXPECT_EQ(count(window_.log, "fadeOut"), 0);

    advance(0.2); // the first check: the screens differ
    EXPECT_EQ(count(window_.log, "fadeOut"), 1);
    EXPECT_EQ(window_.fadeSeconds.back(), 0.5f);
    // The selection is dropped before the canvas is rebuilt, and the controller stays busy until
    // the new window has faded in.
    EXPECT_FALSE(controller_->selectedPhoto());
    EXPECT_TRUE(controller_->isBusy());
    window_.finishFades(); // hidden: rebuilt, then faded in
    EXPECT_NE(controller_->coreSurface(), before);
    EXPECT_EQ(window_.canvas, controller_->coreSurface());
    EXPECT_EQ(idsOnLayer(1), (std::vector<long long>{11, 12}));
    EXPECT_EQ(defaults().stringForKey("lastDisplaySet"), KyMultiMonitor::displaySetString());
    // A third of the two-screen desktop (3200 x 1200).
    EXPECT_NEAR(window_.frame.width(), 3200.0 / 3, 0.01);
    // 1200 / 3 = 400, the third of the two-screen desktop's height.
    EXPECT_EQ(window_.frame.height(), 400);

    advance(2.1); // the second check finds the layout done
    EXPECT_EQ(count(window_.log, "fadeOut"), 1);
    // The whole relayout posts nothing.
    EXPECT_TRUE(sink_.posts.empty());
}

TEST_F(EditorLifecycleTest, SetMadeCurrentByTheDesktopApplicationIsShownWithoutAPost)
{
    makeCurrentSet({photo(11)});
    start();
    window_.finishFades();
    sink_.posts.clear();

    // The desktop application's changer makes another set current (another program's write).
    makeCurrentSet({photo(21), photo(22)});
    // The pending write is flushed to disk before the stored observer is called with the desktop's
    // notification.
    PhotoSet::storePendingChanges();
    ASSERT_EQ(observed_.size(), 1u);
    observed_[0].second(N::kPhotoSetUpdatedByDesktop, Value());

    EXPECT_EQ(idsOnLayer(1), (std::vector<long long>{21, 22}));
    // A set the desktop application made current is shown without a post, so the desktop
    // application is not told of its own change.
    EXPECT_TRUE(sink_.posts.empty());
}

TEST_F(EditorLifecycleTest, SetMadeCurrentInTheEditorIsAnnounced)
{
    makeCurrentSet({photo(11)});
    start();
    window_.finishFades();
    makeCurrentSet({photo(31)});
    // This is the editor's own path: the canvas reloads and kPhotoSetUpdated is posted once.
    controller_->photoSetUpdated();
    EXPECT_EQ(idsOnLayer(1), std::vector<long long>{31});
    EXPECT_EQ(sink_.names(), std::vector<std::string>{N::kPhotoSetUpdated});
}

TEST_F(EditorLifecycleTest, CommandsFollowTheBusyStateAndTheirHandlers)
{
    makeCurrentSet({photo(1)});
    start();
    // While the window is still fading in, the controller is busy and the toggle is disabled.
    EXPECT_FALSE(controller_->validateSelector("togglePhotoSets:")); // still showing
    window_.finishFades();
    EXPECT_TRUE(controller_->validateSelector("togglePhotoSets:"));

    // No handler: disabled, and nothing runs.
    EXPECT_FALSE(controller_->validateSelector("addPhotoSet:"));
    EXPECT_FALSE(controller_->perform("addPhotoSet:"));
    int adds = 0;
    controller_->registerAction("addPhotoSet:", [&] { ++adds; });
    EXPECT_TRUE(controller_->perform("addPhotoSet:"));
    EXPECT_EQ(adds, 1);

    // A nonzero flashing count refuses and disables commands, and an open sheet disables them too.
    // Both are undone before the drawer checks below.
    controller_->setFlashing(2);
    EXPECT_FALSE(controller_->perform("togglePhotoSets:"));
    EXPECT_FALSE(controller_->validateSelector("addPhotoSet:"));
    controller_->setFlashing(0);
    window_.sheet = true;
    EXPECT_FALSE(controller_->validateSelector("togglePhotoSets:"));
    window_.sheet = false;

    // The drawer, the toolbar item and the preference move together.
    ASSERT_TRUE(window_.drawer);
    EXPECT_TRUE(controller_->perform("togglePhotoSets:"));
    EXPECT_FALSE(window_.drawer);
    EXPECT_FALSE(window_.photosetsSelected);
    EXPECT_FALSE(defaults().boolForKey("photoSetDrawerOpen"));
    EXPECT_TRUE(controller_->perform("showPhotoSets:"));
    EXPECT_TRUE(window_.drawer);
    EXPECT_TRUE(window_.photosetsSelected);
    EXPECT_TRUE(defaults().boolForKey("photoSetDrawerOpen"));

    // Without an inspector or preferences window their commands stay off.
    EXPECT_FALSE(controller_->validateSelector("showPhotoInfo:"));
    EXPECT_FALSE(controller_->validateSelector("openPreferences:"));
    test::FakePhotoInfo photoInfo;
    controller_->setPhotoInfo(&photoInfo);
    EXPECT_TRUE(controller_->perform("showPhotoInfo:"));
    EXPECT_EQ(photoInfo.log, std::vector<std::string>{"show"});
    controller_->setPhotoInfo(nullptr);
}

TEST_F(EditorLifecycleTest, FeedbackMailAndWebPageComeFromTheSettings)
{
    makeCurrentSet({photo(1)});
    start();
    window_.finishFades();
    EXPECT_FALSE(controller_->validateSelector("sendFeedback:"));
    EXPECT_FALSE(controller_->validateSelector("openSite:"));

    // The site comes first and the mail address second, as the order of the opened links shows.
    // The subject is percent-encoded into the mailto query.
    controller_->setAddresses({"https://example.org/vistrel", "support@example.org"});
    EXPECT_TRUE(controller_->perform("sendFeedback:"));
    EXPECT_TRUE(controller_->perform("openSite:"));
    ASSERT_EQ(platform_.urls.size(), 2u);
    EXPECT_EQ(platform_.urls[0].toEncoded(), "mailto:support@example.org?subject=Feedback%20on%20Vistrel%202%202.6");
    EXPECT_EQ(platform_.urls[1].toString(), "https://example.org/vistrel");

    // An address cannot add fields to the mail.
    controller_->setAddresses({"", "a@b.org?cc=x@y.org"});
    controller_->sendFeedback();
    // The "?" and "=" inside the address become %3F and %3D, so they stay part of the recipient
    // and the subject is the only field of the query.
    EXPECT_EQ(platform_.urls[2].toEncoded(), "mailto:a@b.org%3Fcc%3Dx@y.org?subject=Feedback%20on%20Vistrel%202%202.6");
}
