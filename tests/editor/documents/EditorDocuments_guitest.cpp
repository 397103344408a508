// The File menu's backup commands under the offscreen platform: their dialogs show backup
// documents (folders named "*.photoset") as documents, chosen and not entered. Open takes one as
// soon as the user opens it, and the backup becomes a new set named apart from the set it was
// saved from; a folder that is no backup adds nothing and is told. Save asks before it replaces an
// earlier backup, and refuses a folder that is none.
#include "editor/EditorCommands.h"
#include "editor/EditorJobs.h"
#include "editor/EditorSheet.h"
#include "editor/chooser/ImportSheet.h"
#include "editor/documents/EditorDocuments.h"
#include "editor/documents/SavePanelAccessories.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"

#include "support/EditorControllerTest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

using namespace vistrel;

namespace {

// The dialog's view of its folder shown, the list or the detail view.
QAbstractItemView *viewOf(QFileDialog &dialog)
{
    for (auto *view : dialog.findChildren<QAbstractItemView *>())
        if ((view->objectName() == "listView" || view->objectName() == "treeView") && view->isVisible())
            return view;
    return nullptr;
}

// Clicks, or with `twice` double-clicks, `row` in the dialog's view.
void click(QFileDialog &dialog, const QModelIndex &row, bool twice = false)
{
    QAbstractItemView *view = viewOf(dialog);
    ASSERT_TRUE(view);
    const QPoint at = view->visualRect(row).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        // The second press comes as a window system sends it (the test library's own double
        // click is taken by no item view here).
        QMouseEvent second(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                           Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &second);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    }
}

// Types `text` in the dialog's name field and presses Enter.
void type(QFileDialog &dialog, const QString &text)
{
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(edit);
    // Focus as the user's typing gives it (the dialog then leaves the text as typed).
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    edit->setFocus();
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The row of `name` in the dialog's view once its folder is read (the file system model reads it
// on a thread of its own); invalid when it does not show within a few seconds.
QModelIndex rowOf(QFileDialog &dialog, const QString &name)
{
    QAbstractItemView *list = viewOf(dialog);
    for (int tries = 0; list && tries < 500; ++tries) {
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
            if (index.data().toString() == name)
                return index;
        }
        QTest::qWait(10);
    }
    return {};
}

// Answers the next question box with `button` once it shows (for a few seconds at most); its text
// goes to `text`.
void answerMessageBox(QMessageBox::StandardButton button, QString *text = nullptr, int tries = 500)
{
    QTimer::singleShot(10, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->icon() != QMessageBox::Question) {
            if (tries > 0)
                answerMessageBox(button, text, tries - 1);
            return;
        }
        if (text)
            *text = box->text();
        box->button(button)->click();
    });
}

class EditorDocumentsTest : public EditorControllerTest {
protected:
    EditorDocumentsTest()
    {
        // The canvas of an opened set is built in turns of the main loop: the timers of the test's
        // clock run as the loop turns.
        turns_.callOnTimeout([this] { clock_.runDue(); });
        turns_.start(1);
    }
    // A backup at `path` of a set named `name` holding `count` photos that show one picture.
    void writeBackup(const std::string &path, const std::string &name, int count)
    {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const std::string jpeg = home_.str() + "/picture.jpg";
        ASSERT_TRUE(picture.save(QString::fromStdString(jpeg), "JPEG"));
        ValueArray photos;
        for (int i = 0; i < count; ++i) {
            Value record = photo(100 + i);
            record.set("photosource", Value("Image-1"));
            record.set("imported", Value(true));
            photos.push_back(record);
        }
        const std::string info = PropertyList::toXml(
            Value::dictionary({{"name", Value(name)}, {"photos", Value(std::move(photos))}}));
        PhotoSetBackupDocument document;
        document.files[PhotoSetBackup::kInfoName] = ByteArray(info.begin(), info.end());
        document.files["Image-1-600.jpg"] = *FileUtils::readFile(jpeg);
        ASSERT_TRUE(PhotoSetBackup::writeDocument(document, path));
    }
    // The editor started on a current set of two photos.
    void startOnTwoPhotos()
    {
        makeCurrentSet({photo(1), photo(2)});
        start();
        window_.finishFades();
    }
    // The wait sheet while it shows.
    static QProgressDialog *sheet()
    {
        return qobject_cast<QProgressDialog *>(SavePanelAccessories::instance().waitSheet());
    }
    // Until the queue's work has ended.
    bool waitForWork(int ms = 20000)
    {
        return QTest::qWaitFor([this] { return !controller_->jobs().busy(); }, ms);
    }

    QTimer turns_;

    // Runs `command`, with `answer` acting in its file dialog once it shows.
    void runAnswering(const char *command, const std::function<void(QFileDialog &)> &answer)
    {
        QTimer::singleShot(0, [answer] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            answer(*dialog);
            // Never left waiting: a dialog that did not take the answer is cancelled.
            if (dialog->isVisible())
                dialog->reject();
        });
        ASSERT_TRUE(controller_->perform(command));
    }
};

} // namespace

TEST_F(EditorDocumentsTest, TheFileMenuOpensABackupDocument)
{
    // Two photos with their copies: a backup restores only photos whose pictures it carries.
    std::vector<vistrel::Value> photos;
    for (int id : {1, 2}) {
        const std::string base = home_.str() + "/Image-" + std::to_string(id);
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(QString::fromStdString(base + "-600.jpg"), "JPEG"));
        vistrel::Value record = photo(id);
        record.set("photosource", vistrel::Value(base));
        record.set("imported", vistrel::Value(true));
        photos.push_back(record);
    }
    makeCurrentSet(photos);
    start();
    window_.finishFades();
    QWidget window;
    EditorDocuments documents(controller_, &window);
    const std::string original = PhotoSet::currentPhotoSet()->name();
    const std::string backup = home_.str() + "/Saved.photoset";
    ASSERT_TRUE(PhotoSetBackup::writeDocument(PhotoSetBackup::currentPhotoSetFileWrapper(), backup));
    const size_t before = PhotoSet::photoSetIds().size();

    // Opening the backup folder in the chooser (a double click) takes it.
    runAnswering(EditorCommands::kOpenDocument, [&](QFileDialog &dialog) {
        dialog.setDirectory(QString::fromStdString(backup));
        emit dialog.directoryEntered(QString::fromStdString(backup));
    });
    ASSERT_TRUE(waitForWork());
    ASSERT_EQ(PhotoSet::photoSetIds().size(), before + 1);
    EXPECT_EQ(PhotoSet::currentPhotoSet()->name(), original + " 2");
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 2u);

    // A folder that is no backup adds nothing; the user is told.
    runAnswering(EditorCommands::kOpenDocument, [&](QFileDialog &dialog) {
        dialog.setDirectory(home_.path());
        dialog.selectFile(home_.path());
        QMetaObject::invokeMethod(&dialog, "accept"); // the Open button
    });
    EXPECT_EQ(PhotoSet::photoSetIds().size(), before + 1);
    const auto boxes = window.findChildren<QMessageBox *>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->text(), "The photo set backup could not be opened.");
}

// The save dialog shows an earlier backup as a document: selecting it names it and keeps Save
// enabled, choosing it (the Save button, Enter in the name field, a double click) asks before it
// is replaced and replaces it when agreed. A folder named as a backup that is none, and a name
// typed with a slash at its end, are refused with a message, without a question, and the folder
// keeps all it holds.
TEST_F(EditorDocumentsTest, TheSaveDialogReplacesAnEarlierBackupChosenInIt)
{
    startOnTwoPhotos();
    QWidget window;
    EditorDocuments documents(controller_, &window);
    const std::string home = home_.str();
    const std::string name = PhotoSet::currentPhotoSet()->name();
    const struct {
        const char *how;
        bool backup; // an earlier backup, or a folder named as one whose "info.data" is none
        QMessageBox::StandardButton agreed;
        std::function<void(QFileDialog &, const QModelIndex &)> choose;
        const char *refusal = nullptr; // in the message of a save refused
    } cases[] = {
        {"selected, then the Save button", true, QMessageBox::Yes,
         [&](QFileDialog &dialog, const QModelIndex &row) {
             click(dialog, row);
             QTest::qWait(20);
             EXPECT_EQ(dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text(), "Old.photoset");
             EXPECT_EQ(rowOf(dialog, QStringLiteral("Old.photoset")).siblingAtColumn(2).data().toString(),
                       "Photoset Backup")
                 << "shown as a document";
             QPushButton *save = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
             EXPECT_TRUE(save->isEnabled());
             EXPECT_EQ(save->text(), "Save");
             save->click();
         }},
        {"its name without the extension typed, then Enter", true, QMessageBox::Yes,
         [&](QFileDialog &dialog, const QModelIndex &) { type(dialog, QStringLiteral("Old")); }},
        {"a double click, not agreed", true, QMessageBox::Cancel,
         [&](QFileDialog &dialog, const QModelIndex &row) { click(dialog, row, true); }},
        {"its name typed with a slash at its end", true, QMessageBox::Yes,
         [&](QFileDialog &dialog, const QModelIndex &) { type(dialog, QStringLiteral("Old.photoset/")); },
         "ends with a slash"},
        {"a new name typed with a slash at its end", true, QMessageBox::Yes,
         [&](QFileDialog &dialog, const QModelIndex &) { type(dialog, QStringLiteral("New/")); },
         "ends with a slash"},
        {"no backup, a double click", false, QMessageBox::Yes,
         [&](QFileDialog &dialog, const QModelIndex &row) { click(dialog, row, true); },
         "neither a file nor a photo set backup"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        const std::string old = home + "/Old.photoset";
        std::filesystem::remove_all(old);
        ASSERT_TRUE(FileUtils::makeDirectories(old));
        const std::string info =
            c.backup ? PropertyList::toXml(Value::dictionary({{"name", Value("Old")}, {"photos", Value::array()}}))
                     : "my notes";
        ASSERT_TRUE(FileUtils::writeFileAtomically(old + "/info.data", ByteArray(info.begin(), info.end())));
        ASSERT_TRUE(FileUtils::writeFileAtomically(old + "/thesis.txt", ByteArray{'x'}));
        QString question;
        runAnswering(EditorCommands::kSaveDocument, [&](QFileDialog &dialog) {
            const QModelIndex row = rowOf(dialog, QStringLiteral("Old.photoset"));
            ASSERT_TRUE(row.isValid());
            answerMessageBox(c.agreed, &question);
            c.choose(dialog, row);
            EXPECT_FALSE(dialog.isVisible()) << "chosen, not entered";
        });
        ASSERT_TRUE(waitForWork());
        if (c.refusal)
            EXPECT_TRUE(question.isEmpty()) << "asked: " << question.toStdString();
        else
            EXPECT_EQ(question, "\"Old.photoset\" already exists. Do you want to replace it?");
        const bool replaced = !c.refusal && c.agreed == QMessageBox::Yes;
        EXPECT_EQ(FileUtils::exists(old + "/thesis.txt"), !replaced);
        const std::optional<Value> saved =
            PropertyList::parse(FileUtils::readFile(old + "/info.data").value_or(ByteArray{}));
        EXPECT_EQ(saved && saved->isDictionary() && (*saved)["name"] == Value(name), replaced);
        const auto boxes = window.findChildren<QMessageBox *>();
        if (!c.refusal) {
            EXPECT_TRUE(boxes.isEmpty());
        } else {
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_EQ(boxes.front()->text(), "The backup could not be saved.");
            EXPECT_TRUE(boxes.front()->informativeText().contains(c.refusal))
                << boxes.front()->informativeText().toStdString();
            delete boxes.front();
        }
        for (const std::string &entry : StoreFiles::sortedEntryNames(home))
            EXPECT_FALSE(entry.starts_with(".Old.photoset.")) << "no part left: " << entry;
    }
}

// In the open dialog a backup opens on a double click while a plain folder is entered, and so
// when their names are typed with a slash at the end.
TEST_F(EditorDocumentsTest, TheOpenDialogTakesABackupAndEntersAPlainFolder)
{
    startOnTwoPhotos();
    QWidget window;
    EditorDocuments documents(controller_, &window);
    const std::string backup = home_.str() + "/Saved.photoset";
    ASSERT_TRUE(PhotoSetBackup::writeDocument(PhotoSetBackup::currentPhotoSetFileWrapper(), backup));
    ASSERT_TRUE(FileUtils::makeDirectories(home_.str() + "/Plain"));
    const size_t before = PhotoSet::photoSetIds().size();
    const auto doubleClick = [](QFileDialog &dialog, const QString &name) {
        const QModelIndex row = rowOf(dialog, name);
        ASSERT_TRUE(row.isValid()) << name.toStdString();
        EXPECT_EQ(row.siblingAtColumn(2).data().toString() == "Photoset Backup", name.endsWith(".photoset"));
        click(dialog, row, true);
    };

    for (const bool typed : {false, true}) {
        runAnswering(EditorCommands::kOpenDocument, [&](QFileDialog &dialog) {
            if (typed)
                type(dialog, QStringLiteral("Plain/"));
            else
                doubleClick(dialog, QStringLiteral("Plain"));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.directory().absolutePath().toStdString(), home_.str() + "/Plain") << "entered";
        });
    }
    EXPECT_EQ(PhotoSet::photoSetIds().size(), before);

    runAnswering(EditorCommands::kOpenDocument, [&](QFileDialog &dialog) {
        doubleClick(dialog, QStringLiteral("Saved.photoset"));
        EXPECT_FALSE(dialog.isVisible()) << "taken, not entered";
    });
    ASSERT_TRUE(waitForWork());
    ASSERT_EQ(PhotoSet::photoSetIds().size(), before + 1);
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 2u);

    runAnswering(EditorCommands::kOpenDocument, [&](QFileDialog &dialog) {
        ASSERT_TRUE(rowOf(dialog, QStringLiteral("Saved.photoset")).isValid());
        type(dialog, QStringLiteral("Saved.photoset/"));
        EXPECT_FALSE(dialog.isVisible()) << "taken, not entered";
    });
    ASSERT_TRUE(waitForWork());
    EXPECT_EQ(PhotoSet::photoSetIds().size(), before + 2);
    EXPECT_TRUE(documents.openFile(backup + "/"));
    ASSERT_TRUE(waitForWork());
    EXPECT_EQ(PhotoSet::photoSetIds().size(), before + 3);
    EXPECT_TRUE(window.findChildren<QMessageBox *>().isEmpty());
}

// A second document handed over while one opens waits its turn and opens once that one has ended;
// the sheet's bar counts the whole open, never goes back and reaches its end once the canvas holds
// the set.
TEST_F(EditorDocumentsTest, ASecondOpenWaitsItsTurnAndTheSheetCountsTheWholeOpen)
{
    startOnTwoPhotos();
    QWidget window;
    EditorDocuments documents(controller_, &window);
    const std::string first = home_.str() + "/First.photoset", second = home_.str() + "/Second.photoset";
    writeBackup(first, "First", 300);
    writeBackup(second, "Second", 3);
    const std::size_t before = PhotoSet::photoSetIds().size();

    // Every value the first open's bar takes, and whether its end came with the canvas built.
    std::vector<int> steps;
    bool handedOver = false, firstEnded = false, endWithTheCanvas = false;
    QTimer watch;
    watch.callOnTimeout([&] {
        QProgressDialog *shown = sheet();
        if (!shown || handedOver)
            return;
        handedOver = true;
        QObject::connect(shown->findChild<QProgressBar *>(), &QProgressBar::valueChanged, shown, [&](int value) {
            if (firstEnded)
                return;
            steps.push_back(value);
            if (value == EditorDocuments::kOpenSteps)
                endWithTheCanvas = !controller_->photosLoading() &&
                                   idsOnLayer(EditorViewController::kPhotoLayer).size() == 300u;
        });
        const std::size_t sets = PhotoSet::photoSetIds().size();
        EXPECT_TRUE(documents.openFile(second)) << "taken";
        EXPECT_EQ(PhotoSet::photoSetIds().size(), sets) << "not opened within the first";
        EXPECT_EQ(controller_->jobs().waiting(), 1u);
    });
    watch.start(1);
    bool firstOpened = false;
    ASSERT_TRUE(documents.openFile(first, [&](bool opened) {
        firstOpened = opened;
        firstEnded = true;
        // The first has ended, and the second has not begun.
        EXPECT_EQ(PhotoSet::currentPhotoSet()->name(), "First");
        EXPECT_EQ(PhotoSet::photoSetIds().size(), before + 1);
    }));
    ASSERT_TRUE(waitForWork());
    watch.stop();
    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(firstOpened);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << ::testing::PrintToString(steps);
    const int restored = int(EditorDocuments::kRestoreShare * EditorDocuments::kOpenSteps);
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](int step) { return step >= restored && step < 1000; }))
        << "the restore counted: " << ::testing::PrintToString(steps);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 1000) << "the bar reaches its end";
    EXPECT_TRUE(endWithTheCanvas) << "at its end the canvas holds the set";

    // The second opened from the main loop afterwards.
    EXPECT_EQ(PhotoSet::currentPhotoSet()->name(), "Second");
    EXPECT_EQ(PhotoSet::photoSetIds().size(), before + 2);
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 3u);
    EXPECT_TRUE(window.findChildren<QMessageBox *>().isEmpty());
}

// A quit asked while a backup opens ends the open at once: during the restore the set begun goes,
// during the canvas's build the set stays, stored whole. The documents waiting are not opened, and
// nothing opens afterwards.
TEST_F(EditorDocumentsTest, AQuitDuringAnOpenEndsItWithTheStoreWhole)
{
    for (const bool building : {false, true}) {
        SCOPED_TRACE(building ? "while the canvas is built" : "while the set is restored");
        TearDown();
        SetUp();
        startOnTwoPhotos();
        const std::string document = home_.str() + "/Large.photoset", waiting = home_.str() + "/Waiting.photoset";
        writeBackup(document, "Large", 500);
        writeBackup(waiting, "Waiting", 1);
        QWidget window;
        EditorDocuments documents(controller_, &window);
        const std::vector<std::string> before = PhotoSet::photoSetIds();
        const std::optional<std::string> currentBefore = PhotoSet::currentPhotoSetId();
        // The restore is held at its 100th photo; the canvas's build does not go on while the
        // main loop's turns of the test's clock are not run.
        std::mutex mutex;
        std::condition_variable go;
        bool held = false, released = false;
        EditorDocuments::setRestoreHookForTesting([&](std::size_t restored) {
            if (building || restored != 100)
                return;
            std::unique_lock lock(mutex);
            held = true;
            go.wait(lock, [&] { return released; });
        });
        if (building)
            turns_.stop();
        bool ended = false;
        ASSERT_TRUE(documents.openFile(document, [&](bool) { ended = true; }));
        ASSERT_TRUE(documents.openFile(waiting));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            std::lock_guard lock(mutex);
            return building ? controller_->photosLoading() : held;
        }, 20000));
        ASSERT_TRUE(sheet());
        documents.cancelLongWork();
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        go.notify_all();
        ASSERT_TRUE(waitForWork());
        EditorDocuments::setRestoreHookForTesting({});
        turns_.start(1);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(sheet());
        EXPECT_FALSE(documents.openFile(waiting)) << "nothing opens after a quit";

        PhotoSet::storePendingChanges();
        const std::vector<std::string> after = PhotoSet::photoSetIds();
        // The set the open began, restored whole already while the canvas was built, is taken back.
        EXPECT_EQ(after, before);
        EXPECT_EQ(PhotoSet::currentPhotoSetId(), currentBefore);
        std::size_t folders = 0;
        for (const std::string &entry : StoreFiles::sortedEntryNames(Paths::supportFolder()))
            folders += entry.starts_with("PhotoSet-") ? 1 : 0;
        EXPECT_EQ(folders, after.size()) << "no set begun is left";
    }
}

// The sheets of long work are parts of the window: no frame or window buttons of their own, at the
// top of the window and centred across it (so they move with it). A bar at its end is seen so: the
// sheet stays a moment, holding no input, before it goes; one that ends early goes at once.
TEST_F(EditorDocumentsTest, TheSheetsArePartsOfTheWindowAndTheirBarsEndAtTheirEnd)
{
    QWidget window;
    window.setGeometry(100, 100, 800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SavePanelAccessories &panels = SavePanelAccessories::instance();
    const auto imports = std::make_shared<ImportSheet>(&window);
    const struct {
        const char *name;
        std::function<QWidget *()> show; // the sheet shown with its bar at its end
        std::function<void()> end;
    } cases[] = {
        {"the wait sheet",
         [&]() -> QWidget * {
             panels.showWaitText(&window, QStringLiteral("Please wait."), 10, 10);
             return sheet();
         },
         [&] { panels.hideWaitText(); }},
        {"the import sheet",
         [&]() -> QWidget * {
             imports->importBegan("Importing");
             imports->importProgressed(1.0);
             return imports->panel();
         },
         [&] { imports->importEnded(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QWidget> shown = c.show();
        ASSERT_TRUE(shown);
        ASSERT_TRUE(shown->isVisible());
        EXPECT_FALSE(shown->isWindow()) << "no window of its own";
        EXPECT_EQ(shown->parentWidget(), &window);
        EXPECT_EQ(EditorSheet::shownOn(&window), shown.data());
        EXPECT_EQ(shown->y(), 0) << "at the top of the window";
        EXPECT_LE(std::abs(shown->geometry().center().x() - window.width() / 2), 1) << "centred across it";

        c.end();
        EXPECT_TRUE(shown && shown->isVisible()) << "its full bar is seen";
        EXPECT_EQ(shown->findChild<QProgressBar *>()->value(), shown->findChild<QProgressBar *>()->maximum());
        EXPECT_FALSE(EditorSheet::shownOn(&window)) << "no longer a sheet of work: the window takes its input";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, 5000)) << "then it goes";
    }
    // A bar short of its end: the sheet goes at once.
    panels.showWaitText(&window, QStringLiteral("Please wait."), 10, 5);
    QPointer<QWidget> early = sheet();
    panels.hideWaitText();
    EXPECT_TRUE(!early || !early->isVisible());
}
