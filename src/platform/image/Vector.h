#pragma once
// A vector of up to four numbers (X, Y, Z, W), as filters take positions, rectangles
// (x, y, width, height) and matrix rows. Components beyond `count` read as 0.
#include "platform/image/Rect.h"

#include <array>
#include <initializer_list>

namespace vistrel {

struct Vector {
    std::array<double, 4> v{0, 0, 0, 0};
    int count = 0;

    Vector() = default;
    Vector(std::initializer_list<double> values)
    {
        for (double d : values) {
            if (count == 4)
                break;
            v[size_t(count++)] = d;
        }
    }
    static Vector fromRect(const Rect &r) { return {r.x, r.y, r.width, r.height}; }
    Rect toRect() const { return {v[0], v[1], v[2], v[3]}; }

    double X() const { return v[0]; }
    double Y() const { return v[1]; }
    double Z() const { return v[2]; }
    double W() const { return v[3]; }
    double at(int i) const { return i >= 0 && i < count ? v[size_t(i)] : 0; }
    bool operator==(const Vector &) const = default;
};

} // namespace vistrel
