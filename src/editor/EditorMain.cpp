// Entry point of Vistrel Editor: one running copy per store (a second start hands over to the
// first), the
// suite's start-up for the editor (login item, support folder, upgrades, the first-run answer, the
// missing preferences), then the editor window and its event loop.
#include "editor/EditorApplication.h"
#include "library/ApplicationStartup.h"
#include "library/EditorStoreLock.h"
#include "library/PhotoSetBackup.h"
#include "library/StoreFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DamagedPreferencesNotice.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"
#include "platform/ui/WriteFailureNotice.h"

#include <QApplication>

using namespace vistrel;

namespace {

// Another process holds the store: the editor running there is asked to reopen, whatever it is doing.
int handOverToRunningEditor()
{
    const SingleInstance::HandOver result = SingleInstance::handOver(EditorApplication::kBusName, 10000);
    const SingleInstance::Owner owner = SingleInstance::owner(EditorApplication::kBusName);
    switch (result) {
    case SingleInstance::HandOver::Answered:
        Log::logf("Vistrel Editor runs already on this store (process %u): handed over to it", owner.pid);
        return 0;
    case SingleInstance::HandOver::Pending:
        Log::logf("Vistrel Editor runs already on this store (process %u) and is busy: it reopens when it is free",
                  owner.pid);
        return 0;
    case SingleInstance::HandOver::NoOwner:
        break;
    }
    Log::logf("Another process edits this store (it holds '%s') and no Vistrel Editor answers on the session "
              "bus: this start gives up",
              EditorStoreLock::path().c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The editor decides itself when closing its last window ends it.
    app.setQuitOnLastWindowClosed(false);
    Log::setProgramName("Vistrel Editor");
    UserDefaults::setStandardDomain(EditorApplication::kBusName);
    DamagedPreferencesNotice::install();

    StoreFiles::setWriteFailureHandler(&WriteFailureNotice::show);

    EditorApplication editor;
    // One editor edits a store: the store's lock decides who runs, however long the running editor
    // takes to answer. It is held until this process ends.
    const EditorStoreLock storeLock;
    if (storeLock.state() == EditorStoreLock::State::Taken)
        return handOverToRunningEditor();
    // Without a session bus the editor works alone; the notification centre says so in the log.
    if (SuiteBus::available() && !editor.claimBusName()) {
        // This process holds the store, so whoever owns the name edits no store of this user's here.
        if (storeLock.state() == EditorStoreLock::State::Unavailable &&
            SingleInstance::requestReopen(EditorApplication::kBusName)) {
            Log::write("Vistrel Editor runs already: asked it to reopen");
            return 0;
        }
        const SingleInstance::Owner owner = SingleInstance::owner(EditorApplication::kBusName);
        Log::logf("'%s' is owned by process %u, which does not edit this store: this editor runs without it",
                  EditorApplication::kBusName, owner.pid);
    }

    ApplicationStartup::editorApplicationStart();
    editor.start();
    // Backup documents handed over by the file manager open as new photo sets.
    const QStringList arguments = QApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        if (PhotoSetBackup::hasBackupExtension(argument.toStdString()))
            editor.openFile(argument.toStdString());
    return app.exec();
}
