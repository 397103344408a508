#pragma once
// The value of one filter input: a number, a vector, a colour, an image or an affine transform
// (or unset).
#include "platform/image/AffineTransform.h"
#include "platform/image/Color.h"
#include "platform/image/Image.h"
#include "platform/image/Vector.h"

#include <variant>

namespace vistrel {

enum class ParamType { Number, Vector, Color, Image, Transform };

class FilterValue {
public:
    FilterValue() = default;
    FilterValue(double d) : v_(d) {}
    FilterValue(float f) : v_(double(f)) {}
    FilterValue(int i) : v_(double(i)) {}
    FilterValue(const Vector &v) : v_(v) {}
    FilterValue(const Color &c) : v_(c) {}
    FilterValue(const Image &i) : v_(i) {}
    FilterValue(const AffineTransform &t) : v_(t) {}

    bool isSet() const { return v_.index() != 0; }
    bool hasType(ParamType t) const { return isSet() && int(v_.index()) - 1 == int(t); }
    // Typed access; the wrong type throws std::bad_variant_access.
    double number() const { return std::get<double>(v_); }
    const Vector &vector() const { return std::get<Vector>(v_); }
    const Color &color() const { return std::get<Color>(v_); }
    const Image &image() const { return std::get<Image>(v_); }
    const AffineTransform &transform() const { return std::get<AffineTransform>(v_); }

    bool operator==(const FilterValue &) const = default;

private:
    std::variant<std::monostate, double, Vector, Color, Image, AffineTransform> v_;
};

const char *paramTypeName(ParamType t);

} // namespace vistrel
