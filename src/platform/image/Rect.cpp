/*
 * Geometry of double and integer rectangles. The infinite rectangle is centred on the origin with
 * sides of a quarter of DBL_MAX, so maxX and the sums of two such values stay finite.
 */
#include "platform/image/Rect.h"

#include "platform/base/Format.h"

#include <cfloat>

namespace vistrel {

namespace {
constexpr double kInfiniteSize = DBL_MAX / 4;
constexpr int kPixelLimit = 1 << 29;
} // namespace

Rect Rect::infinite() { return {-kInfiniteSize / 2, -kInfiniteSize / 2, kInfiniteSize, kInfiniteSize}; }

// The threshold is half the infinite size, so an infinite rectangle united with finite ones still
// tests infinite.
bool Rect::isInfinite() const { return width >= kInfiniteSize / 2 || height >= kInfiniteSize / 2; }

Rect Rect::intersected(const Rect &o) const
{
    if (isEmpty() || o.isEmpty())
        return {};
    const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::united(const Rect &o) const
{
    if (isEmpty())
        return o.isEmpty() ? Rect{} : o;
    if (o.isEmpty())
        return *this;
    const double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    const double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::insetBy(double dx, double dy) const
{
    if (isInfinite())
        return *this;
    // Negative insets grow the rect; an inset of more than half a side leaves a negative size,
    // which isEmpty treats as empty.
    return {x + dx, y + dy, width - 2 * dx, height - 2 * dy};
}

bool Rect::contains(const Rect &o) const
{
    // An empty `o` is not treated specially: it counts as contained only when its edges lie
    // within.
    return o.x >= x && o.y >= y && o.maxX() <= maxX() && o.maxY() <= maxY();
}

std::string Rect::description() const
{
    if (isInfinite())
        return "(infinite)";
    return formatC("(%g, %g, %g, %g)", x, y, width, height);
}

PixelRect PixelRect::intersected(const PixelRect &o) const
{
    const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const int x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect PixelRect::enclosing(const Rect &r)
{
    if (r.isEmpty())
        return {};
    // Clamping to plus or minus 2^29 keeps floor and ceil within int, so the infinite rectangle
    // gives x -2^29 and w 2^30.
    auto clampD = [](double v) { return std::clamp(v, double(-kPixelLimit), double(kPixelLimit)); };
    // A hair of tolerance so that values computed as 99.99999999 still count as the pixel edge 100.
    const double eps = 1e-6;
    // With the tolerance, x 99.9999999 gives 100 and maxX 200.0000001 gives 200.
    const int x0 = int(std::floor(clampD(r.x) + eps));
    const int y0 = int(std::floor(clampD(r.y) + eps));
    const int x1 = int(std::ceil(clampD(r.maxX()) - eps));
    const int y1 = int(std::ceil(clampD(r.maxY()) - eps));
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace vistrel
