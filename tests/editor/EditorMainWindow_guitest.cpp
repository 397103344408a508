// The editor window under the offscreen platform, laid out over a miniature of an arrangement of
// two screens set by the test, with the current set's photos drawn on its canvas, its toolbar and
// its commands enabled by the controller.
//
//   screen 1 1920 x 1200 at (0, 0)    screen 2 1280 x 1024 at (1920, 0)
//   desktop 3200 x 1200 ─ half ─▶ canvas 1600 x 600, centred in screen 1's visible frame
//   photos: red at (0.25, 0.5), blue at (0.75, 0.5); the background is the blue-grey of screens
//   without a desktop picture
#include "editor/EditorMainWindow.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/ToolbarController.h"
#include "editor/ToolbarItems.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "library/UpdateController.h"
#include "platform/foundation/FakeScheduler.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/FixedScreenSource.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfaceView.h"
#include "toolbox/KyCoreUtils.h"

#include "ScopedEnvironment.h"
#include "TempHome.h"
#include "support/EditorFakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QToolBar>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

const QByteArray kEditorBundle = QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Editor.app";

void processEvents()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// A photo whose small copy is a plain picture of one colour.
Value colouredPhoto(const std::string &setFolder, int id, float x, QColor colour)
{
    const std::string base = setFolder + "/Image-" + std::to_string(id);
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(colour);
    for (const char *suffix : {"-200.jpg", "-600.jpg"})
        EXPECT_TRUE(picture.save(QString::fromStdString(base + suffix), "JPEG", 95));
    return Value::dictionary({{"id", Value(id)},
                              {"photosource", Value(base)},
                              {"imported", Value(true)},
                              {"x", Value(x)},
                              {"y", Value(0.5f)},
                              {"size", Value(0.2f)},
                              {"rotation", Value(0.0f)},
                              {"showCaption", Value(false)}});
}

bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("VISTREL_BUNDLE", kEditorBundle);
        useClock_ = std::make_unique<Scheduler::ScopedCurrent>(clock_);
        PhotoSet::resetCachingForTesting();
        UserDefaults::setStandardDomain(PreferenceController::kSuiteIdentifier);
        UserDefaults::resetStandard();
        FileUtils::makeDirectories(Paths::supportFolder());
        screens_->setEntries({
            {KyScreen{1, KyRect(0, 0, 1920, 1200), KyRect(0, 0, 1920, 1177), "A"}, {}},
            {KyScreen{2, KyRect(1920, 0, 1280, 1024), KyRect(1920, 0, 1280, 1000), "B"}, {}},
        });
        KyMultiMonitor::setScreenSource(screens_);
        PreferenceController::writeMissingPreferenceDefaults(UserDefaults::standard());
        UserDefaults::standard().setBool("showSplashScreen", false);
        UserDefaults::standard().setBool("editorEffects", false);
        UserDefaults::standard().setInteger("editorWindowSize", 1);
    }
    void TearDown() override
    {
        controller_.reset();
        window_.reset();
        PhotoSet::resetCachingForTesting();
        UserDefaults::resetStandard();
        KyMultiMonitor::setScreenSource(nullptr);
        useClock_.reset();
        qunsetenv("VISTREL_BUNDLE");
    }
    void makeSet()
    {
        auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Test", KyMultiMonitor::displaySetString());
        const std::string folder = Paths::supportFolder() + "/PhotoSet-" + set->photoSetId();
        {
            std::lock_guard lock(set->mutex());
            set->photos() = {colouredPhoto(folder, 1, 0.25f, QColor(220, 30, 30)),
                             colouredPhoto(folder, 2, 0.75f, QColor(30, 30, 220))};
        }
        PhotoSet::setCurrentPhotoSetId(set->photoSetId());
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
    }
    void start()
    {
        window_ = std::make_unique<EditorMainWindow>();
        controller_ = std::make_shared<EditorViewController>(platform_, *window_, sink_, UserDefaults::standard());
        controller_->setObserve([](const std::string &, DistributedNotificationCenter::Observer) {});
        EditorViewController *c = controller_.get();
        window_->setHandlers({[c](std::string_view a) { return c->validateSelector(a); },
                              [c](std::string_view a) { c->perform(a); }, [c] { c->windowShouldClose(); }, {}, {}});
        controller_->awakeFromNib();
        // The fade in (1 s on the fake clock), its queued completion.
        processEvents();
        clock_.advance(1100ms);
        processEvents();
    }

    TempHome home_;
    FakeScheduler clock_;
    std::unique_ptr<Scheduler::ScopedCurrent> useClock_;
    std::shared_ptr<FixedScreenSource> screens_ = std::make_shared<FixedScreenSource>();
    test::RecordingSink sink_;
    test::FakeEditorPlatform platform_;
    std::unique_ptr<EditorMainWindow> window_;
    std::shared_ptr<EditorViewController> controller_;
};

} // namespace

TEST_F(EditorWindowTest, CanvasIsAMiniatureOfTheScreensWithTheCurrentSet)
{
    makeSet();
    start();

    ASSERT_TRUE(window_->isVisible());
    EXPECT_FALSE(controller_->isBusy());
    const KyRect content = window_->contentFrame();
    // Windows lie on whole points, and the platform may nudge a window as it shows it.
    EXPECT_NEAR(content.x(), 160, 3);
    EXPECT_NEAR(content.y(), 288.5, 3);
    EXPECT_EQ(content.size, KySize(1600, 600));
    ASSERT_TRUE(window_->canvasView());
    EXPECT_EQ(window_->canvasView()->size(), QSize(1600, 600));
    EXPECT_EQ(controller_->coreSurface()->surfaceBounds().size, KySize(1600, 600));

    const QImage frame = KyCoreUtils::imageFromCoreImage(controller_->coreSurface()->renderSnapShot());
    ASSERT_EQ(frame.size(), QSize(1600, 600));
    const QColor background(77, 77, 128); // 0.3, 0.3, 0.5
    EXPECT_TRUE(near(frame.pixelColor(800, 40), background, 4)) << frame.pixelColor(800, 40).name().toStdString();
    EXPECT_TRUE(near(frame.pixelColor(400, 300), QColor(220, 30, 30), 24))
        << frame.pixelColor(400, 300).name().toStdString();
    EXPECT_TRUE(near(frame.pixelColor(1200, 300), QColor(30, 30, 220), 24))
        << frame.pixelColor(1200, 300).name().toStdString();
}

TEST_F(EditorWindowTest, ToolbarAndCommandsFollowTheController)
{
    makeSet();
    start();

    ToolbarController *toolbar = window_->toolbarController();
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->itemIdentifiers(), ToolbarItems::defaultItemIdentifiers());
    QAction *photosets = toolbar->actionForIdentifier("Photosets");
    ASSERT_TRUE(photosets);
    EXPECT_FALSE(photosets->icon().isNull());
    EXPECT_EQ(photosets->toolTip(), "View the list of photosets");

    // The drawer opened with the fade-in, and the item shows it.
    EXPECT_TRUE(window_->drawer()->isVisible());
    EXPECT_TRUE(photosets->isChecked());
    window_->validateActions();
    EXPECT_TRUE(photosets->isEnabled());
    photosets->trigger();
    EXPECT_FALSE(window_->drawer()->isVisible());
    EXPECT_FALSE(photosets->isChecked());

    // Commands nobody has built yet stay disabled, in the toolbar and in the menus.
    EXPECT_FALSE(toolbar->actionForIdentifier("AddPhoto")->isEnabled());
    EXPECT_FALSE(window_->actionFor("addPhotoSet:")->isEnabled());
    controller_->registerAction("addPhotoSet:", [] {});
    window_->validateActions();
    EXPECT_TRUE(window_->actionFor("addPhotoSet:")->isEnabled());
    // The controller's own commands are enabled by its rule.
    EXPECT_TRUE(toolbar->actionForIdentifier("Shuffle")->isEnabled());
    EXPECT_FALSE(toolbar->actionForIdentifier("RemovePhoto")->isEnabled()) << "no photo selected";
    // While a snapshot is taken nothing is enabled.
    controller_->setFlashing(1);
    window_->validateActions();
    EXPECT_FALSE(photosets->isEnabled());
    EXPECT_FALSE(window_->actionFor("openAbout:")->isEnabled());
}

TEST_F(EditorWindowTest, ToolbarChoiceIsKeptAndReadAgain)
{
    makeSet();
    start();
    ToolbarController *toolbar = window_->toolbarController();

    std::unique_ptr<QMenu> menu(toolbar->makeCustomizationMenu(nullptr));
    QAction *align = nullptr;
    int entries = 0;
    for (QAction *a : menu->actions()) {
        if (a->isCheckable())
            ++entries;
        if (a->text() == "Align photoset")
            align = a;
    }
    EXPECT_EQ(entries, 11);
    ASSERT_TRUE(align);
    EXPECT_FALSE(align->isChecked());
    align->setChecked(true);
    ASSERT_TRUE(toolbar->actionForIdentifier("AlignPhotoset"));

    // A new toolbar reads the choice back.
    QMainWindow other;
    ToolbarController again(other, UserDefaults::standard(), Bundle(kEditorBundle.toStdString()), {});
    EXPECT_TRUE(again.actionForIdentifier("AlignPhotoset"));
    EXPECT_EQ(again.itemIdentifiers().back(), "AlignPhotoset");
}

// Without an update host the menu's update check is disabled, and its item says why.
TEST_F(EditorWindowTest, TheUpdateCheckIsDisabledWithoutAnUpdateHost)
{
    const ScopedEnvironment noHost(UpdateController::kHostVariable, nullptr);
    platform_.updateHostSet = false;
    makeSet();
    start();
    window_->validateActions();
    QAction *check = window_->actionFor("checkForUpdates:");
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(check->toolTip().contains(QLatin1String(UpdateController::kHostVariable)))
        << check->toolTip().toStdString();
    ASSERT_FALSE(check->associatedObjects().isEmpty());
    auto *menu = qobject_cast<QMenu *>(check->associatedObjects().first());
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->toolTipsVisible());
    platform_.updateHostSet = true;
    window_->validateActions();
    EXPECT_TRUE(check->isEnabled());
}

// The drawer sits against the window's right edge; with no room there on the screen, against its
// left edge; with room on neither side, on the screen at its right end.
TEST_F(EditorWindowTest, DrawerOpensOnTheSideWithRoomOnTheScreen)
{
    EditorMainWindow window;
    QWidget *drawer = window.drawer();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window.show();
    window.openDrawer();
    processEvents();
    const int width = drawer->width();
    ASSERT_GE(width, 220);
    window.resize(300, 200);
    processEvents();
    const int windowWidth = window.frameGeometry().width();
    ASSERT_LT(windowWidth + 2 * width, screen.width()) << "the test screen leaves room on both sides";

    struct Case {
        int x;
        int drawerX;
    };
    const int nearRightEdge = screen.right() + 1 - windowWidth - width / 2;
    for (const Case &c : {Case{screen.left() + 10, screen.left() + 10 + windowWidth},
                          Case{nearRightEdge, nearRightEdge - width}}) {
        window.move(c.x, screen.top() + 50);
        processEvents();
        EXPECT_EQ(drawer->geometry(), QRect(c.drawerX, window.geometry().top(), width, window.height())) << c.x;
    }

    // Too wide for either side: kept on the screen, over the window's right end.
    window.resize(screen.width() - width / 2, 200);
    window.move(screen.left(), screen.top() + 50);
    processEvents();
    EXPECT_EQ(drawer->geometry().right(), screen.right());
    EXPECT_EQ(drawer->width(), width);
}
