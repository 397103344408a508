/*
 * Runs the quit hook when one is set, then starts the given assistant or the shared one.
 */
#include "setup/SetupController.h"

#include "setup/SetupAssistant.h"

namespace vistrel {

void SetupController::startAssistant(const SetupServices &services, SetupAssistant *assistant)
{
    // An empty hook is skipped, not called.
    if (services.askOtherProgramsToQuit)
        services.askOtherProgramsToQuit();
    (assistant ? assistant : SetupAssistant::instance())->startUp();
}

} // namespace vistrel
