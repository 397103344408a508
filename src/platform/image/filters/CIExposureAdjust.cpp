// CIExposureAdjust: rgb = rgb x 2 ^ inputEV, as if the camera's exposure changed by that many
// stops. A plain scale, so it is applied to premultiplied colour directly; alpha and extent are
// unchanged. EV 0 is the identity.
#include "platform/image/PointwiseNode.h"
#include "platform/image/filters/FilterSupport.h"

namespace vistrel {

namespace {

class ExposureAdjustNode final : public PointwiseNode {
public:
    ExposureAdjustNode(const Image &input, float gain)
        : PointwiseNode(input, Colour::Premultiplied, "CIExposureAdjust"), gain_(gain)
    {
    }

protected:
    void processRow(float *p, int count, int, int) const override
    {
        for (int i = 0; i < count; ++i, p += 4) {
            p[0] *= gain_;
            p[1] *= gain_;
            p[2] *= gain_;
        }
    }

private:
    float gain_;
};

Image build(const FilterInputs &in)
{
    const Image input = in.image("inputImage");
    if (input.isNull() || !numbersAreFinite(in, {"inputEV"}))
        return {};
    const double ev = in.number("inputEV");
    if (ev == 0.0)
        return input;
    return Image(std::make_shared<ExposureAdjustNode>(input, float(std::exp2(ev))));
}

} // namespace

VISTREL_FILTER(CIExposureAdjust)
{
    static const FilterDescriptor d{
        "CIExposureAdjust",
        {
            {"inputImage", ParamType::Image, {}, "the image to adjust"},
            {"inputEV", ParamType::Number, 0.5, "the exposure change in stops (0 unchanged, 1 twice as bright)"},
        },
        build};
    return d;
}

} // namespace vistrel
