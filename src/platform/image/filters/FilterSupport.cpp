/*
 * Shared helpers for the filters: input checks, rect growth, polar bounds of rects and sectors,
 * tiled rendering of distortions and a separable blur. A distortion node finds the input it needs
 * through polarRangeOf, its subclass's sourceOfDisc and grownRect. At render time,
 * renderDistortion maps each output pixel back through sourcePoint and draws only the input those
 * points reach, either as one box or as 33-pixel blocks drawn on demand, halving the tile when
 * both would cost too much. blurPlane blurs one float plane in place, using a caller-supplied
 * scratch plane of the same size.
 */
#include "platform/image/filters/FilterSupport.h"

#include "platform/base/Log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace vistrel {

bool numbersAreFinite(const FilterInputs &in, std::initializer_list<std::string_view> keys)
{
    // Stops at the first key that is not finite, so only that one is logged; an empty list gives
    // true.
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
    // An empty rect stays empty and an infinite one stays infinite; otherwise every side moves out
    // by d, e.g. (0, 0, 10, 10) grown by 2 gives (-2, -2, 14, 14).
    if (r.isEmpty() || r.isInfinite())
        return r;
    return r.insetBy(-d, -d);
}

PolarRange polarRangeOf(const Rect &r, Point c)
{
    PolarRange p;
    // dx and dy are how far c lies outside the rect on each axis (0 within its span), so rMin is
    // the distance to the nearest point, and 0 when c is inside.
    const double dx = std::max({r.x - c.x, 0.0, c.x - r.maxX()});
    const double dy = std::max({r.y - c.y, 0.0, c.y - r.maxY()});
    p.rMin = std::hypot(dx, dy);
    // The farthest point of a rectangle is a corner, picked by the larger offset on each axis.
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
    // Rotating by -ref puts the centre direction at angle 0; lo and hi start there and the corners
    // widen the span on each side. phiMin and phiMax may fall outside 0..2π.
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
    // A span of a full turn or more (the twirl passes 0..7 for all directions) gives the square
    // around the whole disc of radius r1, padded by half a pixel.
    if (phi1 - phi0 >= kTwoPi)
        return {c.x - r1 - 0.5, c.y - r1 - 0.5, 2 * r1 + 1, 2 * r1 + 1};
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
    // Padded by half a pixel so that a sector of one direction or one radius is never empty.
    return {x0 - 0.5, y0 - 0.5, x1 - x0 + 1, y1 - y0 + 1};
}

namespace {

// Blocks of kBlock x kBlock pixels, each drawn as 33 x 33 so that a sample's bilinear footprint
// never straddles two blocks.
constexpr int kBlock = 32;

// The block of the bilinear footprint of a sample at (x, y): its lower-left pixel's block. The
// block's pixels are drawn with one more row and column, so the whole footprint lies inside.
inline std::int64_t blockKey(int bx, int by) { return (std::int64_t(bx) << 32) ^ std::uint32_t(by); }
// Pixel centres sit at .5, so floor(v - 0.5) is the footprint's lower pixel; e.g. v = 63.9 gives
// pixel 63, block 1, whose drawn pixels 32..64 hold both 63 and 64. A key carries bx in its high
// 32 bits and by's bits in its low 32.
inline int blockOf(double v) { return int(std::floor((std::floor(v - 0.5)) / kBlock)); }

void renderDistortionPart(const PixelView &out, const PixelRect &inputPixels,
                          const std::function<Point(double, double)> &source,
                          const std::function<void(const PixelView &)> &draw, std::int64_t limit)
{
    const PixelRect &r = out.rect;
    // Each output pixel's source point is kept in row order, so the second pass does not call
    // source again.
    std::vector<Point> points(size_t(r.area()));
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    std::vector<std::int64_t> keys;
    keys.reserve(points.size());
    // A point within one pixel of inputPixels can still touch its edge pixels bilinearly; points
    // farther out count toward neither the box nor the blocks.
    const Rect inside = inputPixels.toRect().insetBy(-1, -1);
    size_t n = 0;
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x) {
            const Point p = source(x + 0.5, y + 0.5);
            points[n++] = p;
            if (!inside.containsPoint(p.x, p.y))
                continue; // reads only transparent pixels
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
            keys.push_back(blockKey(blockOf(p.x), blockOf(p.y)));
        }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Grown by one pixel for the bilinear neighbour and clipped to the input; when no point is
    // inside, the box is empty.
    const PixelRect box = x1 < x0 ? PixelRect{}
                                  : PixelRect::enclosing(Rect(x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2)).intersected(inputPixels);
    // The pixels the block route would draw: distinct blocks times 33 x 33.
    const std::int64_t blockCost = std::int64_t(keys.size()) * (kBlock + 1) * (kBlock + 1);
    // When even the cheaper route would draw more than limit pixels, the tile is halved along its
    // longer side and each half is redone with its points recomputed, e.g. 100 x 40 becomes two 50
    // x 40 tiles. Tiles no larger than 16 on either side are not split, so the recursion ends.
    if (std::min(box.area(), blockCost) > limit && (r.w > 16 || r.h > 16)) {
        const bool wide = r.w >= r.h;
        const int h = (wide ? r.w : r.h) / 2;
        const PixelRect a = wide ? PixelRect{r.x, r.y, h, r.h} : PixelRect{r.x, r.y, r.w, h};
        const PixelRect b = wide ? PixelRect{r.x + h, r.y, r.w - h, r.h} : PixelRect{r.x, r.y + h, r.w, r.h - h};
        renderDistortionPart(out.sub(a), inputPixels, source, draw, limit);
        renderDistortionPart(out.sub(b), inputPixels, source, draw, limit);
        return;
    }
    // Every source point lies outside the input, so the tile is transparent.
    if (box.isEmpty()) {
        out.clear();
        return;
    }
    // The box is drawn once when it costs no more than the blocks; points are in absolute
    // coordinates, as the box is.
    if (box.area() <= blockCost) {
        ScratchBuffer in(box);
        draw(in.view());
        n = 0;
        for (int y = r.y; y < r.maxY(); ++y) {
            float *d = out.row(y);
            for (int x = 0; x < r.w; ++x, d += 4, ++n)
                sampleBilinear(in.view(), points[n].x, points[n].y, d);
        }
        return;
    }
    // Blocks, drawn the first time a point needs them; keys are sorted, so a block's index is
    // found by binary search (and the last one is remembered, neighbours mostly share blocks).
    const size_t blockFloats = size_t(kBlock + 1) * (kBlock + 1) * 4;
    // One 33 x 33 RGBA slot per distinct key, in key order. A view's stride is its clipped width,
    // so a block cut by the input's edge is packed at the start of its slot.
    std::vector<float> store(keys.size() * blockFloats);
    std::vector<PixelView> views(keys.size());
    std::vector<char> drawn(keys.size(), 0);
    std::int64_t lastKey = 0;
    size_t last = keys.size();
    n = 0;
    for (int y = r.y; y < r.maxY(); ++y) {
        float *d = out.row(y);
        for (int x = 0; x < r.w; ++x, d += 4, ++n) {
            const Point p = points[n];
            // Same test as the first pass: these points added no key, so they are zeroed instead
            // of looked up.
            if (!inside.containsPoint(p.x, p.y)) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            const int bx = blockOf(p.x), by = blockOf(p.y);
            const std::int64_t key = blockKey(bx, by);
            // last == keys.size() means no block has been looked up yet. lower_bound finds the
            // exact key, because every point reaching here added its key in the first pass.
            if (last == keys.size() || key != lastKey) {
                last = size_t(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
                lastKey = key;
                if (!drawn[last]) {
                    // A block at the input's edge is clipped to inputPixels; an empty clip leaves
                    // it undrawn.
                    const PixelRect br = PixelRect{bx * kBlock, by * kBlock, kBlock + 1, kBlock + 1}.intersected(inputPixels);
                    views[last] = {store.data() + last * blockFloats, std::ptrdiff_t(std::max(0, br.w)) * 4, br};
                    if (!br.isEmpty())
                        draw(views[last]);
                    drawn[last] = 1;
                }
            }
            sampleBilinear(views[last], p.x, p.y, d);
        }
    }
}

} // namespace

void renderDistortion(const PixelView &out, const PixelRect &inputPixels,
                      const std::function<Point(double, double)> &source,
                      const std::function<void(const PixelView &)> &draw, std::int64_t limit)
{
    // An empty output calls neither source nor draw.
    if (!out.rect.isEmpty())
        renderDistortionPart(out, inputPixels, source, draw, limit);
}

namespace {

// One box pass of radius r along rows (stride 1) or columns (stride w), edges clamped, src -> dst.
// A running sum makes its cost independent of r.
void boxPass(const float *src, float *dst, int count, int length, std::ptrdiff_t step, std::ptrdiff_t lineStep,
             int r)
{
    // Window of 2r + 1 samples; indices outside 0..length-1 repeat the edge sample.
    const float norm = 1.0f / float(2 * r + 1);
    for (int line = 0; line < count; ++line) {
        const float *s = src + line * lineStep;
        float *d = dst + line * lineStep;
        auto at = [&](int i) { return s[std::ptrdiff_t(std::clamp(i, 0, length - 1)) * step]; };
        double acc = 0;
        for (int i = -r; i <= r; ++i)
            acc += at(i);
        for (int i = 0; i < length; ++i) {
            d[std::ptrdiff_t(i) * step] = float(acc) * norm;
            // Slides the window one step: adds the sample entering at i + r + 1 and drops the one
            // leaving at i - r.
            acc += at(i + r + 1) - at(i - r);
        }
    }
}

// Radii of three box passes whose sum approximates a Gaussian of standard deviation sigma.
std::array<int, 3> boxRadiiForSigma(double sigma)
{
    const int n = 3;
    // wl is the widest odd width for which three boxes, each of variance (w² - 1) / 12, stay at or
    // below σ². wu = wl + 2.
    int wl = int(std::floor(std::sqrt(12 * sigma * sigma / n + 1)));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    // m is how many passes use wl instead of wu to come closest to σ². E.g. sigma 5: wl =
    // floor(√101) = 10, made odd to 9, wu = 11, m = lround(-60 / -40) = 2, radii 4, 4, 5.
    const int m = int(std::lround((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4)));
    std::array<int, 3> radii{};
    for (int i = 0; i < n; ++i)
        radii[size_t(i)] = ((i < m ? wl : wu) - 1) / 2;
    return radii;
}

} // namespace

void blurPlane(float *plane, float *tmp, int w, int h, double sigma, int reach)
{
    // Non-positive sizes, a non-positive reach and a sigma that is not above 0 (NaN included)
    // leave the plane unchanged.
    if (w <= 0 || h <= 0 || reach <= 0 || !(sigma > 0))
        return;
    // Above sigma 4, reach is not used. Each pass writes tmp and is copied back, so plane holds
    // the result after every pass. Rows: h lines of w samples with step 1. Columns: w lines of h
    // samples with step w.
    if (sigma > 4) {
        // Wide blurs: three box passes per direction, whose cost does not grow with the radius.
        for (int r : boxRadiiForSigma(sigma)) {
            boxPass(plane, tmp, h, w, 1, w, r);
            std::copy(tmp, tmp + std::ptrdiff_t(w) * h, plane);
        }
        for (int r : boxRadiiForSigma(sigma)) {
            boxPass(plane, tmp, w, h, w, 1, r);
            std::copy(tmp, tmp + std::ptrdiff_t(w) * h, plane);
        }
        return;
    }
    // Half-kernel taps 0..reach, divided by the full symmetric sum (the centre once, the others
    // twice) so that the weights add to 1.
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
        // Whole rows are added at a time, so the inner loop runs along memory; rows past the top
        // or bottom repeat the edge row.
        for (int t = 1; t <= reach; ++t) {
            const float *lo = tmp + std::ptrdiff_t(std::max(0, y - t)) * w;
            const float *hi = tmp + std::ptrdiff_t(std::min(h - 1, y + t)) * w;
            const float kt = k[size_t(t)];
            for (int x = 0; x < w; ++x)
                d[x] += kt * (lo[x] + hi[x]);
        }
    }
}

// An empty input keeps its empty extent; otherwise the disc's bounding box is added, because moved
// content can land there.
DiscDistortionNode::DiscDistortionNode(const Image &input, Point centre, double radius)
    : ImageNode(input.extent().isEmpty()
                    ? input.extent()
                    : input.extent().united(Rect(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius)),
                {input.node()}),
      c_(centre), r_(radius)
{
}

Rect DiscDistortionNode::needRect(size_t, const Rect &out) const
{
    if (out.isEmpty() || out.isInfinite())
        return out;
    const PolarRange p = polarRangeOf(out, c_);
    Rect src = out;
    // Only an output rect that reaches into the disc reads from other places; sourceOfDisc adds
    // them, and the margin of 2 covers bilinear reads.
    if (p.rMin < r_)
        src = src.united(sourceOfDisc(p));
    return grownRect(src, 2);
}

void DiscDistortionNode::render(const RenderState &state, const PixelView &out) const
{
    // The input's extent is rounded out to pixels to bound what is drawn; each output pixel is
    // mapped through the subclass's sourcePoint.
    renderDistortion(
        out, PixelRect::enclosing(inputs()[0]->extent()), [this](double x, double y) { return sourcePoint(x, y); },
        [&](const PixelView &view) { drawInput(0, state, view); });
}

std::optional<Point> discCentre(const FilterInputs &in, const char *filter)
{
    const Vector center = in.vector("inputCenter");
    // Logs with the calling filter's name and gives no centre, so the caller can return a null
    // image.
    if (!std::isfinite(center.X()) || !std::isfinite(center.Y())) {
        Log::logf("%s: inputCenter is not a position", filter);
        return std::nullopt;
    }
    return Point{center.X(), center.Y()};
}

} // namespace vistrel
