// Test entry point: a Qt application object exists for every test, so timers, the event loop and
// (under the offscreen platform) windows work as they do in the programs.
#include "platform/foundation/ProgramEnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <memory>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY"))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const int status = RUN_ALL_TESTS();
    // What the tests started on threads the program does not own (the session bus's) ends before
    // the application object and the statics go.
    vistrel::ProgramEnd::run();
    return status;
}
