// CICMYKHalftone: the image printed as a colour halftone, cyan, magenta, yellow and black dots
// on white paper. Approximation of a print screen:
//   - separation of the straight colour: c, m, y = 1 - r, g, b; K = inputGCR x min(c, m, y);
//     each colour ink is c moved towards its under-colour-removed value (c - K) / (1 - K) by
//     inputUCR (1 takes all of K's share out of the colour inks);
//   - one screen per ink, inputWidth pixels between dots, turned by inputAngle plus the
//     traditional 15 (cyan), 75 (magenta), 0 (yellow) and 45 (black) degrees, all anchored at
//     inputCenter; an ink's dot takes the ink's value at the dot's centre;
//   - the dot shape is the cosine spot (cos 2πu + cos 2πv) / 2 >= 1 - 2 x ink, so light tones
//     are round dots, mid-tones a checkerboard and full ink covers all; its edge is softened
//     over (1 - inputSharpness) x inputWidth pixels, at least one;
//   - inks multiply on the paper: r = (1 - cyan) (1 - black), and so on.
// Alpha is the input's; so is the extent. Widths are limited to 1..512 pixels.
#include "platform/image/filters/FilterSupport.h"

#include "platform/base/Log.h"

#include <complex>
#include <limits>
#include <numbers>

namespace vistrel {

namespace {

constexpr double kPi = std::numbers::pi;

struct Separation {
    float gcr, ucr;

    // Ink amounts (cyan, magenta, yellow, black) of a premultiplied pixel.
    void inks(const float *p, float ink[4]) const
    {
        float c[3] = {0, 0, 0};
        if (p[3] > 0)
            for (int i = 0; i < 3; ++i)
                c[i] = 1 - clamp01(p[i] / p[3]);
        const float k = clamp01(gcr * std::min({c[0], c[1], c[2]}));
        for (int i = 0; i < 3; ++i) {
            const float removed = k < 1 ? clamp01((c[i] - k) / (1 - k)) : 0.0f;
            ink[i] = clamp01(c[i] + (removed - c[i]) * ucr);
        }
        ink[3] = k;
    }
};

// State: the screens (centre, width, angles, edge) and the separation. Region function: the
// input over the rect grown by a dot's reach; per pixel and ink, the spot function and the ink
// at the dot's centre.
class HalftoneNode final : public ImageNode {
public:
    HalftoneNode(const Image &input, Point c, double width, double angle, double sharpness, Separation sep)
        : ImageNode(input.extent(), {input.node()}), c_(c), w_(width), edge_(std::max(1.0, (1 - sharpness) * width)),
          reach_(width * 0.71 + 2), sep_(sep)
    {
        const double inkAngles[4] = {15, 75, 0, 45};
        for (int i = 0; i < 4; ++i) {
            const double a = angle + inkAngles[i] * kPi / 180;
            cos_[i] = std::cos(a);
            sin_[i] = std::sin(a);
        }
    }
    std::string name() const override { return "CICMYKHalftone"; }
    Rect needRect(size_t, const Rect &out) const override { return grownRect(out, reach_); }

protected:
    void render(const RenderState &state, const PixelView &out) const override
    {
        const PixelRect need = PixelRect::enclosing(grownRect(out.rect.toRect(), reach_));
        ScratchBuffer in(need);
        drawInput(0, state, in.view());
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            float *d = out.row(y);
            // Along a row the screen coordinates grow linearly, so their cosines and sines are
            // stepped by rotation instead of being computed afresh; and neighbouring pixels mostly
            // share their dots, so each ink remembers its last one.
            const double vy = y + 0.5 - c_.y, vx0 = out.rect.x + 0.5 - c_.x;
            std::complex<double> zu[4], zv[4], stepU[4], stepV[4];
            double lastU[4], lastV[4];
            float lastInk[4] = {0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                zu[i] = std::polar(1.0, 2 * kPi * (vx0 * cos_[i] + vy * sin_[i]) / w_);
                zv[i] = std::polar(1.0, 2 * kPi * (-vx0 * sin_[i] + vy * cos_[i]) / w_);
                stepU[i] = std::polar(1.0, 2 * kPi * cos_[i] / w_);
                stepV[i] = std::polar(1.0, -2 * kPi * sin_[i] / w_);
                lastU[i] = lastV[i] = std::numeric_limits<double>::quiet_NaN();
            }
            for (int x = out.rect.x; x < out.rect.maxX(); ++x, d += 4) {
                const double vx = x + 0.5 - c_.x;
                float cover[4];
                for (int i = 0; i < 4; ++i) {
                    // Screen coordinates in dot spacings; the nearest dot centre.
                    const double u = (vx * cos_[i] + vy * sin_[i]) / w_, v = (-vx * sin_[i] + vy * cos_[i]) / w_;
                    const double ku = std::floor(u + 0.5), kv = std::floor(v + 0.5);
                    if (ku != lastU[i] || kv != lastV[i]) {
                        float centre[4], ink[4];
                        sampleBilinear(in.view(), c_.x + (ku * cos_[i] - kv * sin_[i]) * w_,
                                       c_.y + (ku * sin_[i] + kv * cos_[i]) * w_, centre);
                        sep_.inks(centre, ink);
                        lastU[i] = ku;
                        lastV[i] = kv;
                        lastInk[i] = ink[i];
                    }
                    cover[i] = coverage(zu[i], zv[i], lastInk[i]);
                    zu[i] *= stepU[i];
                    zv[i] *= stepV[i];
                }
                const float a = in.view().at(x, y)[3];
                d[0] = (1 - cover[0]) * (1 - cover[3]) * a;
                d[1] = (1 - cover[1]) * (1 - cover[3]) * a;
                d[2] = (1 - cover[2]) * (1 - cover[3]) * a;
                d[3] = a;
            }
        }
    }

private:
    // How much of the pixel at screen position (u, v), given as e^(2πiu) and e^(2πiv), the ink
    // covers.
    float coverage(std::complex<double> zu, std::complex<double> zv, float ink) const
    {
        if (ink <= 0)
            return 0;
        if (ink >= 1)
            return 1;
        const double s = (zu.real() + zv.real()) / 2;
        const double t = 1 - 2 * double(ink);
        // Distance to the dot's edge in pixels, from the spot function's slope.
        // (Both sines lie in -1 … 1: the plain root needs none of hypot's overflow care, and is
        // several times faster.)
        const double slope =
            kPi / w_ * std::max(0.05, std::sqrt(zu.imag() * zu.imag() + zv.imag() * zv.imag()));
        return clamp01(float((s - t) / slope / edge_ + 0.5));
    }

    Point c_;
    double w_, edge_, reach_;
    double cos_[4], sin_[4];
    Separation sep_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() ||
        !numbersAreFinite(in, {"inputWidth", "inputAngle", "inputSharpness", "inputGCR", "inputUCR"}))
        return {};
    const Vector center = in.vector("inputCenter");
    if (!std::isfinite(center.X()) || !std::isfinite(center.Y())) {
        Log::logf("CICMYKHalftone: inputCenter is not a position");
        return {};
    }
    const double width = std::clamp(in.number("inputWidth"), 1.0, 512.0);
    const Separation sep{float(clamp01(float(in.number("inputGCR")))), float(clamp01(float(in.number("inputUCR"))))};
    return Image(std::make_shared<HalftoneNode>(input, Point{center.X(), center.Y()}, width, in.number("inputAngle"),
                                                std::clamp(in.number("inputSharpness"), 0.0, 1.0), sep));
}

} // namespace

VISTREL_FILTER(CICMYKHalftone)
{
    static const FilterDescriptor d{
        "CICMYKHalftone",
        {
            {"inputImage", ParamType::Image, {}, "the image to print"},
            {"inputCenter", ParamType::Vector, Vector{150, 150}, "where the dot screens are anchored"},
            {"inputWidth", ParamType::Number, 6.0, "the distance between dots in pixels"},
            {"inputAngle", ParamType::Number, 0.0, "the turn of the screens in radians"},
            {"inputSharpness", ParamType::Number, 0.7, "0 soft dot edges, 1 hard ones"},
            {"inputGCR", ParamType::Number, 1.0, "how much of the grey component black ink prints"},
            {"inputUCR", ParamType::Number, 0.5, "how much colour ink is taken away under the black"},
        },
        build};
    return d;
}

} // namespace vistrel
