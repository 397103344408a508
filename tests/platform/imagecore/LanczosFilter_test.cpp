// The Lanczos filter on pictures of 32-bit pixels: each vector path gives the plain path's bytes;
// extreme shapes (a pixel wide and millions long, either way; reductions by thousands) keep a flat
// colour exact, a gradient monotone and in place; a reduction averaged in boxes first stays within
// a level of the filter computed in full precision.
#include "platform/imagecore/LanczosFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace vistrel;

namespace {

// A picture over memory of its own, its rows `pad` bytes longer than its pixels and its first pixel
// `offset` bytes into the memory, so the filter reads it at any alignment.
struct Owned {
    std::vector<std::uint8_t> memory;
    Picture32 picture;

    Owned(int width, int height, std::size_t offset = 0, std::size_t pad = 0)
        : memory(offset + (std::size_t(width) * 4 + pad) * std::size_t(height))
    {
        picture.width = width;
        picture.height = height;
        picture.bytesPerLine = std::size_t(width) * 4 + pad;
        picture.data = memory.data() + offset;
    }
};

// `picture` filled with random bytes; premultiplied (colours within alpha) when asked.
void fillRandom(const Picture32 &picture, bool premultiplied, unsigned seed)
{
    std::mt19937 random(seed);
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t *p = picture.row(y);
        for (int x = 0; x < picture.width; ++x, p += 4) {
            const std::uint32_t bits = random();
            for (int c = 0; c < 4; ++c)
                p[c] = std::uint8_t(bits >> (8 * c));
            if (premultiplied)
                for (int c = 0; c < 3; ++c)
                    p[c] = std::uint8_t(p[c] * p[3] / 255);
        }
    }
}

bool sameBytes(const Picture32 &a, const Picture32 &b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width) * 4) != 0)
            return false;
    return true;
}

class LanczosPaths : public testing::TestWithParam<LanczosPath> {};

} // namespace

TEST_P(LanczosPaths, GiveThePlainPathsBytes)
{
    if (!lanczosPathRuns(GetParam()))
        GTEST_SKIP() << "this processor cannot run the path";
    struct Case {
        int sw, sh, w, h;
        double cw, ch;
        bool premultiplied;
        std::size_t offset, pad;
    };
    const Case cases[] = {
        {1, 1, 3, 2, 0, 0, false, 0, 0},          // one pixel enlarged
        {2, 3, 1, 1, 0, 0, true, 1, 3},           // fewer pixels than taps
        {5, 4, 3, 9, 0, 0, false, 2, 1},          // odd and even tap counts across and down
        {8, 8, 3, 3, 0, 0, true, 3, 0},
        {17, 9, 40, 21, 0, 0, false, 1, 5},       // enlarged: seven taps
        {301, 37, 100, 12, 0, 0, true, 0, 2},     // a third: 19 taps, an odd count
        {257, 66, 64, 16, 0, 0, false, 3, 7},     // a quarter: 25 taps
        {1200, 30, 30, 3, 1199.25, 29.5, true, 2, 0}, // a fortieth of a part: 241 taps
        {6400, 3, 100, 1, 0, 0, false, 1, 0},     // the largest reduction without boxes: 385 taps
        {6500, 2, 60, 1, 0, 0, true, 0, 1},       // boxes of two first
        {3, 9000, 2, 40, 2.5, 8999.5, false, 1, 1}, // boxes down, of a part
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << " at " << c.offset);
        Owned source(c.sw, c.sh, c.offset, c.pad);
        fillRandom(source.picture, c.premultiplied, unsigned(c.sw * 31 + c.sh));
        const Picture32 plain = lanczosScaledOn(LanczosPath::Plain, source.picture, c.w, c.h, c.cw, c.ch, c.premultiplied);
        const Picture32 path = lanczosScaledOn(GetParam(), source.picture, c.w, c.h, c.cw, c.ch, c.premultiplied);
        ASSERT_FALSE(plain.isNull());
        EXPECT_TRUE(sameBytes(path, plain));
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, LanczosPaths, testing::Values(LanczosPath::Sse2, LanczosPath::Avx2),
                         [](const testing::TestParamInfo<LanczosPath> &info) {
                             return info.param == LanczosPath::Sse2 ? "Sse2" : "Avx2";
                         });

TEST(LanczosFilter, ExtremeShapesKeepFlatColourExactAndGradientsMonotone)
{
    // A picture `length` pixels long (down the rows when `tall`, else across one row), a copy
    // `copy` pixels long; rows come one by one when `byRows`.
    struct Case {
        int length, copy;
        bool tall, byRows, premultiplied;
    };
    const Case cases[] = {
        {3000000, 600, true, true, false},   // 1 x 3,000,000: boxes of 79 rows
        {3000000, 600, false, false, true},  // 3,000,000 x 1, premultiplied
        {2000000, 1, true, true, false},     // all into one pixel: boxes of 31,250
        {6401, 100, false, false, false},    // just past the largest reduction without boxes
        {1000003, 333, false, true, false},  // boxes that do not divide the length
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.tall ? " tall" : " long") << " to " << c.copy);
        const int sw = c.tall ? 1 : c.length, sh = c.tall ? c.length : 1;
        const int w = c.tall ? 1 : c.copy, h = c.tall ? c.copy : 1;
        for (const bool flat : {true, false}) {
            // Flat: one colour (within its alpha); a gradient: 0 to 255 along the length in the
            // first byte, 255 to 0 in the second.
            const auto pixel = [&](long long i, std::uint8_t *p) {
                if (flat) {
                    p[0] = c.premultiplied ? 101 : 201, p[1] = 17, p[2] = c.premultiplied ? 96 : 240, p[3] = c.premultiplied ? 128 : 255;
                    return;
                }
                const auto v = std::uint8_t(i * 255 / (c.length - 1));
                p[0] = v, p[1] = std::uint8_t(255 - v), p[2] = 0, p[3] = 255;
            };
            Picture32 out;
            if (c.byRows) {
                LanczosRows rows(sw, sh, w, h, 0, 0, c.premultiplied);
                ASSERT_TRUE(rows.isValid());
                std::vector<std::uint8_t> row(std::size_t(sw) * 4);
                for (long long y = 0; y < sh; ++y) {
                    for (long long x = 0; x < sw; ++x)
                        pixel(c.tall ? y : x, &row[std::size_t(x) * 4]);
                    rows.addRow(row.data());
                }
                out = rows.result();
            } else {
                Owned source(sw, sh);
                for (long long i = 0; i < c.length; ++i)
                    pixel(i, c.tall ? source.picture.row(int(i)) : source.picture.data + i * 4);
                out = lanczosScaled(source.picture, w, h, 1, 0, 0, c.premultiplied);
            }
            ASSERT_FALSE(out.isNull());
            ASSERT_EQ(out.width, w);
            ASSERT_EQ(out.height, h);
            const auto at = [&](int i) { return c.tall ? out.row(i) : out.data + std::size_t(i) * 4; };
            for (int i = 0; i < c.copy; ++i) {
                const std::uint8_t *p = at(i);
                if (flat) {
                    std::uint8_t expected[4];
                    pixel(0, expected);
                    ASSERT_EQ(std::memcmp(p, expected, 4), 0) << "pixel " << i;
                    continue;
                }
                // In place: away from the ends, the ramp's value at the pixel's centre.
                const double centre = (i + 0.5) * c.length / c.copy - 0.5;
                if (i >= 3 && i < c.copy - 3) {
                    EXPECT_NEAR(p[0], centre * 255 / (c.length - 1), 1.5) << "pixel " << i;
                }
                if (i > 0) {
                    ASSERT_GE(p[0], at(i - 1)[0]) << "pixel " << i;
                    ASSERT_LE(p[1], at(i - 1)[1]) << "pixel " << i;
                }
                EXPECT_EQ(p[3], 255);
            }
        }
    }
}

TEST(LanczosFilter, BoxesDownGiveTheSamePixelsOnAnyNumberOfThreadsAndByRows)
{
    // Boxes of two rows, the last of one; each thread's rows start at a box of their own.
    Owned source(7, 100003);
    fillRandom(source.picture, true, 3);
    const Picture32 one = lanczosScaled(source.picture, 5, 1000, 1, 0, 0, true);
    ASSERT_FALSE(one.isNull());
    for (int threads : {3, 8})
        EXPECT_TRUE(sameBytes(lanczosScaled(source.picture, 5, 1000, threads, 0, 0, true), one)) << threads;
    LanczosRows rows(7, 100003, 5, 1000, 0, 0, true);
    for (int y = 0; y < source.picture.height; ++y)
        rows.addRow(source.picture.row(y));
    EXPECT_TRUE(sameBytes(rows.result(), one));
}

TEST(LanczosFilter, BoxesFirstStayWithinALevelOfTheFullFilter)
{
    // A row of noise over stripes the copy can hold (a period of 9 output pixels), reduced 213
    // times (boxes of four pixels first) and 16,667 times (boxes of 261, where taps stretched over
    // the whole reduction would each round to a weight of nothing). The reference is the filter
    // stretched over the whole reduction, in double precision.
    const int sizes[][2] = {{64000, 300}, {1000000, 60}};
    for (const auto [length, copy] : sizes) {
        SCOPED_TRACE(testing::Message() << length << " to " << copy);
        Owned source(length, 1);
        std::mt19937 random(7);
        std::vector<double> values(static_cast<std::size_t>(length));
        for (int x = 0; x < length; ++x) {
            const double stripes = 127.5 + 100 * std::sin(2 * M_PI * x / (9.0 * length / copy));
            const int v = std::clamp(int(std::lround(stripes)) + int(random() % 41) - 20, 0, 255);
            values[std::size_t(x)] = v;
            std::uint8_t *p = source.picture.data + std::size_t(x) * 4;
            p[0] = p[1] = p[2] = std::uint8_t(v);
            p[3] = 255;
        }
        const Picture32 out = lanczosScaled(source.picture, copy, 1);
        ASSERT_FALSE(out.isNull());
        const double stretch = double(length) / copy;
        const auto kernel = [](double x) {
            const auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
            return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
        };
        int largest = 0;
        double bias = 0;
        for (int i = 0; i < copy; ++i) {
            const double centre = (i + 0.5) * stretch - 0.5;
            double sum = 0, weights = 0;
            for (int x = std::max(0, int(std::ceil(centre - 3 * stretch)));
                 x <= std::min(length - 1, int(std::floor(centre + 3 * stretch))); ++x) {
                const double w = kernel((x - centre) / stretch);
                sum += w * values[std::size_t(x)];
                weights += w;
            }
            const double expected = std::clamp(sum / weights, 0.0, 255.0);
            const int got = out.data[std::size_t(i) * 4];
            largest = std::max(largest, std::abs(got - int(std::lround(expected))));
            bias += (got - expected) / copy;
        }
        EXPECT_LE(largest, 1);
        EXPECT_NEAR(bias, 0, 0.2); // no rounding one way
    }
}
