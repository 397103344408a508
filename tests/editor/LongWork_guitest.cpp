// The editor program's long work as the user meets it, under the offscreen platform: the whole
// editor (EditorApplication with its window, sheets, commands and queue) opens a backup, and while
// the wait sheet shows the restore (held there by a hook on the restore's worker):
//   - the Quit key, typed into the editor window or into the sheet, and the window system's close
//     of the editor window end the editor: the open is cancelled and the set it began is gone;
//   - the sheet cannot be closed on its own;
//   - files dropped on the canvas wait their turn and are added to the set shown once the open has
//     ended.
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

    // A backup of kBackupPhotos photos, named "Large".
    void writeBackup()
    {
        ValueArray photos;
        for (int i = 0; i < kBackupPhotos; ++i)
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

TEST_F(LongWorkTest, FilesDroppedDuringAnOpenAreAddedAfterIt)
{
    startEditor();
    RestoreGate gate(kBackupPhotos / 2);
    ASSERT_TRUE(editor_->openFile(backup_));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 10000));
    ASSERT_TRUE(sheet());

    // Two pictures dragged from another program onto the canvas and dropped there.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(picture_)), QUrl::fromLocalFile(QString::fromStdString(picture_))});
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
    EXPECT_EQ(editor_->controller()->jobs().waiting(), 1u) << "the drop waits its turn";

    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor_->controller()->jobs().busy(); }, 20000))
        << (editor_->controller()->jobs().current() ? editor_->controller()->jobs().current()->what() : "none");
    const std::shared_ptr<PhotoSet> shown = PhotoSet::currentPhotoSet();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name(), "Large");
    EXPECT_EQ(shown->photosCopy().size(), std::size_t(kBackupPhotos + 2)) << "the dropped pictures are in the set shown";
    EXPECT_EQ(editor_->controller()->noneSelectedPhotos().size(), std::size_t(kBackupPhotos + 2)) << "and on the canvas";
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
