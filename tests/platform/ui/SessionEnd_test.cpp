// The signals that end a program: one that comes before the program has given its quit path
// neither kills it nor is lost, and long work learns of it at once, before the main loop reads it.
#include "platform/ui/SessionEnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <csignal>

using namespace vistrel;

namespace {

// Turns the event loop until `done`; the bound only ends a test that hangs.
template <class F> bool turnLoopUntil(F done)
{
    const QDeadlineTimer deadline(120000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2); // what other threads do shows without an event here
    }
    return done();
}

} // namespace

TEST(SessionEnd, ASignalBeforeTheQuitPathRunsItOnceItIsGiven)
{
    ASSERT_TRUE(SessionEnd::install({}));
    EXPECT_FALSE(SessionEnd::requested());
    ASSERT_EQ(std::raise(SIGTERM), 0); // handled: the test goes on
    EXPECT_TRUE(SessionEnd::requested());

    int quits = 0;
    ASSERT_TRUE(SessionEnd::install([&quits] { ++quits; }));
    EXPECT_EQ(quits, 0); // at a later turn of the loop, not inside install
    EXPECT_TRUE(turnLoopUntil([&] { return quits == 1; }));

    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_TRUE(turnLoopUntil([&] { return quits == 2; }));
}

// The handlers come first in main, before the application and the buses: each signal that ends a
// program, SIGQUIT included, runs its quit path and none takes its default action.
TEST(SessionEnd, EveryEndingSignalRunsTheQuitPath)
{
    ASSERT_TRUE(SessionEnd::catchSignals());
    int quits = 0;
    ASSERT_TRUE(SessionEnd::install([&quits] { ++quits; }));
    int expected = 0;
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        ASSERT_EQ(std::raise(s), 0) << s;
        EXPECT_TRUE(turnLoopUntil([&] { return quits == expected + 1; })) << "signal " << s;
        ++expected;
    }
    SessionEnd::install({});
}

// An end asked before the main loop runs (a signal read by a wait of the start-up's own) is dropped
// by the toolkit; the program's main loop must then not run at all, and ends with the status asked.
TEST(SessionEnd, AnEndAskedBeforeTheMainLoopEndsItAtOnce)
{
    bool asked = false;
    QObject context;
    QTimer::singleShot(0, &context, [&asked] {
        SessionEnd::quitApplication(3);
        asked = true;
    });
    ASSERT_TRUE(turnLoopUntil([&] { return asked; }));

    bool loopTurned = false;
    QTimer::singleShot(0, &context, [&loopTurned] {
        loopTurned = true;
        QCoreApplication::exit(99);
    });
    EXPECT_EQ(SessionEnd::exec(), 3);
    EXPECT_FALSE(loopTurned);
}
