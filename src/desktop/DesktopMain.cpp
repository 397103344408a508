// Entry point of Vistrel, the desktop application: one running copy (a second start asks the first
// to reopen), the suite's shared start-up check (which may hand over to the setup assistant or the
// editor instead), then the desktop controller's event loop.
#include "desktop/DesktopApplication.h"
#include "desktop/DesktopViewController.h"
#include "library/ApplicationStartup.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DamagedPreferencesNotice.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"

#include <QApplication>

#include <string>
#include <vector>

using namespace vistrel;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The program has no ordinary window: closing a panel or the splash never ends it.
    app.setQuitOnLastWindowClosed(false);
    Log::setProgramName("Vistrel");
    const std::string busName = DesktopViewController::kBusName;
    UserDefaults::setStandardDomain(busName);
    DamagedPreferencesNotice::install();

    if (SuiteBus::isRunning(busName) && SingleInstance::requestReopen(busName))
        return 0;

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

    DesktopApplication desktop;
    // Another copy may have started in the meantime: it keeps running, this one reopens it.
    if (!desktop.claimBusName() && SuiteBus::isRunning(busName) && SingleInstance::requestReopen(busName))
        return 0;
    desktop.start();
    return app.exec();
}
