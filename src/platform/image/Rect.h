#pragma once
// Rectangles and points of the image engine: double precision, y up. A rectangle with zero (or
// negative) width or height is empty. The infinite rectangle stands for the extent of generators
// (a constant colour covers the whole plane); it is finite in numbers so that arithmetic on it
// never produces NaN, and every operation keeps it recognisable.
#include "platform/foundation/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace vistrel {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point &) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    constexpr Rect() = default;
    constexpr Rect(double px, double py, double w, double h) : x(px), y(py), width(w), height(h) {}
    // The suite's single-precision rectangles convert both ways without changing the values.
    Rect(const KyRect &r) : x(r.x()), y(r.y()), width(r.width()), height(r.height()) {}
    KyRect toKyRect() const { return KyRect(float(x), float(y), float(width), float(height)); }

    static Rect infinite();
    // True when either dimension reaches the infinite rectangle's size.
    bool isInfinite() const;
    bool isEmpty() const { return !(width > 0 && height > 0); }

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    // Common part; an empty result is the zero rectangle.
    Rect intersected(const Rect &o) const;
    // Smallest rectangle covering both; empty rectangles are ignored (two empties give zero).
    Rect united(const Rect &o) const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    bool contains(const Rect &o) const;
    bool containsPoint(double px, double py) const
    {
        return px >= x && py >= y && px < maxX() && py < maxY();
    }

    bool operator==(const Rect &) const = default;
    std::string description() const;
};

// A rectangle of whole pixels. Pixel (i, j) covers [i, i + 1) x [j, j + 1); its sample point is the
// centre (i + 0.5, j + 0.5). Rows run upwards: row y is above row y - 1.
struct PixelRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool isEmpty() const { return w <= 0 || h <= 0; }
    int maxX() const { return x + w; }
    int maxY() const { return y + h; }
    std::int64_t area() const { return isEmpty() ? 0 : std::int64_t(w) * h; }
    PixelRect intersected(const PixelRect &o) const;
    PixelRect grownBy(int dx, int dy) const { return {x - dx, y - dy, w + 2 * dx, h + 2 * dy}; }
    // The whole pixels touched by r, clamped to a range far beyond any real image (so an infinite
    // rectangle gives a large but finite pixel rectangle that nothing ever allocates).
    static PixelRect enclosing(const Rect &r);
    Rect toRect() const { return {double(x), double(y), double(w), double(h)}; }
    bool operator==(const PixelRect &) const = default;
};

} // namespace vistrel
