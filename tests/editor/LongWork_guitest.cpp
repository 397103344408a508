// The editor program's long work as the user meets it, under the offscreen platform: the whole
// editor (EditorApplication with its window, sheets, commands and queue) opens a backup, and while
// the wait sheet shows the open (held at its stages by hooks):
//   - the Quit key, typed into the editor window or into the sheet, and the window system's close
//     of the editor window end the editor: the open is cancelled and the set it began is gone, at
//     every stage of the open, the set current before current again;
//   - the sheet cannot be closed on its own;
//   - the canvas shows the set before until the new set's photos replace it;
//   - files dropped on the canvas wait their turn (the sheet says so) and are added, once the open
//     has ended, to the set shown when they were dropped.
// And while an import decodes a large picture (held between its rows by a hook on the decode's
// looks at whether to stop), a quit ends the editor only once the import's worker has ended.
#include "GifFiles.h"
#include "editor/EditorApplication.h"
#include "editor/EditorJobs.h"
#include "editor/EditorMainWindow.h"
#include "editor/EditorSheet.h"
#include "editor/canvas/EditorViewController.h"
#include "editor/documents/EditorDocuments.h"
#include "editor/documents/SavePanelAccessories.h"
#include "editor/chooser/EditorPhotoImport.h"
#include "library/ImportFileDescriptor.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"
#include "library/PreferenceController.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/FixedScreenSource.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"
#include "toolbox/KyCoreSurfaceView.h"

#include "TempHome.h"
#include "support/EditorFakes.h"
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QProgressDialog>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace vistrel;

namespace {

const QByteArray kEditorBundle = QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Editor.app";

// The platform of a test: the editor's quits go to its quit path, as the real platform's do.
class QuittingPlatform : public test::FakeEditorPlatform {
public:
    void terminate() override
    {
        FakeEditorPlatform::terminate();
        if (application)
            application->requestQuit();
    }
    EditorApplication *application = nullptr;
};

// Holds the restore's worker before a photo until the test lets it go on.
class RestoreGate : public test::Gate {
public:
    explicit RestoreGate(std::size_t at)
    {
        EditorDocuments::setRestoreHookForTesting([this, at](std::size_t restored) {
            if (restored == at)
                pass();
        });
    }
    ~RestoreGate()
    {
        release();
        EditorDocuments::setRestoreHookForTesting({});
    }
};

// Holds the thread that decodes at its third look at whether to stop until the test lets it go
// on, and tells when that thread has ended (its thread-local state destroyed, before a join of it
// returns).
namespace decodegate {
test::Gate gate;
std::mutex mutex;
int looks = 0;
std::thread::id heldThread;
std::atomic<bool> heldThreadEnded{false};

struct ThreadEnd {
    ~ThreadEnd()
    {
        std::lock_guard lock(mutex);
        if (looks >= 3 && std::this_thread::get_id() == heldThread)
            heldThreadEnded = true;
    }
};

void holdAtThirdLook()
{
    thread_local ThreadEnd end;
    (void)end;
    {
        std::lock_guard lock(mutex);
        if (++looks != 3)
            return;
        heldThread = std::this_thread::get_id();
    }
    gate.pass();
}
} // namespace decodegate

class LongWorkTest : public ::testing::Test {
protected:
    static constexpr int kBackupPhotos = 40;

    void SetUp() override
    {
        qputenv("VISTREL_BUNDLE", kEditorBundle);
        PhotoSet::resetCachingForTesting();
        UserDefaults::setStandardDomain(PreferenceController::kSuiteIdentifier);
        UserDefaults::resetStandard();
        FileUtils::makeDirectories(Paths::supportFolder());
        screens_->setEntries({{KyScreen{1, KyRect(0, 0, 1280, 800), KyRect(0, 0, 1280, 777), "A"}, {}}});
        KyMultiMonitor::setScreenSource(screens_);
        PreferenceController::writeMissingPreferenceDefaults(UserDefaults::standard());
        UserDefaults::standard().setBool("showSplashScreen", false);
        UserDefaults::standard().setBool("editorEffects", false);
        UserDefaults::standard().setBool("photoSetDrawerOpen", false);
        UserDefaults::standard().setBool("openInfoPanelOnStartup", false);
        // The current set: two photos of one picture.
        picture_ = home_.str() + "/red.jpg";
        QImage red(60, 40, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(QString::fromStdString(picture_), "JPEG"));
        auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Mine", KyMultiMonitor::displaySetString());
        {
            std::lock_guard lock(set->mutex());
            for (int id : {1, 2})
                set->photos().push_back(Value::dictionary(
                    {{"id", Value(id)}, {"photosource", Value(home_.str() + "/red")}, {"x", Value(0.3f * id)},
                     {"y", Value(0.5f)}, {"size", Value(0.2f)}, {"rotation", Value(0.0f)}}));
        }
        PhotoSet::setCurrentPhotoSetId(set->photoSetId());
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        writeBackup();
    }
    void TearDown() override
    {
        editor_.reset();
        PhotoSet::resetCachingForTesting();
        UserDefaults::resetStandard();
        KyMultiMonitor::setScreenSource(nullptr);
        qunsetenv("VISTREL_BUNDLE");
    }

    // A backup of `count` photos, named "Large".
    void writeBackup(int count = kBackupPhotos)
    {
        ValueArray photos;
        for (int i = 0; i < count; ++i)
            photos.push_back(Value::dictionary({{"id", Value(100 + i)},
                                                {"photosource", Value("Image-1")},
                                                {"imported", Value(true)},
                                                {"x", Value(0.02f * i)},
                                                {"y", Value(0.5f)},
                                                {"size", Value(0.1f)},
                                                {"rotation", Value(0.0f)}}));
        const std::string info =
            PropertyList::toXml(Value::dictionary({{"name", Value("Large")}, {"photos", Value(std::move(photos))}}));
        PhotoSetBackupDocument document;
        document.files[PhotoSetBackup::kInfoName] = ByteArray(info.begin(), info.end());
        document.files["Image-1-600.jpg"] = *FileUtils::readFile(picture_);
        backup_ = home_.str() + "/Large.photoset";
        ASSERT_TRUE(PhotoSetBackup::writeDocument(document, backup_));
    }

    // The editor started and shown, its start-up over.
    void startEditor()
    {
        auto platform = std::make_unique<QuittingPlatform>();
        QuittingPlatform *quitting = platform.get();
        editor_ = std::make_unique<EditorApplication>(std::move(platform));
        quitting->application = editor_.get();
        editor_->start();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return editor_->window()->isVisible() && !editor_->controller()->isBusy() &&
                   !editor_->controller()->jobs().busy();
        }, 10000));
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }

public:
    EditorMainWindow *window() const { return editor_->window(); }
    static QWidget *sheet() { return SavePanelAccessories::instance().waitSheet(); }

protected:

    // Whether a set of that name is in the store, and how many set folders there are.
    static bool storeHasSet(const std::string &name)
    {
        PhotoSet::storePendingChanges();
        for (const std::string &id : PhotoSet::photoSetIds())
            if (PhotoSet::photoSetWithIdAndDisplaySetIsTemp(id, KyMultiMonitor::displaySetString(), true)->name() == name)
                return true;
        return false;
    }
    static std::size_t setFolders()
    {
        std::size_t folders = 0;
        for (const std::string &entry : StoreFiles::sortedEntryNames(Paths::supportFolder()))
            folders += entry.starts_with("PhotoSet-") ? 1 : 0;
        return folders;
    }

    TempHome home_;
    std::shared_ptr<FixedScreenSource> screens_ = std::make_shared<FixedScreenSource>();
    std::string picture_, backup_;
    std::unique_ptr<EditorApplication> editor_;
};

} // namespace

TEST_F(LongWorkTest, FilesDroppedDuringAnOpenAreAddedAfterItToTheSetShownThen)
{
    startEditor();
    const std::string mine = *PhotoSet::currentPhotoSetId();
    // Two pictures dragged from another program onto the canvas and dropped there.
    const auto dropTwo = [this] {
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QString::fromStdString(picture_)),
                       QUrl::fromLocalFile(QString::fromStdString(picture_))});
        QWidget *canvas = window()->canvasView();
        ASSERT_TRUE(canvas);
        const QPoint centre = canvas->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &enter);
        EXPECT_TRUE(enter.isAccepted()) << "the drag is taken while the sheet shows";
        QDragMoveEvent move(centre, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QDropEvent drop(centre, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &drop);
        EXPECT_TRUE(drop.isAccepted());
    };
    // Dropped while the restore runs, and again once it has ended and the canvas builds the new
    // set (current by then, but not shown yet): both times "Mine" is shown.
    RestoreGate gate(kBackupPhotos / 2);
    bool droppedWhileBuilding = false;
    EditorDocuments::setOpenStageHookForTesting([&](EditorDocuments::OpenStage stage) {
        if (stage != EditorDocuments::OpenStage::Building)
            return;
        EXPECT_NE(PhotoSet::currentPhotoSetId(), std::optional<std::string>(mine)) << "the set opened is current";
        dropTwo();
        droppedWhileBuilding = true;
    });
    ASSERT_TRUE(editor_->openFile(backup_));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 10000));
    ASSERT_TRUE(sheet());
    dropTwo();
    EXPECT_EQ(editor_->controller()->jobs().waiting(), 1u) << "the drop waits its turn";
    const auto label = [] {
        const auto *progress = qobject_cast<QProgressDialog *>(sheet());
        return progress ? progress->labelText() : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return label().contains("2 dropped photos wait to be added."); }, 10000))
        << label().toStdString();

    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor_->controller()->jobs().busy(); }, 20000))
        << (editor_->controller()->jobs().current() ? editor_->controller()->jobs().current()->what() : "none");
    EditorDocuments::setOpenStageHookForTesting({});
    EXPECT_TRUE(droppedWhileBuilding);
    const std::shared_ptr<PhotoSet> shown = PhotoSet::currentPhotoSet();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name(), "Large");
    EXPECT_EQ(shown->photosCopy().size(), std::size_t(kBackupPhotos)) << "nothing dropped lands in the set opened";
    EXPECT_EQ(editor_->controller()->noneSelectedPhotos().size(), std::size_t(kBackupPhotos));
    PhotoSet::storePendingChanges();
    const auto before = PhotoSet::photoSetWithIdAndDisplaySetIsTemp(mine, KyMultiMonitor::displaySetString(), true);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->photosCopy().size(), 2u + 4u) << "the dropped pictures are in the set shown when dropped";
}

// At every stage of an open (the restore under way, its end, the canvas building the set, the
// canvas composing it) a quit ends the editor with the store as it was before the open: the set
// the open began gone, the set current before current again after a restart.
TEST_F(LongWorkTest, AQuitAtEveryStageOfAnOpenLeavesTheSetsAsBefore)
{
    enum class At { Restore, Restored, Building, Placed };
    const struct {
        const char *stage;
        At at;
    } cases[] = {
        {"the restore's first photo", At::Restore},
        {"the restore's end", At::Restored},
        {"the canvas building the set", At::Building},
        {"the canvas composing the set", At::Placed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stage);
        startEditor();
        const std::string mine = *PhotoSet::currentPhotoSetId();
        const std::vector<std::string> sets = PhotoSet::photoSetIds();
        const std::size_t folders = setFolders();
        const auto quit = [this] { QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier); };
        bool quitAsked = false;
        std::unique_ptr<RestoreGate> gate;
        if (c.at == At::Restore)
            gate = std::make_unique<RestoreGate>(0);
        EditorDocuments::setOpenStageHookForTesting([&](EditorDocuments::OpenStage stage) {
            if ((c.at == At::Restored && stage == EditorDocuments::OpenStage::Restored) ||
                (c.at == At::Building && stage == EditorDocuments::OpenStage::Building)) {
                quitAsked = true;
                quit();
            }
        });
        EditorViewController::setPlacedHookForTesting([&] {
            if (c.at == At::Placed && !quitAsked) {
                quitAsked = true;
                quit();
            }
        });
        ASSERT_TRUE(editor_->openFile(backup_));
        if (gate) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached(); }, 10000));
            quitAsked = true;
            quit();
            gate->release();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor_->quitting(); }, 10000)) << "the editor ends";
        EditorDocuments::setOpenStageHookForTesting({});
        EditorViewController::setPlacedHookForTesting({});
        EXPECT_TRUE(quitAsked);
        EXPECT_FALSE(editor_->controller()->jobs().busy());
        editor_.reset();
        gate.reset();

        // As after a restart: the store read afresh.
        PhotoSet::resetCachingForTesting();
        PhotoSet::reloadIndex();
        EXPECT_FALSE(storeHasSet("Large")) << "the set the open began is gone";
        EXPECT_EQ(PhotoSet::photoSetIds(), sets);
        EXPECT_EQ(PhotoSet::currentPhotoSetId(), std::optional<std::string>(mine));
        PhotoSet::removeLeftovers();
        EXPECT_EQ(setFolders(), folders);
        QTest::qWait(10);
    }
}

// While the canvas builds the set opened, and once its photos have replaced those shown before
// until the canvas has composed them (a set larger than the canvas composes on the main thread),
// the window shows the set before: never an empty or a black canvas.
TEST_F(LongWorkTest, TheCanvasShowsTheSetBeforeUntilTheNewOneIsDrawn)
{
    writeBackup(int(EditorViewController::kPhotosAtOnce) + 1);
    startEditor();
    QWidget *canvas = window()->canvasView();
    ASSERT_TRUE(canvas);
    const std::shared_ptr<KyCoreSurface> surface = editor_->controller()->coreSurface();
    surface->display();
    const QImage before = canvas->grab().toImage();
    int looked = 0;
    EditorDocuments::setOpenStageHookForTesting([&](EditorDocuments::OpenStage stage) {
        if (stage != EditorDocuments::OpenStage::Building)
            return;
        // A pass while the new set is built draws the set before.
        surface->display();
        EXPECT_EQ(canvas->grab().toImage(), before) << "while the set is built";
        ++looked;
    });
    EditorViewController::setPlacedHookForTesting([&] {
        // (Looking paints the canvas: a pass then would compose the new set on the main thread.)
        EXPECT_TRUE(surface->preparingLayerCaches());
        EXPECT_EQ(canvas->grab().toImage(), before) << "once its photos are placed, before they are composed";
        ++looked;
    });
    ASSERT_TRUE(editor_->openFile(backup_));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor_->controller()->jobs().busy(); }, 60000));
    EditorDocuments::setOpenStageHookForTesting({});
    EditorViewController::setPlacedHookForTesting({});
    EXPECT_EQ(looked, 2);
    EXPECT_NE(canvas->grab().toImage(), before) << "the set opened is drawn at the end";
}

TEST_F(LongWorkTest, TheQuitKeyAndTheWindowsCloseEndTheEditorDuringAnOpen)
{
    const struct {
        const char *how;
        std::function<void(LongWorkTest &)> quit;
    } cases[] = {
        {"the Quit key in the editor window",
         [](LongWorkTest &t) { QTest::keyClick(t.window(), Qt::Key_Q, Qt::ControlModifier); }},
        {"the Quit key in the sheet", [](LongWorkTest &) { QTest::keyClick(sheet(), Qt::Key_Q, Qt::ControlModifier); }},
        {"the window system's close of the editor window",
         [](LongWorkTest &t) { t.window()->windowHandle()->close(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        startEditor();
        const std::size_t folders = setFolders();
        RestoreGate gate(kBackupPhotos / 2);
        ASSERT_TRUE(editor_->openFile(backup_));
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 10000));
        ASSERT_TRUE(sheet());
        EXPECT_TRUE(EditorSheet::is(sheet()));
        EXPECT_EQ(sheet()->windowModality(), Qt::NonModal);
        // The sheet goes only with its work.
        EXPECT_FALSE(sheet()->close());
        ASSERT_TRUE(sheet() && sheet()->isVisible());

        c.quit(*this);
        gate.release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor_->quitting(); }, 5000)) << "the editor ends";
        EXPECT_FALSE(editor_->controller()->jobs().busy());
        EXPECT_FALSE(storeHasSet("Large")) << "the set the open began is gone";
        EXPECT_EQ(setFolders(), folders);
        EXPECT_TRUE(storeHasSet("Mine"));
        editor_.reset();
        QTest::qWait(10);
    }
}

TEST_F(LongWorkTest, AQuitDuringAnImportEndsOnceItsWorkerHasEnded)
{
    // A quit stops every decode of the process for good (each test runs in a process of its own).
    if (decodingStopped())
        GTEST_SKIP() << "an earlier quit in this process stopped every decode";
    // An empty set shown, so that the import's decode is the only one.
    auto empty = PhotoSet::createPhotoSetWithNameAndDisplaySet("Empty", KyMultiMonitor::displaySetString());
    PhotoSet::setCurrentPhotoSetId(empty->photoSetId());
    empty->storePhotoSet();
    PhotoSet::storePendingChanges();
    startEditor();
    const std::string gif = home_.str() + "/tall.gif";
    {
        const std::string bytes =
            giffiles::bytes(giffiles::Gif{64, 4096, {0xc81e1e, 0x0000ff}, 0, {giffiles::flatFrame(64, 4096, 1)}});
        QFile file(QString::fromStdString(gif));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
    }

    setStopLookHookForTesting(&decodegate::holdAtThirdLook);
    editor_->controller()->photoImport().importFileDescriptors({ImportFileDescriptor::withFile(gif, empty->photoSetId())}, {});
    ASSERT_TRUE(QTest::qWaitFor([] { return decodegate::gate.reached(); }, 10000));
    bool workerEndedAtIdle = false;
    QObject::connect(&editor_->controller()->jobs(), &EditorJobs::idle, [&] {
        workerEndedAtIdle = decodegate::heldThreadEnded.load();
    });

    editor_->requestQuit();
    decodegate::gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor_->quitting(); }, 10000)) << "the editor ends";
    EXPECT_TRUE(workerEndedAtIdle) << "the import's worker had ended when the editor's long work was over";
    for (const std::string &entry : StoreFiles::sortedEntryNames(StoreFiles::photoSetFolder(empty->photoSetId())))
        EXPECT_FALSE(entry.starts_with("Image-")) << entry << " is left of the import";
    editor_.reset();
    EXPECT_TRUE(decodegate::heldThreadEnded.load());
    setStopLookHookForTesting(nullptr);
}
