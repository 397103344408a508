// Entry point of Vistrel Editor: one running copy (a second start asks the first to reopen), the
// suite's start-up for the editor (login item, support folder, upgrades, the first-run answer, the
// missing preferences), then the editor window and its event loop.
#include "editor/EditorApplication.h"
#include "library/ApplicationStartup.h"
#include "library/PhotoSetBackup.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DamagedPreferencesNotice.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"

#include <QApplication>

using namespace vistrel;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The editor decides itself when closing its last window ends it.
    app.setQuitOnLastWindowClosed(false);
    Log::setProgramName("Vistrel Editor");
    UserDefaults::setStandardDomain(EditorApplication::kBusName);
    DamagedPreferencesNotice::install();

    EditorApplication editor;
    // Without a session bus the editor works alone; the notification centre says so in the log.
    if (SuiteBus::available() && !editor.claimBusName() && SingleInstance::requestReopen(EditorApplication::kBusName))
        return 0;

    ApplicationStartup::editorApplicationStart();
    editor.start();
    // Backup documents handed over by the file manager open as new photo sets.
    const QStringList arguments = QApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        if (PhotoSetBackup::hasBackupExtension(argument.toStdString()))
            editor.openFile(argument.toStdString());
    return app.exec();
}
