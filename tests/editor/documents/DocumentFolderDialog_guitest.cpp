// The document-folder dialog: when Qt's own widgets inside it are not found by their names, each
// missing one is logged once, and the dialog still takes a document folder and a plain name; a
// folder typed and entered leaves no completion list open to take the next click.
#include "editor/documents/DocumentFolderDialog.h"
#include "platform/base/Log.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vistrel;

namespace {

// A save dialog in `folder`, shown; with `renamed` Qt's widgets in it have other names first, as a
// Qt that renamed them would have.
std::unique_ptr<DocumentFolderDialog> shownSaveDialog(const QString &folder, bool renamed)
{
    auto dialog = std::make_unique<DocumentFolderDialog>(nullptr, QStringLiteral("Save"), QStringLiteral("photoset"),
                                                         QStringLiteral("Backup"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(folder);
    if (renamed) {
        dialog->findChild<QListView *>(QStringLiteral("listView"))->setObjectName(QStringLiteral("fileList"));
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setObjectName(QStringLiteral("nameField"));
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->setObjectName(QStringLiteral("buttons"));
    }
    dialog->show();
    return dialog;
}

size_t linesWith(const LogCapture &log, const std::string &fragment)
{
    size_t n = 0;
    for (const std::string &line : log.lines())
        n += line.find(fragment) != std::string::npos;
    return n;
}

} // namespace

TEST(DocumentFolderDialog, WithoutQtsWidgetsItLogsEachOnceAndStillTakesWhatIsChosen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Old.photoset")));
    LogCapture log;
    shownSaveDialog(dir.path(), false);
    EXPECT_EQ(linesWith(log, "File dialog:"), 0u) << "Qt's names in place";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto dialog = shownSaveDialog(dir.path(), true);
        for (const char *what : {"its file list was not found;", "its name field was not found;",
                                 "its button box was not found;"})
            EXPECT_EQ(linesWith(log, what), 1u) << what << ": logged once, also for a second dialog";

        // A document folder selected is taken; a plain name is the dialog's own.
        const QString chosen = dir.path() + (round == 0 ? QStringLiteral("/Old.photoset") : QStringLiteral("/New.photoset"));
        dialog->selectFile(chosen);
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->chosenFiles(), QStringList{chosen});
    }
}

// A folder path typed in the name field and Enter while the field's completion list is open (the
// typed folder's listing came in before the key): the dialog goes into the folder, and the list
// closes with it instead of staying open to take the next click. That click reaches the files and
// selects the backup.
TEST(DocumentFolderDialog, TheFirstClickAfterATypedFolderAndEnterReachesTheFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString backups = dir.path() + QStringLiteral("/Backups");
    const QString chosen = backups + QStringLiteral("/Old.photoset");
    ASSERT_TRUE(QDir().mkpath(chosen));
    // As the editor opens a backup.
    DocumentFolderDialog dialog(nullptr, QStringLiteral("Open"), QStringLiteral("photoset"), QStringLiteral("Backup"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setDirectory(dir.path());
    dialog.setNameFilter(QStringLiteral("PHOTOSET (*.photoset)"));
    dialog.setAcceptLabel(QStringLiteral("Open"));
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *files = qobject_cast<QFileSystemModel *>(dialog.proxyModel()->sourceModel());
    // The file list or the detail view, whichever shows.
    QAbstractItemView *view = nullptr;
    for (const char *name : {"listView", "treeView"}) {
        auto *v = dialog.findChild<QAbstractItemView *>(QLatin1String(name));
        if (v && v->isVisible())
            view = v;
    }
    ASSERT_TRUE(name && files && view && name->completer());
    QAbstractItemView *completions = name->completer()->popup();
    // Keys go where the window system sends them: to the completion list while it is open.
    const auto key = [&](Qt::Key k) {
        QTest::keyClick(completions->isVisible() ? static_cast<QWidget *>(completions) : name, k);
    };

    // The typed folder's listing comes in before its last character: the list opens.
    name->setFocus();
    QTest::keyClicks(name, backups);
    const QModelIndex typedFolder = files->index(backups);
    for (int i = 0; i < 500 && files->rowCount(typedFolder) < 1; ++i) {
        files->fetchMore(typedFolder);
        QTest::qWait(10);
    }
    ASSERT_EQ(files->rowCount(typedFolder), 1) << "the typed folder's listing";
    QTest::keyClicks(name, QStringLiteral("/"));
    ASSERT_TRUE(completions->isVisible()) << "the completion list is open";

    key(Qt::Key_Return);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(backups).canonicalPath());
    EXPECT_FALSE(completions->isVisible()) << "the completion list closed with the folder entered";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // The backup's row in the view, once the folder's listing shows.
    const auto row = [&] {
        const QModelIndex index = dialog.proxyModel()->mapFromSource(files->index(chosen));
        return index.isValid() && !view->visualRect(index).isEmpty() ? index : QModelIndex();
    };
    for (int i = 0; i < 500 && !row().isValid(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(row().isValid()) << "the folder's listing";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row()).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.selectedFiles().join(QLatin1Char('|')).toStdString(), chosen.toStdString());
    key(Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenFiles().join(QLatin1Char('|')).toStdString(), chosen.toStdString());
}
