// Hand-over of work to the main thread. The test's main thread runs the Qt event loop (QTest::qWaitFor
// spins it) while workers wait.
#include "platform/foundation/MainThread.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vistrel;

TEST(MainThread, KnowsWhichThreadIsMain)
{
    EXPECT_TRUE(isMainThread());
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = isMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
}

TEST(MainThread, OnTheMainThreadWaitingRunsInlineAndNotWaitingRunsLater)
{
    std::vector<std::string> order;
    runOnMain([&] { order.push_back("waited"); }, true);
    EXPECT_EQ(order, std::vector<std::string>{"waited"});

    runOnMain([&] { order.push_back("queued"); }, false);
    order.push_back("caller goes on");
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 10000));
    EXPECT_EQ(order, (std::vector<std::string>{"waited", "caller goes on", "queued"}));
}

TEST(MainThread, WorkerWaitsUntilTheCallRanOnTheMainThread)
{
    // Queued calls from one worker run in order; the waiting one returns only after it ran, and it
    // sees the calls queued before it done.
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what) + (isMainThread() ? "/main" : "/worker"));
    };
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        runOnMain([&] { record("first"); }, false);
        runOnMain([&] { record("second"); }, false);
        runOnMain([&] { record("waited"); }, true);
        record("after wait");
        finished = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 10000));
    worker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first/main", "second/main", "waited/main", "after wait/worker"}));
}

TEST(MainThread, ExceptionOfAWaitedCallReachesTheWorker)
{
    std::atomic<bool> finished{false};
    std::string caught;
    std::thread worker([&] {
        try {
            runOnMain([] { throw std::runtime_error("bad call"); }, true);
        } catch (const std::runtime_error &e) {
            caught = e.what();
        }
        finished = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 10000));
    worker.join();
    EXPECT_EQ(caught, "bad call");
}
