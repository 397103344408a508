#pragma once
// A colour as filters take it: red, green, blue and alpha from 0 to 1, not premultiplied.
namespace vistrel {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    constexpr Color() = default;
    constexpr Color(double r, double g, double b, double a = 1) : red(r), green(g), blue(b), alpha(a) {}
    bool operator==(const Color &) const = default;
};

} // namespace vistrel
