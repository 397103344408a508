// Entry point of Vistrel, the desktop application: one running copy (a second start asks the first
// to reopen), the suite's shared start-up check (which may hand over to the setup assistant or the
// editor instead), then the desktop controller's event loop.
#include "desktop/DesktopApplication.h"
#include "desktop/DesktopViewController.h"
#include "library/ApplicationStartup.h"
#include "library/PreferenceController.h"
#include "library/StoreFiles.h"
#include "photo/CorePhotoRendering.h"
#include "platform/base/Log.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DamagedPreferencesNotice.h"
#include "platform/ui/SessionEnd.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"
#include "platform/ui/WriteFailureNotice.h"

#include <QApplication>

#include <optional>
#include <string>
#include <vector>

using namespace vistrel;

namespace {

// When a process owns the program's bus name: the status this start ends with, after handing over
// to the running Vistrel or refusing a process that is not one; nothing when it should run.
std::optional<int> handOverToRunningCopy(const std::string &busName)
{
    if (!SuiteBus::isRunning(busName))
        return std::nullopt;
    const SingleInstance::Owner owner = SingleInstance::owner(busName);
    if (owner.exists && !owner.suiteProgram) {
        Log::logf("Vistrel does not start: its bus name '%s' is owned by process %u, which is not one of the "
                  "suite's programs",
                  busName.c_str(), owner.pid);
        return 1;
    }
    if (!SingleInstance::requestReopen(busName))
        return std::nullopt;
    Log::logf("Vistrel runs already (process %u): asked it to reopen", owner.pid);
    return 0;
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
    // The program has no ordinary window: closing a panel or the splash never ends it.
    app.setQuitOnLastWindowClosed(false);
    Log::setProgramName("Vistrel");
    // Signals caught meanwhile are read by the main loop from now on.
    SessionEnd::install({});
    const std::string busName = DesktopViewController::kBusName;
    UserDefaults::setStandardDomain(busName);
    PreferenceController::boundStoredPreferences();
    DamagedPreferencesNotice::install();

    StoreFiles::setWriteFailureHandler(&WriteFailureNotice::show);

    if (const std::optional<int> status = handOverToRunningCopy(busName))
        return *status;

    std::vector<std::string> arguments;
    for (const QString &a : QCoreApplication::arguments().mid(1))
        arguments.push_back(a.toStdString());
    const ApplicationStartup::DesktopDecision decision = ApplicationStartup::desktopApplicationStart(arguments);
    if (decision.quit) {
        DamagedPreferencesNotice::showPendingNow();
        if (!decision.unopenedBundlePath.empty())
            DesktopApplication::showCannotOpenAlert(decision.unopenedBundlePath);
        return 0;
    }

    // The desktop keeps every shown photo's rendering while it mirrors the editor, only to show it.
    CorePhotoRendering::keepRenderingsAtEightBits();
    DesktopApplication desktop;
    // Another copy may have started in the meantime: it keeps running, this one reopens it.
    if (!desktop.claimBusName())
        if (const std::optional<int> status = handOverToRunningCopy(busName))
            return *status;
    desktop.start();
    return SessionEnd::exec();
}
