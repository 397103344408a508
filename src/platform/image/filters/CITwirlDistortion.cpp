// CITwirlDistortion: the disc of inputRadius around inputCenter turned about its centre, most in
// the middle and not at all at the rim; outside it nothing moves, and angle 0 or radius 0 is the
// identity. A pixel at distance d < R from the centre shows the input turned back by
//     inputAngle x (1 - d / R)^2   radians
// so the content turns counter-clockwise (y up) for a positive angle, by the full angle in the
// middle (12.56 is two turns there), fading with zero slope to the rim. The fall-off is this
// port's choice. Bilinear sampling.
//
// Extent: the input's, joined by the disc's bounding box (the turn can carry the image into
// parts of the disc that lie outside it).
#include "platform/image/filters/FilterSupport.h"

#include "platform/foundation/Log.h"

namespace vistrel {

namespace {

// State: centre, radius, angle. Region function: every pixel's source point, the input read
// around those points (renderDistortion), sampled. needRect answers the sector the pixels are
// drawn from.
class TwirlNode final : public ImageNode {
public:
    TwirlNode(const Image &input, Point c, double radius, double angle)
        : ImageNode(extentFor(input.extent(), c, radius), {input.node()}), c_(c), r_(radius), angle_(angle)
    {
    }
    std::string name() const override { return "CITwirlDistortion"; }
    Rect needRect(size_t, const Rect &out) const override { return sourceOf(out); }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        renderDistortion(
            out, PixelRect::enclosing(inputs()[0]->extent()),
            [this](double x, double y) {
                const double px = x - c_.x, py = y - c_.y;
                const double a = -turn(std::sqrt(px * px + py * py));
                const double ca = std::cos(a), sa = std::sin(a);
                return Point{c_.x + px * ca - py * sa, c_.y + px * sa + py * ca};
            },
            [&](const PixelView &view) { drawInput(0, state, view); });
    }

private:
    double turn(double d) const
    {
        if (d >= r_)
            return 0;
        const double q = 1 - d / r_;
        return angle_ * q * q;
    }
    // The part of the input the pixels of `out` are drawn from: distances stay, directions turn
    // back by turn(d), which for d from rMin to rMax runs between turn(rMax) and turn(rMin).
    Rect sourceOf(const Rect &out) const
    {
        if (out.isEmpty() || out.isInfinite())
            return out;
        const PolarRange p = polarRangeOf(out, c_);
        Rect src = out;
        if (p.rMin < r_) {
            const double t0 = turn(p.rMin), t1 = turn(p.rMax);
            const double lo = std::min(t0, t1), hi = std::max(t0, t1);
            src = src.united(p.allDirections ? polarSectorBounds(c_, p.rMin, p.rMax, 0, 7)
                                             : polarSectorBounds(c_, p.rMin, p.rMax, p.phiMin - hi, p.phiMax - lo));
        }
        return grownRect(src, 2);
    }
    static Rect extentFor(const Rect &e, Point c, double r)
    {
        if (e.isEmpty())
            return e;
        return e.united(Rect(c.x - r, c.y - r, 2 * r, 2 * r));
    }

    Point c_;
    double r_, angle_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputRadius", "inputAngle"}))
        return {};
    const Vector center = in.vector("inputCenter");
    if (!std::isfinite(center.X()) || !std::isfinite(center.Y())) {
        Log::logf("CITwirlDistortion: inputCenter is not a position");
        return {};
    }
    const double radius = in.number("inputRadius"), angle = in.number("inputAngle");
    if (radius <= 0 || angle == 0)
        return input;
    return Image(std::make_shared<TwirlNode>(input, Point{center.X(), center.Y()}, radius, angle));
}

} // namespace

VISTREL_FILTER(CITwirlDistortion)
{
    static const FilterDescriptor d{
        "CITwirlDistortion",
        {
            {"inputImage", ParamType::Image, {}, "the image to twirl"},
            {"inputCenter", ParamType::Vector, Vector{150, 150}, "the centre of the twirl"},
            {"inputRadius", ParamType::Number, 300.0, "the radius of the disc that turns, in pixels"},
            {"inputAngle", ParamType::Number, 3.14, "the turn in the middle, in radians"},
        },
        build};
    return d;
}

} // namespace vistrel
