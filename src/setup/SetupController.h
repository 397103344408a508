#pragma once
// Starts the setup assistant: asks the desktop application and the editor to quit (they would
// otherwise keep writing the preferences the assistant is about to set), then shows the
// assistant's start page.
#include "setup/SetupServices.h"

namespace vistrel {

class SetupAssistant;

class SetupController {
public:
    SetupController() = delete;

    // Without `assistant` the program's own (SetupAssistant::instance()) is made after the quit
    // requests, so it reads the preferences as the others leave them; tests pass their own.
    static void startAssistant(const SetupServices &services, SetupAssistant *assistant = nullptr);
};

} // namespace vistrel
