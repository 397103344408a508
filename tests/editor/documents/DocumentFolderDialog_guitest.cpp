// The document-folder dialog when Qt's own widgets inside it are not found by their names: each
// missing one is logged once, and the dialog still takes a document folder and a plain name.
#include "editor/documents/DocumentFolderDialog.h"
#include "platform/base/Log.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>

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
