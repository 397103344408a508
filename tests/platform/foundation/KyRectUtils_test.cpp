/*
 * Tests the free rectangle helpers in KyRectUtils through tables of inputs and expected
 * rectangles: merging two rectangles, picking the smaller or larger, exact equality, fixed
 * fractions and multiples of a rectangle, fitting into a target with a margin, conversion to and
 * from QRectF, and the log line of debugRectWithName. Results go through expectRect, which uses
 * EXPECT_FLOAT_EQ so values derived by division may differ in the last few units of precision.
 */
#include "platform/foundation/KyRectUtils.h"

#include "platform/base/Log.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vistrel;

namespace {

// Compares the four values one by one so a failure names the value that differs.
void expectRect(const KyRect &actual, const KyRect &expected)
{
    EXPECT_FLOAT_EQ(actual.x(), expected.x());
    EXPECT_FLOAT_EQ(actual.y(), expected.y());
    EXPECT_FLOAT_EQ(actual.width(), expected.width());
    EXPECT_FLOAT_EQ(actual.height(), expected.height());
}

// One row of a table for a two-argument operation; what labels the row through SCOPED_TRACE.
struct BinaryCase {
    const char *what;
    KyRect a, b, expected;
};

} // namespace

TEST(KyRectUtils, MergeTable)
{
    // The empty rectangle is not skipped: it takes part as the point (0,0), so merging {10,10,5,5}
    // with it spans 0 to 15 on both axes.
    const BinaryCase cases[] = {
        {"b beyond a", {0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 25, 25}},
        {"a beyond b", {20, 20, 5, 5}, {0, 0, 10, 10}, {0, 0, 25, 25}},
        {"with itself", {3, 4, 5, 6}, {3, 4, 5, 6}, {3, 4, 5, 6}},
        {"empty rectangle is the point (0,0)", {10, 10, 5, 5}, {0, 0, 0, 0}, {0, 0, 15, 15}},
        {"empty start grows to the screen", {0, 0, 0, 0}, {0, 0, 1280, 800}, {0, 0, 1280, 800}},
        {"negative origins", {0, 0, 1280, 800}, {-1920, -100, 1920, 1080}, {-1920, -100, 3200, 1080}},
        {"b inside a", {0, 0, 100, 100}, {10, 10, 5, 5}, {0, 0, 100, 100}},
        {"overlap on one axis only", {0, 0, 10, 10}, {5, -5, 20, 5}, {0, -5, 25, 15}},
    };
    for (const BinaryCase &c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(KyRectUtils::mergeRectWithRect(c.a, c.b), c.expected);
    }
}

TEST(KyRectUtils, MergeStepsRunInOrderOnUnnormalisedSizes)
{
    // A negative width is taken as given: step 1 moves x to b.x and keeps a's right edge (5),
    // then step 3 sees b's right edge (2) left of it and changes nothing.
    expectRect(KyRectUtils::mergeRectWithRect({10, 0, -5, 1}, {0, 0, 2, 1}), {0, 0, 5, 1});
}

TEST(KyRectUtils, SmallestAndLargestPickTheSecondOnEqualArea)
{
    const KyRect wide(0, 0, 20, 5), tall(50, 50, 5, 20), big(0, 0, 100, 100);
    // wide and tall both have area 100, so this tie goes to the second argument in both functions,
    // whichever order they are given in.
    EXPECT_EQ(KyRectUtils::smallestRectOfAndRect(wide, tall), tall);
    EXPECT_EQ(KyRectUtils::smallestRectOfAndRect(tall, wide), wide);
    EXPECT_EQ(KyRectUtils::largestRectOfAndRect(wide, tall), tall);
    EXPECT_EQ(KyRectUtils::largestRectOfAndRect(tall, wide), wide);

    // With unequal areas the argument order no longer changes the result.
    EXPECT_EQ(KyRectUtils::smallestRectOfAndRect(big, wide), wide);
    EXPECT_EQ(KyRectUtils::smallestRectOfAndRect(wide, big), wide);
    EXPECT_EQ(KyRectUtils::largestRectOfAndRect(big, wide), big);
    EXPECT_EQ(KyRectUtils::largestRectOfAndRect(wide, big), big);
}

TEST(KyRectUtils, EqualityIsExactInEveryValue)
{
    const KyRect r(1, 2, 3, 4);
    EXPECT_TRUE(KyRectUtils::rectIsEqualToRect(r, KyRect(1, 2, 3, 4)));
    // The smallest positive float as a single difference must already count, so the comparison
    // allows no tolerance.
    const float tiny = std::numeric_limits<float>::denorm_min();
    EXPECT_FALSE(KyRectUtils::rectIsEqualToRect(r, KyRect(1 + 1e-6f, 2, 3, 4)));
    EXPECT_FALSE(KyRectUtils::rectIsEqualToRect(KyRect(0, 0, 0, 0), KyRect(0, tiny, 0, 0)));
    EXPECT_FALSE(KyRectUtils::rectIsEqualToRect(r, KyRect(1, 2, 3.0001f, 4)));
    EXPECT_FALSE(KyRectUtils::rectIsEqualToRect(r, KyRect(1, 2, 3, 5)));
}

TEST(KyRectUtils, FractionsAndMultiples)
{
    const KyRect r(0, 0, 1200, 900);
    // quadFrame halves each side and centres the result: 600x450 placed a quarter of the size in,
    // at 300 and 225.
    expectRect(KyRectUtils::quadFrame(r), {300, 225, 600, 450});
    // ninthFrame takes a third of each side, 400x300, and places it one ninth of the width and
    // height from the origin, 1200 / 9 and 900 / 9.
    expectRect(KyRectUtils::ninthFrame(r), {1200.0f / 9, 100, 400, 300});
    // quadrupleFrame doubles each side and moves back by half the size, so the original stays at
    // its centre.
    expectRect(KyRectUtils::quadrupleFrame(r), {-600, -450, 2400, 1800});
    // Moves back by a third of the size, not by the full size that would centre it.
    expectRect(KyRectUtils::nineTimesFrame(r), {-400, -300, 3600, 2700});
    // The origin shifts by a quarter of the size: 100 + 40 / 4 = 110 and -50 + 20 / 4 = -45.
    expectRect(KyRectUtils::quadFrame({100, -50, 40, 20}), {110, -45, 20, 10});

    // The centre is the origin plus half the size: 10 + 15 = 25 and -20 + 20 = 0.
    const KyPoint c = KyRectUtils::center({10, -20, 30, 40});
    EXPECT_FLOAT_EQ(c.x, 25);
    EXPECT_FLOAT_EQ(c.y, 0);
}

TEST(KyRectUtils, FitTable)
{
    struct FitCase {
        const char *what;
        KyRect r, target;
        float margin;
        KyRect expected;
    };
    // In the first row the margin comes off each target side once: the width limit 1240 makes
    // 1240x775, still taller than 760, so the height limit gives 1216x760, centred at (1280 -
    // 1216) / 2 = 32 and (800 - 760) / 2 = 20.
    const FitCase cases[] = {
        {"width then height limited", {0, 0, 1600, 1000}, {0, 0, 1280, 800}, 40, {32, 20, 1216, 760}},
        {"fits: only centred", {500, 500, 100, 50}, {0, 0, 1000, 1000}, 10, {450, 475, 100, 50}},
        {"never enlarged", {0, 0, 10, 10}, {0, 0, 1000, 500}, 0, {495, 245, 10, 10}},
        {"height only limited", {0, 0, 100, 400}, {0, 0, 1000, 220}, 20, {475, 10, 50, 200}},
        {"target with negative origin", {7, 7, 400, 300}, {-1000, -200, 200, 600}, 0,
         {-1000, 25, 200, 150}},
        {"exact fit with margin is kept", {0, 0, 90, 90}, {0, 0, 100, 100}, 10, {5, 5, 90, 90}},
        {"zero height: only the width is limited", {0, 0, 500, 0}, {0, 0, 300, 300}, 20,
         {10, 150, 280, 0}},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(KyRectUtils::fitRectIntoRectWithMinimalSpace(c.r, c.target, c.margin), c.expected);
    }
}

TEST(KyRectUtils, ConversionsKeepTheFourValues)
{
    // A negative width is carried through both conversions as it stands, without being normalised.
    const QRectF q(-1.5, 2.25, -3, 400);
    const KyRect r = KyRectUtils::fromCGRect(q);
    EXPECT_EQ(r, KyRect(-1.5f, 2.25f, -3, 400));
    EXPECT_EQ(KyRectUtils::toCGRect(r), q);
}

TEST(KyRectUtils, DebugRectLogsOneLine)
{
    // LogCapture collects the log lines written while it lives; the expected text shows each value
    // printed with six decimals.
    LogCapture capture;
    KyRectUtils::debugRectWithName({1.5f, -2, 1280, 800}, "window");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "Rect 'window' (1.500000,-2.000000) 1280.000000x800.000000");
}
