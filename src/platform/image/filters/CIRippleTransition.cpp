// CIRippleTransition: a circular wave runs out from inputCenter across inputExtent; ahead of it
// the start image (inputImage) shows, behind it the target (inputTargetImage). Approximation of
// the effect:
//   - the wave is a ring inputWidth (w) wide whose outer edge is at R = t x (D + w), with t =
//     inputTime (0..1) and D the distance from the centre to the extent's farthest corner: at
//     t = 0 the result is the start image, at t = 1 the target everywhere;
//   - at distance d inside the ring, u = (R - d) / w runs from 0 at the front to 1 at the back;
//     the pixel shows the start and target images mixed by u, both read radially displaced to
//         d - inputScale / 2π x sin 2πu
//     so a positive scale bulges the ring (magnifies it) and a negative one dents it;
//   - the ring is lit from the shading picture (a lit hemisphere) by the wave's slope: the
//     normal (direction from the centre x 0.8 sin 2πu, signed by the scale) looks up a colour
//     as in CIShadedMaterial, laid over the ring with weight 0.5 sin πu. A shading picture with
//     an empty extent (or none) adds nothing;
//   - outside inputExtent there is no wave: the start image beyond the middle of the ring, the
//     target within it.
// Extent: the union of both images' extents, plus the part of the wave's extent they can be
// displaced into (and all of it when shading is added).
#include "platform/image/filters/FilterSupport.h"

#include "platform/base/Log.h"

#include <numbers>
#include <optional>

namespace vistrel {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

struct Wave {
    Point c;
    Rect area;
    double front; // R
    double width; // w
    double scale;
    double reach() const { return std::abs(scale) / kTwoPi + 2; }
};

// State: the wave and the shading map. Region function: start and target over the rect grown by
// the largest displacement, per pixel its place relative to the ring, then the shading laid on.
class RippleNode final : public ImageNode {
public:
    RippleNode(const Image &start, const Image &target, const Image &shading, Wave wave)
        : ImageNode(extentFor(start, target, shading, wave), {start.node(), target.node(), shading.node()}),
          wave_(wave), map_(shading.extent())
    {
    }
    std::string name() const override { return "CIRippleTransition"; }
    Rect needRect(size_t input, const Rect &out) const override
    {
        if (input == 2)
            return map_.isEmpty() ? Rect() : map_.readRect();
        return grownRect(out, wave_.reach());
    }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        const PixelRect need = PixelRect::enclosing(grownRect(out.rect.toRect(), wave_.reach()));
        ScratchBuffer start(need), target(need);
        drawInput(0, state, start.view());
        drawInput(1, state, target.view());
        std::optional<ScratchBuffer> shade;
        if (!map_.isEmpty())
            shade.emplace(out.rect);
        const double w = wave_.width;
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4) {
                // (u, v, weight, -) of the shading lookup; weight 0 outside the ring.
                float *sh = shade ? shade->view().at(x, y) : nullptr;
                if (sh)
                    sh[2] = 0;
                const double px = x + 0.5, py = y + 0.5;
                const double vx = px - wave_.c.x, vy = py - wave_.c.y;
                const double dist = std::hypot(vx, vy);
                double u = (wave_.front - dist) / w;
                if (!wave_.area.containsPoint(px, py))
                    u = u >= 0.5 ? 1 : 0;
                if (u <= 0 || u >= 1) {
                    std::copy_n((u <= 0 ? start : target).view().at(x, y), 4, d);
                    continue;
                }
                const double ux = dist > 0 ? vx / dist : 0, uy = dist > 0 ? vy / dist : 0;
                const double shift = -wave_.scale / kTwoPi * std::sin(kTwoPi * u);
                float a[4], b[4];
                sampleBilinear(start.view(), px + ux * shift, py + uy * shift, a);
                sampleBilinear(target.view(), px + ux * shift, py + uy * shift, b);
                for (int i = 0; i < 4; ++i)
                    d[i] = float(a[i] + (b[i] - a[i]) * u);
                if (sh) {
                    const double tilt = 0.8 * std::sin(kTwoPi * u) * (wave_.scale < 0 ? -1 : 1);
                    const Point at = map_.lookup(ux * tilt, uy * tilt);
                    sh[0] = float(at.x - map_.area.x);
                    sh[1] = float(at.y - map_.area.y);
                    sh[2] = float(0.5 * std::sin(std::numbers::pi * u));
                }
            }
        }
        if (!shade)
            return;
        sampleShading(map_, shade->view(), [&](const PixelView &view) { drawInput(2, state, view); });
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            const float *s = shade->view().row(y);
            for (int i = 0; i < out.rect.w; ++i, d += 4, s += 4) {
                const float k = 1 - s[3];
                for (int c = 0; c < 4; ++c)
                    d[c] = s[c] + d[c] * k;
            }
        }
    }

private:
    static Rect extentFor(const Image &start, const Image &target, const Image &shading, const Wave &wave)
    {
        const Rect both = start.extent().united(target.extent());
        Rect e = both.united(grownRect(both, wave.reach()).intersected(wave.area));
        if (!ShadingMap(shading.extent()).isEmpty())
            e = e.united(wave.area);
        return e;
    }

    Wave wave_;
    ShadingMap map_;
};

Image build(const FilterInputs &in)
{
    const Image start = in.image("inputImage");
    const Image target = in.image("inputTargetImage");
    // Without a shading picture the wave is not lit.
    const Image shading = in.isSet("inputShadingImage") ? in.image("inputShadingImage") : Image::empty();
    if (start.isNull() || target.isNull() ||
        !numbersAreFinite(in, {"inputTime", "inputWidth", "inputScale"}))
        return {};
    const Vector center = in.vector("inputCenter");
    const Vector extent = in.vector("inputExtent");
    for (double v : {center.X(), center.Y(), extent.X(), extent.Y(), extent.Z(), extent.W()})
        if (!std::isfinite(v)) {
            Log::logf("CIRippleTransition: inputCenter or inputExtent is not a number");
            return {};
        }
    const double t = std::clamp(in.number("inputTime"), 0.0, 1.0);
    if (t == 0)
        return start;
    if (t == 1)
        return target;
    Wave wave;
    wave.c = {center.X(), center.Y()};
    wave.area = extent.toRect();
    if (wave.area.isEmpty())
        wave.area = Rect();
    // A ring narrower than a pixel is a plain edge between the images.
    wave.width = std::max(1.0, std::abs(in.number("inputWidth")));
    // The displacement is limited so that the part of the images one tile reads stays bounded.
    wave.scale = std::clamp(in.number("inputScale"), -4096.0, 4096.0);
    const Rect &a = wave.area;
    const double far = std::max(std::hypot(std::max(std::abs(a.x - wave.c.x), std::abs(a.maxX() - wave.c.x)),
                                           std::max(std::abs(a.y - wave.c.y), std::abs(a.maxY() - wave.c.y))),
                                0.0);
    wave.front = t * (far + wave.width);
    return Image(std::make_shared<RippleNode>(start, target, shading, wave));
}

} // namespace

VISTREL_FILTER(CIRippleTransition)
{
    static const FilterDescriptor d{
        "CIRippleTransition",
        {
            {"inputImage", ParamType::Image, {}, "the image at time 0"},
            {"inputTargetImage", ParamType::Image, {}, "the image at time 1"},
            {"inputShadingImage", ParamType::Image, {}, "a lit hemisphere that lights the wave"},
            {"inputCenter", ParamType::Vector, Vector{150, 150}, "where the wave starts"},
            {"inputExtent", ParamType::Vector, Vector{0, 0, 300, 300}, "the rectangle (x, y, width, height) the wave crosses"},
            {"inputTime", ParamType::Number, 0.0, "the progress of the transition, 0 to 1"},
            {"inputWidth", ParamType::Number, 100.0, "the width of the wave in pixels"},
            {"inputScale", ParamType::Number, 50.0, "the strength of the wave: above 0 a bulge, below 0 a dent"},
        },
        build};
    return d;
}

} // namespace vistrel
