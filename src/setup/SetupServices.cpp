/*
 * Fills every hook of SetupServices with its platform implementation. System information supplies
 * the profile and the facts, and Qt supplies the screens. The single-instance bus quits and opens
 * the other programs, and the application-startup helper sets the login item. An alert box and the
 * session's quit cover the rest.
 */
#include "setup/SetupServices.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/system/KySystemInfo.h"
#include "platform/ui/AlertBox.h"
#include "platform/ui/SessionEnd.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/SuiteBus.h"
#include "library/ApplicationStartup.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace vistrel {

SetupServices SetupServices::standard()
{
    SetupServices s;
    s.loadSystemProfile = [](std::function<void()> done) {
        KySystemInfo::preloadSystemProfileWithDoneSelectorSystemAndDisplayOnly(std::move(done), true);
    };
    s.machineFacts = [] { return MachineFacts::fromSystemInfo(); };
    // The count is read on each call, so screens added or removed later are seen.
    s.screenCount = [] { return static_cast<int>(QGuiApplication::screens().size()); };
    s.askOtherProgramsToQuit = [] {
        for (const char *busName : {kDesktopBusName, kEditorBusName})
            SingleInstance::requestQuit(busName);
    };
    s.waitForOtherProgramsToQuit = [] {
        // One deadline covers both programs, so the second wait gets only what the first left;
        // e.g. if the desktop application takes 7000 ms, the editor gets about 3000.
        const QDeadlineTimer deadline(kQuitWaitMs);
        for (const char *busName : {kDesktopBusName, kEditorBusName}) {
            if (!SingleInstance::waitUntilGone(busName, static_cast<int>(deadline.remainingTime())))
                Log::logf("'%s' is still running; writing the settings all the same", busName);
        }
    };
    s.setStartAtLogin = [](bool startAtLogin) {
        ApplicationStartup::fixAndSetStartAtLoginInEditorOrSetup(startAtLogin);
    };
    s.openDesktopApplication = [] {
        const Bundle desktop(Bundle::main().desktopApplicationPath());
        SingleInstance::openApplication(kDesktopBusName, desktop.executablePath());
    };
    s.showAlert = [](QWidget *parent, const std::string &message, const std::string &informative) {
        AlertBox box(parent);
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(message));
        box.setInformativeText(QString::fromStdString(informative));
        // The button title is looked up in the "setup" table.
        box.addButton(QString::fromStdString(Localization::localizedString("OK", "setup")), QMessageBox::AcceptRole);
        box.exec();
    };
    s.terminate = [] { SessionEnd::quitApplication(); };
    return s;
}

} // namespace vistrel
