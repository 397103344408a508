#include "platform/image/nodes/TransformNode.h"

#include "platform/image/nodes/ConstantColorNode.h"
#include "platform/image/nodes/CropNode.h"
#include "platform/image/nodes/SourceNode.h"

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cmath>

namespace vistrel {

namespace {

// True when every channel of every pixel is zero.
bool isClear(const PixelView &v)
{
    for (int y = v.rect.y; y < v.rect.maxY(); ++y) {
        const float *p = v.row(y);
        for (int i = 0; i < v.rect.w * 4; ++i)
            if (p[i] != 0.0f)
                return false;
    }
    return true;
}

} // namespace

TransformNode::TransformNode(NodePtr input, const AffineTransform &t)
    : ImageNode(t.isInvertible() ? t.mapRect(input->extent()) : Rect{}, {input}), t_(t), inverse_(t.inverted())
{
}

Rect TransformNode::needRect(size_t, const Rect &out) const
{
    if (t_.isIntegerTranslation())
        return out.offsetBy(-t_.tX, -t_.tY);
    return inverse_.mapRect(out).insetBy(-1, -1);
}

double TransformNode::inputScale(size_t) const
{
    // The larger singular value: the direction that needs the most input resolution.
    const double a = t_.m11 * t_.m11 + t_.m12 * t_.m12, d = t_.m21 * t_.m21 + t_.m22 * t_.m22;
    const double b = t_.m11 * t_.m21 + t_.m12 * t_.m22;
    const double mean = (a + d) / 2, diff = std::sqrt(((a - d) / 2) * ((a - d) / 2) + b * b);
    return std::sqrt(mean + diff);
}

void TransformNode::render(const RenderState &state, const PixelView &out) const
{
    if (t_.isIntegerTranslation()) {
        drawInput(0, state, out.shifted(-int(t_.tX), -int(t_.tY)));
        return;
    }
    const AffineTransform &inv = inverse_;
    if (auto *src = dynamic_cast<const SourceNode *>(inputs()[0].get())) {
        const SourcePixels *px = src->pixels(state);
        if (!px || px->image.isNull()) {
            out.clear();
            return;
        }
        // Output pixel centre -> input plane -> buffer position, all linear in x.
        const Rect &e = src->extent();
        const SourceSampler sampler(px->image);
        const double du = inv.m11 * px->scaleX, dv = inv.m12 * px->scaleY;
        // Fixed point (32 fractional bits) while every position met, from the plane's column 0 to
        // this tile's last, stays well inside its range (2^30 buffer pixels).
        const double far = std::max({std::abs(double(out.rect.x)), std::abs(double(out.rect.maxX())),
                                     std::abs(double(out.rect.y)), std::abs(double(out.rect.maxY()))});
        const double reach = (std::abs(inv.m11) + std::abs(inv.m12) + std::abs(inv.m21) + std::abs(inv.m22)) * far +
                             std::abs(inv.tX) + std::abs(inv.tY) + std::abs(e.x) + std::abs(e.y);
        const bool fixed = reach * std::max(px->scaleX, px->scaleY) < double(1 << 30);
        const int64_t fdu = fixed ? int64_t(std::llround(du * SourceSampler::kFixedOne)) : 0;
        const int64_t fdv = fixed ? int64_t(std::llround(dv * SourceSampler::kFixedOne)) : 0;
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            const Point p0 = inv.map({out.rect.x + 0.5, y + 0.5});
            const double u0 = (p0.x - e.x) * px->scaleX, v0 = (p0.y - e.y) * px->scaleY;
            // Columns whose samples lie inside the picture, found once per row (one pixel of
            // margin on each side against rounding): no bounds checks there.
            double lo = 0, hi = out.rect.w;
            auto within = [&](double a0, double da, double amin, double amax) {
                if (da == 0) {
                    if (!(a0 >= amin && a0 < amax))
                        hi = lo;
                    return;
                }
                double t0 = (amin - a0) / da, t1 = (amax - a0) / da;
                if (t0 > t1)
                    std::swap(t0, t1);
                lo = std::max(lo, t0);
                hi = std::min(hi, t1);
            };
            // First the columns whose samples can touch the picture at all (a pixel of margin
            // again): the rest, the corners of a turned picture's bounding box, are transparent.
            within(u0, du, -0.5, sampler.width() + 0.5);
            within(v0, dv, -0.5, sampler.height() + 0.5);
            const int s0 = std::clamp(int(std::floor(lo)) - 1, 0, out.rect.w);
            const int s1 = std::clamp(int(std::ceil(hi)) + 1, s0, out.rect.w);
            lo = s0;
            hi = s1;
            within(u0, du, 0.5, sampler.width() - 0.5);
            within(v0, dv, 0.5, sampler.height() - 0.5);
            const int a = std::clamp(int(std::ceil(lo)) + 1, s0, s1);
            const int b = std::clamp(int(std::floor(hi)) - 1, a, s1);
            std::fill(d, d + 4 * s0, 0.0f);
            for (int x = s0; x < a; ++x)
                sampler.sample(u0 + x * du, v0 + x * dv, d + 4 * x);
            if (fixed) {
                // The row's position at column 0 of the plane, so that every tiling of the output
                // reaches each pixel with the same integer steps.
                const Point pa = inv.map({0.5, y + 0.5});
                const auto fix = [](double a) { return int64_t(std::llround(a * SourceSampler::kFixedOne)); };
                const int64_t fu = fix((pa.x - e.x) * px->scaleX) + out.rect.x * fdu;
                const int64_t fv = fix((pa.y - e.y) * px->scaleY) + out.rect.x * fdv;
                sampler.sampleInteriorRun(fu, fv, fdu, fdv, a, b, d);
            } else {
                for (int x = a; x < b; ++x)
                    sampler.sampleInterior(u0 + x * du, v0 + x * dv, d + 4 * x);
            }
            for (int x = b; x < s1; ++x)
                sampler.sample(u0 + x * du, v0 + x * dv, d + 4 * x);
            std::fill(d + 4 * s1, d + 4 * out.rect.w, 0.0f);
        }
        return;
    }
    // A rectangle of one colour (frames, backings, backgrounds): the bilinear sample of its
    // pixels is the colour times a tent along each axis, no input pixels needed.
    if (auto *crop = dynamic_cast<const CropNode *>(inputs()[0].get())) {
        auto *fill = dynamic_cast<const ConstantColorNode *>(crop->inputs()[0].get());
        const Rect &r = crop->extent();
        if (fill && r.x == std::floor(r.x) && r.y == std::floor(r.y) && r.maxX() == std::floor(r.maxX()) &&
            r.maxY() == std::floor(r.maxY())) {
            const float *c = fill->premultiplied();
            const double x0 = r.x, x1 = r.maxX(), y0 = r.y, y1 = r.maxY();
            for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
                float *d = out.row(y);
                const Point p0 = inv.map({out.rect.x + 0.5, y + 0.5});
                double u = p0.x, v = p0.y;
                for (int x = 0; x < out.rect.w; ++x, d += 4, u += inv.m11, v += inv.m12) {
                    const double cx = std::clamp(0.5 + std::min(u - x0, x1 - u), 0.0, 1.0);
                    const double cy = std::clamp(0.5 + std::min(v - y0, y1 - v), 0.0, 1.0);
                    const float k = float(cx * cy);
                    d[0] = c[0] * k;
                    d[1] = c[1] * k;
                    d[2] = c[2] * k;
                    d[3] = c[3] * k;
                }
            }
            return;
        }
    }
    const PixelRect need = PixelRect::enclosing(needRect(0, out.rect.toRect()));
    ScratchBuffer in(need);
    const PixelView &src = in.view();
    drawInput(0, state, src);
    if (isClear(src)) {
        // Every sample of nothing is nothing (the inside of a ring, a shadow's far corner).
        out.clear();
        return;
    }
    // Interior samples (all four taps inside the rendered input) without bounds checks.
    const double loX = src.rect.x + 0.5, hiX = src.rect.maxX() - 0.5;
    const double loY = src.rect.y + 0.5, hiY = src.rect.maxY() - 0.5;
    for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
        float *d = out.row(y);
        const Point p0 = inv.map({out.rect.x + 0.5, y + 0.5});
        double u = p0.x, v = p0.y;
        for (int x = 0; x < out.rect.w; ++x, d += 4, u += inv.m11, v += inv.m12) {
            if (u < loX || u >= hiX || v < loY || v >= hiY) {
                sampleBilinear(src, u, v, d);
                continue;
            }
            const double fx = u - 0.5, fy = v - 0.5;
            const int x0 = int(fx), y0 = int(fy); // truncation; floored below for negatives
            const int ix = (fx < 0 && double(x0) != fx) ? x0 - 1 : x0;
            const int iy = (fy < 0 && double(y0) != fy) ? y0 - 1 : y0;
            const float ax = float(fx - ix), ay = float(fy - iy);
            const float *p00 = src.at(ix, iy), *p10 = p00 + 4;
            const float *p01 = p00 + src.stride, *p11 = p01 + 4;
            const float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
#ifdef __SSE2__
            _mm_storeu_ps(d, _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(w00), _mm_loadu_ps(p00)),
                                                   _mm_mul_ps(_mm_set1_ps(w10), _mm_loadu_ps(p10))),
                                        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w01), _mm_loadu_ps(p01)),
                                                   _mm_mul_ps(_mm_set1_ps(w11), _mm_loadu_ps(p11)))));
#else
            for (int c = 0; c < 4; ++c)
                d[c] = w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c];
#endif
        }
    }
}

} // namespace vistrel
