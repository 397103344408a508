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

namespace vistrel {

namespace {

// State: centre, radius, angle. Region function: every pixel's source point, the input read
// around those points, sampled (DiscDistortionNode).
class TwirlNode final : public DiscDistortionNode {
public:
    TwirlNode(const Image &input, Point c, double radius, double angle)
        : DiscDistortionNode(input, c, radius), angle_(angle)
    {
    }
    std::string name() const override { return "CITwirlDistortion"; }

protected:
    Point sourcePoint(double x, double y) const override
    {
        const double px = x - c_.x, py = y - c_.y;
        const double a = -turn(std::sqrt(px * px + py * py));
        const double ca = std::cos(a), sa = std::sin(a);
        return Point{c_.x + px * ca - py * sa, c_.y + px * sa + py * ca};
    }
    // Distances stay, directions turn back by turn(d), which for d from rMin to rMax runs between
    // turn(rMax) and turn(rMin).
    Rect sourceOfDisc(const PolarRange &p) const override
    {
        const double t0 = turn(p.rMin), t1 = turn(p.rMax);
        const double lo = std::min(t0, t1), hi = std::max(t0, t1);
        return p.allDirections ? polarSectorBounds(c_, p.rMin, p.rMax, 0, 7)
                               : polarSectorBounds(c_, p.rMin, p.rMax, p.phiMin - hi, p.phiMax - lo);
    }

private:
    double turn(double d) const
    {
        if (d >= r_)
            return 0;
        const double q = 1 - d / r_;
        return angle_ * q * q;
    }

    double angle_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputRadius", "inputAngle"}))
        return {};
    const std::optional<Point> center = discCentre(in, "CITwirlDistortion");
    if (!center)
        return {};
    const double radius = in.number("inputRadius"), angle = in.number("inputAngle");
    if (radius <= 0 || angle == 0)
        return input;
    return Image(std::make_shared<TwirlNode>(input, *center, radius, angle));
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
