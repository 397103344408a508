#include "editor/documents/DocumentFolderDialog.h"

#include "platform/base/Log.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSortFilterProxyModel>

#include <set>
#include <string>

namespace vistrel {

namespace {

// One of Qt's own widgets of the dialog, found by its object name; a name not found is logged the
// first time in this process, with what goes without it.
template <typename Widget>
Widget *findPart(const QFileDialog &dialog, const char *objectName, const char *what, const char *without)
{
    if (auto *widget = dialog.findChild<Widget *>(QString::fromLatin1(objectName)))
        return widget;
    static std::set<std::string> logged;
    if (logged.insert(objectName).second)
        Log::logf("File dialog: its %s was not found; %s", what, without);
    return nullptr;
}

QString withoutEndSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The dialog's view of its folder: every entry as the file system model has it, a document folder
// with a document's icon and kind. The order stays the file system model's (folders first).
class DocumentFolderProxy : public QSortFilterProxyModel {
public:
    DocumentFolderProxy(const DocumentFolderDialog &dialog, QString kind, QObject *parent)
        : QSortFilterProxyModel(parent), dialog_(dialog), kind_(std::move(kind)),
          icon_(QFileIconProvider().icon(QFileIconProvider::File))
    {
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Column 0 is the name with its icon, column 2 the kind.
        if ((role == Qt::DecorationRole && index.column() == 0) || (role == Qt::DisplayRole && index.column() == 2)) {
            const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
            const QModelIndex name = mapToSource(index.siblingAtColumn(0));
            if (files && files->isDir(name) && dialog_.hasExtension(files->fileName(name)))
                return role == Qt::DecorationRole ? QVariant(icon_) : QVariant(kind_);
        }
        return QSortFilterProxyModel::data(index, role);
    }

    void sort(int column, Qt::SortOrder order) override
    {
        if (sourceModel())
            sourceModel()->sort(column, order);
    }

private:
    const DocumentFolderDialog &dialog_;
    QString kind_;
    QIcon icon_;
};

} // namespace

DocumentFolderDialog::DocumentFolderDialog(QWidget *parent, const QString &caption, const QString &extension,
                                           const QString &kind)
    : QFileDialog(parent, caption), extension_(extension)
{
    setOption(QFileDialog::DontUseNativeDialog);
    // Set before the connections below: it gives the views a new selection model.
    setProxyModel(new DocumentFolderProxy(*this, kind, this));
    // Opening a document folder (a double click, Enter in the list, going back to it) takes it;
    // the dialog stays in the folder holding it.
    connect(this, &QFileDialog::directoryEntered, this, [this](const QString &folder) {
        if (!isDocumentFolder(folder))
            return;
        setDirectory(QFileInfo(withoutEndSlashes(folder)).absolutePath());
        take(folder);
    });
    connect(this, &QFileDialog::currentChanged, this, &DocumentFolderDialog::showAcceptable, Qt::QueuedConnection);
}

void DocumentFolderDialog::showEvent(QShowEvent *event)
{
    // The caller has set the dialog up by now (modes, labels, the accessory view).
    findParts();
    QFileDialog::showEvent(event);
}

void DocumentFolderDialog::findParts()
{
    if (partsFound_)
        return;
    partsFound_ = true;
    list_ = findPart<QListView>(*this, "listView", "file list",
                                "a document folder clicked in a save dialog is not put in the name field");
    nameField_ = findPart<QLineEdit>(*this, "fileNameEdit", "name field",
                                     "a name typed with a slash at its end is taken as the dialog takes any name");
    buttons_ = findPart<QDialogButtonBox>(*this, "buttonBox", "button box",
                                          "the accept button may stay off and lose its label on a document folder");
    // The button is set queued: the dialog sets it on the same changes first (the name typed, the
    // selection, the current entry). The list and the detail view share the selection.
    if (list_ && list_->selectionModel()) {
        connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &DocumentFolderDialog::nameSelectedDocument);
        connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &DocumentFolderDialog::showAcceptable, Qt::QueuedConnection);
    }
    if (nameField_)
        connect(nameField_, &QLineEdit::textChanged, this, &DocumentFolderDialog::showAcceptable, Qt::QueuedConnection);
}

bool DocumentFolderDialog::hasExtension(const QString &name) const
{
    const QString file = withoutEndSlashes(name).section(QLatin1Char('/'), -1);
    return !extension_.isEmpty() && file.size() > extension_.size() + 1 &&
           file.endsWith(QLatin1Char('.') + extension_, Qt::CaseInsensitive);
}

bool DocumentFolderDialog::isDocumentFolder(const QString &path) const
{
    return hasExtension(path) && QFileInfo(withoutEndSlashes(path)).isDir();
}

QStringList DocumentFolderDialog::chosenFiles() const
{
    return taken_.isEmpty() ? selectedFiles() : QStringList{taken_};
}

void DocumentFolderDialog::setAcceptLabel(const QString &label)
{
    acceptLabel_ = label;
    setLabelText(Accept, label);
}

void DocumentFolderDialog::accept()
{
    // A name typed with a slash at its end names a folder: a plain one is entered, and anything
    // else is taken as typed, what the slash means being the caller's to tell (the dialog itself
    // would add its default suffix after the slash).
    findParts();
    closeCompletions();
    const QString typed = nameField_ ? nameField_->text() : QString();
    if (typed.endsWith(QLatin1Char('/')) && !typed.contains(QLatin1Char('"'))) {
        const QString path = directory().absoluteFilePath(typed);
        if (QFileInfo(path).isDir() && !isDocumentFolder(path)) {
            setDirectory(path);
            nameField_->clear();
        } else {
            take(path);
        }
        return;
    }
    const QStringList files = selectedFiles();
    if (files.size() == 1 && isDocumentFolder(files.constFirst()))
        take(files.constFirst());
    else
        QFileDialog::accept();
}

void DocumentFolderDialog::closeCompletions()
{
    QCompleter *completer = nameField_ ? nameField_->completer() : nullptr;
    if (completer && completer->popup())
        completer->popup()->hide();
}

void DocumentFolderDialog::take(const QString &folder)
{
    taken_ = folder;
    QDialog::accept();
}

void DocumentFolderDialog::nameSelectedDocument()
{
    if (acceptMode() != AcceptSave || !list_ || !nameField_ || nameField_->hasFocus())
        return;
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return;
    const QString path = rows.constFirst().data(QFileSystemModel::FilePathRole).toString();
    if (isDocumentFolder(path))
        nameField_->setText(QFileInfo(path).fileName());
}

void DocumentFolderDialog::showAcceptable()
{
    const auto which = acceptMode() == AcceptOpen ? QDialogButtonBox::Open : QDialogButtonBox::Save;
    QPushButton *button = buttons_ ? buttons_->button(which) : nullptr;
    const QStringList files = selectedFiles();
    if (!button || acceptLabel_.isEmpty() || files.size() != 1 || !isDocumentFolder(files.constFirst()))
        return;
    button->setEnabled(true);
    button->setText(acceptLabel_);
}

} // namespace vistrel
