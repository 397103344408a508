// Test entry point: a Qt application object exists for every test, so timers, the event loop and
// (under the offscreen platform) windows work as they do in the programs.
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
    return RUN_ALL_TESTS();
}
