// The preferences window: panes, their placement, the stored values and the reactions that need
// more than a stored value.
#include "editor/Preferences.h"
#include "library/PhotoSet.h"
#include "library/SuiteNotifications.h"
#include "platform/ui/KyMultiMonitor.h"

#include "support/EditorControllerTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>

using namespace vistrel;
using N = SuiteNotifications;

namespace {

class PreferencesTest : public EditorControllerTest {
protected:
    // Runs the base setup, makes a current set and starts the editor before building the
    // preferences, which take the running controller; posts made while wiring up are cleared so
    // each test counts only its own notifications.
    void SetUp() override
    {
        EditorControllerTest::SetUp();
        makeCurrentSet({});
        start();
        window_.finishFades();
        // The first callback answers from camera_, so a test can flip it before showing a pane;
        // the second only counts its calls in loginFixes_.
        prefs_ = std::make_unique<Preferences>(*controller_, sink_, defaults(), [this] { return camera_; },
                                               [this] { ++loginFixes_; });
        controller_->setPreferences(prefs_.get());
        sink_.posts.clear();
    }
    // The controller is detached before the preferences are destroyed, so it holds no pointer to a
    // freed object when the base teardown runs.
    void TearDown() override
    {
        controller_->setPreferences(nullptr);
        prefs_.reset();
        EditorControllerTest::TearDown();
    }
    // Counts the sink's posts with the given name; each comparison adds one or zero.
    int posts(const char *name) const
    {
        int n = 0;
        for (const auto &p : sink_.posts)
            n += p.name == name;
        return n;
    }
    // qobject_cast gives null when no control has this name or it is not a T, and the callers
    // dereference the result directly.
    template <typename T>
    T *control(const char *name) const
    {
        return qobject_cast<T *>(prefs_->control(QString::fromLatin1(name)));
    }
    // Chooses an item of a pop-up as the user does.
    void choose(const char *name, int index)
    {
        QComboBox *box = control<QComboBox>(name);
        box->setCurrentIndex(index);
        // Qt emits activated only for user choices, never for setCurrentIndex, so it is emitted by
        // hand here to reach the handlers a real choice would reach.
        emit box->activated(index);
    }
    // Spins the event loop in 20 ms slices for about 700 ms so queued events, such as the window's
    // own animations, finish before geometry is read.
    static void settle()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 700)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    std::unique_ptr<Preferences> prefs_;
    bool camera_ = true;
    int loginFixes_ = 0;
};

TEST_F(PreferencesTest, PanesShowInTheirWindowAndKeepItsTopLeftCorner)
{
    // An unknown pane name does not open the window.
    prefs_->showPane("nowhere");
    EXPECT_FALSE(prefs_->visible());

    prefs_->show();
    EXPECT_TRUE(prefs_->visible());
    EXPECT_EQ(prefs_->currentPane(), "general");
    EXPECT_EQ(prefs_->window()->windowTitle(), "Vistrel - General Preferences");
    settle();
    // The corner is read back after the move, so the loop compares against where the window really
    // went.
    prefs_->window()->move(120, 80);
    const QPoint corner = prefs_->window()->pos();
    const int generalHeight = prefs_->window()->height();

    for (const char *pane : {"changer", "performance", "desktop", "editor"}) {
        SCOPED_TRACE(pane);
        prefs_->showPane(pane);
        EXPECT_EQ(prefs_->currentPane(), pane);
        EXPECT_EQ(prefs_->window()->pos(), corner);
    }
    // Performance is the short pane: the window height drops below the general pane's while its
    // corner stays put.
    prefs_->showPerformance();
    EXPECT_LT(prefs_->window()->height(), generalHeight); // the short pane shrinks the window
    EXPECT_TRUE(prefs_->window()->findChild<QAction *>("Performance")->isChecked());
    // The controller's commands reach the window.
    EXPECT_TRUE(controller_->perform("openAutoSetChanger:"));
    EXPECT_EQ(prefs_->currentPane(), "changer");
    prefs_->close();
    EXPECT_FALSE(prefs_->visible());
}

TEST_F(PreferencesTest, ChangesAreStoredAndAnnouncedOnce)
{
    prefs_->show();
    struct Case {
        const char *control;
        const char *key;
        long long value;
        const char *notification;
    };
    // Pop-ups store their value (the editor size its own numbers), check boxes their state.
    for (const Case &c : std::vector<Case>{{"liveEditingQuality", "liveEditingQuality", 2, N::kQualityUpdate},
                                           {"pscPeriodicallyIndex", "pscPeriodicallyIndex", 7, N::kChangerUpdate},
                                           {"pssKeep", "pssKeep", 9, N::kSpyUpdate},
                                           {"statusItem", "statusItem", 2, N::kMenuItemPreferenceUpdated}}) {
        SCOPED_TRACE(c.control);
        sink_.posts.clear();
        // Each pop-up here stores its chosen index as its value, so choosing item 7 stores 7.
        choose(c.control, int(c.value));
        EXPECT_EQ(defaults().integerForKey(c.key), c.value);
        EXPECT_EQ(posts(c.notification), 1);
    }
    sink_.posts.clear();
    control<QCheckBox>("pscEnabled")->click();
    EXPECT_EQ(defaults().boolForKey("pscEnabled"), control<QCheckBox>("pscEnabled")->isChecked());
    EXPECT_EQ(posts(N::kChangerUpdate), 1);

    control<QCheckBox>("startAtLogin")->click();
    // Start at login is not checked against a stored key; the click only has to reach the callback
    // once.
    EXPECT_EQ(loginFixes_, 1);

    // The editor size rebuilds the canvas.
    EXPECT_FALSE(controller_->showInProgress());
    choose("editorSize", 0);
    // The editor size pop-up stores its own numbers: item 0 is stored as 2, not 0.
    EXPECT_EQ(defaults().integerForKey("editorWindowSize"), 2);
    EXPECT_TRUE(controller_->showInProgress());
}

TEST_F(PreferencesTest, TheSpyPopUpOffersTheNonSmartSetsAndStoresTheChoice)
{
    auto plain = PhotoSet::createPhotoSetWithNameAndDisplaySet("Holidays", KyMultiMonitor::displaySetString());
    auto smart = PhotoSet::createSmartPhotoSetWithNameAndDisplaySetReplacePlacementSecondsSmartPathsAndSmartBooks(
        "Smart", KyMultiMonitor::displaySetString(), false, 0, 60, {}, {});
    PhotoSet::storePendingChanges();
    defaults().setObject("pssPhotoSetId", Value("999")); // gone: nothing chosen, nothing written

    camera_ = false;
    prefs_->showSpy();
    EXPECT_EQ(prefs_->currentPane(), "spy");
    EXPECT_FALSE(control<QWidget>("noCameraWarning")->isHidden());
    QComboBox *popup = control<QComboBox>("spyPhotoset");
    QStringList names;
    for (int i = 0; i < popup->count(); ++i)
        names << popup->itemText(i);
    // The smart set is not offered, and an id that matches no set selects nothing.
    EXPECT_EQ(names, (QStringList{"Test", "Holidays"}));
    // Showing the pane leaves the stale id as it was.
    EXPECT_EQ(defaults().stringForKey("pssPhotoSetId"), "999");

    sink_.posts.clear();
    choose("spyPhotoset", 1);
    EXPECT_EQ(defaults().stringForKey("pssPhotoSetId"), plain->photoSetId());
    EXPECT_EQ(posts(N::kSpyUpdate), 1);

    camera_ = true;
    prefs_->showSpy();
    EXPECT_TRUE(control<QWidget>("noCameraWarning")->isHidden());
    // Showing the pane again keeps the last choice selected.
    EXPECT_EQ(popup->currentText(), "Holidays");
    // Message boxes left open are closed so they do not outlive the test.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QMessageBox"))
            w->close();
}

} // namespace
