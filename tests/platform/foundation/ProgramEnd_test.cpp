// The end's joining of threads whose owner went on the thread it owns. The test's main thread runs
// the Qt event loop (QTest::qWaitFor spins it; its bound only ends a test that hangs).
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ProgramEnd.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <future>
#include <thread>

using namespace vistrel;

// An owner destroyed on its own thread hands the thread over; the thread is joined on the main
// thread at the loop's next turn, once it has ended, and not before: a call it queued afterwards
// finds it ended and joined.
TEST(ProgramEnd, AThreadLetGoOnItselfIsJoinedOnTheMainThread)
{
    struct Owner {
        std::thread thread;
        ~Owner() { ProgramEnd::joinFromMain(std::move(thread)); }
    };
    std::promise<void> owned, handed, release;
    std::atomic<bool> ended{false};
    std::atomic<bool> queuedCallRan{false};
    bool endedWhenTheQueuedCallRan = false;
    std::size_t toJoinWhenTheQueuedCallRan = 1;
    auto *owner = new Owner;
    owner->thread = std::thread([&, owner, ownedNow = owned.get_future(), go = release.get_future()]() mutable {
        ownedNow.wait();
        struct Ending {
            std::atomic<bool> &ended;
            ~Ending() { ended.store(true); }
        } ending{ended};
        delete owner; // its last owner, here
        runOnMain(
            [&] {
                endedWhenTheQueuedCallRan = ended.load();
                toJoinWhenTheQueuedCallRan = ProgramEnd::threadsToJoin();
                queuedCallRan.store(true);
            },
            false);
        handed.set_value();
        go.wait();
    });
    owned.set_value();
    handed.get_future().wait();
    // Handed over, still running: waiting to be joined.
    EXPECT_EQ(ProgramEnd::threadsToJoin(), 1u);
    EXPECT_FALSE(ended.load());
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queuedCallRan.load(); }, 120000));
    EXPECT_TRUE(endedWhenTheQueuedCallRan);
    EXPECT_EQ(toJoinWhenTheQueuedCallRan, 0u);
}
