// The signals that end a program: one that comes before the program has given its quit path
// neither kills it nor is lost, and long work learns of it at once, before the main loop reads it.
#include "platform/ui/SessionEnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <csignal>

using namespace vistrel;

namespace {

// Turns the event loop for `ms`.
void turnLoop(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(SessionEnd, ASignalBeforeTheQuitPathRunsItOnceItIsGiven)
{
    ASSERT_TRUE(SessionEnd::install({}));
    EXPECT_FALSE(SessionEnd::requested());
    ASSERT_EQ(std::raise(SIGTERM), 0); // handled: the test goes on
    EXPECT_TRUE(SessionEnd::requested());
    turnLoop(100);

    int quits = 0;
    ASSERT_TRUE(SessionEnd::install([&quits] { ++quits; }));
    EXPECT_EQ(quits, 0); // at the next turn of the loop, not inside install
    turnLoop(100);
    EXPECT_EQ(quits, 1);

    ASSERT_EQ(std::raise(SIGHUP), 0);
    turnLoop(100);
    EXPECT_EQ(quits, 2);
}

// The handlers come first in main, before the application and the buses: each signal that ends a
// program, SIGQUIT included, runs its quit path and none takes its default action.
TEST(SessionEnd, EveryEndingSignalRunsTheQuitPath)
{
    ASSERT_TRUE(SessionEnd::catchSignals());
    int quits = 0;
    ASSERT_TRUE(SessionEnd::install([&quits] { ++quits; }));
    turnLoop(100);
    quits = 0;
    int expected = 0;
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        ASSERT_EQ(std::raise(s), 0) << s;
        turnLoop(100);
        EXPECT_EQ(quits, ++expected) << "signal " << s;
    }
    SessionEnd::install({});
}
