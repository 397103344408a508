#pragma once
// A file dialog (Qt's own widgets) for documents that are folders, named "<name>.<extension>":
// such a folder shows with a document's icon and kind, and the user chooses it as a file instead
// of going into it. A click names it in the name field of a save dialog, the accept button (or
// Enter in the name field) takes it, and so does opening it (a double click, Enter in the list).
// Other folders are entered as usual. What is done with the folder taken (asking before it is
// replaced, refusing one that is no document) is the caller's.
//
// Three of Qt's own widgets inside the dialog are reached by their object names, which Qt does not
// promise to keep: the file list, the name field and the button box. They are looked up in one
// place when the dialog first shows; one not found is logged once per process, and the dialog goes
// on without what that widget served, as a plain file dialog where all three are missing. The name
// field's completion list closes whenever the dialog acts on the name (accept), so it never stays
// open over a folder the dialog has gone into.
//
// Threads: main thread only.
#include <QFileDialog>
#include <QPointer>

class QDialogButtonBox;
class QLineEdit;
class QListView;

namespace vistrel {

class DocumentFolderDialog : public QFileDialog {
public:
    // `kind` names the documents in the dialog's kind column.
    DocumentFolderDialog(QWidget *parent, const QString &caption, const QString &extension, const QString &kind);

    // Whether `name` (a file name or path; slashes at its end do not count) ends in ".<extension>",
    // in any case, after a name of its own.
    bool hasExtension(const QString &name) const;
    // Whether `path` is a document: a folder, or a link to one, with the extension.
    bool isDocumentFolder(const QString &path) const;
    // The paths chosen once the dialog is accepted: the document folder taken, or a name typed
    // with a slash at its end as typed (a plain folder typed so is entered instead), or else the
    // selected files.
    QStringList chosenFiles() const;

    // The accept button's label, kept also while a document folder is selected (use this rather
    // than setLabelText).
    void setAcceptLabel(const QString &label);

    // Takes a document folder the selection names; anything else as the dialog does.
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Finds the widgets below once and connects to them; logs each one missing.
    void findParts();
    void take(const QString &folder);
    // Closes the name field's completion list. Enter in the field reaches accept() also while the
    // list is open (the field takes the key first); the name is acted on then, and the list would
    // otherwise stay open over the folder entered and take the next click.
    void closeCompletions();
    // A save dialog names a document folder the user selects in its name field, as it does a file.
    void nameSelectedDocument();
    // The accept button is enabled and keeps its label while a document folder is selected (the
    // dialog would offer to open it as a folder).
    void showAcceptable();

    QString extension_;
    QString acceptLabel_;
    QString taken_;
    bool partsFound_ = false;
    QPointer<QListView> list_;
    QPointer<QLineEdit> nameField_;
    QPointer<QDialogButtonBox> buttons_;
};

} // namespace vistrel
