#pragma once
// What the setup assistant asks of the system: the machine's facts, the screens, the other
// programs of the suite, the login item, alerts and the end of the program. standard() gives the
// real ones; tests replace single members.
#include "setup/MachineFacts.h"

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace vistrel {

struct SetupServices {
    static constexpr const char *kSetupBusName = "org.vistrel.Vistrel.setup";
    static constexpr const char *kEditorBusName = "org.vistrel.Vistrel";
    static constexpr const char *kDesktopBusName = "org.vistrel.Vistrel.desktop";
    // How long the assistant waits for the editor and the desktop application to be gone before it
    // writes their preferences.
    static constexpr int kQuitWaitMs = 10000;

    // Loads the hardware and display profile on a worker thread; `done` then runs on the main thread.
    std::function<void(std::function<void()> done)> loadSystemProfile;
    // The facts of the loaded profile; nullopt when none could be read.
    std::function<std::optional<MachineFacts>()> machineFacts;
    std::function<int()> screenCount;
    // Asks the desktop application and the editor to quit, without waiting.
    std::function<void()> askOtherProgramsToQuit;
    // Waits (at most kQuitWaitMs in all) until neither of them runs.
    std::function<void()> waitForOtherProgramsToQuit;
    // Makes the desktop application's login item match the choice.
    std::function<void(bool startAtLogin)> setStartAtLogin;
    // Starts the desktop application (or reopens it when it runs); the result is not looked at.
    std::function<void()> openDesktopApplication;
    // A modal alert with one "OK" button.
    std::function<void(QWidget *parent, const std::string &message, const std::string &informative)> showAlert;
    // Ends the program.
    std::function<void()> terminate;

    static SetupServices standard();
};

} // namespace vistrel
