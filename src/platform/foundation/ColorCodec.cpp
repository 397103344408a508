/*
 * Encodes and decodes the 20-byte colour archive: the 4-byte magic followed by four floats whose
 * bit patterns are written byte by byte, least significant first, so the bytes are the same on any
 * host byte order. Encoding clamps each component; decoding checks length, magic and range before
 * it builds a KyColor.
 */
#include "platform/foundation/ColorCodec.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace vistrel {

namespace {
constexpr char kMagic[4] = {'K', 'Y', 'C', '1'};

float clampUnit(float v)
{
    if (std::isnan(v))
        return 0;
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

void putFloat(ByteArray &out, float v)
{
    // e.g. 1.0f has the bits 0x3F800000 and is written as 00 00 80 3F.
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

float getFloat(const std::uint8_t *p)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= std::uint32_t(p[i]) << (8 * i);
    return std::bit_cast<float>(bits);
}
} // namespace

ByteArray ColorCodec::encode(float r, float g, float b, float a)
{
    ByteArray out;
    out.reserve(kEncodedSize);
    out.insert(out.end(), kMagic, kMagic + 4);
    for (float v : {r, g, b, a})
        putFloat(out, clampUnit(v));
    return out;
}

std::optional<KyColor> ColorCodec::decode(const ByteArray &data)
{
    // The length is checked first, so memcmp never reads past short data.
    if (data.size() != kEncodedSize || std::memcmp(data.data(), kMagic, 4) != 0)
        return std::nullopt;
    float c[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = getFloat(data.data() + 4 + 4 * i);
        // NaN fails both comparisons; infinities fail the range.
        if (!(c[i] >= 0 && c[i] <= 1))
            return std::nullopt;
    }
    return KyColor{c[0], c[1], c[2], c[3]};
}

std::optional<KyColor> ColorCodec::fromValue(const Value &v)
{
    if (!v.isData())
        return std::nullopt;
    return decode(v.data());
}

} // namespace vistrel
