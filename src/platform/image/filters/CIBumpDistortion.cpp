// CIBumpDistortion: a bulge (inputScale > 0) or a dent (< 0) in the disc of inputRadius around
// inputCenter; outside it nothing moves, and scale 0 or radius 0 is the identity. A pixel at
// distance d < R from the centre c shows the input at
//     c + (p - c) x (1 - scale x (1 - (d / R)^2)^2)
// so the middle is magnified by 1 / (1 - scale) and the displacement fades smoothly (with zero
// slope) to nothing at the rim. The profile is this port's choice. Bilinear sampling.
//
// Extent: the input's, joined by the disc's bounding box (a bulge can draw the image into parts
// of the disc that lie outside it).
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

// State: centre, radius, scale. Region function: every pixel's source point, the input read
// around those points, sampled (DiscDistortionNode).
class BumpNode final : public DiscDistortionNode {
public:
    BumpNode(const Image &input, Point c, double radius, double scale) : DiscDistortionNode(input, c, radius), s_(scale)
    {
    }
    std::string name() const override { return "CIBumpDistortion"; }

protected:
    Point sourcePoint(double x, double y) const override
    {
        const double px = x - c_.x, py = y - c_.y;
        const double f = factor(std::sqrt(px * px + py * py));
        return Point{c_.x + px * f, c_.y + py * f};
    }
    // The directions stay, distances d become d x factor(d).
    Rect sourceOfDisc(const PolarRange &p) const override
    {
        const double d1 = std::min(p.rMax, r_);
        double lo = 1e300, hi = 0;
        bool mirrored = false; // a negative factor (scale above 1) mirrors through the centre
        constexpr int kSteps = 128;
        for (int i = 0; i <= kSteps; ++i) {
            const double d = p.rMin + (d1 - p.rMin) * i / kSteps;
            const double rho = d * factor(d);
            mirrored = mirrored || rho < 0;
            lo = std::min(lo, std::abs(rho));
            hi = std::max(hi, std::abs(rho));
        }
        // Sampled extremes may miss a little between the steps.
        const double slack = (d1 - p.rMin) / kSteps * (1 + 4 * std::abs(s_));
        lo = std::max(0.0, lo - slack);
        hi += slack;
        return mirrored || p.allDirections ? polarSectorBounds(c_, mirrored ? 0 : lo, hi, 0, 7)
                                           : polarSectorBounds(c_, lo, hi, p.phiMin, p.phiMax);
    }

private:
    double factor(double d) const
    {
        if (d >= r_)
            return 1.0;
        const double q = 1 - (d / r_) * (d / r_);
        return 1 - s_ * q * q;
    }

    double s_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputRadius", "inputScale"}))
        return {};
    const std::optional<Point> center = discCentre(in, "CIBumpDistortion");
    if (!center)
        return {};
    const double radius = in.number("inputRadius"), scale = in.number("inputScale");
    if (radius <= 0 || scale == 0)
        return input;
    return Image(std::make_shared<BumpNode>(input, *center, radius, scale));
}

} // namespace

VISTREL_FILTER(CIBumpDistortion)
{
    static const FilterDescriptor d{
        "CIBumpDistortion",
        {
            {"inputImage", ParamType::Image, {}, "the image to distort"},
            {"inputCenter", ParamType::Vector, Vector{150, 150}, "the centre of the bump"},
            {"inputRadius", ParamType::Number, 300.0, "the radius of the disc that changes, in pixels"},
            {"inputScale", ParamType::Number, 0.5, "0 none, above 0 a bulge, below 0 a dent"},
        },
        build};
    return d;
}

} // namespace vistrel
