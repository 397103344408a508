// The File menu's backup command under the offscreen platform: its folder chooser takes a backup
// document as soon as the user opens it, and the backup becomes a new set named apart from the set
// it was saved from; a folder that is no backup adds nothing and is told.
#include "editor/EditorCommands.h"
#include "editor/documents/EditorDocuments.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"

#include "support/EditorControllerTest.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

using namespace vistrel;

namespace {

class EditorDocumentsTest : public EditorControllerTest {
protected:
    // Runs the command, with `answer` acting in its folder chooser once it shows.
    void openDocumentAnswering(const std::function<void(QFileDialog &)> &answer)
    {
        QTimer::singleShot(0, [answer] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            answer(*dialog);
            // Never left waiting: a chooser that did not take the answer is cancelled.
            if (dialog->isVisible())
                dialog->reject();
        });
        ASSERT_TRUE(controller_->perform(EditorCommands::kOpenDocument));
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
    openDocumentAnswering([&](QFileDialog &dialog) {
        dialog.setDirectory(QString::fromStdString(backup));
        emit dialog.directoryEntered(QString::fromStdString(backup));
    });
    ASSERT_EQ(PhotoSet::photoSetIds().size(), before + 1);
    EXPECT_EQ(PhotoSet::currentPhotoSet()->name(), original + " 2");
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 2u);

    // A folder that is no backup adds nothing; the user is told.
    openDocumentAnswering([&](QFileDialog &dialog) {
        dialog.setDirectory(home_.path());
        dialog.selectFile(home_.path());
        QMetaObject::invokeMethod(&dialog, "accept"); // the Open button
    });
    EXPECT_EQ(PhotoSet::photoSetIds().size(), before + 1);
    const auto boxes = window.findChildren<QMessageBox *>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->text(), "The photo set backup could not be opened.");
}
