#pragma once
// The archived form of a colour as stored in settings and documents: data of 20 bytes, the magic
// "KYC1" followed by red, green, blue and alpha as little-endian IEEE float32, each in 0..1.
//
// Decoding is strict: data of any other length, another magic, or a component that is not a
// finite number in 0..1 is treated as "no colour" (nullopt), never as an error or a crash.
// Encoding clamps components into 0..1 (NaN becomes 0), so whatever is encoded decodes again.
#include "platform/foundation/Value.h"

#include <optional>

namespace vistrel {

struct KyColor {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
    bool operator==(const KyColor &) const = default;
};

class ColorCodec {
public:
    ColorCodec() = delete;

    static constexpr size_t kEncodedSize = 20;

    static ByteArray encode(float r, float g, float b, float a);
    static ByteArray encode(const KyColor &c) { return encode(c.r, c.g, c.b, c.a); }
    static std::optional<KyColor> decode(const ByteArray &data);

    // The same through a Value holding data; any other kind of value decodes to nullopt.
    static Value toValue(const KyColor &c) { return Value(encode(c)); }
    static std::optional<KyColor> fromValue(const Value &v);
};

} // namespace vistrel
