// CISepiaTone: the image in shades of brown. The sepia colour of a pixel is the usual sepia
// matrix applied to its red, green and blue,
//     r' = .393 r + .769 g + .189 b,  g' = .349 r + .686 g + .168 b,  b' = .272 r + .534 g + .131 b,
// limited to the pixel's alpha (white becomes a light cream, not a colour beyond white); the
// result is mixed with the original by inputIntensity (0 unchanged, 1 full sepia). Linear in the
// colour, so it works on premultiplied pixels; alpha and extent are unchanged.
#include "platform/image/PointwiseNode.h"
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

class SepiaToneNode final : public PointwiseNode {
public:
    SepiaToneNode(const Image &input, float intensity)
        : PointwiseNode(input, Colour::Premultiplied, "CISepiaTone"), k_(intensity)
    {
    }

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            const float r = p[0], g = p[1], b = p[2], a = p[3];
            const float sr = std::min(a, 0.393f * r + 0.769f * g + 0.189f * b);
            const float sg = std::min(a, 0.349f * r + 0.686f * g + 0.168f * b);
            const float sb = std::min(a, 0.272f * r + 0.534f * g + 0.131f * b);
            p[0] = r + (sr - r) * k_;
            p[1] = g + (sg - g) * k_;
            p[2] = b + (sb - b) * k_;
        }
    }

private:
    float k_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputIntensity"}))
        return {};
    const double intensity = in.number("inputIntensity");
    if (intensity == 0.0)
        return input;
    return Image(std::make_shared<SepiaToneNode>(input, float(intensity)));
}

} // namespace

VISTREL_FILTER(CISepiaTone)
{
    static const FilterDescriptor d{
        "CISepiaTone",
        {
            {"inputImage", ParamType::Image, {}, "the image to tone"},
            {"inputIntensity", ParamType::Number, 1.0, "0 unchanged, 1 fully sepia"},
        },
        build};
    return d;
}

} // namespace vistrel
