// The preferences window: panes, their placement, the stored values and the reactions that need
// more than a stored value.
#include "editor/documents/Preferences.h"
#include "library/PhotoSet.h"
#include "library/SuiteNotifications.h"
#include "library/UpdateController.h"
#include "platform/ui/KyMultiMonitor.h"

#include "support/EditorControllerTest.h"
#include "ScopedEnvironment.h"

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
    // Order matters: the base setup, an empty current set and start() come before the window is
    // built. Registering it with the controller lets controller commands reach it. Clearing the
    // posts afterwards means each test counts only what its own actions announce.
    void SetUp() override
    {
        EditorControllerTest::SetUp();
        makeCurrentSet({});
        start();
        window_.finishFades();
        prefs_ = std::make_unique<Preferences>(*controller_, sink_, defaults(), [this] { return camera_; },
                                               [this] { ++loginFixes_; });
        controller_->setPreferences(prefs_.get());
        sink_.posts.clear();
    }
    // The window is unregistered from the controller before it is destroyed, so the controller
    // never holds a pointer to a deleted Preferences.
    void TearDown() override
    {
        controller_->setPreferences(nullptr);
        prefs_.reset();
        EditorControllerTest::TearDown();
    }
    // Counts recorded posts with this notification name; the tests expect exactly 1 to prove a
    // change is announced once, not repeatedly.
    int posts(const char *name) const
    {
        int n = 0;
        for (const auto &p : sink_.posts)
            n += p.name == name;
        return n;
    }
    // qobject_cast gives null when the named control is missing or of another widget type, so
    // callers ASSERT on the result before use.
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
        emit box->activated(index);
    }
    // Runs the event loop for 700 ms in 20 ms slices so the freshly shown window finishes its
    // placement before the test moves it and reads its corner.
    static void settle()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 700)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Read through the lambdas on every call, so changing camera_ or reading loginFixes_ between
    // calls reflects what the window asked for.
    std::unique_ptr<Preferences> prefs_;
    bool camera_ = true;
    int loginFixes_ = 0;
};

// A pane asked for before the window was ever shown, under an unknown name, must not open it.
// After show() every pane switch keeps the top-left corner the test placed.
TEST_F(PreferencesTest, PanesShowInTheirWindowAndKeepItsTopLeftCorner)
{
    prefs_->showPane("nowhere");
    EXPECT_FALSE(prefs_->visible());

    prefs_->show();
    EXPECT_TRUE(prefs_->visible());
    EXPECT_EQ(prefs_->currentPane(), "general");
    EXPECT_EQ(prefs_->window()->windowTitle(), "Vistrel - General Preferences");
    // The window is moved only after settling, so pending placement events cannot override the
    // move.
    settle();
    prefs_->window()->move(120, 80);
    const QPoint corner = prefs_->window()->pos();
    const int generalHeight = prefs_->window()->height();

    for (const char *pane : {"changer", "performance", "desktop", "editor"}) {
        SCOPED_TRACE(pane);
        prefs_->showPane(pane);
        EXPECT_EQ(prefs_->currentPane(), pane);
        EXPECT_EQ(prefs_->window()->pos(), corner);
    }
    // Shown is only what does something here: hiding the other applications does not.
    EXPECT_TRUE(prefs_->control("editorEffects")->isVisible());
    EXPECT_FALSE(prefs_->control("hideAllWhenStartingEditor")->isVisible());
    // The performance pane is shorter than general, so the window height must drop below the
    // height measured on the general pane.
    prefs_->showPerformance();
    EXPECT_LT(prefs_->window()->height(), generalHeight); // the short pane shrinks the window
    EXPECT_TRUE(prefs_->window()->findChild<QAction *>("Performance")->isChecked());
    // The controller's commands reach the window.
    EXPECT_TRUE(controller_->perform("openAutoSetChanger:"));
    EXPECT_EQ(prefs_->currentPane(), "changer");
    prefs_->close();
    EXPECT_FALSE(prefs_->visible());
}

// Without an update host no check can work: the automatic check is shown off, cannot be chosen
// and says why, and the stored choice stays; with a host it is offered as stored.
TEST_F(PreferencesTest, TheAutomaticUpdateCheckIsOfferedOnlyWithAnUpdateHost)
{
    defaults().setBool("autoUpdateCheck", true);
    // One pass with the host variable unset (nullptr) and one with a host. ScopedEnvironment sets
    // the variable only for that pass, and the window is rebuilt under it.
    for (const char *host : {static_cast<const char *>(nullptr), "updates.example.org"}) {
        SCOPED_TRACE(host ? host : "no host");
        const ScopedEnvironment setting(UpdateController::kHostVariable, host);
        // Unregister before prefs_ is replaced, because the assignment destroys the old window.
        controller_->setPreferences(nullptr);
        prefs_ = std::make_unique<Preferences>(*controller_, sink_, defaults(), [] { return true; }, [] {});
        controller_->setPreferences(prefs_.get());
        QCheckBox *box = control<QCheckBox>("autoUpdateCheck");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->isEnabled(), host != nullptr);
        EXPECT_EQ(box->isChecked(), host != nullptr);
        EXPECT_EQ(box->toolTip().contains(QLatin1String(UpdateController::kHostVariable)), host == nullptr);
        // Even when the box is shown unchecked and disabled, the stored true stays untouched.
        EXPECT_TRUE(defaults().boolForKey("autoUpdateCheck"));
    }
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
        // The pop-up index is the stored value here, e.g. choosing index 7 stores 7 under
        // pscPeriodicallyIndex and posts kChangerUpdate once.
        choose(c.control, int(c.value));
        EXPECT_EQ(defaults().integerForKey(c.key), c.value);
        EXPECT_EQ(posts(c.notification), 1);
    }
    sink_.posts.clear();
    control<QCheckBox>("pscEnabled")->click();
    EXPECT_EQ(defaults().boolForKey("pscEnabled"), control<QCheckBox>("pscEnabled")->isChecked());
    EXPECT_EQ(posts(N::kChangerUpdate), 1);

    // The login check box triggers the injected callback, counted once per click.
    control<QCheckBox>("startAtLogin")->click();
    EXPECT_EQ(loginFixes_, 1);

    // The editor size rebuilds the canvas.
    EXPECT_FALSE(controller_->showInProgress());
    // Index 0 stores 2, the editor size's own numbering, not the index. It also starts a show,
    // which is how the canvas rebuild becomes visible.
    choose("editorSize", 0);
    EXPECT_EQ(defaults().integerForKey("editorWindowSize"), 2);
    EXPECT_TRUE(controller_->showInProgress());
}

// Every switch the desktop's changer and snapshots read can be set here and reaches the desktop,
// and the corner pop-up stores the numbers the desktop places snapshots by (0 upper left, 1 upper
// right, 2 lower left, 3 lower right).
TEST_F(PreferencesTest, TheChangerAndSpySettingsAllHaveControlsWithTheDesktopsMeaning)
{
    prefs_->show();
    // The control named after a key, bound to that key.
    auto bound = [this](const char *key) -> QWidget * {
        QWidget *w = prefs_->control(QString::fromLatin1(key));
        return w && w->property("defaultsKey").toString() == QLatin1String(key) ? w : nullptr;
    };
    struct Switch {
        const char *key;
        const char *notification;
    };
    for (const Switch &s : std::vector<Switch>{{"pscEnabled", N::kChangerUpdate},
                                               {"pscPeriodically", N::kChangerUpdate},
                                               {"pscWake", N::kChangerUpdate},
                                               {"pscLogin", N::kChangerUpdate},
                                               {"pscShuffle", N::kChangerUpdate},
                                               {"pscUpdateSmart", N::kChangerUpdate},
                                               {"pssEnabled", N::kSpyUpdate},
                                               {"pssPeriodically", N::kSpyUpdate},
                                               {"pssWake", N::kSpyUpdate},
                                               {"pssLogin", N::kSpyUpdate},
                                               {"pssCaption", N::kSpyUpdate}}) {
        SCOPED_TRACE(s.key);
        auto *box = qobject_cast<QCheckBox *>(bound(s.key));
        ASSERT_TRUE(box);
        sink_.posts.clear();
        box->click();
        EXPECT_EQ(defaults().boolForKey(s.key), box->isChecked());
        EXPECT_EQ(posts(s.notification), 1);
    }

    auto *target = qobject_cast<QComboBox *>(bound("pssPhotoset"));
    ASSERT_TRUE(target);
    sink_.posts.clear();
    // Same simulated user choice as choose(), done on the widget found through the key binding.
    target->setCurrentIndex(1);
    emit target->activated(1);
    EXPECT_EQ(defaults().integerForKey("pssPhotoset"), 1); // into the chosen set
    EXPECT_EQ(posts(N::kSpyUpdate), 1);

    auto *corner = qobject_cast<QComboBox *>(bound("pssLocationCorner"));
    ASSERT_TRUE(corner);
    for (const auto &[title, value] : std::vector<std::pair<QString, long long>>{
             {"Upper left", 0}, {"Upper right", 1}, {"Lower left", 2}, {"Lower right", 3}}) {
        SCOPED_TRACE(title.toStdString());
        // Items are found by their title, so the test holds whatever order the pop-up lists them
        // in. Each title must store the desktop's corner number.
        const int index = corner->findText(title);
        ASSERT_GE(index, 0);
        corner->setCurrentIndex(index);
        emit corner->activated(index);
        EXPECT_EQ(defaults().integerForKey("pssLocationCorner"), value);
    }
}

TEST_F(PreferencesTest, TheSpyPopUpOffersTheNonSmartSetsAndStoresTheChoice)
{
    auto plain = PhotoSet::createPhotoSetWithNameAndDisplaySet("Holidays", KyMultiMonitor::displaySetString());
    auto smart = PhotoSet::createSmartPhotoSetWithNameAndDisplaySetReplacePlacementSecondsSmartPathsAndSmartBooks(
        "Smart", KyMultiMonitor::displaySetString(), false, 0, 60, {}, {});
    PhotoSet::storePendingChanges();
    // camera_ false must show the warning that is hidden when the camera is present.
    defaults().setObject("pssPhotoSetId", Value("999")); // gone: nothing chosen, nothing written

    camera_ = false;
    prefs_->showSpy();
    EXPECT_EQ(prefs_->currentPane(), "spy");
    EXPECT_FALSE(control<QWidget>("noCameraWarning")->isHidden());
    QComboBox *popup = control<QComboBox>("spyPhotoset");
    QStringList names;
    for (int i = 0; i < popup->count(); ++i)
        names << popup->itemText(i);
    // The smart set is absent from the list; only the two plain sets appear, in this order.
    EXPECT_EQ(names, (QStringList{"Test", "Holidays"}));
    // Showing the pane with a stale id neither clears nor rewrites it.
    EXPECT_EQ(defaults().stringForKey("pssPhotoSetId"), "999");

    sink_.posts.clear();
    // Index 1 is "Holidays", so its set id is stored and the spy is notified once.
    choose("spyPhotoset", 1);
    EXPECT_EQ(defaults().stringForKey("pssPhotoSetId"), plain->photoSetId());
    EXPECT_EQ(posts(N::kSpyUpdate), 1);

    camera_ = true;
    // Showing the pane again after the choice must select the stored set and hide the camera
    // warning now that the callback reports a camera.
    prefs_->showSpy();
    EXPECT_TRUE(control<QWidget>("noCameraWarning")->isHidden());
    EXPECT_EQ(popup->currentText(), "Holidays");
    // Closes any message box still open among the top-level widgets before the fixture tears down.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QMessageBox"))
            w->close();
}

} // namespace
