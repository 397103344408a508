// Entry point of Vistrel Setup Assistant: one running copy (a second start brings the first to the
// front), then the assistant's pages until the user finishes.
#include "library/PreferenceController.h"
#include "platform/base/Log.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DamagedPreferencesNotice.h"
#include "platform/ui/SessionEnd.h"
#include "platform/ui/SingleInstance.h"
#include "setup/SetupAssistant.h"
#include "setup/SetupController.h"
#include "setup/SetupServices.h"

#include <QApplication>

using namespace vistrel;

int main(int argc, char **argv)
{
    // Before anything that can block (the display, the buses): SIGTERM, SIGHUP, SIGINT and SIGQUIT
    // end the assistant as its Quit does, never by the signal's default action.
    SessionEnd::catchSignals();
    QApplication app(argc, argv);
    // Ends what runs on threads the program does not own (the session bus's) on every return,
    // before the application object goes: nothing of the program runs after main returns.
    ProgramEnd end;
    SessionEnd::install([] { SessionEnd::quitApplication(); });
    UserDefaults::setStandardDomain(SetupServices::kSetupBusName);
    PreferenceController::boundStoredPreferences();
    DamagedPreferencesNotice::install();

    const bool claimed = SingleInstance::claim(
        SetupServices::kSetupBusName, [] { SetupAssistant::instance()->reopen(); },
        [] { SessionEnd::quitApplication(); });
    if (!claimed && SingleInstance::requestReopen(SetupServices::kSetupBusName))
        return 0;

    SetupController::startAssistant(SetupServices::standard());
    return SessionEnd::exec();
}
