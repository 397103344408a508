// Problems shared by many items are logged once per kind with their count and the first example,
// when flushed or when the tally goes; the kinds of one tally are bounded.
#include "platform/base/Log.h"
#include "platform/foundation/ProblemTally.h"

#include <gtest/gtest.h>

#include <string>

using namespace vistrel;

TEST(ProblemTally, LogsEachKindOnceWithItsCountAndFirstExampleAndBoundsTheKinds)
{
    LogCapture log;
    {
        ProblemTally tally("Test: ");
        for (int i = 0; i < 3; ++i)
            tally.add("the picture is missing", "\"a-" + std::to_string(i) + "\"");
        tally.add("the record is damaged", "record 7");
        EXPECT_EQ(tally.count(), 4u);
        EXPECT_TRUE(log.lines().empty()) << "nothing before the flush";
        tally.flush();
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "Test: 3 photos: the picture is missing (the first: \"a-0\")",
                                   "Test: 1 photo: the record is damaged (the first: record 7)"}));
        EXPECT_EQ(tally.count(), 0u);

        // Kinds past the bound are counted under one line; the tally's end logs what is left.
        log.clear();
        for (std::size_t i = 0; i < ProblemTally::kMaxKinds + 10; ++i)
            tally.add("kind " + std::to_string(i), "item " + std::to_string(i));
    }
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), ProblemTally::kMaxKinds);
    EXPECT_EQ(lines.back(), "Test: 11 photos: other problems (the first: item 63)");
}
