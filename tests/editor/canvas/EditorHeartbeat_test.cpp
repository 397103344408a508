// The heartbeat on a fake clock: the first beat 9 s after start, then every 5 s, none after stop.
#include "editor/canvas/EditorHeartbeat.h"
#include "platform/foundation/FakeScheduler.h"

#include <gtest/gtest.h>

using namespace vistrel;
using namespace std::chrono_literals;

TEST(EditorHeartbeat, BeatsAtNineSecondsThenEveryFiveUntilStopped)
{
    FakeScheduler clock;
    Scheduler::ScopedCurrent use(clock);
    std::vector<long long> beats;
    EditorHeartbeat heartbeat([&] { beats.push_back(clock.now().time_since_epoch().count()); });
    heartbeat.start();
    heartbeat.start(); // a second start changes nothing

    clock.advance(8999ms);
    EXPECT_TRUE(beats.empty());
    clock.advance(10001ms);
    EXPECT_EQ(beats, (std::vector<long long>{9000, 14000, 19000}));

    heartbeat.stop();
    EXPECT_FALSE(heartbeat.isRunning());
    clock.advance(60s);
    EXPECT_EQ(beats.size(), 3u);
    heartbeat.start(); // stopped for good
    clock.advance(60s);
    EXPECT_EQ(beats.size(), 3u);
}

TEST(EditorHeartbeat, StoppedWithinNineSecondsNeverBeats)
{
    FakeScheduler clock;
    Scheduler::ScopedCurrent use(clock);
    int beats = 0;
    {
        EditorHeartbeat heartbeat([&] { ++beats; });
        heartbeat.start();
        clock.advance(8s);
        heartbeat.stop();
        clock.advance(30s);
    }
    EXPECT_EQ(beats, 0);
}
