#include "platform/image/filters/FilterSupport.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <numbers>
#include <vector>

namespace vistrel {

bool numbersAreFinite(const FilterInputs &in, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        if (!std::isfinite(in.number(key))) {
            Log::logf("%s: %.*s is not a number", in.filterName().c_str(), int(key.size()), key.data());
            return false;
        }
    }
    return true;
}

Rect grownRect(const Rect &r, double d)
{
    if (r.isEmpty() || r.isInfinite())
        return r;
    return r.insetBy(-d, -d);
}

PolarRange polarRangeOf(const Rect &r, Point c)
{
    PolarRange p;
    const double dx = std::max({r.x - c.x, 0.0, c.x - r.maxX()});
    const double dy = std::max({r.y - c.y, 0.0, c.y - r.maxY()});
    p.rMin = std::hypot(dx, dy);
    const double fx = std::max(std::abs(r.x - c.x), std::abs(r.maxX() - c.x));
    const double fy = std::max(std::abs(r.y - c.y), std::abs(r.maxY() - c.y));
    p.rMax = std::hypot(fx, fy);
    // A rectangle that contains (or touches) c is seen in every direction.
    if (c.x >= r.x && c.x <= r.maxX() && c.y >= r.y && c.y <= r.maxY()) {
        p.allDirections = true;
        p.phiMin = 0;
        p.phiMax = 2 * std::numbers::pi;
        return p;
    }
    // Otherwise the rectangle spans less than a half turn: measure the corners' angles relative
    // to the direction of its centre, where no wrap-around can occur.
    const double ref = std::atan2(r.midY() - c.y, r.midX() - c.x);
    const double cr = std::cos(-ref), sr = std::sin(-ref);
    double lo = 0, hi = 0;
    const Point corners[4] = {{r.x, r.y}, {r.maxX(), r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}};
    for (const Point &q : corners) {
        const double vx = q.x - c.x, vy = q.y - c.y;
        const double a = std::atan2(vx * sr + vy * cr, vx * cr - vy * sr);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    p.allDirections = false;
    p.phiMin = ref + lo;
    p.phiMax = ref + hi;
    return p;
}

Rect polarSectorBounds(Point c, double r0, double r1, double phi0, double phi1)
{
    r0 = std::max(0.0, r0);
    r1 = std::max(r0, r1);
    constexpr double kTwoPi = 2 * std::numbers::pi;
    if (phi1 - phi0 >= kTwoPi)
        return {c.x - r1, c.y - r1, 2 * r1, 2 * r1};
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    auto add = [&](double phi, double rho) {
        const double x = c.x + rho * std::cos(phi), y = c.y + rho * std::sin(phi);
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    };
    for (double rho : {r0, r1}) {
        add(phi0, rho);
        add(phi1, rho);
    }
    // The axis directions inside the interval reach the outer radius.
    const double firstQuarter = std::ceil(phi0 / (kTwoPi / 4)) * (kTwoPi / 4);
    for (double phi = firstQuarter; phi <= phi1; phi += kTwoPi / 4)
        add(phi, r1);
    return {x0, y0, x1 - x0, y1 - y0};
}

void blurPlane(float *plane, float *tmp, int w, int h, double sigma, int reach)
{
    if (w <= 0 || h <= 0 || reach <= 0 || !(sigma > 0))
        return;
    std::vector<float> k(size_t(reach) + 1);
    double sum = 0;
    for (int i = 0; i <= reach; ++i) {
        k[size_t(i)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
        sum += (i == 0 ? 1 : 2) * double(k[size_t(i)]);
    }
    for (float &v : k)
        v = float(v / sum);
    // Horizontal: plane -> tmp.
    for (int y = 0; y < h; ++y) {
        const float *s = plane + std::ptrdiff_t(y) * w;
        float *d = tmp + std::ptrdiff_t(y) * w;
        for (int x = 0; x < w; ++x) {
            float acc = k[0] * s[x];
            for (int t = 1; t <= reach; ++t)
                acc += k[size_t(t)] * (s[std::max(0, x - t)] + s[std::min(w - 1, x + t)]);
            d[x] = acc;
        }
    }
    // Vertical: tmp -> plane.
    for (int y = 0; y < h; ++y) {
        float *d = plane + std::ptrdiff_t(y) * w;
        const float *s = tmp + std::ptrdiff_t(y) * w;
        for (int x = 0; x < w; ++x)
            d[x] = k[0] * s[x];
        for (int t = 1; t <= reach; ++t) {
            const float *lo = tmp + std::ptrdiff_t(std::max(0, y - t)) * w;
            const float *hi = tmp + std::ptrdiff_t(std::min(h - 1, y + t)) * w;
            const float kt = k[size_t(t)];
            for (int x = 0; x < w; ++x)
                d[x] += kt * (lo[x] + hi[x]);
        }
    }
}

} // namespace vistrel
