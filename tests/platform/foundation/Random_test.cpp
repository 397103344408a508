/*
 * Checks that Random gives the same sequence as the C library's srandom and random for a seed, and
 * that Random::seed resets one generator shared by every thread, which Random::next advances.
 */
#include "platform/foundation/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace vistrel;

TEST(Random, GivesTheCLibrarySequenceForASeed)
{
    // Each seed fills 50 values from the C library first, then draws 50 from Random after
    // reseeding it.
    for (unsigned seed : {0u, 1u, 42u, 1700000000u}) {
        ::srandom(seed);
        std::vector<long> expected;
        for (int i = 0; i < 50; ++i)
            expected.push_back(::random());

        Random::seed(seed);
        std::vector<long> got;
        for (int i = 0; i < 50; ++i)
            got.push_back(Random::next());
        EXPECT_EQ(got, expected) << "seed " << seed;
        // All values must lie between 0 and 2^31 - 1, the range random() gives.
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](long v) { return v >= 0 && v <= 0x7FFFFFFF; }));
    }
}

TEST(Random, ConcurrentDrawsShareOneSequence)
{
    // Four threads drawing at once take exactly the values of one sequence: none is drawn twice or
    // lost to a torn update of the generator.
    constexpr int kPerThread = 20000;
    Random::seed(7);
    std::vector<long> sequential;
    for (int i = 0; i < 4 * kPerThread; ++i)
        sequential.push_back(Random::next());

    // Reseeding with 7 restarts the same sequence of 80000 values drawn above.
    Random::seed(7);
    std::mutex mutex;
    std::vector<long> drawn;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::vector<long> mine;
            for (int i = 0; i < kPerThread; ++i)
                mine.push_back(Random::next());
            std::lock_guard lock(mutex);
            drawn.insert(drawn.end(), mine.begin(), mine.end());
        });
    }
    for (auto &t : threads)
        t.join();
    // The threads interleave in no fixed order, so both lists are sorted and compared as
    // multisets: a value drawn twice or skipped changes the sorted list.
    std::sort(sequential.begin(), sequential.end());
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, sequential);
}
