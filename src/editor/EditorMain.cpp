// Entry point of Vistrel Editor: one running copy per store (a second start hands over to the
// first, with the backup documents it was given), the suite's start-up for the editor (login item,
// support folder, upgrades, the first-run answer, the missing preferences), then the editor window
// and its event loop.
#include "editor/EditorApplication.h"
#include "library/ApplicationStartup.h"
#include "library/PreferenceController.h"
#include "library/EditorStoreLock.h"
#include "library/PhotoSetBackup.h"
#include "library/StoreFiles.h"
#include "platform/base/Log.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DamagedPreferencesNotice.h"
#include "platform/ui/SessionEnd.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"
#include "platform/ui/WriteFailureNotice.h"

#include <QApplication>
#include <QFileInfo>

#include <string>
#include <vector>

using namespace vistrel;

namespace {

// Another process holds the store: the editor running there is asked to reopen, or to open the
// documents, whatever it is doing.
int handOverToRunningEditor(const std::vector<std::string> &documents)
{
    const SingleInstance::HandOver result = SingleInstance::handOver(EditorApplication::kBusName, 10000, documents);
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
    // Before anything that can block (the display, the buses): a signal from now on ends the
    // program through its quit path once it has one, never by the signal's default action.
    SessionEnd::catchSignals();
    QApplication app(argc, argv);
    // Ends what runs on threads the program does not own (the session bus's) on every return,
    // before the application object goes: nothing of the program runs after main returns.
    ProgramEnd end;
    // The editor decides itself when closing its last window ends it.
    app.setQuitOnLastWindowClosed(false);
    Log::setProgramName("Vistrel Editor");
    // Signals caught meanwhile are read by the main loop from now on.
    SessionEnd::install({});
    UserDefaults::setStandardDomain(EditorApplication::kBusName);
    PreferenceController::boundStoredPreferences();
    DamagedPreferencesNotice::install();

    StoreFiles::setWriteFailureHandler(&WriteFailureNotice::show);

    // Backup documents given on the command line (the file manager, `Vistrel Editor PATH...`), by
    // full path: a running editor started elsewhere opens them.
    std::vector<std::string> documents;
    for (const QString &argument : QApplication::arguments().mid(1))
        if (PhotoSetBackup::hasBackupExtension(argument.toStdString()))
            documents.push_back(QFileInfo(argument).absoluteFilePath().toStdString());

    EditorApplication editor;
    // One editor edits a store: the store's lock decides who runs, however long the running editor
    // takes to answer. It is held until this process ends.
    const EditorStoreLock storeLock;
    if (storeLock.state() == EditorStoreLock::State::Taken)
        return handOverToRunningEditor(documents);
    // Without a session bus the editor works alone; the notification centre says so in the log.
    if (SuiteBus::available() && !editor.claimBusName()) {
        // This process holds the store, so whoever owns the name edits no store of this user's here.
        if (storeLock.state() == EditorStoreLock::State::Unavailable &&
            SingleInstance::handOver(EditorApplication::kBusName, 0, documents) != SingleInstance::HandOver::NoOwner) {
            Log::write("Vistrel Editor runs already: handed over to it");
            return 0;
        }
        const SingleInstance::Owner owner = SingleInstance::owner(EditorApplication::kBusName);
        Log::logf("'%s' is owned by process %u, which does not edit this store: this editor runs without it",
                  EditorApplication::kBusName, owner.pid);
    }

    ApplicationStartup::editorApplicationStart();
    editor.start();
    for (const std::string &document : documents)
        if (!editor.quitting())
            editor.openFile(document);
    // An end asked during the start-up (a signal read by a wait of its own) returns at once.
    return SessionEnd::exec();
}
