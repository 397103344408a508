// CIHueAdjust: turns every colour about the grey axis of the RGB cube by inputAngle radians
// (Rodrigues' rotation about (1, 1, 1) / sqrt 3):
//     rgb' = rgb cos a + ((1, 1, 1) x rgb) sin a / sqrt 3 + (r + g + b) / 3 (1 - cos a)
// Greys stay grey; a positive angle moves red towards yellow and green. Linear, so it works on
// premultiplied colour; alpha and extent are unchanged.
#include "platform/image/PointwiseNode.h"
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

class HueAdjustNode final : public PointwiseNode {
public:
    HueAdjustNode(const Image &input, double angle) : PointwiseNode(input, Colour::Premultiplied, "CIHueAdjust")
    {
        const double c = std::cos(angle), s = std::sin(angle) / std::sqrt(3.0), t = (1 - c) / 3;
        // Row i gives output channel i; columns r, g, b.
        const double m[3][3] = {{c + t, t - s, t + s}, {t + s, c + t, t - s}, {t - s, t + s, c + t}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m_[i][j] = float(m[i][j]);
    }

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            const float r = p[0], g = p[1], b = p[2];
            for (int c = 0; c < 3; ++c)
                p[c] = m_[c][0] * r + m_[c][1] * g + m_[c][2] * b;
        }
    }

private:
    float m_[3][3];
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputAngle"}))
        return {};
    const double angle = in.number("inputAngle");
    if (angle == 0.0)
        return input;
    return Image(std::make_shared<HueAdjustNode>(input, angle));
}

} // namespace

VISTREL_FILTER(CIHueAdjust)
{
    static const FilterDescriptor d{
        "CIHueAdjust",
        {
            {"inputImage", ParamType::Image, {}, "the image to adjust"},
            {"inputAngle", ParamType::Number, 0.0, "the hue rotation in radians (0 unchanged)"},
        },
        build};
    return d;
}

} // namespace vistrel
