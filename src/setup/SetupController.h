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

    // `assistant` is the program's assistant (SetupAssistant::instance()) unless a test passes its own.
    static void startAssistant(const SetupServices &services, SetupAssistant *assistant);
};

} // namespace vistrel
