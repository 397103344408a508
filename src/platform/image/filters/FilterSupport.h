#pragma once
// Pieces shared by several filters of this folder: number checks, luminance, single-channel
// scratch planes, the circular distortions and the polar bounds they answer needRect with, and the
// lookup into a shading picture (a lit hemisphere) by surface normal.
#include "platform/image/Filter.h"
#include "platform/image/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vistrel {

// Luminance weights (Rec. 709), the same CIColorControls uses for its grey.
constexpr float kLumaR = 0.2125f, kLumaG = 0.7154f, kLumaB = 0.0721f;
inline float luminance(const float *rgba) { return kLumaR * rgba[0] + kLumaG * rgba[1] + kLumaB * rgba[2]; }

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// True when every named number input is finite; otherwise logs one line
// ("<filter>: <key> is not a number") and answers false.
bool numbersAreFinite(const FilterInputs &in, std::initializer_list<std::string_view> keys);

// r grown by d on every side; an empty rectangle stays empty, an infinite one infinite.
Rect grownRect(const Rect &r, double d);

// w x h floats borrowed from the calling thread's scratch pool (not cleared), row j at row(j).
class ScratchPlane {
public:
    ScratchPlane(int w, int h)
        : w_(w), buffer_(PixelRect{0, 0, std::max(1, (std::max(0, w) * std::max(0, h) + 3) / 4), 1})
    {
    }
    float *row(int j) const { return buffer_.view().data + std::ptrdiff_t(j) * w_; }
    int width() const { return w_; }

private:
    int w_;
    ScratchBuffer buffer_;
};

// The distances (rMin..rMax) and directions (phiMin..phiMax, radians, phiMax - phiMin < 2π unless
// allDirections) of the points of a finite rectangle seen from c.
struct PolarRange {
    double rMin = 0, rMax = 0, phiMin = 0, phiMax = 0;
    bool allDirections = true;
};
PolarRange polarRangeOf(const Rect &r, Point c);
// Bounding box, padded by half a pixel, of the points c + ρ (cos φ, sin φ) with ρ in [r0, r1] and
// φ in [phi0, phi1] (every direction when phi1 - phi0 reaches 2π).
Rect polarSectorBounds(Point c, double r0, double r1, double phi0, double phi1);

// Where a surface normal looks up its colour in a shading picture: the normal's (x, y), each in
// [-1, 1], map linearly onto the picture's extent, so (0, 0) (facing the viewer) reads its centre;
// positions are kept on the centres of the picture's outermost pixels, so the rim reads the
// edge colour rather than a blend with the transparent outside. A picture with an empty extent
// gives no shading; one of infinite extent is read over the unit square at the origin (a plane
// of one colour shades with that colour).
struct ShadingMap {
    Rect area;

    explicit ShadingMap(const Rect &shadingExtent)
        : area(shadingExtent.isInfinite() ? Rect(0, 0, 1, 1) : shadingExtent)
    {
    }
    bool isEmpty() const { return area.isEmpty(); }
    // The rectangle of the shading picture that lookups can read.
    Rect readRect() const { return area; }
    Point lookup(double nx, double ny) const
    {
        return {along(area.x, area.width, nx), along(area.y, area.height, ny)};
    }

private:
    static double along(double origin, double size, double n)
    {
        if (size <= 1)
            return origin + size / 2;
        return std::clamp(origin + (n + 1) * 0.5 * size, origin + 0.5, origin + size - 0.5);
    }
};

// Looks up the shading picture for every pixel of `lookups`, which holds (u, v, weight, -) per
// pixel: (u, v) a position relative to map.area's lower-left corner (from lookup() minus it),
// weight a factor for the colour found. Draws only the part of the picture the pixels of
// non-zero weight reach (whole pixels inside map.readRect()), with draw(const PixelView &), and
// replaces each pixel by the bilinear sample times its weight (premultiplied).
template <typename Draw>
void sampleShading(const ShadingMap &map, const PixelView &lookups, Draw &&draw)
{
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (int y = lookups.rect.y; y < lookups.rect.maxY(); ++y) {
        const float *p = lookups.row(y);
        for (int i = 0; i < lookups.rect.w; ++i, p += 4) {
            if (p[2] == 0)
                continue;
            x0 = std::min(x0, double(p[0]));
            x1 = std::max(x1, double(p[0]));
            y0 = std::min(y0, double(p[1]));
            y1 = std::max(y1, double(p[1]));
        }
    }
    const PixelRect r = x1 < x0 ? PixelRect{}
                                : PixelRect::enclosing(Rect(map.area.x + x0 - 1, map.area.y + y0 - 1, x1 - x0 + 2, y1 - y0 + 2))
                                      .intersected(PixelRect::enclosing(map.readRect()));
    if (r.isEmpty()) {
        lookups.clear();
        return;
    }
    ScratchBuffer buf(r);
    draw(buf.view());
    for (int y = lookups.rect.y; y < lookups.rect.maxY(); ++y) {
        float *p = lookups.row(y);
        for (int i = 0; i < lookups.rect.w; ++i, p += 4) {
            const float w = p[2];
            if (w == 0) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            sampleBilinear(buf.view(), map.area.x + p[0], map.area.y + p[1], p);
            p[0] *= w;
            p[1] *= w;
            p[2] *= w;
            p[3] *= w;
        }
    }
}

// Renders `out` for a distortion: pixel (x, y) shows the input sampled bilinearly at
// source(x + 0.5, y + 0.5) -> Point, the input being drawn by draw(const PixelView &) and
// transparent outside `inputPixels`. The points one tile reads may lie thinly spread over a wide
// area (a strong twirl turns a square into a long thin arc), so the input is read whichever way
// renders fewer pixels: one rectangle around all the points, or only the 32-pixel blocks that
// hold points. Parts for which both would exceed `limit` pixels are split first (down to 16
// pixels), so memory stays bounded whatever the distortion.
void renderDistortion(const PixelView &out, const PixelRect &inputPixels,
                      const std::function<Point(double x, double y)> &source,
                      const std::function<void(const PixelView &)> &draw, std::int64_t limit = std::int64_t(4) << 20);

// A distortion of the disc of `radius` around a centre: a pixel inside shows the input at
// sourcePoint(x, y), outside nothing moves. Extent: the input's joined by the disc's bounding box
// (the distortion can carry the image into parts of the disc that lie outside it). needRect
// answers the input's pixels that sourceOfDisc says the disc's part of `out` is drawn from.
class DiscDistortionNode : public ImageNode {
public:
    DiscDistortionNode(const Image &input, Point centre, double radius);
    Rect needRect(size_t, const Rect &out) const override;

protected:
    void render(const RenderState &state, const PixelView &out) const override;
    // Where the pixel centre (x, y) takes its colour from.
    virtual Point sourcePoint(double x, double y) const = 0;
    // The input a part of the disc is drawn from, the part lying at distances and directions `p`
    // from the centre (p.rMin below the radius).
    virtual Rect sourceOfDisc(const PolarRange &p) const = 0;

    Point c_;
    double r_;
};

// The centre of a disc distortion, inputCenter; none when it is not a position (logged as
// "<filter>: inputCenter is not a position").
std::optional<Point> discCentre(const FilterInputs &in, const char *filter);

// Separable Gaussian blur of a single-channel plane of w x h floats, standard deviation sigma,
// cut at `reach` taps each side; values beyond the plane's edge are taken from the nearest edge.
// `tmp` has room for w x h floats.
void blurPlane(float *plane, float *tmp, int w, int h, double sigma, int reach);

} // namespace vistrel
