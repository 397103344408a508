/*
 * Tests ColorCodec's 20-byte colour encoding, four magic bytes followed by four little-endian
 * floats. Encode clamps each component into 0 to 1; decode accepts only data of exactly that
 * length with the same magic and every component already in range. The Value conversions are
 * checked to wrap the same bytes and to refuse any Value that does not hold data.
 */
#include "platform/foundation/ColorCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vistrel;

namespace {
// Builds otherwise valid encoded data and overwrites component index (0 to 3) with the raw bits of
// value, lowest byte first at offset 4 + 4 * index, so decode can be fed values encode would have
// clamped.
ByteArray withComponent(int index, float value)
{
    ByteArray data = ColorCodec::encode(0.5f, 0.5f, 0.5f, 0.5f);
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i)
        data[size_t(4 + 4 * index + i)] = std::uint8_t(bits >> (8 * i));
    return data;
}
} // namespace

TEST(ColorCodec, LayoutIsMagicAndLittleEndianFloats)
{
    const ByteArray data = ColorCodec::encode(1.0f, 0.0f, 0.5f, 0.25f);
    const ByteArray expected = {'K', 'Y', 'C', '1',  0x00, 0x00, 0x80, 0x3f, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0x3e};
    EXPECT_EQ(data, expected);
}

TEST(ColorCodec, RoundTripIsExact)
{
    // The float just below 1 and a tiny positive value are included because any rounding in the
    // encoding would change them.
    const KyColor colors[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0.1f, 0.2f, 0.3f, 0.4f},
                              {std::nextafter(1.0f, 0.0f), 1e-30f, 0.5f, 1}};
    for (const KyColor &c : colors) {
        const std::optional<KyColor> back = ColorCodec::decode(ColorCodec::encode(c));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c);
        EXPECT_EQ(ColorCodec::fromValue(ColorCodec::toValue(c)), c);
    }
}

TEST(ColorCodec, EncodeClampsIntoUnitRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN is expected to clamp to 0 and positive infinity to 1, alongside the plain below-zero and
    // above-one cases.
    EXPECT_EQ(ColorCodec::decode(ColorCodec::encode(-0.5f, 2.0f, nan, inf)), (KyColor{0, 1, 0, 1}));
}

TEST(ColorCodec, DecodeRejectsAnythingElse)
{
    const ByteArray good = ColorCodec::encode(0.5f, 0.5f, 0.5f, 0.5f);
    ByteArray shortData(good.begin(), good.end() - 1);
    ByteArray longData = good;
    longData.push_back(0);
    ByteArray badMagic = good;
    // Changing only the last magic byte counts as an unknown version and must be refused like any
    // other magic.
    badMagic[3] = '2';
    ByteArray lowerMagic = good;
    lowerMagic[0] = 'k';

    struct Case {
        const char *what;
        ByteArray data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"magic only", {'K', 'Y', 'C', '1'}},
        {"one byte short", shortData},
        {"one byte long", longData},
        {"wrong version", badMagic},
        {"wrong magic case", lowerMagic},
        {"NaN", withComponent(0, std::numeric_limits<float>::quiet_NaN())},
        {"infinity", withComponent(1, std::numeric_limits<float>::infinity())},
        {"negative infinity", withComponent(2, -std::numeric_limits<float>::infinity())},
        {"above one", withComponent(3, 1.0001f)},
        {"below zero", withComponent(0, -0.001f)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ColorCodec::decode(c.data));
    }
    EXPECT_TRUE(ColorCodec::decode(good));
}

TEST(ColorCodec, FromValueNeedsData)
{
    // fromValue accepts only a Value holding encoded data; a string spelling the magic, a number
    // and an array of four numbers are all refused.
    EXPECT_FALSE(ColorCodec::fromValue(Value()));
    EXPECT_FALSE(ColorCodec::fromValue(Value("KYC1")));
    EXPECT_FALSE(ColorCodec::fromValue(Value(1.0)));
    EXPECT_FALSE(ColorCodec::fromValue(Value::array({Value(1), Value(1), Value(1), Value(1)})));
    EXPECT_EQ(ColorCodec::fromValue(Value(ColorCodec::encode(0, 0, 1, 1))), (KyColor{0, 0, 1, 1}));
}
